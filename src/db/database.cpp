// Opening and checking a database file, the handle's lifetime and its transactions.
#include "db/database.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>

#include <sqlite3.h>

#include <fmt/format.h>

#include "cypher/executor/kept_tree.h"
#include "log/log.h"
#include "schema/schema.h"
#include "storage/sqlite/damage_check.h"
#include "storage/sqlite/error.h"

namespace quillmere::db {
namespace {

using storage::sqlite::Connection;

constexpr std::string_view kLogTarget = "quillmere::db";

// The lasting switch of the file to write-ahead logging; it runs on its own (see switch_to_wal).
constexpr const char* kWalSwitch = "PRAGMA journal_mode=WAL;";

// The longest pause between two tries of the WAL switch.
constexpr std::chrono::milliseconds kMaxWalSwitchPause{50};

// The write-ahead log is kept bounded (see storage::sqlite::WalLimit): a log that restarts from its beginning is
// cut back to this many bytes (about what the passive checkpoint below lets it reach); a log that steady readers
// and writers kept from restarting is emptied by a truncating checkpoint at 16 MiB, tried again every 2 MiB
// while readers keep it from finishing, well before the log reaches 64 MiB.
constexpr std::int64_t kWalSizeLimit = 4 * 1024 * 1024;
constexpr int kWalCheckpointFrames = 1000;
constexpr int kWalTruncateFrames = 4000;
constexpr int kWalRetryFrames = 500;
// The longest a committing writer waits to empty the log (other writers wait as long for the write lock), and
// how often it looks for its chance meanwhile.
constexpr std::uint32_t kMaxWalTruncateWaitMs = 250;
constexpr int kWalTruncatePollMs = 1;

// The connection's busy timeout, as the int SQLite takes.
int busy_timeout_of(const Config& config) {
    return static_cast<int>(std::min<std::uint32_t>(config.busy_timeout_ms, std::numeric_limits<int>::max()));
}

// The memory cap in bytes; a cap past what 64 bits count is no cap in effect, so it saturates.
std::uint64_t query_memory_bytes(std::uint64_t mib) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    if (mib > std::numeric_limits<std::uint64_t>::max() / kMiB) return std::numeric_limits<std::uint64_t>::max();
    return mib * kMiB;
}

// The connection settings that follow the WAL switch; none of them touches the file.
std::string settings_script(const Config& config) {
    return fmt::format(
        "PRAGMA synchronous={};\n"
        "             PRAGMA foreign_keys=OFF;  -- intentional: graph edges are managed in application code, not via "
        "FK constraints\n"
        "             PRAGMA cache_size={};\n"
        "             PRAGMA mmap_size={};\n"
        "             PRAGMA journal_size_limit={};",
        name_of(config.synchronous), config.cache_size, config.mmap_size, kWalSizeLimit);
}

// The integer in the first column of the first row `sql` gives.
Result<std::int64_t> read_integer(Connection& conn, const char* sql) {
    QM_ASSIGN_OR_RETURN(storage::sqlite::Statement stmt, conn.prepare(sql));
    QM_ASSIGN_OR_RETURN(const bool has_row, stmt.step());
    if (!has_row) return storage::sqlite::statement_layer_error(fmt::format("query returned no rows: {}", sql));
    return stmt.column_int64(0);
}

Result<std::int32_t> read_header_field(Connection& conn, const char* pragma) {
    QM_ASSIGN_OR_RETURN(const std::int64_t value, read_integer(conn, pragma));
    return static_cast<std::int32_t>(value);  // both fields are 32-bit header words
}

constexpr const char* kForeignFileHint =
    "this file was created by a different application — point quillmere at a fresh path or a previously-opened "
    "quillmere database";

// Whether a file without our application id may still be taken as ours: one with no schema object at all (a
// new file, zero bytes included), or one whose `nodes` and `metadata` tables have our key and value columns
// (files of the oldest schema versions were not always stamped). Another program's file, which has tables of
// its own, is not. Reads only.
Result<bool> is_blank_or_unstamped_own(Connection& conn) {
    QM_ASSIGN_OR_RETURN(const std::int64_t objects, read_integer(conn, "SELECT count(*) FROM sqlite_master"));
    if (objects == 0) return true;
    QM_ASSIGN_OR_RETURN(const std::int64_t own_columns,
                        read_integer(conn,
                                   "SELECT (SELECT count(*) FROM pragma_table_info('nodes') WHERE name IN ('key', "
                                   "'value')) + (SELECT count(*) FROM pragma_table_info('metadata') WHERE name IN "
                                   "('key', 'value'))"));
    return own_columns == 4;
}

// Refuses a file of another application or of a newer release; otherwise tells whether the header already
// carries our application id and schema version. Reads only: a refused file is left as it was.
Result<bool> check_header(Connection& conn) {
    QM_ASSIGN_OR_RETURN(const std::int32_t application_id, read_header_field(conn, "PRAGMA application_id"));
    if (application_id != 0 && application_id != schema::kApplicationId) {
        return storage::sqlite::own_error(
            SQLITE_NOTADB,
            fmt::format("file is not a quillmere database (application_id={:#010x}, expected {:#010x} 'QLMR')",
                        static_cast<std::uint32_t>(application_id), static_cast<std::uint32_t>(schema::kApplicationId)),
            kForeignFileHint);
    }
    QM_ASSIGN_OR_RETURN(const std::int32_t user_version, read_header_field(conn, "PRAGMA user_version"));
    if (user_version > schema::kUserVersion) {
        return storage::sqlite::own_error(
            SQLITE_NOTADB,
            fmt::format("database schema version {} is newer than this build supports ({})", user_version,
                        schema::kUserVersion),
            "this file was written by a newer quillmere release; upgrade the library to read it");
    }
    if (application_id == 0) {
        QM_ASSIGN_OR_RETURN(const bool is_ours, is_blank_or_unstamped_own(conn));
        if (!is_ours) {
            return storage::sqlite::own_error(
                SQLITE_NOTADB,
                fmt::format("file is not a quillmere database (application_id=0x00000000 and tables of another "
                            "schema, expected {:#010x} 'QLMR')",
                            static_cast<std::uint32_t>(schema::kApplicationId)),
                kForeignFileHint);
        }
    }
    return application_id == schema::kApplicationId && user_version == schema::kUserVersion;
}

// A check that met a malformed page fails with the error of a damaged file, whichever read met it.
template <typename T>
Result<T> refuse_damage(Result<T> checked) {
    if (!checked.ok() && storage::sqlite::is_damage(checked.error())) {
        return storage::sqlite::damaged_file_error(checked.error(), "");
    }
    return checked;
}

// The checks of check_file, inside its read transaction.
Result<bool> check_in_snapshot(Connection& conn) {
    QM_ASSIGN_OR_RETURN(const bool is_stamped, refuse_damage(check_header(conn)));
    QM_TRY(storage::sqlite::check_first_pages(conn));
    QM_TRY(refuse_damage(schema::check_schema_version(conn)));
    if (!is_stamped) return true;
    QM_ASSIGN_OR_RETURN(const bool is_current, refuse_damage(schema::is_current(conn)));
    return !is_current;
}

// Checks the file in one read transaction, before anything is written to it: refuses a file of another
// application or of a newer release, or one damaged at its start, and tells whether opening must write to it
// (a new file, a header field to stamp, a table, index or metadata row to create, a migration). A file that
// needs nothing is then opened without the write lock, so another connection's write transaction, however
// long, does not hold the open up: readers of a file in write-ahead logging never wait for a writer.
Result<bool> check_file(Connection& conn) {
    QM_TRY(conn.execute_batch("BEGIN"));
    Result<bool> checked = check_in_snapshot(conn);
    // The transaction only read, so ending it loses nothing; a failure to end it is reported when the checks
    // passed.
    const Status ended = conn.execute_batch(checked.ok() ? "COMMIT" : "ROLLBACK");
    if (checked.ok() && !ended.ok()) return ended.error();
    return checked;
}

// Writes our application id and schema version into the header, each only where it differs: a header already
// stamped is not written again, so opening a file that needs nothing leaves no page in its write-ahead log (every
// page read searches a log that holds any, until a checkpoint empties it). Call inside the stamping transaction.
Status stamp_header(Connection& conn) {
    QM_ASSIGN_OR_RETURN(const std::int32_t application_id, read_header_field(conn, "PRAGMA application_id"));
    if (application_id != schema::kApplicationId) {
        QM_TRY(conn.execute_batch(fmt::format("PRAGMA application_id = {};", schema::kApplicationId)));
    }
    QM_ASSIGN_OR_RETURN(const std::int32_t user_version, read_header_field(conn, "PRAGMA user_version"));
    if (user_version != schema::kUserVersion) {
        QM_TRY(conn.execute_batch(fmt::format("PRAGMA user_version = {};", schema::kUserVersion)));
    }
    return ok_status();
}

// Checks the header again under the write lock, then stamps it and creates or migrates the tables. Another
// process may have written the file since the read that found it needed writing (another open of the same new
// file, most often, which leaves nothing more to write: each step below writes only what is missing).
Status recheck_and_write(Connection& conn) {
    QM_TRY(refuse_damage(check_header(conn)));
    QM_TRY(stamp_header(conn));
    return schema::init_schema(conn);
}

// Stamps the header and creates or migrates the tables in one transaction: a failure anywhere, or a crash,
// leaves the file as it was before the open.
Status stamp_and_init_schema(Connection& conn) {
    QM_TRY(conn.execute_batch("BEGIN IMMEDIATE"));
    Status done = recheck_and_write(conn);
    if (done.ok()) done = conn.execute_batch("COMMIT");
    if (!done.ok() && conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
    return done;
}

// True for SQLITE_BUSY and its extended codes: another connection holds a lock this one needs.
bool is_busy(const types::GraphError& error) {
    const types::errors::Storage* storage = error.get_if<types::errors::Storage>();
    return storage != nullptr && storage->source.origin == types::SqliteFailure::Origin::Sqlite &&
           (storage->source.code & 0xff) == SQLITE_BUSY;
}

// Switches the file to write-ahead logging. The switch reads the file first and then needs its write lock;
// SQLite does not wait for a write lock while it holds a read (two such waiters could block each other), so
// the busy timeout does not cover this step, and two processes opening one new file at once would see
// "database is locked" at once. The switch is tried again after short pauses that grow, until
// `busy_timeout_ms` has passed; then the last failure is returned.
Status switch_to_wal(Connection& conn, std::uint32_t busy_timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(busy_timeout_ms);
    std::chrono::milliseconds pause{1};
    for (;;) {
        Status switched = conn.execute_batch(kWalSwitch);
        if (switched.ok() || !is_busy(switched.error())) return switched;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return switched;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, kMaxWalSwitchPause);
    }
}

// Creates a missing file with owner-only permissions; an existing path is left to SQLite.
Status precreate(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return storage::sqlite::own_error(SQLITE_CANTOPEN,
                                          "failed to pre-create database file: file name contained an unexpected NUL byte");
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return ok_status();
    }
    if (errno == EEXIST) return ok_status();
    return storage::sqlite::own_error(SQLITE_CANTOPEN,
                                      fmt::format("failed to pre-create database file: {}", std::strerror(errno)));
}

}  // namespace

