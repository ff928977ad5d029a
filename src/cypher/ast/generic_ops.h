// The generic walks behind clone, equality, debug text, dropping and the lists of the expressions a value holds.
// They read the field tables (`fields()`) and variant tables (`kVariants`) of reflect.h, so no type spells out
// its own walk. None of them recurses from an expression into its child expressions: a "shallow" walk handles
// one expression's own structure (down to, not into, the expressions it holds) and hands the child expressions
// to a work list, so every operation uses the same stack at any depth. Included only by the syntax tree's own
// .cpp files, where every type is complete.
#pragma once

#include <charconv>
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
template <class T>
concept Scalar = std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string> ||
                 std::is_same_v<T, Span>;

struct PropertyMapAccess {
    static std::vector<PropertyMap::Entry>& entries(PropertyMap& map) { return map.mutable_entries(); }
    static const std::vector<PropertyMap::Entry>& entries(const PropertyMap& map) { return map.entries(); }
    static PropertyMap from_sorted(std::vector<PropertyMap::Entry> entries) {
        PropertyMap map;
        map.mutable_entries() = std::move(entries);
        return map;
    }
};

// ---- the expressions a value holds ----

// Calls `visit` with every expression slot of `value` (an Expr, or the Box<Expr> that holds one) reached without
// passing through another expression, in declared field order, which is the order they were written in. T may
// be const; a moved-from box is skipped.
template <class T, class Visit>
void each_expr(T& value, Visit& visit) {
    using U = std::remove_const_t<T>;
    if constexpr (std::is_same_v<U, Expr> || std::is_same_v<U, Box<Expr>>) {
        visit(value);
    } else if constexpr (Scalar<U>) {
        // nothing inside
    } else if constexpr (IsBox<U>::value) {
        if (!value.is_valueless()) each_expr(*value, visit);
    } else if constexpr (IsVector<U>::value) {
        for (auto& element : value) each_expr(element, visit);
    } else if constexpr (IsOptional<U>::value) {
        if (value) each_expr(*value, visit);
    } else if constexpr (IsPair<U>::value) {
        each_expr(value.first, visit);
        each_expr(value.second, visit);
    } else if constexpr (std::is_same_v<U, PropertyMap>) {
        for (auto& entry : PropertyMapAccess::entries(value)) each_expr(entry.second, visit);
    } else if constexpr (Enumeration<U>) {
        std::visit([&visit](auto& stored) { each_expr(stored, visit); }, value.storage());
    } else {
        static_assert(HasFields<U>, "no walk rule for this type");
        std::apply([&](const auto&... entry) { (each_expr(value.*(entry.member), visit), ...); }, U::fields());
    }
}

// ---- deep copy ----

// A copy of `value` in which every expression is a placeholder with the source's span; link_exprs() then pairs
// each placeholder with its source so that its kind can be filled in.
template <class T>
T copy_shallow(const T& value) {
    if constexpr (std::is_same_v<T, Expr>) {
        return Expr(ExprKind::Star{}, value.span);
    } else if constexpr (Scalar<T>) {
        return value;
    } else if constexpr (IsVector<T>::value) {
        T out;
        out.reserve(value.size());
        for (const auto& element : value) out.push_back(copy_shallow(element));
        return out;
    } else if constexpr (IsOptional<T>::value) {
        if (!value) return T{};
        return T{std::in_place, copy_shallow(*value)};
    } else if constexpr (IsPair<T>::value) {
        return T{copy_shallow(value.first), copy_shallow(value.second)};
    } else if constexpr (IsBox<T>::value) {
        return T{copy_shallow(*value)};
    } else if constexpr (std::is_same_v<T, PropertyMap>) {
        return PropertyMapAccess::from_sorted(copy_shallow(value.entries()));  // keeps the source's order
    } else if constexpr (Enumeration<T>) {
        return std::visit(
            [](const auto& stored) {
                using Stored = std::remove_cvref_t<decltype(stored)>;
                return T{typename T::Storage{std::in_place_type<Stored>, copy_shallow(stored)}};
            },
            value.storage());
    } else {
        static_assert(HasFields<T>, "no copy rule for this type");
        static_assert(table_covers_layout<T>(), "field table does not match the declaration");
        return std::apply([&value](const auto&... entry) { return T{copy_shallow(value.*(entry.member))...}; },
                          T::fields());
    }
}

using CopyWork = std::vector<std::pair<const Expr*, Expr*>>;

// Records (source expression, placeholder) for every expression position of `source` and its shallow copy,
// which has the same shape, so both walks meet the positions in the same order.
template <class T>
void link_exprs(const T& source, T& copy, CopyWork& work) {
    const std::size_t first = work.size();
    auto add_source = [&work](const auto& slot) { work.emplace_back(&unbox(slot), nullptr); };
    each_expr(source, add_source);
    auto add_copy = [&work, next = first](auto& slot) mutable { work[next++].second = &unbox(slot); };
    each_expr(copy, add_copy);
}

