// CREATE INDEX and DROP INDEX: one storage call each. A property index over one key is the composite index over
// that one key. Cached plans are retired by the query entry once the statement has succeeded, not here.
#include "cypher/executor/write.h"

#include "storage/index/index.h"

namespace quillmere::cypher::executor::write {

Result<Rows> exec_create_index(storage::sqlite::Connection& conn, const ir::CreateIndex& op,
                               const ExecContext& /*ctx*/) {
    QM_TRY(storage::index::create_composite_index(conn, op.label, op.properties));
    return Rows{};
}

Result<Rows> exec_drop_index(storage::sqlite::Connection& conn, const ir::DropIndex& op, const ExecContext& /*ctx*/) {
    QM_TRY(storage::index::drop_composite_index(conn, op.label, op.properties));
    return Rows{};
}

}  // namespace quillmere::cypher::executor::write
