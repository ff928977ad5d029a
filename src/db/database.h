// `db::Database`: the handle through which everything reaches one graph database. It owns the single SQLite
// connection, the index generation, the parse and plan caches of its queries, the query limits and the state of
// its explicit transaction, and gives out one-shot transaction guards and snapshots. A handle exists only fully opened and checked. It is moved
// between owners, never shared, and used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cypher/parse_cache.h"
#include "cypher/plan_cache.h"
#include "cypher/record/result_table.h"
#include "db/config.h"
#include "storage/sqlite/connection.h"
#include "temporal/instant.h"
#include "transaction/index_generation.h"
#include "transaction/savepoint.h"
#include "transaction/transaction.h"
#include "types/reclaimer.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor {
class KeptTree;
}

namespace quillmere::db {

class Database {
  public:
    // Opens (creating it owner-only when missing) the database file at `path` and checks, creates or migrates
    // it. A file is taken when it carries our application id, or has none and holds no schema object at all or
    // our own tables. A file of another application (another application id, or none and tables of its own) or
    // of a newer release is refused with a Storage error and left untouched, and so is a file
    // this process may not write ("attempt to write a readonly database"), which is refused before it is read,
    // with no -wal or -shm file created beside it. The checks read in one read transaction; the write lock is
    // taken only when something must be written (a new file, a header field to stamp, a missing table, index
    // or metadata row, a migration, the switch to write-ahead logging), so a file that needs nothing opens at
    // once while another connection writes, and reads its last committed state. Each step, the switch to
    // write-ahead logging included, waits for other connections' locks up to `config.busy_timeout_ms`, then
    // fails with "database is locked".
    [[nodiscard]] static Result<Database> open_with_config(const std::string& path, const Config& config);
    // A new, private, empty in-memory database with the limits of `config` (its busy timeout has nothing to wait
    // for).
    [[nodiscard]] static Result<Database> open_memory(const Config& config = Config{});

    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    // A handle has one owner: a copy would share its connection and its open transaction.
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    // Rolls back an explicit transaction left open, with a warning; never fails.
    ~Database();

    // Explicit transactions, recorded in tx_state(). A failed commit keeps the state, so the caller can commit
    // again or roll back; a failed rollback keeps it only while SQLite still holds the transaction open.
    [[nodiscard]] Status begin_read();
    [[nodiscard]] Status begin_write();
    [[nodiscard]] Status commit();
    [[nodiscard]] Status rollback();

    // One-shot transactions; refused while an explicit transaction is open. The guard borrows this handle,
    // which must outlive it and be used for nothing else meanwhile.
    [[nodiscard]] Result<transaction::ReadTxGuard> read_tx();
    [[nodiscard]] Result<transaction::WriteTxGuard> write_tx();
    // Runs one query read-only in a one-shot read transaction of its own, as read_tx(), the guard's
    // query_with_params and its commit run it (the same snapshot, rows and errors, the refusal while an explicit
    // transaction is open included), without a guard to hand out: the snapshot is let go whatever the outcome.
    [[nodiscard]] Result<cypher::record::ResultTable> query_read_once(std::string_view query,
                                                                      const types::PropertyMap* params);

    // Runs one query. Inside an explicit transaction: in it, read-only when it is a read transaction, and the
    // transaction stays open whatever the outcome; in a write transaction the statement is atomic (see
    // atomic_statement), so a failed one leaves nothing behind. Without one: the statement is parsed and planned first (after
    // the file's schema cookie is looked at, so an index another connection made is seen), EXPLAIN answers
    // without a transaction, then the plan runs in a transaction of its own, "BEGIN DEFERRED" for a reading plan
    // and "BEGIN IMMEDIATE" for a writing one, committed on success and rolled back on any failure (COMMIT's
    // included), tx_state() being None again afterwards. `params` null means no map was given.
    [[nodiscard]] Result<cypher::record::ResultTable> execute_with_params(
        std::string_view query, const types::PropertyMap* params);

    // Writes a compacted copy of the database to `path`, which must not exist; the copy is owner-only from the
    // moment it is created. Refused while an explicit transaction is open.
    [[nodiscard]] Status snapshot_to(const std::string& path);

    // Runs `unit`, one statement's work on conn() returning a Status or a Result, as one atomic step of the open
    // explicit write transaction (transaction::run_atomic): when it fails, everything it wrote is undone, the
    // index generation and the schema memo with it, and the transaction stays open for the next statement.
    // Without a write transaction `unit` runs as it is, for its own refusal.
    template <class Unit>
    [[nodiscard]] std::invoke_result_t<Unit&> atomic_statement(Unit&& unit) {
        if (tx_state_ != TxState::Write) return unit();
        return transaction::run_atomic(*conn_, *generation_, unit);
    }

