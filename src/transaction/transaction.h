// Transactions on a handle's connection: the begin/commit/rollback texts, the open SQL transaction that rolls
// back when dropped, and the one-shot guards (`ReadTxGuard`, `WriteTxGuard`) that commit on request and roll
// back when dropped unfinished. A guard borrows the handle's connection and index generation: the handle must
// outlive it and is used for nothing else while it lives.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cypher/record/result_table.h"

#include "storage/sqlite/connection.h"
#include "temporal/instant.h"
#include "transaction/index_generation.h"
#include "types/reclaimer.h"
#include "types/result.h"
#include "types/value.h"

// The handle's caches, lent to its one-shot transactions; only the query entry looks inside them.
namespace quillmere::cypher::parse_cache {
class ParseCache;
}
namespace quillmere::cypher::plan_cache {
class PlanCache;
}
namespace quillmere::cypher::executor {
class KeptTree;
}

namespace quillmere::transaction {

// What a transaction may do: a reading one is begun deferred and takes the write lock never; a writing one is
// begun immediate and keeps its adjacency changes in memory until they are needed (storage/kv/adjacency_delta.h).
enum class Access : std::uint8_t { Read, Write };

// Begins a transaction for `access` and then reads the schema cookie into `generation`. When the cookie cannot be
// read the transaction is rolled back and the error returned, so on failure no transaction is open.
[[nodiscard]] Status begin(storage::sqlite::Connection& conn, IndexGeneration& generation, Access access);

// Opens a reading snapshot without BEGIN, for a one-shot read: the schema cookie is read into `generation` and its
// statement kept on its row (IndexGeneration::hold_schema_cookie), which holds the connection's read transaction
// open until the returned statement is dropped. Two statements fewer than BEGIN DEFERRED and COMMIT, for the same
// snapshot.
[[nodiscard]] Result<storage::sqlite::CachedStatement> begin_snapshot(storage::sqlite::Connection& conn,
                                                                      IndexGeneration& generation);

// Ends the open transaction with COMMIT or ROLLBACK and tells `generation` how it ended. A failed COMMIT
// counts as a rollback when SQLite has already ended the transaction.
[[nodiscard]] Status commit(storage::sqlite::Connection& conn, IndexGeneration& generation);
[[nodiscard]] Status rollback(storage::sqlite::Connection& conn, IndexGeneration& generation);

// The limits a handle passes to every query it runs, the host's interrupt check (borrowed; null: none) and the
// handle's reclaimer, which frees what its statements held off their path (borrowed; null: freed in place).
struct Limits {
    std::uint64_t max_result_rows = 0;
    std::uint64_t max_traversal_work = 0;
    std::uint32_t max_traversal_depth = 0;
    std::uint64_t max_query_memory = 0;  // bytes; 0: no cap
    const storage::sqlite::InterruptCheck* interrupt = nullptr;
    types::Reclaimer* reclaimer = nullptr;
};

// An open SQL transaction, begun with BEGIN or held as a reading snapshot (begin_snapshot). Dropped while the
// connection is still inside a transaction, it sends ROLLBACK (ignoring a failure) and tells the index generation;
// a snapshot is let go.
class SqlTransaction {
  public:
    SqlTransaction(storage::sqlite::Connection& conn, IndexGeneration& generation)
        : conn_(&conn), generation_(&generation) {}
    SqlTransaction(storage::sqlite::Connection& conn, IndexGeneration& generation,
                   storage::sqlite::CachedStatement snapshot)
        : conn_(&conn), generation_(&generation), snapshot_(std::move(snapshot)) {}
    SqlTransaction(SqlTransaction&& other) noexcept;
    SqlTransaction& operator=(SqlTransaction&&) = delete;
    // One owner ends the transaction; a copy would end it twice.
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;
    ~SqlTransaction();

    // Sends COMMIT (a snapshot is let go). On failure the transaction stays owned here, so dropping it rolls back
    // what is left open.
    [[nodiscard]] Status commit();

    storage::sqlite::Connection& conn() const { return *conn_; }
    IndexGeneration& generation() const { return *generation_; }

  private:
    // Resets the snapshot's holder: SQLite ends the read transaction when no other statement is active.
    void let_go_of_snapshot();