std::string_view name_of(SyncMode mode) {
    switch (mode) {
        case SyncMode::OFF: return "OFF";
        case SyncMode::NORMAL: return "NORMAL";
        case SyncMode::FULL: return "FULL";
        case SyncMode::EXTRA: return "EXTRA";
    }
    return "NORMAL";
}

std::string_view name_of(TxState state) {
    switch (state) {
        case TxState::None: return "None";
        case TxState::Read: return "Read";
        case TxState::Write: return "Write";
    }
    return "None";
}

Database::Database(Connection conn, const Config& config)
    : reclaimer_(std::make_unique<types::Reclaimer>()),
      conn_(std::make_unique<Connection>(std::move(conn))),
      generation_(std::make_unique<transaction::IndexGeneration>()),
      parse_cache_(std::make_unique<cypher::parse_cache::ParseCache>()),
      plan_cache_(std::make_unique<cypher::plan_cache::PlanCache>()),
      limits_{config.max_result_rows, config.max_traversal_work, config.max_traversal_depth,
              query_memory_bytes(config.max_query_memory_mb), nullptr, reclaimer_.get()},
      kept_tree_(std::make_unique<cypher::executor::KeptTree>()) {}

Result<Database> Database::open_with_config(const std::string& path, const Config& config) {
    QM_TRY(precreate(path));
    QM_ASSIGN_OR_RETURN(Connection conn,
                        Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
    // SQLite opens a file this process may not write read-only, without an error. Such a file is refused, as
    // its header could never be stamped; it is refused before anything reads it, because reading a file in
    // write-ahead logging creates a -wal and a -shm beside it that a read-only connection leaves behind, and
    // that no one may safely delete afterwards (another process may have opened them meanwhile).
    if (sqlite3_db_readonly(conn.handle(), "main") == 1) return storage::sqlite::error_from(nullptr, SQLITE_READONLY);
    return init(std::move(conn), config);
}

Result<Database> Database::open_memory(const Config& config) {
    QM_ASSIGN_OR_RETURN(Connection conn, Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                                           SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
    return init(std::move(conn), config);
}

Result<Database> Database::init(Connection conn, const Config& config) {
    // Waiting for locks changes nothing in the file, so it applies to the header checks as well.
    conn.set_busy_timeout(busy_timeout_of(config));
    // The file is checked before the settings run: journal_mode=WAL is a lasting change to the file, and a file
    // we refuse must stay as it was. On a file already in write-ahead logging the switch changes nothing and
    // takes no write lock.
    QM_ASSIGN_OR_RETURN(const bool must_write, check_file(conn));
    QM_TRY(switch_to_wal(conn, config.busy_timeout_ms));
    QM_TRY(conn.execute_batch(settings_script(config)));
    conn.limit_wal(storage::sqlite::WalLimit{
        .checkpoint_frames = kWalCheckpointFrames,
        .truncate_frames = kWalTruncateFrames,
        .retry_frames = kWalRetryFrames,
        .wait_ms = static_cast<int>(std::min(config.busy_timeout_ms, kMaxWalTruncateWaitMs)),
        .poll_ms = kWalTruncatePollMs,
    });
    if (must_write) QM_TRY(stamp_and_init_schema(conn));
    Database db(std::move(conn), config);
    QM_TRY(db.generation_->observe_schema_cookie(*db.conn_));
    return db;
}

Database::Database(Database&& other) noexcept
    : reclaimer_(std::move(other.reclaimer_)),
      conn_(std::move(other.conn_)),
      generation_(std::move(other.generation_)),
      parse_cache_(std::move(other.parse_cache_)),
      plan_cache_(std::move(other.plan_cache_)),
      limits_(other.limits_),
      tx_state_(other.tx_state_),
      tx_started_(other.tx_started_),
      kept_tree_(std::move(other.kept_tree_)) {
    other.tx_state_ = TxState::None;
    other.limits_.reclaimer = nullptr;
}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        roll_back_on_drop();
        drop_kept_tree();  // they borrow the connection replaced below; the other's trees come with its own
        kept_tree_ = std::move(other.kept_tree_);
        conn_ = std::move(other.conn_);
        reclaimer_ = std::move(other.reclaimer_);  // the one replaced first frees what it was given
        generation_ = std::move(other.generation_);
        parse_cache_ = std::move(other.parse_cache_);
        plan_cache_ = std::move(other.plan_cache_);
        limits_ = other.limits_;
        tx_state_ = other.tx_state_;
        tx_started_ = other.tx_started_;
        other.tx_state_ = TxState::None;
        other.limits_.reclaimer = nullptr;
    }
    return *this;
}

