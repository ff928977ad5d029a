// The one SQLite connection of a database handle, owned by value, with its cache of prepared statements.
// Statements with fixed text are prepared once per connection (SQLITE_PREPARE_PERSISTENT) and lent out as
// `CachedStatement`s, which reset the statement when they are dropped. A connection is used by one thread at
// a time (it is opened without SQLite's mutex). The connection owns SQLite's rollback hook and the other counters
// that tell a keeper of what it learned (data_stamp.h) that the data may have changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite/interrupt.h"
#include "storage/sqlite/statement.h"
#include "storage/sqlite/static_sql.h"
#include "types/result.h"

struct sqlite3;

namespace quillmere::types {
class MemoryBudget;
}  // namespace quillmere::types

namespace quillmere::storage::catalogue {
struct SchemaMemoState;  // defined by the schema memo (storage/catalogue/schema_memo.cpp)
}  // namespace quillmere::storage::catalogue
namespace quillmere::storage::edge {
struct EdgeFactsState;  // defined by the edge facts (storage/edge/edge_facts.cpp)
}  // namespace quillmere::storage::edge
namespace quillmere::storage::kv {
struct AdjacencyDeltaState;  // defined by the adjacency deltas (storage/kv/adjacency_delta.cpp)
struct NodeRowsState;        // defined by the kept node rows (storage/kv/node_rows.cpp)
}  // namespace quillmere::storage::kv
namespace quillmere::storage::node {
struct KeptMembersState;  // defined by the kept label members (storage/node/label_members.cpp)
}  // namespace quillmere::storage::node

namespace quillmere::storage::sqlite {

class StatementCache;

// How a connection keeps the write-ahead log of its file bounded, checked after each of its commits (the commit
// has happened and its write lock is released by then). A log of `checkpoint_frames` frames or more gets a
// passive checkpoint, which copies back what no reader still needs and waits for no one; once it has copied
// everything, the next writer starts the log over from its beginning (and cuts the file to the size limit)
// unless a reader still reads from it. Steady writers and readers seldom leave such a gap, so a log of
// `truncate_frames` or more gets a truncating checkpoint instead: it takes the write lock, copies every frame
// back, waits for the readers of older snapshots to finish (readers that begin meanwhile read the database
// file and are not waited for) and empties the log file. It waits for at most `wait_ms` in all, polling every
// `poll_ms`: SQLite's own busy handler polls less and less often, and under steady load another writer or
// reader takes the lock back before it looks again. Other writers wait while it holds the write lock. When
// the try fails, the next comes after the log has grown by `retry_frames`, so that a reader that stays long
// does not make every commit wait. A checkpoint that cannot run is harmless: the commit has succeeded all the
// same.
struct WalLimit {
    int checkpoint_frames = 1000;
    int truncate_frames = 4000;
    int retry_frames = 500;
    int wait_ms = 250;
    int poll_ms = 1;
};

// A statement lent by the connection's cache. Dropping it resets the statement and clears its bindings, so the
// next borrower starts afresh. It must not outlive the connection that lent it.
class CachedStatement {
  public:
    CachedStatement(CachedStatement&& other) noexcept;
    CachedStatement& operator=(CachedStatement&&) = delete;
    // One borrower at a time: a copy would reset the statement under the other.
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
    ~CachedStatement();

    Statement* operator->() const { return stmt_; }
    Statement& operator*() const { return *stmt_; }

  private:
    friend class StatementCache;
    // Each lease is listed in `lent` (the cache's) until it ends.
    CachedStatement(Statement* stmt, bool* leased, std::vector<const Statement*>& lent);
    CachedStatement(Statement owned, std::vector<const Statement*>& lent);

