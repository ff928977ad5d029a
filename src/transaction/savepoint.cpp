// The statement savepoint: its three texts and how each end tells the index generation.
#include "transaction/savepoint.h"

#include "storage/kv/adjacency_delta.h"
#include "storage/sqlite/static_sql.h"

namespace quillmere::transaction {
namespace {

using storage::sqlite::StaticSql;

// Savepoints nest by name; a statement run inside another's step opens a second one of the same name, and
// ROLLBACK TO and RELEASE act on the innermost.
constexpr StaticSql kSavepoint{"SAVEPOINT quillmere_statement"};
constexpr StaticSql kRelease{"RELEASE quillmere_statement"};
constexpr StaticSql kRollbackTo{"ROLLBACK TO quillmere_statement"};

Status send(storage::sqlite::Connection& conn, StaticSql sql) {
    QM_ASSIGN_OR_RETURN(storage::sqlite::CachedStatement stmt, conn.cached(sql));
    return stmt->run();
}

}  // namespace

Result<StatementSavepoint> StatementSavepoint::open(storage::sqlite::Connection& conn, IndexGeneration& generation) {
    QM_TRY(send(conn, kSavepoint));
    storage::kv::open_adjacency_savepoint(conn);
    return StatementSavepoint(conn, generation);
}

StatementSavepoint::StatementSavepoint(StatementSavepoint&& other) noexcept
    : conn_(other.conn_), generation_(other.generation_), generation_at_start_(other.generation_at_start_),
      finished_(other.finished_) {
    other.finished_ = true;
}

StatementSavepoint::~StatementSavepoint() {
    if (!finished_) roll_back();
}

Status StatementSavepoint::release() {
    Status released = send(*conn_, kRelease);
    if (!released.ok()) {
        roll_back();
        return released;
    }
    finished_ = true;
    storage::kv::release_adjacency_savepoint(*conn_);
    return released;
}

void StatementSavepoint::roll_back() {
    finished_ = true;
    // Plans cached while the undone work had changed an index must not be used again: the generation rises
    // past every value they were cached under.
    if (generation_->current() != generation_at_start_) generation_->raise_for_index_change();
    if (!conn_->in_transaction()) return;
    (void)send(*conn_, kRollbackTo);
    (void)send(*conn_, kRelease);
    storage::kv::roll_back_adjacency_savepoint(*conn_);
    conn_->count_statement_undone();
}

}  // namespace quillmere::transaction
