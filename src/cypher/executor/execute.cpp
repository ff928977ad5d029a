// execute: the stand-alone run of a plan, streamed when it only reads.
#include "cypher/executor/execute.h"

#include <utility>

#include "cypher/executor/context.h"
#include "cypher/executor/iter/iter.h"
#include "log/log.h"

namespace quillmere::cypher::executor {

Result<Rows> execute(storage::sqlite::Connection& conn, const ir::LogicalOp& plan) {
    const log::SpanGuard span(log::Level::Debug, "quillmere::cypher::executor", "execute");
    const ExecContext fresh;
    if (is_read_only(plan)) {
        QM_ASSIGN_OR_RETURN(iter::IterPtr rows, iter::build_iter(conn, plan, fresh.max_traversal_work));
        return iter::collect_all(std::move(rows));
    }
    return execute_with_ctx(conn, plan, fresh);
}

}  // namespace quillmere::cypher::executor
