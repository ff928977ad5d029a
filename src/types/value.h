// The one dynamic value of parameters, expressions, rows and stored properties, and the graph entities it
// carries. Values own their payloads outright; copying is deep. Equality is structural (floats by bit
// pattern, no cross-variant numeric equality; a relationship's sequence number counts) and hashing agrees
// with it.
// types/ and temporal/ are one layer, the value model: a value carries temporal records (temporal/types.h,
// which needs only errors and Result from here) and text forms use temporal formatting, while temporal code
// reads values. Between files, includes still run one way: no include chain comes back to where it started.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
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
    using Repr = std::variant<NullValue, bool, std::int64_t, double, std::string, List, Box<Node>, Box<Edge>,
                              Box<PathValue>, PropertyMap, temporal::CypherDate, temporal::CypherLocalTime,
                              temporal::CypherTime, temporal::CypherLocalDateTime, Box<temporal::CypherDateTime>,
                              temporal::CypherDuration>;

    Value() = default;  // Null
    Value(NullValue) {}
    Value(bool b) : repr_(b) {}
    // Any integer that fits a signed 64-bit integer; wider unsigned types are refused at compile time.
    template <std::integral I>
        requires(!std::same_as<I, bool> && (std::is_signed_v<I> || sizeof(I) < sizeof(std::int64_t)))
    Value(I i) : repr_(static_cast<std::int64_t>(i)) {}
    Value(double d) : repr_(d) {}
    Value(std::string s) : repr_(std::move(s)) {}
    Value(std::string_view s) : repr_(std::string(s)) {}
    Value(const char* s) : repr_(std::string(s)) {}
    Value(List list) : repr_(std::move(list)) {}
    Value(Node node) : repr_(Box<Node>(std::move(node))) {}
    Value(Edge edge) : repr_(Box<Edge>(std::move(edge))) {}
    Value(PathValue path) : repr_(Box<PathValue>(std::move(path))) {}
    Value(PropertyMap map) : repr_(std::move(map)) {}
    Value(temporal::CypherDate v) : repr_(v) {}
    Value(temporal::CypherLocalTime v) : repr_(v) {}
    Value(temporal::CypherTime v) : repr_(v) {}
    Value(temporal::CypherLocalDateTime v) : repr_(v) {}
    Value(temporal::CypherDateTime v) : repr_(Box<temporal::CypherDateTime>(std::move(v))) {}
    Value(temporal::CypherDuration v) : repr_(v) {}

    Kind kind() const { return static_cast<Kind>(repr_.index()); }
    std::size_t variant_index() const { return repr_.index(); }
    bool is_null() const { return kind() == Kind::Null; }
    const Repr& repr() const { return repr_; }
    Repr& repr() { return repr_; }

    // Typed access: nullptr when the value holds another variant.
    const bool* if_bool() const { return std::get_if<bool>(&repr_); }
    const std::int64_t* if_i64() const { return std::get_if<std::int64_t>(&repr_); }
    const double* if_f64() const { return std::get_if<double>(&repr_); }
    const std::string* if_string() const { return std::get_if<std::string>(&repr_); }
    const List* if_list() const { return std::get_if<List>(&repr_); }
    const PropertyMap* if_map() const { return std::get_if<PropertyMap>(&repr_); }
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

    Value clone() const { return *this; }

    // Structural equality; an equivalence relation (a NaN equals a NaN with the same bits).
    friend bool operator==(const Value& a, const Value& b);

    // Feeds the variant index and then the payload; equal values feed identical bytes.
    void hash(Hasher& hasher) const;

  private:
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

inline const Node* Value::if_node() const {
    const auto* b = std::get_if<Box<Node>>(&repr_);
    return b ? &**b : nullptr;
}
inline const Edge* Value::if_edge() const {
    const auto* b = std::get_if<Box<Edge>>(&repr_);
    return b ? &**b : nullptr;
}
inline const PathValue* Value::if_path() const {
    const auto* b = std::get_if<Box<PathValue>>(&repr_);
    return b ? &**b : nullptr;
}
inline const temporal::CypherDateTime* Value::if_date_time() const {
    const auto* b = std::get_if<Box<temporal::CypherDateTime>>(&repr_);
    return b ? &**b : nullptr;
}

}  // namespace quillmere::types

template <>
struct std::hash<quillmere::types::Value> : quillmere::types::ValueHash {};
