// The subqueries of a plan's expressions (EXISTS, pattern predicates, pattern comprehensions, and so the
// quantifiers over them), planned with the statement and attached to the operator whose expressions hold them
// (ir::Subplan). The executor finds each again by the same walk (for_each_site) and runs it per evaluation.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The walk over every operator of a plan that finds the operators whose sites are planned and run.
using ir::for_each_operator;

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
// around it: its patterns, each chain from its cheapest node with the names of `scope` bound (a node the row
// binds first) (WHERE as a Filter; for a comprehension the mapping as the one column `kMappedColumn`
// of a projection) or its statement. Errors are the planner's.
[[nodiscard]] Result<ir::OpPtr> plan_site(storage::sqlite::Connection& conn, const ast::Expr& expr,
                                          const helpers::Folding& folding, const validation::Scope& scope);

// MERGE's searches of `pattern` (a node, or node-relationship-node of one type and fixed length) under `scope`
// (the names its input rows bind): the read plan of the pattern (Form::Match), as a MATCH after that input plans
// it (from its cheapest node: one `scope` binds, an index seek, the smallest label; pattern::plan_patterns), and,
// where a property map could hold a value `=` cannot find (a NaN, a list holding one or a null), the same plan
// without the property maps (Form::WideMatch), whose rows MERGE tests for the very values itself. Each element
// without a variable is named kMergeElement followed by its position. A property value of an element `scope` does
// not bind that is no literal, parameter or variable is read from the argument column merge_key_variable names,
// which MERGE fills with the value it evaluated, so the search does not evaluate it again. The arguments are the
// names of `scope` the searches read and those key columns, in byte order. The path variable is left out: MERGE
// builds the path. Any other shape gives one subplan without a plan or error (MERGE refuses the shape when it
// runs); a planning error is kept in the subplan.
[[nodiscard]] std::vector<ir::Subplan> plan_merge_searches(storage::sqlite::Connection& conn,
                                                           const ast::Pattern& pattern,
                                                           const validation::Scope& scope);

// The argument column of MERGE's search holding the value of the property at `position` of the pattern element at
// `element` (0 the first node, 1 the relationship, 2 the last node).
std::string merge_key_variable(std::size_t element, std::size_t position);

// The prefix of the names MERGE's search gives the pattern's elements without a variable.
inline constexpr std::string_view kMergeElement = "_merge";

// The column a pattern comprehension's plan gives the value of its mapping in.
inline constexpr std::string_view kMappedColumn = "__mapped";

}  // namespace quillmere::cypher::planner::subplans
