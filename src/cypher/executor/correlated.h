// Correlated execution: a plan run once for one outer row whose node bindings fix its starting points. The
// right side of the slot engine's CorrelatedJoin and LeftOuterJoin (iter_slot/join.h), of EXISTS subqueries and
// of pattern comprehensions.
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
// Operators of other kinds (writes, LeftOuterJoin, Call, Union, ...) run as a whole plan would, without `outer`
// (run_subtree).
//
// The result rows hold only the keys the plan's own operators write, never `outer`'s: callers merge. An error
// ends the call and discards the rows built so far. Recurses once per plan level (bounded by ir::kMaxPlanDepth).
[[nodiscard]] Result<Rows> exec_correlated(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                           const record::NamedRecord& outer, const ExecContext& ctx);

}  // namespace quillmere::cypher::executor::correlated
