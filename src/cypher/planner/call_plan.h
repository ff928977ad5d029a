// Planning of a statement that is a procedure call: CALL name(args) or CALL name (arguments taken from the query
// parameters of the same names), optional YIELD, optional RETURN with ORDER BY, SKIP and LIMIT.
#pragma once

#include <span>
#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "cypher/procedure/procedure.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::eval {
class SubqueryEvaluator;
}  // namespace quillmere::cypher::eval

namespace quillmere::cypher::planner::statement {

// The plan of `stmt`: a Call over a SingleRow, topped, when the statement returns, by the RETURN tail that a MATCH
// statement gets (helpers::checked_return_tail: Aggregate, Sort, Project, Distinct, Skip, Limit). The procedure comes from `procedures` when that is not empty and holds the name, else
// from the built-ins. `params` (null: none given) supplies implicit arguments. Checks, in this order: unknown
// procedure, YIELD * with RETURN, implicit arguments (with YIELD, missing parameter), argument count, aggregates
// in arguments, literal argument types, a bound name yielded twice, RETURN names not yielded, then the RETURN tail's
// own checks. The connection is only read, to fold SKIP and LIMIT, which read `params` and `subqueries` (the
// evaluator of comprehensions, quantifiers and EXISTS; null: those fail as not built).
[[nodiscard]] Result<ir::OpPtr> plan_call(storage::sqlite::Connection& conn, const ast::Statement::Call& stmt,
                                          const procedure::ProcedureRegistry& procedures,
                                          const types::PropertyMap* params,
                                          eval::SubqueryEvaluator* subqueries = nullptr);

// Every name `yields` takes from the procedure (the first of each pair) must be one of its `outputs`: the first that
// is not fails with SyntaxError(UndefinedVariable) naming it and listing the outputs. plan_call and the in-query
// CALL of a built-in check here while planning; the executor checks an in-query CALL of a registered procedure,
// whose outputs only it looks up, before the first row.
[[nodiscard]] Result<void> check_yield_outputs(std::string_view procedure, std::span<const procedure::ProcParam> outputs,
                                               const ast::YieldItems& yields);

}  // namespace quillmere::cypher::planner::statement
