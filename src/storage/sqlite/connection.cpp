// The connection, its statement cache, its rollback hook and the leases of cached statements.
#include "storage/sqlite/connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "storage/sqlite/error.h"
#include "storage/sqlite/row_feed.h"

namespace quillmere::storage::sqlite {
namespace {

Result<Statement> prepare_with(sqlite3* db, std::string_view sql, unsigned flags) {
    if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return error_from(db, SQLITE_TOOBIG);
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return error_from(db, rc);
    }
    if (stmt == nullptr) {
        // Text with no statement in it (only blanks or comments): nothing SQLite could step.
        return own_error(SQLITE_MISUSE, "no SQL statement to prepare");
    }
    return Statement(stmt);
}

}  // namespace

// Statements kept prepared, found either by the characters of their text or, for a `StaticSql`, by its
// address. The two kinds are kept apart: a text used both ways is prepared once for each.
class StatementCache {
  public:
    explicit StatementCache(sqlite3* db) : db_(db) {}

    Result<CachedStatement> lend(std::string_view sql) {
        const auto found = by_text_.find(sql);
        if (found != by_text_.end()) return lend(*found->second);
        return add(sql, false);
    }

    Result<CachedStatement> lend(StaticSql sql) {
        const auto found = by_address_.find(sql.text().data());
        if (found != by_address_.end()) return lend(*found->second);
        return add(sql.text(), true);
    }

    std::span<const Statement* const> lent() const { return lent_; }

  private:
    struct Entry {
        std::string owned;     // the copy of a text found by its characters; empty for a static text
        std::string_view sql;  // `owned`, or the static text itself
        bool is_static = false;
        Statement stmt;
        bool leased = false;
    };

    Result<CachedStatement> lend(Entry& entry) {
        if (entry.leased) {
            QM_ASSIGN_OR_RETURN(Statement once, prepare_with(db_, entry.sql, 0));
            return CachedStatement(std::move(once), lent_);
        }
        // Marked lent once the lease stands: a lease that failed to be made leaves the entry free.
        CachedStatement lease(&entry.stmt, &entry.leased, lent_);
        entry.leased = true;
        return lease;
    }

    Result<CachedStatement> add(std::string_view sql, bool is_static) {
        QM_ASSIGN_OR_RETURN(Statement stmt, prepare_with(db_, sql, SQLITE_PREPARE_PERSISTENT));
        if (order_.size() >= Connection::kStatementCacheCapacity && !evict_one()) {
            // Every cached statement is lent out: serve this one without caching it.
            return CachedStatement(std::move(stmt), lent_);
        }
        auto entry = std::make_unique<Entry>();
        entry->is_static = is_static;
        if (is_static) {
            entry->sql = sql;
        } else {
            entry->owned = std::string(sql);
            entry->sql = entry->owned;  // the entry stays where it is on the heap, so the view stays valid
        }
        entry->stmt = std::move(stmt);
        Entry* raw = entry.get();
        order_.push_back(raw);
        if (is_static) {
            by_address_.emplace(sql.data(), std::move(entry));
        } else {
            by_text_.emplace(raw->sql, std::move(entry));
        }
        CachedStatement lease(&raw->stmt, &raw->leased, lent_);
        raw->leased = true;
        return lease;
    }

    // Drops the oldest statement that is not lent out; false when all are.
    bool evict_one() {
        for (auto it = order_.begin(); it != order_.end(); ++it) {
            Entry* entry = *it;
            if (entry->leased) continue;
            order_.erase(it);
            // Erase through the iterator: a text key views the entry's own copy, which dies with it.
            if (entry->is_static) {
                by_address_.erase(by_address_.find(entry->sql.data()));
            } else {
                by_text_.erase(by_text_.find(entry->sql));
            }
            return true;
        }
        return false;
    }

    sqlite3* db_;
    std::unordered_map<std::string_view, std::unique_ptr<Entry>> by_text_;  // keys view the entries' own copies
    std::unordered_map<const char*, std::unique_ptr<Entry>> by_address_;   // keys are the static texts' addresses
    std::deque<Entry*> order_;                                              // every entry, oldest first
    std::vector<const Statement*> lent_;  // the statements lent out now, cached or not, in the order lent
};

