// Planning of a MATCH statement: leading patterns, OPTIONAL MATCH groups, WHERE (with index choice), the WITH,
// UNWIND and MATCH clauses that follow, and the RETURN tail.
#pragma once

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::planner::statement {

// The plan of a Match statement, from the leaves up: the pattern plan (SingleRow without patterns), one
// LeftOuterJoin per OPTIONAL MATCH group, the WHERE (index lookups and a Filter), the intermediate clauses in
// written order, then Aggregate, Sort, Project, Distinct, Skip and Limit as the RETURN asks. `in_subquery` is
// true for the body of an EXISTS { ... } subquery: its WHERE may then use pattern predicates over variables that
// only the outer query binds. The connection is only read. Errors: "aggregation functions are not allowed in
// WHERE" (SyntaxError, InvalidAggregation, parse); "a single node pattern is not a valid predicate" (TypeError,
// InvalidArgumentType, semantic analysis); "variable `{}` already defined as a scalar value" (SyntaxError,
// VariableTypeConflict, parse) for a later MATCH that uses a name a WITH bound to a plain value; every callee's
// error unchanged. No partial plan is returned.
[[nodiscard]] Result<ir::OpPtr> plan_match(storage::sqlite::Connection& conn, const ast::MatchStatement& stmt,
                                           bool in_subquery);

}  // namespace quillmere::cypher::planner::statement
