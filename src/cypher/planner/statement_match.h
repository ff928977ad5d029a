// Planning of a MATCH statement: leading patterns, OPTIONAL MATCH groups, WHERE (with index choice), the WITH,
// UNWIND and MATCH clauses that follow, and the RETURN tail.
#pragma once

#include <span>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "cypher/planner/projection.h"
#include "cypher/planner/validation.h"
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
// SKIP and LIMIT counts (of WITH and RETURN) are folded with `folding` (helpers::Folding).
// `outer_scope` (null: none) holds the names the enclosing query has in scope around a subquery: its WHERE, WITH
// and RETURN may read them beside the names its own patterns bind, as the rows it runs over carry them.
[[nodiscard]] Result<ir::OpPtr> plan_match(storage::sqlite::Connection& conn, const ast::MatchStatement& stmt,
                                           bool in_subquery, const helpers::Folding& folding = {},
                                           const validation::Scope* outer_scope = nullptr);

// The RETURN clause of a statement with what follows it. Borrowed: `skip` and `limit` (null when absent) and the
// spans must outlive the call they are handed to.
struct ReturnTail {
    const ast::ReturnClause& return_clause;
    std::span<const ast::SortItem> order_by;
    const ast::Expr* skip;
    const ast::Expr* limit;
};

// The RETURN tail over `plan` (owned; dropped on error), as after a MATCH: Aggregate when an item aggregates,
// Sort, Project (is_return), Distinct, Skip and Limit, each after the checks that guard it (the items' variables
// against `scope`, pattern predicates, aggregates in list comprehensions and ORDER BY, ORDER BY after DISTINCT).
// Errors: those checks' and the callees' (split_aggregates, plan_paging), unchanged.
[[nodiscard]] Result<ir::OpPtr> plan_return_tail(storage::sqlite::Connection& conn, ir::OpPtr plan,
                                                 const ReturnTail& tail, const validation::Scope& scope,
                                                 const helpers::Folding& folding);

}  // namespace quillmere::cypher::planner::statement
