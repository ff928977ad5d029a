// Small builders for hand-made syntax trees in the ast tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"

namespace quillmere::cypher::ast::testing {

inline Span span(std::uint64_t start, std::uint64_t end, std::uint32_t line, std::uint32_t col) {
    return Span{start, end, line, col};
}

// The expression builders take the position last and default it to all zeros, so trees built
// without positions do not differ in their spans.
inline Expr lit(LiteralValue value, Span at = {}) { return Expr(ExprKind::Literal{std::move(value)}, at); }
inline Expr i64(std::int64_t value, Span at = {}) { return lit(LiteralValue::I64{value}, at); }
inline Expr f64(double value, Span at = {}) { return lit(LiteralValue::F64{value}, at); }
inline Expr str(std::string value, Span at = {}) { return lit(LiteralValue::String{std::move(value)}, at); }
inline Expr var(std::string name, Span at = {}) { return Expr(ExprKind::Variable{std::move(name)}, at); }
inline Expr prop(std::string variable, std::string key, Span at = {}) {
    return Expr(ExprKind::Property{std::move(variable), std::move(key)}, at);
}
inline Expr bin(Expr left, BinOp op, Expr right, Span at = {}) {
    return Expr(ExprKind::BinaryOp{std::move(left), op, std::move(right)}, at);
}

// The fold moves each argument in, left to right. An initializer list would hand over const
// elements, which could only be copied. No arguments gives an empty vector.
template <class... E>
std::vector<Expr> exprs(E... items) {
    std::vector<Expr> out;
    (out.push_back(std::move(items)), ...);
    return out;
}

// T appears only in the return type, so the caller must name it; every item must convert to T
// implicitly.
template <class T, class... Items>
std::vector<T> list_of(Items... items) {
    std::vector<T> out;
    (out.push_back(std::move(items)), ...);
    return out;
}

// A repeated key keeps its later value, and the map is printed in key order.
inline PropertyMap props(std::vector<std::pair<std::string, Expr>> entries) { return PropertyMap(std::move(entries)); }

inline NodePattern node(std::optional<std::string> variable, std::vector<std::string> labels = {},
                        PropertyMap properties = {}) {
    return NodePattern{std::move(variable), std::move(labels), std::move(properties)};
}

// A pair in hops is the least and most number of steps, so [:R*1..3] is pair{1, 3}; without one
// the relationship has no var_length.
inline RelPattern rel(std::vector<std::string> types, RelDirection direction,
                      std::optional<std::pair<std::uint32_t, std::uint32_t>> hops = std::nullopt,
                      std::optional<std::string> variable = std::nullopt, PropertyMap properties = {}) {
    return RelPattern{std::move(variable), std::move(types), std::move(properties), direction, hops};
}

// A pattern of one node with the given variable: (n).
inline Pattern node_only(std::string variable) {
    Pattern pattern;
    pattern.elements.emplace_back(node(std::move(variable)));
    return pattern;
}

// RETURN <variable>
inline ReturnClause return_var(std::string variable) {
    ReturnClause clause;
    clause.items.push_back(ReturnItem{var(std::move(variable)), std::nullopt});
    return clause;
}

}  // namespace quillmere::cypher::ast::testing
