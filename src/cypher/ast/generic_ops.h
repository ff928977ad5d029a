// The generic walks behind clone, equality, debug text and non-recursive dropping. They read the field tables
// (`fields()`) and variant tables (`kVariants`) of reflect.h, so no type spells out its own walk. Included only
// by the syntax tree's own .cpp files, where every type is complete.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/ast/ast.h"
#include "types/internal_error.h"
#include "types/span.h"
#include "types/text.h"

namespace quillmere::cypher::ast::detail {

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
struct IsBox : std::false_type {};
template <class T>
struct IsBox<Box<T>> : std::true_type {};

template <class T>
concept HasFields = requires { T::fields(); };
// A struct type of its own, printed with its name.
template <class T>
concept NamedStruct = HasFields<T> && requires { T::kName; };
// The fields of one variant, printed under the variant's name.
template <class T>
concept FieldHolder = HasFields<T> && !NamedStruct<T>;
template <class T>
concept Enumeration = requires(const T& value) {
    T::kVariants;
    typename T::Storage;
    value.storage();
};
template <class T>
concept UnitEnum = std::is_enum_v<T> && requires(T value) { variant_names(value); };
// Types with their own out-of-line clone, == and append_debug; walks call those rather than inlining.
template <class T>
concept OwnOps = requires(const T& value) {
    { value.clone() } -> std::same_as<T>;
};
template <class T>
concept Scalar = std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string> ||
                 std::is_same_v<T, Span>;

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

// ---- deep copy ----

template <class T>
T clone_structure(const T& value);

template <class T>
T clone_value(const T& value) {
    if constexpr (OwnOps<T>) {
        return value.clone();
    } else {
        return clone_structure(value);
    }
}

template <class T>
T clone_structure(const T& value) {
    if constexpr (Scalar<T>) {
        return value;
    } else if constexpr (IsVector<T>::value) {
        T out;
        out.reserve(value.size());
        for (const auto& element : value) out.push_back(clone_value(element));
        return out;
    } else if constexpr (IsOptional<T>::value) {
        if (!value) return T{};
        return T{std::in_place, clone_value(*value)};
    } else if constexpr (IsPair<T>::value) {
        return T{clone_value(value.first), clone_value(value.second)};
    } else if constexpr (IsBox<T>::value) {
        return T{clone_value(*value)};
    } else if constexpr (Enumeration<T>) {
        return std::visit(
            [](const auto& stored) {
                using Stored = std::remove_cvref_t<decltype(stored)>;
                return T{typename T::Storage{std::in_place_type<Stored>, clone_value(stored)}};
            },
            value.storage());
    } else {
        static_assert(HasFields<T>, "no copy rule for this type");
        static_assert(table_covers_layout<T>(), "field table does not match the declaration");
        return std::apply([&value](const auto&... entry) { return T{clone_value(value.*(entry.member))...}; },
                          T::fields());
    }
}

// ---- equality ----

template <class T>
bool equal_structure(const T& a, const T& b);

template <class T>
bool equal_value(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, Span>) {
        return true;  // positions never take part in syntax-tree equality
    } else if constexpr (OwnOps<T>) {
        return a == b;
    } else {
        return equal_structure(a, b);
    }
}

template <class T>
bool equal_structure(const T& a, const T& b) {
    if constexpr (Scalar<T>) {
        return a == b;  // doubles compare as IEEE numbers: NaN unequal, 0.0 == -0.0
    } else if constexpr (IsVector<T>::value) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!equal_value(a[i], b[i])) return false;
        }
        return true;
    } else if constexpr (IsOptional<T>::value) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || equal_value(*a, *b);
    } else if constexpr (IsPair<T>::value) {
        return equal_value(a.first, b.first) && equal_value(a.second, b.second);
    } else if constexpr (IsBox<T>::value) {
        return equal_value(*a, *b);
    } else if constexpr (Enumeration<T>) {
        if (a.index() != b.index()) return false;
        return std::visit(
            [&b](const auto& stored) {
                using Stored = std::remove_cvref_t<decltype(stored)>;
                return equal_value(stored, *std::get_if<Stored>(&b.storage()));
            },
            a.storage());
    } else {
        static_assert(HasFields<T>, "no equality rule for this type");
        return std::apply([&a, &b](const auto&... entry) { return (equal_value(a.*(entry.member), b.*(entry.member)) && ...); },
                          T::fields());
    }
}

// ---- debug text ----

template <class T>
void debug_structure(const T& value, std::string& out);

template <class T>
void debug_value(const T& value, std::string& out) {
    if constexpr (OwnOps<T> || UnitEnum<T>) {
        append_debug(value, out);
    } else {
        debug_structure(value, out);
    }
}

template <class Holder>
void debug_tuple_fields(const Holder& holder, std::string& out) {
    std::apply(
        [&](const auto&... entry) {
            bool first = true;
            auto one = [&](const auto& e) {
                if (!first) out += ", ";
                first = false;
                debug_value(holder.*(e.member), out);
            };
            (one(entry), ...);
        },
        Holder::fields());
}

template <class Holder>
void debug_named_fields(const Holder& holder, std::string& out) {
    out += " { ";
    std::apply(
        [&](const auto&... entry) {
            bool first = true;
            auto one = [&](const auto& e) {
                if (!first) out += ", ";
                first = false;
                out += e.name;
                out += ": ";
                debug_value(holder.*(e.member), out);
            };
            (one(entry), ...);
        },
        Holder::fields());
    out += " }";
}