// ---- equality ----

using EqualWork = std::vector<std::pair<const Expr*, const Expr*>>;

template <class T>
bool equal_shallow(const T& a, const T& b, EqualWork& work);

template <class T>
bool equal_lists(const std::vector<T>& a, const std::vector<T>& b, EqualWork& work) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!equal_shallow(a[i], b[i], work)) return false;
    }
    return true;
}

// Compares everything but the expressions inside, which are queued in `work`.
template <class T>
bool equal_shallow(const T& a, const T& b, EqualWork& work) {
    if constexpr (std::is_same_v<T, Expr>) {
        work.emplace_back(&a, &b);
        return true;
    } else if constexpr (std::is_same_v<T, Span>) {
        return true;  // positions never take part in syntax-tree equality
    } else if constexpr (Scalar<T>) {
        return a == b;  // doubles compare as IEEE numbers: NaN unequal, 0.0 == -0.0
    } else if constexpr (IsVector<T>::value) {
        return equal_lists(a, b, work);
    } else if constexpr (IsOptional<T>::value) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || equal_shallow(*a, *b, work);
    } else if constexpr (IsPair<T>::value) {
        return equal_shallow(a.first, b.first, work) && equal_shallow(a.second, b.second, work);
    } else if constexpr (IsBox<T>::value) {
        return equal_shallow(*a, *b, work);
    } else if constexpr (std::is_same_v<T, PropertyMap>) {
        // Both maps are in key order, so comparing entry by entry ignores the order they were written in.
        return equal_shallow(a.entries(), b.entries(), work);
    } else if constexpr (Enumeration<T>) {
        if (a.index() != b.index()) return false;
        return std::visit(
            [&b, &work](const auto& stored) {
                using Stored = std::remove_cvref_t<decltype(stored)>;
                return equal_shallow(stored, *std::get_if<Stored>(&b.storage()), work);
            },
            a.storage());
    } else {
        static_assert(HasFields<T>, "no equality rule for this type");
        return std::apply(
            [&](const auto&... entry) { return (equal_shallow(a.*(entry.member), b.*(entry.member), work) && ...); },
            T::fields());
    }
}

// ---- debug text ----

// The text of one value with a hole wherever an expression goes: (offset in text, expression).
struct DebugPiece {
    std::string text;
    std::vector<std::pair<std::size_t, const Expr*>> holes;
    std::size_t written = 0;     // bytes of text already copied out
    std::size_t next_hole = 0;
};

template <class T>
void debug_shallow(const T& value, DebugPiece& piece);

// The fields of a struct or variant: "a, b" for a tuple-like variant, " { x: a, y: b }" with their names.
template <bool kWithNames, class Holder>
void debug_fields(const Holder& holder, DebugPiece& piece) {
    if constexpr (kWithNames) piece.text += " { ";
    std::apply(
        [&](const auto&... entry) {
            bool first = true;
            auto one = [&](const auto& e) {
                if (!first) piece.text += ", ";
                first = false;
                if constexpr (kWithNames) {
                    piece.text += e.name;
                    piece.text += ": ";
                }
                debug_shallow(holder.*(e.member), piece);
            };
            (one(entry), ...);
        },
        Holder::fields());
    if constexpr (kWithNames) piece.text += " }";
}

template <class T, std::size_t I>
void debug_variant(const T& value, DebugPiece& piece) {
    constexpr VariantInfo info = T::kVariants[I];
    using Payload = typename Unboxed<std::variant_alternative_t<I, typename T::Storage>>::type;
    const Payload& payload = unbox(*std::get_if<I>(&value.storage()));
    piece.text += info.name;
    if constexpr (info.form == Form::Unit) {
        static_assert(FieldHolder<Payload> && field_count<Payload>() == 0, "a unit variant carries nothing");
    } else if constexpr (info.form == Form::Tuple) {
        piece.text += '(';
        if constexpr (FieldHolder<Payload>) {
            static_assert(table_covers_layout<Payload>(), "field table does not match the declaration");
            debug_fields<false>(payload, piece);
        } else {
            debug_shallow(payload, piece);  // one payload of a type of its own
        }
        piece.text += ')';
    } else {
        static_assert(FieldHolder<Payload> && field_count<Payload>() > 0, "a struct-like variant lists named fields");
        debug_fields<true>(payload, piece);
    }
}

template <class T, std::size_t... I>
void debug_enumeration(const T& value, DebugPiece& piece, std::index_sequence<I...>) {
    const std::size_t index = value.index();
    ((index == I ? debug_variant<T, I>(value, piece) : void()), ...);
}

// The text of a named struct itself (for an Expr: its kind and span, with holes for the child expressions).
template <class T>
void debug_struct(const T& value, DebugPiece& piece) {
    static_assert(NamedStruct<T>, "no debug rule for this type");
    static_assert(table_covers_layout<T>(), "field table does not match the declaration");
    piece.text += T::kName;
    debug_fields<true>(value, piece);
}