struct Connection::State {
    explicit State(sqlite3* db) : db(db), cache(db) {}

    // The rollback hook; SQLite passes back the state it was registered with.
    static void count_rollback(void* state) { ++static_cast<State*>(state)->rollbacks; }
    // The commit hook: counts, and lets the commit go on.
    static int count_commit(void* state) {
        ++static_cast<State*>(state)->commits;
        return 0;
    }

    // The write-ahead log hook, run after each commit with the length of the log in frames. It always returns
    // SQLITE_OK: an error here would fail a statement whose commit has already happened.
    static int bound_wal(void* raw_state, sqlite3* db, const char* schema, int frames) {
        State& state = *static_cast<State*>(raw_state);
        const WalLimit& limit = state.wal_limit;
        // A short log means it has restarted since the last try: the next long one may truncate at once.
        if (frames < limit.truncate_frames) state.next_truncate_at = limit.truncate_frames;
        if (frames >= state.next_truncate_at) {
            const bool emptied = state.truncate_log(db, schema);
            state.next_truncate_at = emptied ? limit.truncate_frames : frames + limit.retry_frames;
            return SQLITE_OK;
        }
        if (frames >= limit.checkpoint_frames) {
            sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        return SQLITE_OK;
    }

    // One truncating checkpoint with its bounded wait; true when the log was emptied. SQLite does not wait for
    // another connection's checkpoint (a passive one after another writer's commit, most often): it reports
    // SQLITE_BUSY before reading the log, leaving the log's length at -1, and the try is repeated until the
    // deadline. Every other wait goes through the busy handler installed for the try.
    bool truncate_log(sqlite3* db, const char* schema) {
        const WalLimit& limit = wal_limit;
        wait_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit.wait_ms);
        sqlite3_busy_handler(db, &State::poll_until_deadline, this);
        int rc = SQLITE_OK;
        for (;;) {
            int log_frames = 0;
            rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, &log_frames, nullptr);
            if (rc != SQLITE_BUSY || log_frames != -1 || !pause_before_deadline()) break;
        }
        install_busy_wait(db);
        return rc == SQLITE_OK;
    }

    // The connection's own wait for locks (see Connection::set_busy_timeout).
    void install_busy_wait(sqlite3* db) {
        if (busy_timeout_ms > 0) {
            sqlite3_busy_handler(db, &State::wait_for_lock, this);
        } else {
            sqlite3_busy_handler(db, nullptr, nullptr);
        }
    }

    // The busy handler of the connection's own waits; `tries` is 0 at the first call of each wait.
    static int wait_for_lock(void* raw_state, int tries) {
        State& state = *static_cast<State*>(raw_state);
        const auto now = std::chrono::steady_clock::now();
        if (tries == 0) state.busy_since = now;
        const auto deadline = state.busy_since + std::chrono::milliseconds(state.busy_timeout_ms);
        if (now >= deadline) return 0;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kLockPoll, deadline - now));
        return 1;
    }

    // Sleeps one poll interval and answers true, or answers false once the deadline has passed.
    bool pause_before_deadline() const {
        const auto now = std::chrono::steady_clock::now();
        if (now >= wait_deadline) return false;
        const auto pause = std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(wal_limit.poll_ms), wait_deadline - now);
        std::this_thread::sleep_for(pause);
        return true;
    }

    // The busy handler of a truncating checkpoint: a non-zero answer makes SQLite try the lock again.
    static int poll_until_deadline(void* state, int /*tries*/) {
        return static_cast<const State*>(state)->pause_before_deadline() ? 1 : 0;
    }

    // True when the statement must stop: asks the check when at least kInterruptAskEvery has passed since it
    // last did (or since the first look at the clock), reading the clock only on every kClockEvery-th call.
    bool should_stop() {
        if (interrupted) return true;
        if (interrupt_check == nullptr || --clock_countdown != 0) return false;
        clock_countdown = kClockEvery;
        const auto now = std::chrono::steady_clock::now();
        if (last_asked == std::chrono::steady_clock::time_point{}) {
            // The first look at the clock since the check was installed starts its interval: a statement that
            // ends before then reads no clock at all.
            last_asked = now;
            return false;
        }
        if (now - last_asked < Connection::kInterruptAskEvery) return false;
        last_asked = now;
        interrupted = interrupt_check->is_interrupted();
        return interrupted;
    }

    // SQLite's progress handler: a non-zero answer interrupts the running step. SQLite answers the interruption of
    // a statement that writes by undoing the whole transaction, also one the host opened and wrote in before; so
    // while the transaction holds writes the step runs on and the next poll of the engine stops the statement,
    // whose own work alone is then undone.
    static int on_progress(void* raw_state) {
        State& state = *static_cast<State*>(raw_state);
        if (!state.should_stop()) return 0;
        return sqlite3_txn_state(state.db, nullptr) == SQLITE_TXN_WRITE ? 0 : 1;
    }

    static constexpr std::chrono::milliseconds kLockPoll{1};  // the pause between two looks for a lock
    static constexpr std::uint32_t kClockEvery = 4;
    static constexpr int kProgressOpcodes = 1000;  // virtual-machine steps between progress callbacks

    sqlite3* db;
    StatementCache cache;
    std::uint64_t rollbacks = 0;
    std::uint64_t commits = 0;
    std::uint64_t node_row_writes = 0;  // Connection::count_node_row_write
    std::uint64_t statements_undone = 0;  // Connection::count_statement_undone
    sqlite3_stmt* snapshot_holder = nullptr;
    const InterruptCheck* interrupt_check = nullptr;
    types::MemoryBudget* write_budget = nullptr;  // Connection::charge_writes_to
    std::uint32_t clock_countdown = kClockEvery;
    std::chrono::steady_clock::time_point last_asked{};  // none until the first look at the clock
    bool interrupted = false;
    WalLimit wal_limit;
    int next_truncate_at = 0;  // the log length in frames at which the next truncating checkpoint is tried
    std::chrono::steady_clock::time_point wait_deadline{};  // when the running truncating checkpoint gives up
    int busy_timeout_ms = 0;
    std::chrono::steady_clock::time_point busy_since{};  // when the running wait for a lock began
};