Database::~Database() {
    drop_kept_tree();
    roll_back_on_drop();
}

void Database::drop_kept_tree() {
    if (kept_tree_ != nullptr) kept_tree_->drop();
}

void Database::roll_back_on_drop() {
    if (tx_state_ == TxState::None || conn_ == nullptr || conn_->handle() == nullptr) return;
    const TxState state = tx_state_;
    tx_state_ = TxState::None;
    const Status rolled_back = conn_->execute_batch("ROLLBACK");
    if (rolled_back.ok()) {
        log::warn(kLogTarget,
                  "Database dropped with an open transaction; auto-rolled back. This usually indicates a binding "
                  "bug — pair begin_* with commit/rollback.",
                  {{"state", std::string(name_of(state))}});
        return;
    }
    const types::errors::Storage* storage = rolled_back.error().get_if<types::errors::Storage>();
    log::warn(kLogTarget, "Database dropped with an open transaction and the auto-rollback failed.",
              {{"state", std::string(name_of(state))},
               {"error", storage != nullptr ? storage->source.text() : rolled_back.error().message()}});
}

Status Database::ensure_no_active_tx(std::string_view operation) const {
    if (tx_state_ == TxState::None) return ok_status();
    return types::GraphError::transaction(
        fmt::format("{}: a {} transaction is already active; nested transactions are not supported", operation,
                    name_of(tx_state_)),
        "commit or roll back the current transaction before beginning another");
}

