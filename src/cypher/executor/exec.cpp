// The materialising plan interpreter: dispatch over the operator kinds, the hop-bound check and UNION's sameness.
#include "cypher/executor/exec.h"

#include "cypher/executor/messages.h"

namespace quillmere::cypher::executor {

Result<Rows> execute_with_ctx(storage::sqlite::Connection& conn, const ir::LogicalOp& plan, const ExecContext& ctx) {
    return exec(conn, plan, ctx);
}

Result<Rows> exec(storage::sqlite::Connection&, const ir::LogicalOp& op, const ExecContext&) {
    return messages::not_built(op.op_name());
}

bool is_read_only(const ir::LogicalOp&) { return false; }

Status check_depth_recursive(const ir::LogicalOp&, std::uint32_t) { return messages::not_built("depth check"); }

bool union_rows_equal(const record::NamedRecord&, const record::NamedRecord&) { return false; }

}  // namespace quillmere::cypher::executor