CachedStatement::CachedStatement(Statement* stmt, bool* leased, std::vector<const Statement*>& lent)
    : stmt_(stmt), leased_(leased), lent_(&lent) {
    lent.push_back(stmt);
}

CachedStatement::CachedStatement(Statement owned, std::vector<const Statement*>& lent)
    : owned_(std::make_unique<Statement>(std::move(owned))), lent_(&lent) {
    stmt_ = owned_.get();
    lent.push_back(stmt_);
}

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : stmt_(other.stmt_), leased_(other.leased_), owned_(std::move(other.owned_)), lent_(other.lent_) {
    other.stmt_ = nullptr;
    other.leased_ = nullptr;
    other.lent_ = nullptr;
}

CachedStatement::~CachedStatement() {
    if (stmt_ == nullptr) return;
    stmt_->reset();
    if (leased_ != nullptr) *leased_ = false;
    // Leases end mostly in the reverse of their order, so the search starts from the last one.
    const auto at = std::find(lent_->rbegin(), lent_->rend(), stmt_);
    if (at != lent_->rend()) lent_->erase(std::next(at).base());
}

Connection::Connection(sqlite3* db) : db_(db), state_(std::make_unique<State>(db)) {
    sqlite3_rollback_hook(db_, &State::count_rollback, state_.get());
    sqlite3_commit_hook(db_, &State::count_commit, state_.get());
}