    Statement* stmt_ = nullptr;
    bool* leased_ = nullptr;   // the cache entry's flag, or null for a statement owned by this lease
    std::unique_ptr<Statement> owned_;
    std::vector<const Statement*>* lent_ = nullptr;
};

// The per-connection state of a keeper of a part of storage above this layer, which lives and dies with the
// connection. This layer only keeps it: the state comes with its own deleter, so its type stays opaque here.
template <class State>
class KeeperSlot {
  public:
    State* get() const { return state_.get(); }
    // The state, made empty at the first call; called where State is complete (the keeper's own file).
    State& get_or_make() {
        if (state_ == nullptr) {
            state_ = {std::make_unique<State>().release(), [](State* state) { std::default_delete<State>()(state); }};
        }
        return *state_;
    }

  private:
    std::unique_ptr<State, void (*)(State*)> state_{nullptr, nullptr};
};

// The keepers' slots, each used by its keeper alone.
struct KeeperSlots {
    KeeperSlot<catalogue::SchemaMemoState> schema_memo;  // the schema memo (storage::catalogue)
    // The adjacency changes of the open transaction not yet written (storage::kv's adjacency deltas).
    KeeperSlot<kv::AdjacencyDeltaState> adjacency_deltas;
    KeeperSlot<kv::NodeRowsState> node_rows;  // the decoded node rows kept between statements (storage::kv's NodeRows)
    // What the connection has learned of its relationship types (storage::edge's edge facts).
    KeeperSlot<edge::EdgeFactsState> edge_facts;
    KeeperSlot<node::KeptMembersState> kept_members;  // the label members the connection has read (storage::node)
};

class Connection {
  public:
    // Statements kept prepared at once; the oldest one not lent out leaves when the cache is full.
    static constexpr std::size_t kStatementCacheCapacity = 64;

    // Opens `path` with the given SQLITE_OPEN_* flags and the default VFS, with extended result codes on.
    [[nodiscard]] static Result<Connection> open(const std::string& path, int flags);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    // The connection is closed exactly once, by its one owner, so it cannot be copied.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs a batch of statements separated by semicolons, each in turn; rows are ignored. Stops at the first
    // failure, whose error is returned.
    [[nodiscard]] Status execute_batch(const std::string& sql);

    // Prepares a statement for a single use.
    [[nodiscard]] Result<Statement> prepare(std::string_view sql);

    // Lends the cached statement for `sql`, preparing it on first use. When that statement is already lent out
    // (a nested use of the same text), a statement prepared for this one use is lent instead.
    [[nodiscard]] Result<CachedStatement> cached(std::string_view sql);
    // The same for a text fixed at compile time, found by its address: the lookup for statements that run on
    // every operation.
    [[nodiscard]] Result<CachedStatement> cached(StaticSql sql);

    // How long a statement waits for a lock another connection holds before it fails with SQLITE_BUSY
    // ("database is locked"); 0: it fails at once. The wait looks for the lock every millisecond: SQLite's own
    // busy handler sleeps longer and longer between looks (up to 100 ms), and under steady load from several
    // writers the one that has waited longest then looks least often and may lose the lock to the others for
    // seconds. This replaces SQLite's busy timeout and handler (PRAGMA busy_timeout no longer reports it).
    void set_busy_timeout(int ms);
    int busy_timeout_ms() const;

    // Replaces SQLite's automatic checkpoint with the bounded one `limit` describes, for the rest of the
    // connection's life. Only a connection in write-ahead logging commits through it.
    void limit_wal(const WalLimit& limit);

    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    // True while a transaction is open on the connection.
    bool in_transaction() const;
    // True while the open transaction may hold writes of its own (it took the write lock).
    bool holds_write_lock() const;
    // The statement kept on its row to hold a reading snapshot open outside BEGIN (null: none), told by the
    // snapshot's owner as it takes and lets go of it.
    void set_snapshot_holder(const Statement* holder);
    // Whether a statement other than the snapshot's holder is between its first step and its reset: what a
    // caller checks to know that a run left every statement it stepped reset.
    bool has_stepping_statement() const;
    // The data version of the database file (SQLITE_FCNTL_DATA_VERSION) while a transaction is open on it: what a
    // cache of the data compares to learn of another connection's commit. None outside a transaction, where the
    // version is the last transaction's and not that of the data a read would see. Cheap enough for every read:
    // the connection attaches no database and makes no TEMP table, so the file is found without a name.
    std::optional<unsigned int> open_data_version() const;
    // The count of commits by other connections that this one has seen (PRAGMA data_version, a statement
    // stepped), exact in and out of a transaction: outside one, the statement takes up the commits made since the
    // last. This connection's own commits leave it as it is. Errors: those of the statement.
    [[nodiscard]] Result<std::int64_t> others_data_version();

