// The interpreter's writing operators. Each takes the connection, its operator's fields and the context, writes
// inside the caller's transaction and returns its rows or an error; writes made before an error stay in the
// transaction for the caller to roll back.
#pragma once

#include "cypher/executor/context.h"
#include "cypher/executor/exec.h"
#include "cypher/planner/ir.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::executor::write {

// CREATE without preceding clauses: one row holding what was created.
[[nodiscard]] Result<Rows> exec_create_node(storage::sqlite::Connection& conn, const ir::CreateNode& op,
                                            const ExecContext& ctx);
[[nodiscard]] Result<Rows> exec_create_sequence(storage::sqlite::Connection& conn, const ir::CreateSequence& op,
                                                const ExecContext& ctx);
// CREATE after other clauses: the create operators run once per input row, each row extended by what they made.
[[nodiscard]] Result<Rows> exec_match_create(storage::sqlite::Connection& conn, const ir::MatchCreate& op,
                                             const ExecContext& ctx);

}  // namespace quillmere::cypher::executor::write