Result<Connection> Connection::open(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        types::GraphError error = error_from(db, rc);
        sqlite3_close_v2(db);
        return error;
    }
    sqlite3_extended_result_codes(db, 1);
    if (const int registered = register_row_feed(db); registered != SQLITE_OK) {
        types::GraphError error = error_from(db, registered);
        sqlite3_close_v2(db);
        return error;
    }
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(other.db_), state_(std::move(other.state_)), keepers_(std::move(other.keepers_)) {
    other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = other.db_;
        state_ = std::move(other.state_);
        keepers_ = std::move(other.keepers_);
        other.db_ = nullptr;
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
    keepers_ = KeeperSlots{};
    // SQLite rolls back an open transaction as it closes, which may be later than now (close_v2 waits for
    // statements still held elsewhere): the hook must not outlive the state it counts in.
    if (db_ != nullptr) {
        sqlite3_rollback_hook(db_, nullptr, nullptr);
        sqlite3_commit_hook(db_, nullptr, nullptr);
        sqlite3_wal_hook(db_, nullptr, nullptr);
        sqlite3_busy_handler(db_, nullptr, nullptr);
    }
    state_.reset();  // finalises the cached statements first
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

Status Connection::execute_batch(const std::string& sql) {
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return error_from(db_, rc);
    return ok_status();
}

void Connection::set_busy_timeout(int ms) {
    state_->busy_timeout_ms = std::max(ms, 0);
    state_->install_busy_wait(db_);
}

int Connection::busy_timeout_ms() const { return state_->busy_timeout_ms; }

void Connection::limit_wal(const WalLimit& limit) {
    state_->wal_limit = limit;
    state_->next_truncate_at = limit.truncate_frames;
    sqlite3_wal_hook(db_, &State::bound_wal, state_.get());
}

const InterruptCheck* Connection::watch_interrupts(const InterruptCheck* check) {
    State& state = *state_;
    const InterruptCheck* previous = state.interrupt_check;
    state.interrupt_check = check;
    state.clock_countdown = State::kClockEvery;
    state.last_asked = {};
    state.interrupted = false;
    // The progress handler is touched only around a check, so one set through handle() stays otherwise.
    if (check != nullptr) {
        sqlite3_progress_handler(db_, State::kProgressOpcodes, &State::on_progress, state_.get());
    } else if (previous != nullptr) {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    }
    return previous;
}

Status Connection::poll_interrupt() {
    if (state_->should_stop()) return types::GraphError::interrupted();
    return ok_status();
}

bool Connection::is_interrupted() const { return state_->interrupted; }

types::MemoryBudget* Connection::charge_writes_to(types::MemoryBudget* budget) {
    return std::exchange(state_->write_budget, budget);
}

types::MemoryBudget* Connection::write_budget() const { return state_->write_budget; }

Result<Statement> Connection::prepare(std::string_view sql) { return prepare_with(db_, sql, 0); }

Result<CachedStatement> Connection::cached(std::string_view sql) { return state_->cache.lend(sql); }

Result<CachedStatement> Connection::cached(StaticSql sql) { return state_->cache.lend(sql); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::uint64_t Connection::rollback_count() const { return state_->rollbacks; }

std::uint64_t Connection::commit_count() const { return state_->commits; }

void Connection::count_statement_undone() { ++state_->statements_undone; }

std::uint64_t Connection::statements_undone() const { return state_->statements_undone; }

void Connection::count_node_row_write() { ++state_->node_row_writes; }

std::uint64_t Connection::node_row_writes() const { return state_->node_row_writes; }

bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

void Connection::set_snapshot_holder(const Statement* holder) {
    state_->snapshot_holder = holder != nullptr ? holder->handle() : nullptr;
}

bool Connection::has_stepping_statement() const {
    // Only a lent statement can be stepping past the call that stepped it: a statement back in the cache was
    // reset as its lease ended, and one prepared outside the cache is stepped and reset within one call.
    for (const Statement* stmt : state_->cache.lent()) {
        if (stmt->handle() != state_->snapshot_holder && sqlite3_stmt_busy(stmt->handle()) != 0) return true;
    }
    return false;
}

bool Connection::holds_write_lock() const {
    return db_ != nullptr && sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_WRITE;
}

std::optional<unsigned int> Connection::open_data_version() const {
    // A null name is the main database: no name is looked up (the lookup was most of the call's cost).
    if (db_ == nullptr || sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_NONE) return std::nullopt;
    unsigned int version = 0;
    if (sqlite3_file_control(db_, nullptr, SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return std::nullopt;
    return version;
}

Result<std::int64_t> Connection::others_data_version() {
    QM_ASSIGN_OR_RETURN(CachedStatement stmt, cached(StaticSql{"PRAGMA data_version"}));
    QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
    if (!has_row) return std::int64_t{0};
    return stmt->column_int64(0);
}

}  // namespace quillmere::storage::sqlite