    // Rollbacks seen on the connection since it opened, explicit ones and those SQLite made after an error.
    // A cache filled inside a transaction compares it to learn that the transaction was undone.
    std::uint64_t rollback_count() const;
    // Commits of write transactions begun on the connection since it opened, counted as SQLite starts each (a
    // commit that then fails counts too, and is followed by a rollback when SQLite undid the transaction).
    std::uint64_t commit_count() const;
    // Statement savepoints rolled back to since the connection opened (transaction::StatementSavepoint counts
    // each, as SQLite keeps no count of them): compared as rollback_count() is.
    void count_statement_undone();
    std::uint64_t statements_undone() const;

    // The keepers' states, freed with the connection.
    KeeperSlots& keepers() { return keepers_; }

    // The interrupt check asks the host at most this often; with the engine's polls every few microseconds and
    // SQLite's progress callbacks, a statement stops well within a tenth of a second of the host's request.
    static constexpr std::chrono::milliseconds kInterruptAskEvery{20};

    // Installs `check` (borrowed; null: none) for the statement about to run and returns the check it replaces,
    // which the caller puts back with this same call when the statement ends. While a check is installed, SQLite's
    // progress handler asks it during long single SQL steps (an interrupted step fails with SQLITE_INTERRUPT) and
    // poll_interrupt asks it between engine steps; each installation starts with a fresh "not interrupted".
    const InterruptCheck* watch_interrupts(const InterruptCheck* check);
    // The engine's poll, cheap enough for every row or walk step: Interrupted ("statement interrupted") once the
    // installed check has said the statement must stop, else ok. Without a check it is always ok.
    [[nodiscard]] Status poll_interrupt();
    // True once the installed check has said stop during the current installation.
    bool is_interrupted() const;

    // Installs `budget` (borrowed; null: none) as the memory budget of the statement about to run and returns the
    // one it replaces, which the caller puts back with this same call when the statement ends. A row write of
    // storage charges what it holds while SQLite stores the row to it (row_memory.h), so that a statement writing
    // a large value fails with the budget's error before the row is built, instead of passing its cap.
    types::MemoryBudget* charge_writes_to(types::MemoryBudget* budget);
    // The budget installed (null: none, and row writes are counted nowhere).
    types::MemoryBudget* write_budget() const;

    // Writes of rows of the node table (a node created, replaced, relabelled or deleted) made on the connection
    // since it opened, rolled back or not: every write of the table through storage counts one first (only a
    // rewrite of a record that leaves its key and label column as they were may skip it). What is kept of
    // which nodes exist and carry which labels compares it to learn of writes it was not told of.
    void count_node_row_write();
    std::uint64_t node_row_writes() const;

    // The raw handle, for the few calls this layer does not wrap. Null after a move. SQLite's rollback and commit
    // hooks belong to the connection: setting another through the handle would stop rollback_count() or
    // commit_count(). SQLite's progress handler belongs to it while an interrupt check is installed (and is
    // removed when it ends).
    sqlite3* handle() const { return db_; }

  private:
    struct State;  // what the SQLite hooks point at, on the heap so that it stays put when the connection moves

    explicit Connection(sqlite3* db);
    void close();

    sqlite3* db_ = nullptr;
    std::unique_ptr<State> state_;
    KeeperSlots keepers_;
};

}  // namespace quillmere::storage::sqlite
