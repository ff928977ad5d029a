// The one dynamic value of parameters, expressions, rows and stored properties, and the graph entities it
// carries. A value behaves as if it owned its payload outright, but copies share a payload that lives on the heap
// (a list, map, node, relationship, path or long string) until one of them changes it: rows that carry a large
// value on copy a pointer, not the value. Equality is structural (floats by bit pattern, no cross-variant numeric
// equality; a relationship's sequence number counts) and hashing agrees with it.
// types/ and temporal/ are one layer, the value model: a value carries temporal records (temporal/types.h,
// which needs only errors and Result from here) and text forms use temporal formatting, while temporal code
// reads values. Between files, includes still run one way: no include chain comes back to where it started.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "temporal/types.h"
#include "types/box.h"
#include "types/flat_map.h"
#include "types/hash.h"
#include "types/node_id.h"
#include "types/shared_text.h"

namespace quillmere::types {

class Value;
struct Node;
struct Edge;
struct PathValue;

using List = std::vector<Value>;

// The map of the `Map` variant and of the properties of nodes, edges and node records: keys unique and in byte
// order (see FlatMap), so iteration, equality, hashing, text and stored bytes never depend on insertion order.
class PropertyMap : public FlatMap<Value> {
  public:
    using iterator = std::vector<Entry>::iterator;

    PropertyMap() = default;
    // A later entry for a key replaces an earlier one.
    PropertyMap(std::initializer_list<Entry> entries);
    using FlatMap::FlatMap;

    using FlatMap::begin;
    using FlatMap::end;
    // Values may be changed through these; keys must not.
    iterator begin() { return mutable_entries().begin(); }
    iterator end() { return mutable_entries().end(); }

    friend bool operator==(const PropertyMap& a, const PropertyMap& b);
};

struct Node {
    NodeId id;
    std::vector<std::string> labels;
    PropertyMap properties;

    Node clone() const;
    friend bool operator==(const Node& a, const Node& b);
};

// A relationship as a value. `seq` is the stored edge's sequence number when the value was built from a row or a
// path that knew it: with the ends and the type it names one stored edge, so it takes part in equality and
// hashing, and parallel edges with equal maps are different values (they still print alike: it stays out of
// ordering, text, encoding and conversion). A value without one (nothing stored behind it) equals only another
// without one of the same structure, never one that has a number, so equality stays an equivalence.
struct Edge {
    NodeId src;
    NodeId dst;
    std::string label;
    PropertyMap properties;
    std::optional<std::int64_t> seq = std::nullopt;

    friend bool operator==(const Edge& a, const Edge& b);
};

// A walk: edge i joins node i and node i+1 in either direction.
struct PathValue {
    std::vector<Node> nodes;
    std::vector<Edge> edges;

    static PathValue single(Node node);
    friend bool operator==(const PathValue& a, const PathValue& b);
};

// The stored form of a node; the id is the row key.
struct NodeRecord {
    std::vector<std::string> labels;
    PropertyMap properties;

    friend bool operator==(const NodeRecord& a, const NodeRecord& b);
};

class Value {
  public:
    // Variant order is part of the stored format and of hashing.
    enum class Kind : std::uint8_t {
        Null, Bool, I64, F64, String, List, Node, Edge, Path, Map,
        Date, LocalTime, Time, LocalDateTime, DateTime, Duration,
    };
    struct NullValue {
        friend bool operator==(NullValue, NullValue) { return true; }
    };
    // Text of at least this many bytes is held shared (the last alternative, LongText); shorter text inline, where
    // a copy costs at most the one small allocation that sharing would cost when the value is made. Which of the
    // two holds a text follows from its length alone, so equal texts are always held alike. A long text may
    // borrow its bytes from their owner (borrowed_text).
    static constexpr std::size_t kSharedTextFrom = 64;
    using LongText = Box<SharedText>;
    // The alternatives up to Duration are in Kind's order; LongText, after them, is of kind String.
    using Repr = std::variant<NullValue, bool, std::int64_t, double, std::string, Box<List>, Box<Node>, Box<Edge>,
                              Box<PathValue>, Box<PropertyMap>, temporal::CypherDate, temporal::CypherLocalTime,
                              temporal::CypherTime, temporal::CypherLocalDateTime, Box<temporal::CypherDateTime>,
                              temporal::CypherDuration, LongText>;

