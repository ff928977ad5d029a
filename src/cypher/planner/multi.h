// WITH planning shared by every statement form with intermediate clauses: one WITH clause over the plan of the
// clauses before it, and a later MATCH joined to the plan so far. The alias substitution that lets a WITH's WHERE
// run before its projection (substitute_aliases) is declared with the other alias walkers in aliases.h.
#pragma once

#include <span>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "cypher/planner/projection.h"
#include "cypher/planner/validation.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::planner::multi {

// Plans one WITH clause over `input`, which it owns: the items' projection (Project, is_return false) and, by the
// clause's form,
//   A. no aggregate, no WHERE: Sort (aliases resolved, so ORDER BY sees the WITH's aliases and the names bound
//      before it) under the Project;
//   B. no aggregate, with WHERE: Filter (aliases substituted, so it runs before the projection), then the Sort of
//      form A, then the Project;
//   C. aggregate: Aggregate, Sort (sort keys that equal a grouping key or an aggregate call read its column),
//      Project, then a Filter of the WHERE on the projected row;
//   D. no aggregate, with a WHERE that holds a subquery (EXISTS, a pattern predicate or comprehension), when
//      `in_force` is given: a Project of the items beside every name of `in_force` no item's column takes, the
//      Filter of the WHERE as written, the Sort with its keys as written, then, when names were carried beside
//      the items, a Project of the items' columns alone;
// then Distinct, Skip and Limit (constant counts). `outer_scope`, when given, is the set of names bound before
// the clause, against which a non-aggregating ORDER BY is checked; null when the caller keeps no scope.
// `in_force`, when given, is every name bound before the clause (a `*` item carries them on); null when the caller
// cannot list them all, and then neither form D nor the check of an item against the names of `*` applies.
// Errors (SyntaxError, parse): validation::check_duplicate_columns's for two items of one name, or an item
// beside `*` named like a name of `in_force`; NoExpressionAlias "expression in WITH must be aliased (use AS)" for
// an unaliased item that is not a property, a variable or `*`; InvalidAggregation for an aggregate in ORDER BY of a
// non-aggregating WITH; UndefinedVariable "ORDER BY contains an aggregation that is not projected in WITH";
// the errors of the checks, of aggregation splitting and of SKIP/LIMIT folding, unchanged. On error the input
// plan is dropped.
// SKIP and LIMIT are folded with `folding`.
[[nodiscard]] Result<ir::OpPtr> plan_with_scoped(storage::sqlite::Connection& conn, ir::OpPtr input,
                                                 const ast::WithClause& clause,
                                                 const validation::Scope* outer_scope,
                                                 const validation::Scope* in_force,
                                                 const helpers::Folding& folding);

// Plans a later MATCH over `input`, which it owns: its patterns in a CorrelatedJoin (left: input; none when the
// clause has no patterns), each OPTIONAL MATCH group in a LeftOuterJoin, the WHERE in a Filter on top. `scope` is
// the set of names bound before the clause; it is only read. Errors: VariableAlreadyBound "variable `{}` already
// defined" (SyntaxError, parse) for a path variable already in scope; pattern planning's errors unchanged.
[[nodiscard]] Result<ir::OpPtr> plan_intermediate_match_with_scope(storage::sqlite::Connection& conn,
                                                                   ir::OpPtr input,
                                                                   const ast::IntermediateMatch& clause,
                                                                   const validation::Scope& scope);

// The keys of a Sort below a projection of `items`: each ORDER BY expression with the items' aliases resolved
// (an aggregate item's alias stays a column reference) and, when the Sort stands over the Aggregate of those
// items (`over_aggregate`), every sub-expression equal to a grouping key or an aggregate call of the items read
// from that column, since the Aggregate's rows hold nothing else. Never fails.
std::vector<ast::SortItem> sort_items_for(std::span<const ast::SortItem> order_by,
                                         std::span<const ast::ReturnItem> items, bool over_aggregate);

}  // namespace quillmere::cypher::planner::multi