    storage::sqlite::Connection* conn_;
    IndexGeneration* generation_;
    std::optional<storage::sqlite::CachedStatement> snapshot_;  // what holds a snapshot's read transaction open
    bool finished_ = false;
};

// The handle's caches as a one-shot transaction borrows them; each may be null (the query then parses or plans
// afresh, or builds its operator tree afresh).
struct QueryCacheRefs {
    cypher::parse_cache::ParseCache* parse_cache = nullptr;
    cypher::plan_cache::PlanCache* plan_cache = nullptr;
    cypher::executor::KeptTree* kept_tree = nullptr;
};

// The result of one query: its column names and its rows.
using QueryRows = cypher::record::ResultTable;

class Transaction;

// Runs `query` inside the open transaction `tx` with its limits and caches, refusing writes when `read_only`;
// `params` null means no map was given. An index statement raises the index generation (again if the
// transaction is rolled back). The query engine sits above this layer: the handle lends its runner to every
// transaction it opens.
using QueryRunner = Result<QueryRows> (*)(const Transaction& tx, std::string_view query,
                                          const types::PropertyMap* params, bool read_only);

// An open one-shot transaction: the SQL transaction and what a query run inside it needs from the handle: its
// limits, its caches (borrowed: the handle outlives the transaction) and the query engine's runner. Read and
// write differ in the context their queries run with. Made right after BEGIN, it notes that instant as its start.
class Transaction {
  public:
    Transaction(SqlTransaction tx, const Limits& limits, QueryCacheRefs caches, QueryRunner runner)
        : tx_(std::move(tx)), limits_(limits), caches_(caches), runner_(runner),
          started_(temporal::system_instant()) {}

    storage::sqlite::Connection& conn() const { return tx_.conn(); }
    // When the transaction began: what the .transaction forms of the clock functions read in it.
    temporal::Instant started() const { return started_; }
    IndexGeneration& index_generation() const { return tx_.generation(); }
    const Limits& limits() const { return limits_; }
    const QueryCacheRefs& caches() const { return caches_; }

  protected:
    // The handle's runner on this transaction; a transaction without one is a programming error (InternalError).
    [[nodiscard]] Result<QueryRows> run(std::string_view query, const types::PropertyMap* params,
                                        bool read_only) const;

  private:
    template <class>
    friend class TxGuard;
    SqlTransaction tx_;
    Limits limits_;
    QueryCacheRefs caches_;
    QueryRunner runner_;
    temporal::Instant started_;
};

// The query entry of both kinds runs the text inside this transaction through the handle's runner; `params`
// null means no map was given. A write transaction runs each query as an atomic step (transaction::run_atomic):
// a failing one leaves nothing behind, and the transaction goes on.
class ReadTransaction : public Transaction {
  public:
    using Transaction::Transaction;
    static constexpr const char* kGuardName = "ReadTxGuard";

    // Runs read-only: a writing statement fails with the Transaction error "write operations are not permitted
    // inside a read transaction" and writes nothing.
    [[nodiscard]] Result<QueryRows> query_with_params(std::string_view query, const types::PropertyMap* params);
};

class WriteTransaction : public Transaction {
  public:
    using Transaction::Transaction;
    static constexpr const char* kGuardName = "WriteTxGuard";

    [[nodiscard]] Result<QueryRows> query_with_params(std::string_view query, const types::PropertyMap* params);
};

// A one-shot transaction guard: holds its transaction until `commit`, rolls it back when dropped holding it
// (a write guard also logs a warning then).
template <class T>
class TxGuard {
  public:
    explicit TxGuard(T tx) : tx_(std::move(tx)) {}
    TxGuard(TxGuard&& other) noexcept : tx_(std::move(other.tx_)) { other.tx_.reset(); }
    TxGuard& operator=(TxGuard&&) = delete;
    // One guard ends the transaction; a copy would end it twice.
    TxGuard(const TxGuard&) = delete;
    TxGuard& operator=(const TxGuard&) = delete;
    ~TxGuard();

    // Sends COMMIT and finishes the guard either way; a failed COMMIT is rolled back and its error returned.
    // Committing a finished guard is a programming error (InternalError).
    [[nodiscard]] Status commit() &&;

    // The held transaction; a finished guard is a programming error (InternalError).
    T& operator*();
    T* operator->() { return &**this; }

  private:
    std::optional<T> tx_;
};

using ReadTxGuard = TxGuard<ReadTransaction>;
using WriteTxGuard = TxGuard<WriteTransaction>;

extern template class TxGuard<ReadTransaction>;
extern template class TxGuard<WriteTransaction>;

}  // namespace quillmere::transaction
