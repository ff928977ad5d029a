// The general statement form: any sequence of MATCH, CREATE, MERGE, WITH, UNWIND, SET, REMOVE, CALL and DELETE
// clauses, optionally closed by RETURN, planned strictly in written order into one operator tree.
#pragma once

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "cypher/planner/projection.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::planner::multi {

// The plan of a multi-clause statement. Each clause takes the plan built so far as its input (or starts one when
// it is the first) and its result replaces it; there is no reordering and no join search across clauses: a later
// MATCH is always a CorrelatedJoin, a WHERE always a plain Filter. Beside the plan it keeps, for this call only,
// the names bound so far (replaced at each WITH, kept by `WITH *`), the kind of every MATCH variable, whether a
// WITH name may hold a node or relationship, the names CREATE bound and one "__anon_{}" counter for all CREATE
// clauses. WITH clauses go through plan_with_scoped and the RETURN through apply_return_projection.
// The connection is only read (label counts and index catalogues, by pattern planning). The statement is only
// read; everything the plan holds is copied.
// Errors (no hint, no position), besides those of the checks and planners called, unchanged:
//   SyntaxError / parse: VariableAlreadyBound "variable `{}` already bound" (a MATCH path name a WITH bound; a
//   CREATE lone node or relationship name already bound), VariableTypeConflict "variable `{}` already defined as
//   a scalar value" (a MATCH node or relationship name a WITH bound to a plain value), CreatingVarLength
//   "variable-length relationships are not allowed in MERGE", UndefinedVariable "ORDER BY references a variable
//   not in scope" (a WITH's ORDER BY), UndefinedVariable with the bare name for a REMOVE item whose variable is
//   not bound, VariableAlreadyBound "variable `{}` already declared", InvalidArgumentPassingMode "implicit
//   argument passing is not allowed with YIELD" and InvalidAggregation "aggregation functions are not allowed
//   in CALL arguments" (CALL);
//   SemanticError / Other: "SET requires preceding MATCH", "REMOVE requires preceding MATCH", "DELETE requires
//   preceding MATCH" for those clauses written first (after their items are checked).
// On error nothing built survives.
// SKIP and LIMIT counts are folded with `folding` (helpers::Folding).
// `is_whole_statement`: the statement is not a subquery's, so nothing is bound before its first clause, whose
// chains then start at their cheapest nodes as every later clause's do.
[[nodiscard]] Result<ir::OpPtr> plan_multi_clause(storage::sqlite::Connection& conn,
                                                  const ast::MultiClauseStatement& stmt,
                                                  const helpers::Folding& folding, bool is_whole_statement);

}  // namespace quillmere::cypher::planner::multi
