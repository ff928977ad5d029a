// Checks that statement planners run on the syntax tree before building operators, and the scopes they check
// against. They read the tree and never change it. Each check returns success or the first fault it finds; the
// walkers that answer a question (which variables, does it reference, does it compute on) never fail.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "cypher/ast/ast.h"
#include "types/result.h"

namespace quillmere::cypher::planner::validation {

// Variable names bound before the clause being planned. Ordered, so everything built by walking a scope is the
// same on every run; the transparent comparator lets a std::string_view be looked up without a copy.
using Scope = std::set<std::string, std::less<>>;

// What a pattern variable stands for.
enum class VarKind : std::uint8_t { Node, Relationship, Path };

// Pattern variable name to its kind, kept across the patterns of one statement.
using VarKinds = std::map<std::string, VarKind, std::less<>>;

// ---- variable kinds and expression types ----

// Checks the patterns against a fresh, empty kind map; returns that map, filled, on success.
[[nodiscard]] Result<VarKinds> validate_variable_types(std::span<const ast::Pattern> patterns);

// Checks the patterns against `kinds` and records their variables in it.
[[nodiscard]] Result<void> validate_variable_types_with_map(std::span<const ast::Pattern> patterns, VarKinds& kinds);

// Type checks of one expression against the kinds of the variables it may use (only read).
[[nodiscard]] Result<void> validate_expr_types(const ast::Expr& expr, const VarKinds& kinds);

// Every function call anywhere in the expression, or in the whole statement (EXISTS subqueries, comprehension
// bodies and pattern property maps included), must name a known function; the earliest unknown one in the text
// is refused with its position and a "did you mean" hint. Arities and argument kinds are not checked here.
[[nodiscard]] Result<void> check_unknown_functions(const ast::Expr& expr);
[[nodiscard]] Result<void> check_unknown_functions(const ast::Statement& statement);

// ---- scopes ----

// Every variable the expression uses must be in `scope`; the error's hint may suggest a property reference.
[[nodiscard]] Result<void> check_expr_variables(const ast::Expr& expr, const Scope& scope);

// As check_expr_variables over a narrower walk, without property suggestions.
[[nodiscard]] Result<void> validate_expr_in_scope(const ast::Expr& expr, const Scope& scope);

// Every item's variables must be in `scope`; `*` needs a non-empty scope.
[[nodiscard]] Result<void> validate_return_variables(std::span<const ast::ReturnItem> items, const Scope& scope);

// No two projection items may have the same column name: an item's alias, else its default column name (so two
// different unaliased comprehensions, both "_expr", conflict). Beside a `*` item, no other item may be named like
// one of `star_names`, the names that `*` carries on (null: not known, and so not checked). Fails with
// SyntaxError(Other) "Multiple result columns with the same name are not supported: '{name}'", hinting to alias
// the columns. The one check of every RETURN (helpers::return_project) and every WITH (multi::plan_with_scoped).
[[nodiscard]] Result<void> check_duplicate_columns(std::span<const ast::ReturnItem> items, const Scope* star_names);

// ---- reference walkers ----
// All three descend through BinaryOp (both sides), Not, IsNull, IsNotNull (the operand) and FunctionCall (every
// argument) and nowhere else; a Property counts for its variable, a Variable for its name. Iterative: the stack
// used is the same at any depth.

// Adds to `names` the variable of each Property and each Variable reached.
void collect_variables_from_expr(const ast::Expr& expr, Scope& names);

// Whether some Property of `name` or Variable `name` is reached.
bool expr_references_var(const ast::Expr& expr, std::string_view name);

// Whether some reached BinaryOp with + - * / % or ^ has an operand that references `name` (expr_references_var).
// Comparison, boolean, string and list operators do not count.
bool predicate_uses_arithmetic_on(const ast::Expr& expr, std::string_view name);

// ---- clauses ----

// Every path, node and relationship variable of the patterns: for each pattern its path variable, then the
// variable of each element that has one. Never fails.
Scope collect_pattern_variables(std::span<const ast::Pattern> patterns);

// Each DELETE expression must denote something deletable whose variable is bound.
[[nodiscard]] Result<void> validate_delete_exprs(std::span<const ast::Expr> exprs, const Scope& scope);

// Every SET item's variable must be bound; its value may use only bound variables.
[[nodiscard]] Result<void> validate_set_variables(std::span<const ast::SetItem> items, const Scope& scope);

// CREATE patterns: one type and a direction per relationship; inline property values use only names bound so far.
[[nodiscard]] Result<void> validate_create_patterns(std::span<const ast::Pattern> patterns, const Scope& scope);

// The MERGE pattern's relationship shape, and the SET items of both actions.
[[nodiscard]] Result<void> validate_merge_pattern(const ast::Pattern& pattern, const Scope& scope,
                                                  std::span<const ast::SetItem> on_create,
                                                  std::span<const ast::SetItem> on_match);

// Refuses a MERGE that declares a bound variable again.
[[nodiscard]] Result<void> validate_merge_variable_rebinding(const ast::Pattern& pattern, const Scope& scope);

// Refuses a pattern predicate inside the expression.
[[nodiscard]] Result<void> reject_pattern_predicates(const ast::Expr& expr);

// The variables of the WHERE's pattern predicates must be bound.
[[nodiscard]] Result<void> validate_pattern_predicate_vars(const ast::Expr& where, const Scope& scope);

// ---- aggregation and ordering ----

// RETURN DISTINCT with ORDER BY (nothing unless `distinct` and at least one sort item).
[[nodiscard]] Result<void> validate_distinct_order_by(std::span<const ast::ReturnItem> items,
                                                      std::span<const ast::SortItem> order_by, bool distinct);

// RETURN with ORDER BY.
[[nodiscard]] Result<void> validate_return_order_by_with_aggregates(std::span<const ast::ReturnItem> items,
                                                                    std::span<const ast::SortItem> order_by);

// ORDER BY after a projection that does not aggregate.
[[nodiscard]] Result<void> validate_no_aggregation_in_order_by(std::span<const ast::SortItem> order_by);

// An aggregating WITH with ORDER BY.
[[nodiscard]] Result<void> validate_agg_order_by_scope(std::span<const ast::ReturnItem> items,
                                                       std::span<const ast::SortItem> order_by);

// The leaves of `expr` outside aggregate calls must be in `scope` (used by validate_agg_order_by_scope).
[[nodiscard]] Result<void> validate_non_agg_leaves_in_scope(const ast::Expr& expr, const Scope& scope);

// A non-aggregating WITH with ORDER BY, against the scope before the WITH.
[[nodiscard]] Result<void> validate_with_order_by_scope_input(const Scope& scope,
                                                              std::span<const ast::ReturnItem> items,
                                                              std::span<const ast::SortItem> order_by);

// Refuses an aggregate inside a list comprehension's mapping expression (projection items).
[[nodiscard]] Result<void> validate_no_aggregation_in_list_comp(const ast::Expr& expr);

}  // namespace quillmere::cypher::planner::validation
