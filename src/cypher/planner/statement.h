// Statement dispatch: one parsed statement into its plan. Every form made of clauses (MATCH, RETURN, UNWIND,
// CREATE, MERGE, SET, REMOVE, DELETE and their sequences) becomes one clause sequence (clause_sequence.h) planned
// by multi::plan_multi_clause; UNION and the two index statements are planned here.
#pragma once

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "cypher/planner/projection.h"
#include "cypher/planner/validation.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::planner::statement {

// The plan of `stmt`, EXPLAIN looked through (any number of times). `subquery` is true for the body of an
// EXISTS { ... } subquery; it reaches the planning of clause sequences and every UNION branch, and nothing
// else. The connection is only read. Errors raised here: "all sub queries in a UNION must have the same column
// names" (SyntaxError, DifferentColumnsInUnion, parse), checked before any branch is planned; "unknown procedure
// `{}`" (ProcedureError, ProcedureNotFound, semantic analysis) for a CALL, which only the planner entry plans.
// Every callee's error comes back unchanged, and nothing built before it survives.
// SKIP and LIMIT counts are folded with `folding` (helpers::Folding; the default: no parameters, no subquery
// evaluator). `outer_scope` (null: none) is what a subquery's clauses may read of the enclosing query
// (multi::PlanOptions::outer_scope).
[[nodiscard]] Result<ir::OpPtr> plan_inner(storage::sqlite::Connection& conn, const ast::Statement& stmt,
                                           bool subquery, const helpers::Folding& folding = {},
                                           const validation::Scope* outer_scope = nullptr);

}  // namespace quillmere::cypher::planner::statement