    Value() = default;  // Null
    Value(NullValue) {}
    Value(bool b) : repr_(b) {}
    // Any integer that fits a signed 64-bit integer; wider unsigned types are refused at compile time.
    template <std::integral I>
        requires(!std::same_as<I, bool> && (std::is_signed_v<I> || sizeof(I) < sizeof(std::int64_t)))
    Value(I i) : repr_(static_cast<std::int64_t>(i)) {}
    Value(double d) : repr_(d) {}
    Value(std::string s) : repr_(text_repr(std::move(s))) {}
    Value(std::string_view s) : repr_(text_repr(std::string(s))) {}
    Value(const char* s) : repr_(text_repr(std::string(s))) {}
    // A text of `bytes`: copied when shorter than kSharedTextFrom, else borrowed in place, the value's payload
    // holding `keeper` (see SharedText) for as long as any copy of the value holds the payload.
    static Value borrowed_text(std::string_view bytes, std::shared_ptr<const void> keeper);
    Value(List list) : repr_(Box<List>(std::move(list))) {}
    Value(Node node) : repr_(Box<Node>(std::move(node))) {}
    Value(Edge edge) : repr_(Box<Edge>(std::move(edge))) {}
    Value(PathValue path) : repr_(Box<PathValue>(std::move(path))) {}
    Value(PropertyMap map) : repr_(Box<PropertyMap>(std::move(map))) {}
    Value(temporal::CypherDate v) : repr_(v) {}
    Value(temporal::CypherLocalTime v) : repr_(v) {}
    Value(temporal::CypherTime v) : repr_(v) {}
    Value(temporal::CypherLocalDateTime v) : repr_(v) {}
    Value(temporal::CypherDateTime v) : repr_(Box<temporal::CypherDateTime>(std::move(v))) {}
    Value(temporal::CypherDuration v) : repr_(v) {}

    Kind kind() const {
        return repr_.index() == kLongTextIndex ? Kind::String : static_cast<Kind>(repr_.index());
    }
    // The position of the kind in Kind (not the alternative of Repr): 0 for Null ... 15 for Duration.
    std::size_t variant_index() const { return static_cast<std::size_t>(kind()); }
    bool is_null() const { return repr_.index() == 0; }
    // The representation, for code that switches on it in place. A payload reached through it is read-only
    // (Box); change one through the mutable_* accessors. Text must stay in the alternative its length picks.
    const Repr& repr() const { return repr_; }
    Repr& repr() { return repr_; }

    // Calls `f` with the payload as a plain const reference: NullValue, bool, std::int64_t, double, List, Node,
    // Edge, PathValue, PropertyMap or a temporal record; a text (short or long alike) as a std::string_view.
    template <class F>
    decltype(auto) visit(F&& f) const {
        return std::visit(
            [&f](const auto& held) -> decltype(auto) {
                using T = std::decay_t<decltype(held)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    return f(std::string_view(held));
                } else if constexpr (std::is_same_v<T, LongText>) {
                    return f(held->view());
                } else if constexpr (IsBox<T>::value) {
                    return f(*held);
                } else {
                    return f(held);
                }
            },
            repr_);
    }

    // Typed access: nullptr when the value holds another variant.
    const bool* if_bool() const { return std::get_if<bool>(&repr_); }
    const std::int64_t* if_i64() const { return std::get_if<std::int64_t>(&repr_); }
    const double* if_f64() const { return std::get_if<double>(&repr_); }
    // A text as a std::string. A borrowed long text is copied into its payload at the first call (for the
    // readers that need a std::string); if_text reads any text in place.
    const std::string* if_string() const;
    // A text in place, without a copy; nullopt for any other kind. Valid as long as the value.
    std::optional<std::string_view> if_text() const;
    const List* if_list() const;
    const PropertyMap* if_map() const;
    const Node* if_node() const;
    const Edge* if_edge() const;
    const PathValue* if_path() const;
    const temporal::CypherDate* if_date() const { return std::get_if<temporal::CypherDate>(&repr_); }
    const temporal::CypherLocalTime* if_local_time() const { return std::get_if<temporal::CypherLocalTime>(&repr_); }
    const temporal::CypherTime* if_time() const { return std::get_if<temporal::CypherTime>(&repr_); }
    const temporal::CypherLocalDateTime* if_local_date_time() const {
        return std::get_if<temporal::CypherLocalDateTime>(&repr_);
    }
    const temporal::CypherDateTime* if_date_time() const;
    const temporal::CypherDuration* if_duration() const { return std::get_if<temporal::CypherDuration>(&repr_); }

