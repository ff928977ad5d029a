// Transaction control and the one-shot guards.
#include "transaction/transaction.h"

#include <string>
#include <type_traits>

#include "log/log.h"
#include "storage/sqlite/static_sql.h"
#include "storage/kv/adjacency_delta.h"
#include "storage/kv/node_rows.h"
#include "transaction/savepoint.h"
#include "types/internal_error.h"

namespace quillmere::transaction {
namespace {

// Opens and ends transactions on a connection, keeping three things in step: SQLite's own
// transaction, the index generation and the adjacency changes held in memory. A transaction is
// either started with BEGIN or held as a snapshot by one unfinished statement, and each end path
// branches on which it is. A guard passes a commit down to SqlTransaction, which calls the free
// commit for the BEGIN form. Dropping at any level ends in ~SqlTransaction, where finished_
// decides whether anything is left to undo.
constexpr std::string_view kLogTarget = "quillmere::transaction";

using storage::sqlite::StaticSql;

// Transaction control runs for every query, so its four texts stay prepared, found by their addresses.
constexpr StaticSql kBeginDeferred{"BEGIN DEFERRED"};
constexpr StaticSql kBeginImmediate{"BEGIN IMMEDIATE"};
constexpr StaticSql kCommit{"COMMIT"};
constexpr StaticSql kRollback{"ROLLBACK"};

Status send(storage::sqlite::Connection& conn, StaticSql sql) {
    QM_ASSIGN_OR_RETURN(storage::sqlite::CachedStatement stmt, conn.cached(sql));
    return stmt->run();
}

}  // namespace

Status begin(storage::sqlite::Connection& conn, IndexGeneration& generation, Access access) {
    QM_TRY(send(conn, access == Access::Write ? kBeginImmediate : kBeginDeferred));
    // BEGIN DEFERRED takes no snapshot by itself; the first read does. Reading the cookie inside
    // the transaction ties it to the state that the queries then see.
    Status observed = generation.observe_schema_cookie(conn);
    if (!observed.ok()) {
        (void)send(conn, kRollback);
        generation.end_transaction(false);
        return observed;
    }
    // A reading transaction changes no adjacency row, so it keeps nothing for them.
    if (access == Access::Write) {
        storage::kv::begin_adjacency_deltas(conn);
        storage::kv::NodeRows::set_aside_for_write(conn);
    }
    return observed;
}

Result<storage::sqlite::CachedStatement> begin_snapshot(storage::sqlite::Connection& conn,
                                                        IndexGeneration& generation) {
    QM_ASSIGN_OR_RETURN(storage::sqlite::CachedStatement holder, generation.hold_schema_cookie(conn));
    // The connection gets the address of the statement, not of the handle returned here.
    // SqlTransaction::let_go_of_snapshot clears it again.
    conn.set_snapshot_holder(&*holder);
    return holder;
}

Status commit(storage::sqlite::Connection& conn, IndexGeneration& generation) {
    // The adjacency changes still held in memory go into the transaction first; when writing them fails the
    // transaction is not committed, and stays open unless SQLite ended it.
    Status done = storage::kv::flush_adjacency_deltas(conn);
    if (done.ok()) done = send(conn, kCommit);
    // A COMMIT can fail and leave the transaction open, for instance while another connection
    // holds a lock. Generation and deltas are then left alone, since the transaction they belong
    // to still runs and may yet be committed or rolled back.
    if (done.ok() || !conn.in_transaction()) {
        generation.end_transaction(done.ok());
        storage::kv::end_adjacency_deltas(conn);
    }
    return done;
}

Status rollback(storage::sqlite::Connection& conn, IndexGeneration& generation) {
    Status done = send(conn, kRollback);
    if (done.ok() || !conn.in_transaction()) {
        generation.end_transaction(false);
        storage::kv::end_adjacency_deltas(conn);
    }
    return done;
}

SqlTransaction::SqlTransaction(SqlTransaction&& other) noexcept
    : conn_(other.conn_), generation_(other.generation_), snapshot_(std::move(other.snapshot_)),
      finished_(other.finished_) {
    // Moving from an optional leaves it engaged, so it is emptied by hand; finished_ then makes
    // the destructor of `other` return at once.
    other.snapshot_.reset();
    other.finished_ = true;
}

SqlTransaction::~SqlTransaction() {
    if (finished_) return;
    if (snapshot_) {
        let_go_of_snapshot();
        generation_->end_transaction(false);
        return;
    }
    // After a COMMIT that failed because SQLite ended the transaction, transaction::commit has
    // already made this call and end_transaction(false). finished_ is still false then, so both
    // run a second time here, while ROLLBACK is skipped.
    storage::kv::end_adjacency_deltas(*conn_);
    if (conn_->in_transaction()) (void)send(*conn_, kRollback);
    generation_->end_transaction(false);
}

void SqlTransaction::let_go_of_snapshot() {
    // The pointer is cleared first, so the connection does not keep the address of a statement
    // already let go.
    conn_->set_snapshot_holder(nullptr);
    snapshot_.reset();
}

Status SqlTransaction::commit() {
    if (snapshot_) {
        let_go_of_snapshot();
        generation_->end_transaction(true);
        finished_ = true;
        return ok_status();
    }
    Status done = transaction::commit(*conn_, *generation_);
    if (done.ok()) finished_ = true;
    return done;
}

Result<QueryRows> Transaction::run(std::string_view query, const types::PropertyMap* params, bool read_only) const {
    if (runner_ == nullptr) throw InternalError("a one-shot transaction was opened without a query runner");
    return runner_(*this, query, params, read_only);
}

Result<QueryRows> ReadTransaction::query_with_params(std::string_view query, const types::PropertyMap* params) {
    return run(query, params, true);
}

Result<QueryRows> WriteTransaction::query_with_params(std::string_view query, const types::PropertyMap* params) {
    return run_atomic(conn(), index_generation(), [&] { return run(query, params, false); });
}

template <class T>
TxGuard<T>::~TxGuard() {
    if (!tx_) return;
    if constexpr (std::is_same_v<T, WriteTransaction>) {
        log::warn(kLogTarget,
                  "WriteTxGuard dropped without commit or rollback; transaction will be rolled back. Call "
                  "`tx.commit()` to persist writes, or `tx.rollback()` to silence this warning.");
    }
    tx_.reset();  // the SQL transaction rolls back as it is dropped
}

// Callable on an rvalue only, as in std::move(guard).commit(), which marks the guard as used up at
// the call.
template <class T>
Status TxGuard<T>::commit() && {
    if (!tx_) throw InternalError(std::string(T::kGuardName) + " already finalized");
    Status done = tx_->tx_.commit();
    tx_.reset();  // after a failure, dropping the transaction rolls back what SQLite left open
    return done;
}

template <class T>
T& TxGuard<T>::operator*() {
    if (!tx_) throw InternalError(std::string(T::kGuardName) + " accessed after commit or rollback");
    return *tx_;
}

// The member bodies live in this file and the header declares these instantiations extern, so a
// guard over another transaction type needs a line here too.
template class TxGuard<ReadTransaction>;
template class TxGuard<WriteTransaction>;

}  // namespace quillmere::transaction
