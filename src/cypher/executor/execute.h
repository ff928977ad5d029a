// execute: a plan run on its own, outside any query call, with a fresh default context, on the path a query's
// plan takes (execute_with_ctx).
#pragma once

#include "cypher/executor/exec.h"
#include "cypher/planner/ir.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::executor {

// The table of `plan`'s rows, under a fresh default context (no row cap, traversal work budget 10000000, no depth
// check): the limits of a database handle do not reach it. Parameters come from the thread's current map. Runs as
// execute_with_ctx does: a plan headed by a writing operator returns no rows. Opens the DEBUG span "execute"
// (target "quillmere::cypher::executor") for the length of the call. Errors come back unchanged.
[[nodiscard]] Result<record::ResultTable> execute(storage::sqlite::Connection& conn, const ir::LogicalOp& plan);

}  // namespace quillmere::cypher::executor
