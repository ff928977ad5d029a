// Correlated execution: a plan run once for one outer row whose node bindings fix its starting points. The
// engine of the interpreter's CorrelatedJoin, of OPTIONAL MATCH (LeftOuterJoin), of EXISTS subqueries and of
// pattern comprehensions.
#pragma once

#include "cypher/executor/context.h"
#include "cypher/executor/exec.h"
#include "cypher/planner/ir.h"
#include "cypher/record/named_record.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::executor::correlated {

// The rows `plan` produces for the outer row `outer`, which is only read. A variable that `outer` binds to a node
// (an integer id or a node value) seeds a Scan, IdLookup or IndexLookup of it: that one node is read (a missing
// node fails with NodeNotFound) and kept when it passes the operator's own test (label, id_expr evaluated against
// `outer`, index keys under `=`, residual). A null binding gives no rows; any other value runs the ordinary
// lookup. Filters, Sort and Unwind expressions see each row followed by the outer entries it lacks; Project items
// see the row alone. Joins pass each left row, laid over `outer`, on as the outer row of their right side.
// Operators of other kinds (writes, LeftOuterJoin, Call, Union, ...) run in the interpreter without `outer`.
//
// The result rows hold only the keys the plan's own operators write, never `outer`'s: callers merge. An error
// ends the call and discards the rows built so far. Recurses once per plan level (bounded by ir::kMaxPlanDepth).
[[nodiscard]] Result<Rows> exec_correlated(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                           const record::NamedRecord& outer, const ExecContext& ctx);

// The interpreter's CorrelatedJoin: `left` run by the interpreter, `right` with exec_correlated once per left row.
// Each joined row is the left row followed by the right row's entries it lacks (left wins); with `unique_rels`,
// rows naming one stored relationship twice are dropped. Left rows in order, each with its right rows in order.
[[nodiscard]] Result<Rows> exec_correlated_join(storage::sqlite::Connection& conn, const ir::CorrelatedJoin& op,
                                                const ExecContext& ctx);

// OPTIONAL MATCH: every row of `left`, joined with each row `right` finds for it (exec_correlated, left wins a
// shared name) that `predicate` accepts, or, when none is accepted, once with the six null keys of each optional
// variable v: v, "v.__id", "v.__labels", "v.__src", "v.__dst", "v.__type" (set in place when already present).
// Errors of either side or of the predicate end the operator unchanged. No row cap applies to the output.
[[nodiscard]] Result<Rows> exec_left_outer_join(storage::sqlite::Connection& conn, const ir::LeftOuterJoin& op,
                                                const ExecContext& ctx);

}  // namespace quillmere::cypher::executor::correlated
