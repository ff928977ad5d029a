// execute: the stand-alone run of a plan, on the same path as a query's.
#include "cypher/executor/execute.h"

#include "cypher/executor/context.h"
#include "log/log.h"

namespace quillmere::cypher::executor {

Result<record::ResultTable> execute(storage::sqlite::Connection& conn, const ir::LogicalOp& plan) {
    const log::SpanGuard span(log::Level::Debug, "quillmere::cypher::executor", "execute");
    const ExecContext fresh;
    return execute_with_ctx(conn, plan, fresh);
}

}  // namespace quillmere::cypher::executor