Status Database::require_write_tx(std::string_view operation) const {
    if (tx_state_ == TxState::Write) return ok_status();
    return types::GraphError::transaction(
        fmt::format("{}: requires an active write transaction (state: {})", operation, name_of(tx_state_)),
        "call begin_write before this operation");
}

Status Database::begin_explicit(std::string_view operation, transaction::Access access, TxState state) {
    QM_TRY(ensure_no_active_tx(operation));
    QM_TRY(transaction::begin(*conn_, *generation_, access));
    tx_state_ = state;
    tx_started_ = temporal::system_instant();
    return ok_status();
}

Status Database::begin_read() { return begin_explicit("begin_read", transaction::Access::Read, TxState::Read); }

Status Database::begin_write() { return begin_explicit("begin_write", transaction::Access::Write, TxState::Write); }

Status Database::commit() {
    if (tx_state_ == TxState::None) return types::GraphError::transaction("no active transaction to commit");
    QM_TRY(transaction::commit(*conn_, *generation_));
    tx_state_ = TxState::None;
    return ok_status();
}

Status Database::rollback() {
    if (tx_state_ == TxState::None) return types::GraphError::transaction("no active transaction to roll back");
    Status done = transaction::rollback(*conn_, *generation_);
    // SQLite ends a transaction itself on some failures (an interrupted write, a COMMIT that hit a full disk);
    // ROLLBACK then fails, but the transaction is over all the same. Keeping the state would refuse every
    // later begin on this handle.
    if (done.ok() || !conn_->in_transaction()) tx_state_ = TxState::None;
    return done;
}

Result<transaction::ReadTxGuard> Database::read_tx() {
    QM_TRY(ensure_no_active_tx("read_tx"));
    QM_ASSIGN_OR_RETURN(storage::sqlite::CachedStatement snapshot, transaction::begin_snapshot(*conn_, *generation_));
    return transaction::ReadTxGuard(
        transaction::ReadTransaction(transaction::SqlTransaction(*conn_, *generation_, std::move(snapshot)), limits_,
                                     cache_refs(), query_runner()));
}

Result<transaction::WriteTxGuard> Database::write_tx() {
    QM_TRY(ensure_no_active_tx("write_tx"));
    QM_TRY(transaction::begin(*conn_, *generation_, transaction::Access::Write));
    return transaction::WriteTxGuard(transaction::WriteTransaction(transaction::SqlTransaction(*conn_, *generation_),
                                                                   limits_, cache_refs(), query_runner()));
}

}  // namespace quillmere::db