template <class T, std::size_t I>
void debug_variant(const T& value, std::string& out) {
    constexpr VariantInfo info = T::kVariants[I];
    using Payload = typename Unboxed<std::variant_alternative_t<I, typename T::Storage>>::type;
    const Payload& payload = unbox(*std::get_if<I>(&value.storage()));
    out += info.name;
    if constexpr (info.form == Form::Unit) {
        static_assert(FieldHolder<Payload> && field_count<Payload>() == 0, "a unit variant carries nothing");
    } else if constexpr (info.form == Form::Tuple) {
        out += '(';
        if constexpr (FieldHolder<Payload>) {
            static_assert(table_covers_layout<Payload>(), "field table does not match the declaration");
            debug_tuple_fields(payload, out);
        } else {
            debug_value(payload, out);  // one payload of a type of its own
        }
        out += ')';
    } else {
        static_assert(FieldHolder<Payload> && field_count<Payload>() > 0, "a struct-like variant lists named fields");
        debug_named_fields(payload, out);
    }
}

template <class T, std::size_t... I>
void debug_enumeration(const T& value, std::string& out, std::index_sequence<I...>) {
    const std::size_t index = value.index();
    ((index == I ? debug_variant<T, I>(value, out) : void()), ...);
}

template <class T>
void debug_structure(const T& value, std::string& out) {
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        char buffer[24];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
        out.append(buffer, end);
    } else if constexpr (std::is_same_v<T, double>) {
        out += types::debug_float(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        types::append_debug_quote(value, out);
    } else if constexpr (std::is_same_v<T, Span>) {
        out += quillmere::debug_string(value);
    } else if constexpr (UnitEnum<T>) {
        const auto names = variant_names(value);
        const auto index = static_cast<std::size_t>(value);
        if (index >= names.size()) throw InternalError("syntax-tree enumeration value out of range");
        out += names[index];
    } else if constexpr (IsVector<T>::value) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) out += ", ";
            debug_value(value[i], out);
        }
        out += ']';
    } else if constexpr (IsOptional<T>::value) {
        if (!value) {
            out += "None";
        } else {
            out += "Some(";
            debug_value(*value, out);
            out += ')';
        }
    } else if constexpr (IsPair<T>::value) {
        out += '(';
        debug_value(value.first, out);
        out += ", ";
        debug_value(value.second, out);
        out += ')';
    } else if constexpr (IsBox<T>::value) {
        debug_value(*value, out);
    } else if constexpr (std::is_same_v<T, PropertyMap>) {
        out += '{';
        bool first = true;
        for (const auto& [key, expr] : value) {
            if (!first) out += ", ";
            first = false;
            debug_value(key, out);
            out += ": ";
            debug_value(expr, out);
        }
        out += '}';
    } else if constexpr (Enumeration<T>) {
        static_assert(std::size(T::kVariants) == std::variant_size_v<typename T::Storage>,
                      "the variant table must name every variant");
        debug_enumeration(value, out, std::make_index_sequence<std::variant_size_v<typename T::Storage>>{});
    } else {
        static_assert(NamedStruct<T>, "no debug rule for this type");
        static_assert(table_covers_layout<T>(), "field table does not match the declaration");
        out += T::kName;
        debug_named_fields(value, out);
    }
}

// ---- dropping without recursion ----

// Expressions taken out of a tree that is being dropped, waiting to be dropped one at a time.
struct Graveyard {
    std::vector<Box<Expr>> boxed;
    std::vector<Expr> held;
};

struct PropertyMapAccess {
    static std::vector<PropertyMap::Entry>& entries(PropertyMap& map) { return map.entries_; }
};

// An expression whose kind holds no further expression.
inline bool is_leaf(const Expr& expr) {
    const ExprKind& kind = expr.kind;
    return kind.is<ExprKind::Literal>() || kind.is<ExprKind::Property>() || kind.is<ExprKind::Variable>() ||
           kind.is<ExprKind::Parameter>() || kind.is<ExprKind::HasLabel>() || kind.is<ExprKind::Star>();
}

// Moves every expression reachable from `value` without passing through another expression into `graveyard`,
// leaving `value` with no expression children of its own.
template <class T>
void take_exprs(T& value, Graveyard& graveyard) {
    if constexpr (std::is_same_v<T, Expr>) {
        if (!is_leaf(value)) graveyard.held.push_back(std::move(value));
    } else if constexpr (std::is_same_v<T, Box<Expr>>) {
        if (!value.is_valueless()) graveyard.boxed.push_back(std::move(value));
    } else if constexpr (Scalar<T>) {
        // nothing inside
    } else if constexpr (IsBox<T>::value) {
        if (!value.is_valueless()) take_exprs(*value, graveyard);
    } else if constexpr (IsVector<T>::value) {
        for (auto& element : value) take_exprs(element, graveyard);
    } else if constexpr (IsOptional<T>::value) {
        if (value) take_exprs(*value, graveyard);
    } else if constexpr (IsPair<T>::value) {
        take_exprs(value.first, graveyard);
        take_exprs(value.second, graveyard);
    } else if constexpr (std::is_same_v<T, PropertyMap>) {
        for (auto& entry : PropertyMapAccess::entries(value)) take_exprs(entry.second, graveyard);
    } else if constexpr (Enumeration<T>) {
        std::visit([&graveyard](auto& stored) { take_exprs(stored, graveyard); }, value.storage());
    } else {
        static_assert(HasFields<T>, "no drop rule for this type");
        std::apply([&](const auto&... entry) { (take_exprs(value.*(entry.member), graveyard), ...); }, T::fields());
    }
}

}  // namespace quillmere::cypher::ast::detail

namespace quillmere::cypher::ast {

template <class T>
void append_debug(const T& value, std::string& out) {
    detail::debug_structure(value, out);
}

}  // namespace quillmere::cypher::ast
