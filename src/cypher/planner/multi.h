// WITH planning: one WITH clause over the plan of the clauses before it, as the clause planner
// (multi_clause.h) builds it.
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

// Plans one WITH clause over `input`, which it owns, by the clause's form:
//   no aggregate: Sort (aliases resolved, so ORDER BY sees the WITH's aliases and the names bound before it)
//   under the Project of the items (is_return false);
//   aggregate: Aggregate, Sort (sort keys that equal a grouping key or an aggregate call read its column), Project;
// then Distinct, Skip and Limit (constant counts), and a Filter of the WHERE as written: it filters the rows
// the WITH gives and reads the names it projects. An unaliased property item binds no name: where its variable
// is not handed on, a last Project of the names the WITH hands on (each a variable item) drops its column, which
// a later clause binding that variable anew would take for its own. `outer_scope`, when given, is the set of names bound before
// the clause, against which a non-aggregating ORDER BY is checked; null when the caller keeps no scope.
// `in_force`, when given, is every name bound before the clause (a `*` item carries them on); null when the caller
// cannot list them all, and then neither the WHERE's names nor an item against the names of `*` are checked.
// Errors (SyntaxError, parse): validation::check_duplicate_columns's for two items of one name, or an item
// beside `*` named like a name of `in_force`; validation::check_expr_variables's for a WHERE that reads a name
// the WITH does not project; NoExpressionAlias "expression in WITH must be aliased (use AS)" for an unaliased
// item that is not a property, a variable or `*`; InvalidAggregation for an aggregate in ORDER BY of a
// non-aggregating WITH; UndefinedVariable "ORDER BY contains an aggregation that is not projected in WITH";
// the errors of the checks, of aggregation splitting and of SKIP/LIMIT folding, unchanged. On error the input
// plan is dropped.
// SKIP and LIMIT are folded with `folding`.
[[nodiscard]] Result<ir::OpPtr> plan_with_scoped(storage::sqlite::Connection& conn, ir::OpPtr input,
                                                 const ast::WithClause& clause,
                                                 const validation::Scope* outer_scope,
                                                 const validation::Scope* in_force,
                                                 const helpers::Folding& folding);

}  // namespace quillmere::cypher::planner::multi
