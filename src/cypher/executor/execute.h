// execute: a plan run on its own, outside any query call, with a fresh default context. Reading plans stream
// through the named-record iterators; any other plan runs on the interpreter.
#pragma once

#include "cypher/executor/exec.h"
#include "cypher/planner/ir.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::executor {

// All rows of `plan`, under a fresh default context (no row cap, traversal work budget 10000000, no depth check):
// the limits of a database handle do not reach it. Parameters come from the thread's current map. A plan that
// only reads is built into iterators (iter::build_iter) and drained; any other runs on the interpreter, and a
// plan headed by a writing operator returns no rows. Opens the DEBUG span "execute" (target
// "quillmere::cypher::executor") for the length of the call. Errors come back unchanged.
[[nodiscard]] Result<Rows> execute(storage::sqlite::Connection& conn, const ir::LogicalOp& plan);

}  // namespace quillmere::cypher::executor
