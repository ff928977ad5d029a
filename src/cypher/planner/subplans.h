// The subqueries of a plan's expressions (EXISTS, pattern predicates, pattern comprehensions, and so the
// quantifiers over them), planned with the statement and attached to the operator whose expressions hold them
// (ir::Subplan). The executor finds each again by the same walk (for_each_site) and runs it per evaluation.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "cypher/planner/projection.h"
#include "cypher/planner/validation.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::planner::subplans {

// One subquery expression of an operator: the expression, and the variables the comprehensions and quantifiers
// around it bind there (outermost first). Valid only during the visit it is handed to.
struct Site {
    const ast::Expr& expr;
    std::span<const std::string_view> bound;
};

// The address the evaluator hands the executor for a subquery expression (the argument of the
// eval::SubqueryEvaluator call that runs it): a comprehension's node, the patterns of an EXISTS or a pattern
// predicate, the statement of an EXISTS { statement }. Null for any other kind.
const void* site_key(const ast::Expr& expr);

// Calls `visit` for each subquery expression among `op`'s own expressions (not its inputs'), in a fixed order:
// the order is the sites' numbering (ir::Subplan::site). Subqueries nested inside one are not visited (they
// belong to its plan). The stack used is the same at any expression depth.
void for_each_site(const ir::LogicalOp& op, const std::function<void(const Site& site)>& visit);

// Calls `visit` for every operator of `plan` (inputs and the writes' ops), not entering subplans.
void for_each_operator(const ir::LogicalOp& plan, const std::function<void(const ir::LogicalOp& op)>& visit);

// The names a row reaching `op`'s expressions may bind (the columns of its inputs' rows without a "."), given by
// the layer that knows rows' layouts.
using ScopeOf = std::function<validation::Scope(const ir::LogicalOp& op)>;

// Plans every subquery of `plan`'s operators and of the subplans made (nested subqueries), attaching each to its
// operator. `folding` is the statement's (a subquery's own SKIP and LIMIT are folded with it). A subquery whose
// planning fails keeps the error in its ir::Subplan, to be returned when it is first evaluated, so a subquery
// that never runs (behind a false AND, in a CASE branch not taken) never fails. Fails only on a plan-depth error
// of the attach itself (none today): always ok.
[[nodiscard]] Status plan_subplans(storage::sqlite::Connection& conn, ir::LogicalOp& plan,
                                   const helpers::Folding& folding, const ScopeOf& scope_of);

// The plan of one subquery expression (site_key not null) as `plan_subplans` makes it, with `scope` the names
// around it: its patterns (WHERE as a Filter; for a comprehension the mapping as the one column `kMappedColumn`
// of a projection) or its statement. Errors are the planner's.
[[nodiscard]] Result<ir::OpPtr> plan_site(storage::sqlite::Connection& conn, const ast::Expr& expr,
                                          const helpers::Folding& folding, const validation::Scope& scope);

// MERGE's search: the read plan of `pattern` (a node, or node-relationship-node of one type and fixed length),
// as EXISTS plans its patterns, topped by a projection of each entity `scope` does not bind (a node, or the
// relationship) under its variable; an element without a variable is named kMergeElement followed by its
// position. Its arguments are the names of `scope` the pattern reads (its variables and those its property
// expressions read). The path variable is left out: MERGE builds the path. Any other shape gives a subplan
// without a plan or error (MERGE refuses the shape when it runs); a planning error is kept in the subplan.
// Without `keeps_properties` the plan leaves the pattern's property maps out (labels, types and directions stay):
// the search for values `=` cannot find (a NaN, a list holding one or a null), whose very values MERGE still
// matches.
[[nodiscard]] ir::Subplan plan_merge_match(storage::sqlite::Connection& conn, const ast::Pattern& pattern,
                                           const validation::Scope& scope, bool keeps_properties = true);

// The prefix of the names MERGE's search gives the pattern's elements without a variable.
inline constexpr std::string_view kMergeElement = "_merge";

// The column a pattern comprehension's plan gives the value of its mapping in.
inline constexpr std::string_view kMappedColumn = "__mapped";

}  // namespace quillmere::cypher::planner::subplans
