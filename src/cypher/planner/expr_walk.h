// The in-place rewrite walk the planner's expression rewrites share (alias replacement, reading grouping keys
// and aggregates back from an Aggregate's columns): every expression of a tree, on a heap work list, with the
// names that enclosing comprehension, quantifier and pattern-comprehension bodies bind.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"

namespace quillmere::cypher::planner::expr_walk {

// The names bound around one expression by the bodies it stands in (a comprehension's or quantifier's
// variable, a pattern comprehension's path variable). Valid only during the visit it is handed to.
class BoundNames {
  public:
    struct Frame {
        std::int32_t parent;  // -1: the outermost level
        std::string_view name;
    };

    BoundNames(const std::vector<Frame>& frames, std::int32_t top) : frames_(&frames), top_(top) {}

    bool contains(std::string_view name) const;
    bool empty() const { return top_ < 0; }

  private:
    const std::vector<Frame>* frames_;
    std::int32_t top_;
};

struct Rewriter {
    // Called for each expression reached, parents before children. It may replace `expr` in place; it returns
    // whether the walk goes on into the children of (what now is) `expr`.
    std::function<bool(ast::Expr& expr, const BoundNames& bound)> visit;
    // Called, when set, for the variable of every node and relationship pattern of pattern comprehensions,
    // EXISTS patterns and pattern predicates; it may rename the variable in place.
    std::function<void(std::optional<std::string>& variable, const BoundNames& bound)> pattern_variable;
};

// Walks `root` and everything below it: operands, call arguments, CASE parts, list elements, map values,
// subscripts, slices, key accesses, comprehensions and quantifiers (their bodies with the bound name added),
// pattern comprehensions, EXISTS patterns and pattern predicates (inline property values, WHERE and mapping).
// EXISTS { statement } subqueries are not entered. The stack used is the same at any depth.
void rewrite_in_place(ast::Expr& root, const Rewriter& rewriter);

// Calls `test` for `root` and every expression below it, everywhere: inside comprehension and quantifier
// bodies, the inline property maps of patterns, and every clause of EXISTS { } subqueries. Stops at, and
// returns true for, the first expression the test accepts. The stack used is the same at any depth.
bool any_expr(const ast::Expr& root, const std::function<bool(const ast::Expr&)>& test);

// The same over every expression of a whole statement: every clause, pattern, projection, ORDER BY, SKIP and
// LIMIT, with the same reach into each expression.
bool any_expr_in_statement(const ast::Statement& root, const std::function<bool(const ast::Expr&)>& test);

namespace detail {

template <class T>
struct IsBox : std::false_type {};
template <class T>
struct IsBox<ast::Box<T>> : std::true_type {};

}  // namespace detail

// Calls `on_expr(e)` for every expression and `on_statement(s)` for every statement (of an EXISTS { } subquery)
// held by `value`, a syntax-tree value or an operator's payload (or a part of either), in field order, down to
// (not into) them; the field tables and ir::members list every member, so nothing is missed. An operator's inputs
// are operators of their own and are left out.
template <class T, class OnExpr, class OnStatement>
void each_child(const T& value, OnExpr& on_expr, OnStatement& on_statement) {
    if constexpr (std::is_same_v<T, ast::Expr>) {
        on_expr(value);
    } else if constexpr (std::is_same_v<T, ast::Statement>) {
        on_statement(value);
    } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string> ||
                         std::is_same_v<T, Span> || std::is_same_v<T, ir::OpPtr>) {
        // nothing inside
    } else if constexpr (std::is_same_v<T, ir::LookupKey>) {
        if (const auto* expression = std::get_if<ir::LookupKey::Expression>(&value.value)) on_expr(expression->expr);
    } else if constexpr (detail::IsBox<T>::value) {
        each_child(*value, on_expr, on_statement);
    } else if constexpr (ast::detail::IsVector<T>::value) {
        for (const auto& element : value) each_child(element, on_expr, on_statement);
    } else if constexpr (ast::detail::IsOptional<T>::value) {
        if (value) each_child(*value, on_expr, on_statement);
    } else if constexpr (ast::detail::IsPair<T>::value) {
        each_child(value.first, on_expr, on_statement);
        each_child(value.second, on_expr, on_statement);
    } else if constexpr (std::is_same_v<T, ast::PropertyMap>) {
        for (const auto& entry : value) each_child(entry.second, on_expr, on_statement);
    } else if constexpr (requires { value.storage(); }) {
        value.visit([&](const auto& payload) { each_child(payload, on_expr, on_statement); });
    } else if constexpr (requires { T::fields(); }) {
        std::apply([&](const auto&... entry) { (each_child(value.*(entry.member), on_expr, on_statement), ...); },
                   T::fields());
    } else {
        std::apply([&](const auto&... member) { (each_child(member, on_expr, on_statement), ...); },
                   ir::members(value));
    }
}

// The kinds whose children the planner's read-only checks walk through; each check names its own set.
enum Enter : unsigned {
    kOperators = 1U << 0,      // both sides of a BinaryOp; the operand of Not, IsNull and IsNotNull
    kCallArguments = 1U << 1,  // every argument of a FunctionCall
    kLists = 1U << 2,          // every element of a List
    kIndex = 1U << 3,          // the container, then the index, of an Index
    kCase = 1U << 4,           // a CASE's operand, then each WHEN and THEN, then its ELSE
    kDotAccess = 1U << 5,      // the base of a DotAccess
};

// Whether a WITH item of this expression may hold a node or relationship: literals, operators, list and map
// literals compute plain values, and so does a property of a name in `pattern_bound` (a node, relationship or
// path a pattern binds: what it stores is never an entity); anything else (a variable, a parameter, a call, an
// index, a property of a map or of any other value) may hand an entity on, known only when it runs.
bool may_hold_entity(const ast::Expr& expr, const std::set<std::string, std::less<>>& pattern_bound);

// When `expr` is of a kind `enter` names, pushes its children onto `pending` in reverse, so that they come off
// in written order, and returns true; otherwise leaves `pending` alone and returns false.
bool push_children(const ast::Expr& expr, unsigned enter, std::vector<const ast::Expr*>& pending);

}  // namespace quillmere::cypher::planner::expr_walk
