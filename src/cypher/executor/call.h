// The Call operator: for every input row, the procedure's rows for that row's argument values, each yielded
// column appended to (or replacing in place) a copy of the input row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cypher/executor/context.h"
#include "cypher/executor/exec.h"
#include "cypher/planner/ir.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::executor::call {

// Runs `input`, resolves the procedure (the context's registry first, then the built-ins), and builds every output
// row.
[[nodiscard]] Result<Rows> exec_call(storage::sqlite::Connection& conn, const ir::LogicalOp& input,
                                     std::string_view procedure_name, const std::vector<ast::Expr>& args,
                                     const ast::YieldItems& yield_items, const ExecContext& ctx);

// The runner form: unpacks the operator's payload.
[[nodiscard]] Result<Rows> exec_call_op(storage::sqlite::Connection& conn, const ir::Call& op, const ExecContext& ctx);

}  // namespace quillmere::cypher::executor::call