template <class T>
std::string_view unit_enum_name(T value) {
    const auto names = variant_names(value);
    const auto index = static_cast<std::size_t>(value);
    if (index >= names.size()) throw InternalError("syntax-tree enumeration value out of range");
    return names[index];
}

// "[a, b]"
template <class T>
void debug_list(const std::vector<T>& values, DebugPiece& piece) {
    piece.text += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) piece.text += ", ";
        debug_shallow(values[i], piece);
    }
    piece.text += ']';
}

// "None" or "Some(a)"
template <class T>
void debug_optional(const std::optional<T>& value, DebugPiece& piece) {
    if (!value) {
        piece.text += "None";
        return;
    }
    piece.text += "Some(";
    debug_shallow(*value, piece);
    piece.text += ')';
}

// "{k: a, l: b}" in key order
template <class Map>
void debug_map(const Map& map, DebugPiece& piece) {
    piece.text += '{';
    bool first = true;
    for (const auto& [key, expr] : map) {
        if (!first) piece.text += ", ";
        first = false;
        debug_shallow(key, piece);
        piece.text += ": ";
        debug_shallow(expr, piece);
    }
    piece.text += '}';
}

template <class T>
void debug_shallow(const T& value, DebugPiece& piece) {
    std::string& out = piece.text;
    if constexpr (std::is_same_v<T, Expr>) {
        piece.holes.emplace_back(out.size(), &value);
    } else if constexpr (std::is_same_v<T, bool>) {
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
        out += unit_enum_name(value);
    } else if constexpr (IsVector<T>::value) {
        debug_list(value, piece);
    } else if constexpr (IsOptional<T>::value) {
        debug_optional(value, piece);
    } else if constexpr (IsPair<T>::value) {
        out += '(';
        debug_shallow(value.first, piece);
        out += ", ";
        debug_shallow(value.second, piece);
        out += ')';
    } else if constexpr (IsBox<T>::value) {
        debug_shallow(*value, piece);
    } else if constexpr (std::is_same_v<T, PropertyMap>) {
        debug_map(value, piece);
    } else if constexpr (Enumeration<T>) {
        static_assert(std::size(T::kVariants) == std::variant_size_v<typename T::Storage>,
                      "the variant table must name every variant");
        debug_enumeration(value, piece, std::make_index_sequence<std::variant_size_v<typename T::Storage>>{});
    } else {
        debug_struct(value, piece);
    }
}

// ---- dropping without recursion ----

// Expressions taken out of a tree that is being dropped, waiting to be dropped one at a time.
struct Graveyard {
    std::vector<Box<Expr>> boxed;
    std::vector<Expr> held;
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
    auto take = [&graveyard](auto& slot) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(slot)>, Expr>) {
            if (!is_leaf(slot)) graveyard.held.push_back(std::move(slot));
        } else if (!slot.is_valueless()) {
            graveyard.boxed.push_back(std::move(slot));
        }
    };
    each_expr(value, take);
}

}  // namespace quillmere::cypher::ast::detail

namespace quillmere::cypher::ast {

template <class T>
T TreeOps<T>::clone(const T& source) {
    T copy = detail::copy_shallow(source);
    detail::CopyWork work;
    detail::link_exprs(source, copy, work);
    while (!work.empty()) {
        auto [from, to] = work.back();
        work.pop_back();
        // The placeholder sits at its final address, so the children linked below stay where they are.
        to->kind = detail::copy_shallow(from->kind);
        detail::link_exprs(from->kind, to->kind, work);
    }
    return copy;
}

template <class T>
bool TreeOps<T>::equal(const T& a, const T& b) {
    detail::EqualWork work;
    if (!detail::equal_shallow(a, b, work)) return false;
    while (!work.empty()) {
        auto [left, right] = work.back();
        work.pop_back();
        if (!detail::equal_shallow(left->kind, right->kind, work)) return false;
    }
    return true;
}

template <class T>
void TreeOps<T>::append_debug(const T& value, std::string& out) {
    std::vector<detail::DebugPiece> stack(1);
    if constexpr (std::is_same_v<T, Expr>) {
        detail::debug_struct(value, stack.back());
    } else {
        detail::debug_shallow(value, stack.back());
    }
    while (!stack.empty()) {
        detail::DebugPiece& top = stack.back();
        if (top.next_hole == top.holes.size()) {
            out.append(top.text, top.written);
            stack.pop_back();
            continue;
        }
        auto [offset, expr] = top.holes[top.next_hole++];
        out.append(top.text, top.written, offset - top.written);
        top.written = offset;
        detail::DebugPiece child;
        detail::debug_struct(*expr, child);
        stack.push_back(std::move(child));  // `top` is not used past this point
    }
}

}  // namespace quillmere::cypher::ast
