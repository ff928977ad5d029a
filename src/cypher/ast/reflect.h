// The declarations that drive every syntax-tree operation. Each struct lists its fields once (name and member,
// in declared order) in a static `fields()` table, and each enumeration lists its variants once (name and form)
// in `kVariants`; deep copy, equality and debug text walk these tables generically, so the text can never
// drift from the declarations. `OneOf` is the storage of an enumeration whose variants carry payloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/ast/box.h"
#include "types/internal_error.h"

namespace quillmere::cypher::ast {

// How a variant is written: its name alone, its name and payload values in parentheses, or its name and named
// fields in braces.
enum class Form : std::uint8_t { Unit, Tuple, Struct };

struct VariantInfo {
    std::string_view name;
    Form form;
};

template <class Owner, class Member>
struct Field {
    std::string_view name;
    Member Owner::*member;
};

// field("name", &Owner::member). A function object rather than a function: calling it looks up no associated
// classes, so a table may name members whose types hold not-yet-complete syntax-tree types.
struct FieldMaker {
    template <class Owner, class Member>
    constexpr Field<Owner, Member> operator()(std::string_view name, Member Owner::*member) const {
        return {name, member};
    }
};
inline constexpr FieldMaker field{};

// Deep copy, equality and debug text of one syntax-tree type (a named struct, an enumeration, a unit
// enumeration, or a list of expressions), generated from its tables by the walks of generic_ops.h. The syntax
// tree's .cpp files instantiate it once for each of their types; clone(), operator== and append_debug call it.
template <class T>
struct TreeOps {
    static T clone(const T& value);
    // Ignores the spans of every expression.
    static bool equal(const T& a, const T& b);
    // It cannot fail.
    static void append_debug(const T& value, std::string& out);
};

// The debug text of a syntax-tree value, appended to `out`.
template <class T>
void append_debug(const T& value, std::string& out) {
    TreeOps<T>::append_debug(value, out);
}

// A syntax-tree node with an equality of its own: a named struct or an enumeration with payloads.
template <class T>
concept TreeNode = requires { T::kName; T::fields(); } || requires { T::kVariants; };

// Structural equality; spans inside are never compared.
template <TreeNode T>
bool operator==(const T& a, const T& b) {
    return TreeOps<T>::equal(a, b);
}

template <class T>
std::string debug_string(const T& value) {
    std::string out;
    append_debug(value, out);
    return out;
}

namespace detail {

// Shapes of field types, for the walks over field tables (the syntax tree's own and the logical plan's).
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <class T>
constexpr std::size_t field_count() {
    return std::tuple_size_v<decltype(T::fields())>;
}

// A field table must list every member, in declared order: the members it names, laid out one after another,
// must fill the struct exactly.
template <class T>
constexpr bool table_covers_layout() {
    if constexpr (field_count<T>() == 0) {
        return std::is_empty_v<T>;
    } else {
        std::size_t offset = 0;
        auto place = [&offset](const auto& entry) {
            using Member = std::remove_cvref_t<decltype(std::declval<T&>().*(entry.member))>;
            offset = (offset + alignof(Member) - 1) / alignof(Member) * alignof(Member) + sizeof(Member);
        };
        std::apply([&place](const auto&... entry) { (place(entry), ...); }, T::fields());
        offset = (offset + alignof(T) - 1) / alignof(T) * alignof(T);
        return offset == sizeof(T);
    }
}

template <class T>
struct Unboxed {
    using type = T;
};
template <class T>
struct Unboxed<Box<T>> {
    using type = T;
};

template <class T>
const T& unbox(const T& value) {
    return value;
}
template <class T>
T& unbox(T& value) {
    return value;
}
template <class T>
const T& unbox(const Box<T>& value) {
    return *value;
}
template <class T>
T& unbox(Box<T>& value) {
    return *value;
}

// The stored alternative for a payload type A: A itself, or Box<A> for a payload kept out of line.
template <class A, class... Stored>
struct StoredFor {
    using type = void;
};
template <class A, class First, class... Rest>
struct StoredFor<A, First, Rest...> {
    using type = std::conditional_t<std::is_same_v<A, typename Unboxed<First>::type>, First,
                                    typename StoredFor<A, Rest...>::type>;
};

}  // namespace detail

// One of several payload types. A payload listed as Box<A> is kept out of line; every accessor hands out the
// payload A itself, so callers never see the boxes. Move-only; the owning enumeration defines clone().
template <class... Stored>
class OneOf {
  public:
    using Storage = std::variant<Stored...>;
    template <class A>
    using stored_t = typename detail::StoredFor<std::remove_cvref_t<A>, Stored...>::type;
    template <class A>
    static constexpr bool kHolds = !std::is_void_v<stored_t<A>>;

    template <class A>
        requires kHolds<A>
    OneOf(A&& payload) : storage_(std::in_place_type<stored_t<A>>, std::forward<A>(payload)) {}
    explicit OneOf(Storage storage) : storage_(std::move(storage)) {}

    OneOf(const OneOf&) = delete;
    OneOf& operator=(const OneOf&) = delete;
    OneOf(OneOf&&) noexcept = default;
    OneOf& operator=(OneOf&&) noexcept = default;
    ~OneOf() = default;

    // The variant's ordinal in its enumeration's table.
    std::size_t index() const { return storage_.index(); }
    // The ordinal a value holding payload A has: index() == index_of<A>() exactly when is<A>().
    template <class A>
        requires kHolds<A>
    static constexpr std::size_t index_of() {
        constexpr bool matches[] = {std::is_same_v<stored_t<A>, Stored>...};
        std::size_t ordinal = 0;
        while (!matches[ordinal]) ++ordinal;
        return ordinal;
    }

    template <class A>
        requires kHolds<A>
    bool is() const {
        return std::holds_alternative<stored_t<A>>(storage_);
    }

    // The payload when this value is that variant, else nullptr. Valid while this value is unchanged.
    template <class A>
        requires kHolds<A>
    const A* get_if() const {
        const auto* stored = std::get_if<stored_t<A>>(&storage_);
        return stored == nullptr ? nullptr : &detail::unbox(*stored);
    }
    template <class A>
        requires kHolds<A>
    A* get_if() {
        auto* stored = std::get_if<stored_t<A>>(&storage_);
        return stored == nullptr ? nullptr : &detail::unbox(*stored);
    }

    // The payload; asking for another variant than the one held is a programming error.
    template <class A>
        requires kHolds<A>
    const A& get() const {
        const A* payload = get_if<A>();
        if (payload == nullptr) throw InternalError("syntax-tree variant accessed as another variant");
        return *payload;
    }
    template <class A>
        requires kHolds<A>
    A& get() {
        A* payload = get_if<A>();
        if (payload == nullptr) throw InternalError("syntax-tree variant accessed as another variant");
        return *payload;
    }

    // Calls f with the payload (never a box); every call of f must return the same type.
    template <class F>
    decltype(auto) visit(F&& f) const {
        return std::visit([&f](const auto& stored) -> decltype(auto) { return f(detail::unbox(stored)); }, storage_);
    }
    template <class F>
    decltype(auto) visit(F&& f) {
        return std::visit([&f](auto& stored) -> decltype(auto) { return f(detail::unbox(stored)); }, storage_);
    }

    const Storage& storage() const { return storage_; }
    Storage& storage() { return storage_; }

  private:
    Storage storage_;
};

}  // namespace quillmere::cypher::ast