    // Changeable access to a payload: nullptr when the value holds another variant. A payload shared with other
    // values is first copied, so the change shows in this value alone. Valid until the value is next copied
    // from, assigned or destroyed.
    List* mutable_list();
    PropertyMap* mutable_map();
    Node* mutable_node();
    Edge* mutable_edge();
    PathValue* mutable_path();

    // The address of the heap payload that copies of this value share (a list, map, node, relationship, path,
    // date-time or long text), and how many values hold it; nullptr and 0 for a value held inline.
    const void* payload_id() const;
    long payload_owners() const;

    Value clone() const { return *this; }

    // Structural equality; an equivalence relation (a NaN equals a NaN with the same bits).
    friend bool operator==(const Value& a, const Value& b);

    // Feeds the variant index and then the payload; equal values feed identical bytes.
    void hash(Hasher& hasher) const;

  private:
    template <class T>
    struct IsBox : std::false_type {};
    template <class T>
    struct IsBox<Box<T>> : std::true_type {};

    static constexpr std::size_t kLongTextIndex = std::variant_size_v<Repr> - 1;

    // Out of line: inlined into every caller, g++ 12 takes the move of a short text for one past its buffer.
    static Repr text_repr(std::string text);

    template <class T>
    const T* boxed() const {
        const auto* held = std::get_if<Box<T>>(&repr_);
        return held != nullptr ? &**held : nullptr;
    }
    template <class T>
    T* mutable_boxed() {
        auto* held = std::get_if<Box<T>>(&repr_);
        return held != nullptr ? &held->mutate() : nullptr;
    }

    Repr repr_;
};

// The name of a variant: "Null", "Bool", "I64", ..., "Duration".
std::string_view name_of(Value::Kind kind);

// Feeds a property map: the entry count, then each key (as a text) and value, in key order.
void hash_properties(const PropertyMap& properties, Hasher& hasher);
void hash_node(const Node& node, Hasher& hasher);  // without a variant index
void hash_edge(const Edge& edge, Hasher& hasher);  // without a variant index
void hash_date_time(const temporal::CypherDateTime& dt, Hasher& hasher);

// A value's hash as one word, for hash tables keyed by values.
struct ValueHash {
    std::size_t operator()(const Value& v) const noexcept {
        Hasher hasher;
        v.hash(hasher);
        return static_cast<std::size_t>(hasher.finish());
    }
};

// Outside the class body: copying a node copies values, and Value is complete only from here on.
inline Node Node::clone() const { return *this; }

inline const std::string* Value::if_string() const {
    if (const auto* text = std::get_if<std::string>(&repr_)) return text;
    const auto* long_text = std::get_if<kLongTextIndex>(&repr_);
    return long_text != nullptr ? &(*long_text)->str() : nullptr;
}
inline std::optional<std::string_view> Value::if_text() const {
    if (const auto* text = std::get_if<std::string>(&repr_)) return std::string_view(*text);
    if (const auto* long_text = std::get_if<kLongTextIndex>(&repr_)) return (*long_text)->view();
    return std::nullopt;
}
inline const List* Value::if_list() const { return boxed<List>(); }
inline const PropertyMap* Value::if_map() const { return boxed<PropertyMap>(); }
inline const Node* Value::if_node() const { return boxed<Node>(); }
inline const Edge* Value::if_edge() const { return boxed<Edge>(); }
inline const PathValue* Value::if_path() const { return boxed<PathValue>(); }
inline const temporal::CypherDateTime* Value::if_date_time() const { return boxed<temporal::CypherDateTime>(); }

inline List* Value::mutable_list() { return mutable_boxed<List>(); }
inline PropertyMap* Value::mutable_map() { return mutable_boxed<PropertyMap>(); }
inline Node* Value::mutable_node() { return mutable_boxed<Node>(); }
inline Edge* Value::mutable_edge() { return mutable_boxed<Edge>(); }
inline PathValue* Value::mutable_path() { return mutable_boxed<PathValue>(); }

inline const void* Value::payload_id() const {
    return std::visit(
        [](const auto& held) -> const void* {
            if constexpr (IsBox<std::decay_t<decltype(held)>>::value) {
                return held.payload_id();
            } else {
                return nullptr;
            }
        },
        repr_);
}
inline long Value::payload_owners() const {
    return std::visit(
        [](const auto& held) -> long {
            if constexpr (IsBox<std::decay_t<decltype(held)>>::value) {
                return held.owners();
            } else {
                return 0;
            }
        },
        repr_);
}

}  // namespace quillmere::types

template <>
struct std::hash<quillmere::types::Value> : quillmere::types::ValueHash {};