    // Passes when no explicit transaction is open; `operation` names the caller in the error.
    [[nodiscard]] Status ensure_no_active_tx(std::string_view operation) const;
    // Passes when an explicit write transaction is open; `operation` names the caller in the error.
    [[nodiscard]] Status require_write_tx(std::string_view operation) const;

    // Index operations: each requires an open explicit write transaction, runs one index or full-text
    // storage operation inside it as an atomic statement and, when that succeeds, raises the index generation by
    // one (also when the transaction is later rolled back). A failure leaves the transaction and the generation
    // as they were.
    [[nodiscard]] Status create_index(std::string_view label, std::string_view property);
    [[nodiscard]] Status drop_index(std::string_view label, std::string_view property);
    [[nodiscard]] Status create_composite_index(std::string_view label, std::span<const std::string> properties);
    [[nodiscard]] Status drop_composite_index(std::string_view label, std::span<const std::string> properties);
    // Full-text indexes with a case-sensitive trigram, a case-insensitive trigram and a unicode61 word tokenizer.
    [[nodiscard]] Status create_fulltext_index(std::string_view label, std::string_view property);
    [[nodiscard]] Status create_fulltext_index_ci(std::string_view label, std::string_view property);
    [[nodiscard]] Status create_fulltext_index_word(std::string_view label, std::string_view property);
    [[nodiscard]] Status create_fulltext_index_word_multi(std::string_view label,
                                                          std::span<const std::string> properties);
    [[nodiscard]] Status drop_fulltext_index(std::string_view label, std::string_view property);

    TxState tx_state() const { return tx_state_; }
    // The connection every storage operation runs on.
    storage::sqlite::Connection& conn() { return *conn_; }
    transaction::IndexGeneration& index_generation() { return *generation_; }
    // The caches of parsed statements and of plans, built at open. Each has its own lock; references stay valid
    // when the handle is moved.
    cypher::parse_cache::ParseCache& parse_cache() { return *parse_cache_; }
    cypher::plan_cache::PlanCache& plan_cache() { return *plan_cache_; }
    const transaction::Limits& limits() const { return limits_; }
    // Every Cypher statement this handle and the transactions it begins from now on run asks `check` (borrowed;
    // null: none) whether to stop (storage::sqlite::InterruptCheck); a stopped statement fails with Interrupted
    // and is rolled back like any failed statement. `check` must outlive the handle.
    void set_interrupt_check(const storage::sqlite::InterruptCheck* check) { limits_.interrupt = check; }

  private:
    Database(storage::sqlite::Connection conn, const Config& config);
    // Checks, configures, stamps and creates or migrates the database on `conn`; on failure `conn` is closed.
    [[nodiscard]] static Result<Database> init(storage::sqlite::Connection conn, const Config& config);
    [[nodiscard]] Status begin_explicit(std::string_view operation, transaction::Access access, TxState state);
    void roll_back_on_drop();
    transaction::QueryCacheRefs cache_refs() { return {parse_cache_.get(), plan_cache_.get(), kept_tree_.get()}; }
    // Drops the kept operator trees, which borrow the connection: before it goes.
    void drop_kept_tree();
    // What runs the queries of the one-shot transactions this handle gives out.
    static transaction::QueryRunner query_runner();
    // execute_with_params when no explicit transaction is open.
    [[nodiscard]] Result<cypher::record::ResultTable> execute_in_own_transaction(
        std::string_view query, const types::PropertyMap* params);

    // First, so that it goes last: what the statements of the handle held is freed before the handle is gone.
    std::unique_ptr<types::Reclaimer> reclaimer_;  // stays put when the handle moves; limits_ lends it
    // Stays put when the handle moves, so that what borrows it (the kept operator trees) moves with the handle.
    std::unique_ptr<storage::sqlite::Connection> conn_;
    std::unique_ptr<transaction::IndexGeneration> generation_;  // stays put when the handle moves
    std::unique_ptr<cypher::parse_cache::ParseCache> parse_cache_;  // so do the caches
    std::unique_ptr<cypher::plan_cache::PlanCache> plan_cache_;
    transaction::Limits limits_;
    TxState tx_state_ = TxState::None;
    temporal::Instant tx_started_;  // when the explicit transaction began; meaningful while tx_state_ is not None
    // The operator trees of the last few reading statements, for their plans' next runs
    // (cypher::executor::KeptTree). They borrow the connection, so they are declared after it and go first.
    std::unique_ptr<cypher::executor::KeptTree> kept_tree_;
};

}  // namespace quillmere::db
