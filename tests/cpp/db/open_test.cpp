// Opening a database file: creation, the header checks, refused files left untouched, settings, in-memory,
// and opens that meet other connections' locks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "db/database.h"
#include "common/db_test_util.h"
#include "schema/schema.h"

namespace quillmere::db {
namespace {

using testing::TempDir;
using testing::query_int;
using testing::query_text;
using testing::raw_open;
using testing::take;

TEST(OpenDatabase, NewFileHasTheFixedSchema) {
    TempDir dir;
    const std::string path = dir.file("graph.db");
    {
        Database db = take(Database::open_with_config(path, Config{}));
        EXPECT_EQ(db.tx_state(), TxState::None);
    }
    EXPECT_EQ(testing::file_mode(path), 0600u);

    storage::sqlite::Connection conn = raw_open(path);
    EXPECT_EQ(query_int(conn, "PRAGMA application_id"), 1363955026);
    EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 1);
    EXPECT_EQ(query_text(conn, "PRAGMA journal_mode"), "wal");

    const std::string column_key = "\n            key BLOB PRIMARY KEY,";
    const std::string column_value = "\n            value BLOB NOT NULL\n        ) WITHOUT ROWID";
    struct Object { std::string name; std::string sql; };
    const Object want[] = {
        {"adj_in", "CREATE TABLE adj_in (" + column_key + column_value},
        {"adj_out", "CREATE TABLE adj_out (" + column_key + column_value},
        {"edge_props", "CREATE TABLE edge_props (" + column_key + column_value},
        {"idx_nodes_label", "CREATE INDEX idx_nodes_label ON nodes(label)"},
        {"metadata", "CREATE TABLE metadata (\n            key TEXT PRIMARY KEY," + column_value},
        {"nodes", "CREATE TABLE nodes (" + column_key + "\n            label TEXT NOT NULL DEFAULT ''," + column_value},
    };
    storage::sqlite::Statement stmt = take(conn.prepare(
        "SELECT name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"));
    for (const Object& object : want) {
        SCOPED_TRACE(object.name);
        ASSERT_TRUE(take(stmt.step()));
        EXPECT_EQ(take(stmt.column_text(0)), object.name);
        EXPECT_EQ(take(stmt.column_text(1)), object.sql);
    }
    EXPECT_FALSE(take(stmt.step()));

    struct Meta { std::string key; std::uint64_t value; };
    const Meta rows[] = {{"next_edge_seq", 0}, {"next_node_id", 1}, {"schema_version", 3}};
    storage::sqlite::Statement meta = take(conn.prepare("SELECT key, value FROM metadata ORDER BY key"));
    for (const Meta& row : rows) {
        SCOPED_TRACE(row.key);
        ASSERT_TRUE(take(meta.step()));
        EXPECT_EQ(take(meta.column_text(0)), row.key);
        const storage::sqlite::Bytes value = take(meta.column_blob(1));
        EXPECT_EQ(std::vector<std::uint8_t>(value.begin(), value.end()), testing::be64(row.value));
    }
    EXPECT_FALSE(take(meta.step()));
}

TEST(OpenDatabase, ReopeningChangesNothingAndEmptyFileActsAsNew) {
    TempDir dir;
    const std::string path = dir.file("empty.db");
    testing::write_file(path, {});
    { Database db = take(Database::open_with_config(path, Config{})); }
    storage::sqlite::Connection conn = raw_open(path);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM metadata"), 3);
    const std::int64_t cookie = query_int(conn, "PRAGMA schema_version");
    { Database db = take(Database::open_with_config(path, Config{})); }
    EXPECT_EQ(query_int(conn, "PRAGMA schema_version"), cookie);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM metadata"), 3);
}

// An open writes the header only where a field differs: reopening a stamped file leaves no page in the
// write-ahead log (which every read searches while it holds any), while a field another program reset is
// written again.
TEST(OpenDatabase, ReopeningAStampedFileLeavesTheLogEmpty) {
    struct Case {
        const char* name;
        const char* between_opens;  // raw SQL run between the two opens; empty: none
        bool writes_a_page;
    };
    const Case cases[] = {
        {"stamped", "", false},
        {"user version reset", "PRAGMA user_version = 0;", true},
        {"application id reset", "PRAGMA application_id = 0;", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("graph.db");
        { Database db = take(Database::open_with_config(path, Config{})); }
        if (*c.between_opens != '\0') {
            storage::sqlite::Connection conn = raw_open(path);
            testing::must(conn.execute_batch(c.between_opens));
        }
        Database db = take(Database::open_with_config(path, Config{}));
        int log_frames = -1;
        ASSERT_EQ(sqlite3_wal_checkpoint_v2(db.conn().handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_frames,
                                            nullptr),
                  SQLITE_OK);
        EXPECT_EQ(log_frames > 0, c.writes_a_page) << log_frames;
        EXPECT_EQ(query_int(db.conn(), "PRAGMA application_id"), schema::kApplicationId);
        EXPECT_EQ(query_int(db.conn(), "PRAGMA user_version"), schema::kUserVersion);
    }
}

// Files without an application id are taken when they hold no schema object or our own tables (the oldest
// schema versions were not always stamped), and stamped on open.
TEST(OpenDatabase, UnstampedFilesThatAreEmptyOrOursAreTaken) {
    struct Case {
        const char* name;
        const char* setup_sql;
    };
    const Case cases[] = {
        {"every table dropped", "CREATE TABLE t (x); INSERT INTO t VALUES (1); DROP TABLE t;"},
        {"our tables",
         "CREATE TABLE nodes (key BLOB PRIMARY KEY, label TEXT NOT NULL DEFAULT '', value BLOB NOT NULL) WITHOUT "
         "ROWID; CREATE TABLE metadata (key TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("unstamped.db");
        {
            storage::sqlite::Connection conn = raw_open(path);
            testing::must(conn.execute_batch(c.setup_sql));
        }
        { Database db = take(Database::open_with_config(path, Config{})); }
        storage::sqlite::Connection conn = raw_open(path);
        EXPECT_EQ(query_int(conn, "PRAGMA application_id"), schema::kApplicationId);
        EXPECT_EQ(query_int(conn, "SELECT count(*) FROM metadata"), 3);
    }
}

// Files that are refused: each must come back with its exact error and be left byte for byte as it was, with
// no WAL, shared-memory or journal file beside it.
struct RefusedCase {
    const char* name;
    std::string setup_sql;            // raw SQL run on a fresh SQLite file; empty: 4096 bytes of non-SQLite data
    std::string message;              // the display text, hint included
    int extended_code;
};

constexpr const char* kUnstampedForeign =
    "storage error: file is not a quillmere database (application_id=0x00000000 and tables of another schema, "
    "expected 0x514c4d52 'QLMR')\n"
    "  hint: this file was created by a different application — point quillmere at a fresh path or a "
    "previously-opened quillmere database";

TEST(OpenDatabase, RefusedFilesAreLeftUnchanged) {
    const RefusedCase cases[] = {
        {"foreign application id", "PRAGMA application_id = 1; CREATE TABLE t (x);",
         "storage error: file is not a quillmere database (application_id=0x00000001, expected 0x514c4d52 'QLMR')\n"
         "  hint: this file was created by a different application — point quillmere at a fresh path or a "
         "previously-opened quillmere database",
         26},
        {"negative application id", "PRAGMA application_id = -2; CREATE TABLE t (x);",
         "storage error: file is not a quillmere database (application_id=0xfffffffe, expected 0x514c4d52 'QLMR')\n"
         "  hint: this file was created by a different application — point quillmere at a fresh path or a "
         "previously-opened quillmere database",
         26},
        {"newer user version", "PRAGMA user_version = 2; CREATE TABLE t (x);",
         "storage error: database schema version 2 is newer than this build supports (1)\n"
         "  hint: this file was written by a newer quillmere release; upgrade the library to read it",
         26},
        {"another program's tables", "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('kept');",
         kUnstampedForeign, 26},
        {"another program's table named nodes",
         "CREATE TABLE nodes (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO nodes VALUES (1, 'kept');",
         kUnstampedForeign, 26},
        {"another program's file in write-ahead logging",
         "PRAGMA journal_mode=WAL; CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('kept');",
         kUnstampedForeign, 26},
        {"newer schema version",
         "PRAGMA application_id = 1363955026; CREATE TABLE metadata (key TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
         "INSERT INTO metadata VALUES ('schema_version', x'0000000000000004');",
         "schema version mismatch: database is v4, this library supports up to v3", 0},
        {"not a database", "", "storage error: file is not a database", 26},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("refused.db");
        if (c.setup_sql.empty()) {
            std::vector<std::uint8_t> junk(4096);
            for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 7 + 3);
            testing::write_file(path, junk);
        } else {
            storage::sqlite::Connection conn = raw_open(path);
            testing::must(conn.execute_batch(c.setup_sql));
        }
        const std::vector<std::uint8_t> before = testing::read_file(path);

        Result<Database> opened = Database::open_with_config(path, Config{});
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().message(), c.message);
        if (c.extended_code != 0) {
            const types::SqliteFailure* failure = testing::storage_failure(opened.error());
            ASSERT_NE(failure, nullptr);
            EXPECT_EQ(failure->extended_code, c.extended_code);
        } else {
            EXPECT_EQ(opened.error().kind(), types::ErrorKind::SchemaVersionMismatch);
        }

        EXPECT_EQ(testing::read_file(path), before);
        EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
        EXPECT_FALSE(std::filesystem::exists(path + "-shm"));
        EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    }
}

// A file with a damaged page at its start is refused with an error that says so, and left byte for byte as it
// was: no WAL switch, no stamp, no schema change reaches it. Each case damages one page of a good file: the
// schema page, or the root page of one of the engine's tables or indexes.
TEST(OpenDatabase, DamagedFilesAreRefusedUnchanged) {
    struct Case {
        const char* name;
        const char* tree;             // the b-tree whose root page is damaged; empty: page 1, the schema
        std::size_t offset;           // where in the page the bytes are overwritten
        std::vector<std::uint8_t> bytes;
        std::string where;            // the end of the message: the b-tree named, if any
    };
    const std::vector<std::uint8_t> ff(64, 0xff);
    const std::vector<std::uint8_t> zeros(4096, 0);
    const Case cases[] = {
        {"schema page", "", 100, ff, ""},
        {"table of nodes zeroed", "nodes", 0, zeros, " (in the table 'nodes')"},
        {"label index", "idx_nodes_label", 0, ff, " (in the index 'idx_nodes_label')"},
        {"property index table", "node_idx$Person$name", 0, ff, " (in the table 'node_idx$Person$name')"},
        {"full-text storage", "node_fts$Person$name_data", 0, zeros, " (in the table 'node_fts$Person$name_data')"},
        // The last cell pointer of a leaf: only a check of the whole page finds it when the first entry is read.
        {"metadata cell pointer", "metadata", 12, {0xff, 0xf0}, " (in the table 'metadata')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("damaged.db");
        {
            Database db = take(Database::open_with_config(path, Config{}));
            testing::must(db.begin_write());
            testing::must(db.create_index("Person", "name"));
            testing::must(db.create_fulltext_index("Person", "name"));
            testing::must(db.commit());
            testing::must(testing::as_status(db.execute_with_params("CREATE (:Person {name: 'Ann'})", nullptr)));
        }
        std::int64_t page = 1;
        std::int64_t page_size = 0;
        {
            storage::sqlite::Connection conn = raw_open(path);
            page_size = query_int(conn, "PRAGMA page_size");
            if (*c.tree != '\0') {
                page = query_int(conn, fmt::format("SELECT rootpage FROM sqlite_master WHERE name = '{}'", c.tree));
            }
        }
        ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
        std::vector<std::uint8_t> bytes = testing::read_file(path);
        const std::size_t at = static_cast<std::size_t>((page - 1) * page_size) + c.offset;
        ASSERT_LE(at + c.bytes.size(), bytes.size());
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        testing::write_file(path, bytes);

        Result<Database> opened = Database::open_with_config(path, Config{});
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().message(), "storage error: database file is damaged: database disk image is malformed" +
                                                c.where + "\n  hint: the file was left as it was; restore it from a backup");
        const types::SqliteFailure* failure = testing::storage_failure(opened.error());
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->extended_code, 11);
        EXPECT_EQ(testing::read_file(path), bytes);
        EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
        EXPECT_FALSE(std::filesystem::exists(path + "-shm"));
    }
}

TEST(OpenDatabase, PreCreationFailureNamesTheCause) {
    TempDir dir;
    Result<Database> opened = Database::open_with_config(dir.file("missing/graph.db"), Config{});
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(), "storage error: failed to pre-create database file: No such file or directory");
    const types::SqliteFailure* failure = testing::storage_failure(opened.error());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->code, 14);
    EXPECT_EQ(failure->extended_code, 14);
}

TEST(OpenDatabase, SettingsFollowTheConfig) {
    TempDir dir;
    Config config;
    config.synchronous = SyncMode::FULL;
    config.cache_size = -1234;
    config.busy_timeout_ms = 777;
    Database db = take(Database::open_with_config(dir.file("settings.db"), config));
    EXPECT_EQ(query_int(db.conn(), "PRAGMA synchronous"), 2);
    EXPECT_EQ(query_int(db.conn(), "PRAGMA cache_size"), -1234);
    EXPECT_EQ(db.conn().busy_timeout_ms(), 777);
    EXPECT_EQ(query_int(db.conn(), "PRAGMA foreign_keys"), 0);
    EXPECT_EQ(db.limits().max_result_rows, 100000u);
    EXPECT_EQ(db.limits().max_traversal_work, 10000000u);
    EXPECT_EQ(db.limits().max_traversal_depth, 64u);
}

TEST(OpenDatabase, MemoryDatabasesAreSeparate) {
    Database first = take(Database::open_memory());
    Database second = take(Database::open_memory());
    testing::must(first.conn().execute_batch("INSERT INTO metadata VALUES ('only_in_first', x'00')"));
    EXPECT_EQ(query_int(first.conn(), "SELECT count(*) FROM metadata"), 4);
    EXPECT_EQ(query_int(second.conn(), "SELECT count(*) FROM metadata"), 3);
    EXPECT_EQ(query_text(first.conn(), "PRAGMA journal_mode"), "memory");
}


// Opens `path` in `count` child processes released at the same moment, and returns each one's error text
// (empty when its open succeeded). A child never returns into the test runner.
std::vector<std::string> open_in_processes(const std::string& path, int count) {
    int release[2];
    if (::pipe(release) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::pair<pid_t, int>> children;  // process id, read end of its report
    std::string setup_failure;
    for (int child = 0; child < count && setup_failure.empty(); ++child) {
        int report[2];
        if (::pipe(report) != 0) {
            setup_failure = "pipe failed";
            break;
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(report[0]);
            ::close(report[1]);
            setup_failure = "fork failed";
            break;
        }
        if (pid == 0) {
            ::close(release[1]);
            ::close(report[0]);
            char ignored = 0;
            (void)!::read(release[0], &ignored, 1);  // returns at end of file, when the parent closes its end
            std::string text;
            try {
                Result<Database> opened = Database::open_with_config(path, Config{});
                if (!opened.ok()) text = opened.error().message();
            } catch (...) {
                ::_exit(1);
            }
            (void)!::write(report[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(report[1]);
        children.emplace_back(pid, report[0]);
    }
    // Closing the parent's ends releases the children (also those already started when a later fork failed).
    ::close(release[0]);
    ::close(release[1]);
    std::vector<std::string> errors;
    for (const auto& [pid, report] : children) {
        std::string text;
        char buffer[256];
        for (ssize_t got; (got = ::read(report, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(report);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "child did not exit cleanly";
        errors.push_back(text);
    }
    if (!setup_failure.empty()) throw std::runtime_error(setup_failure);
    return errors;
}

// Processes opening one new file at the same moment meet each other's locks while the file is switched to
// write-ahead logging; each must wait for the others as the busy timeout allows, never fail at once.
TEST(OpenDatabase, OpensOfOneNewFileAtOnceAllSucceed) {
    constexpr int kOpeners = 16;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        const std::string path = dir.file("shared.db");
        for (const std::string& error : open_in_processes(path, kOpeners)) EXPECT_EQ(error, "");
        storage::sqlite::Connection conn = raw_open(path);
        EXPECT_EQ(query_text(conn, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(query_int(conn, "SELECT count(*) FROM metadata"), 3);
    }
}

// Another connection holds a write transaction open on the new file: the open may read the file meanwhile, but
// not switch it to write-ahead logging until that transaction ends (after `held_ms`, or after the open when
// negative). SQLite's busy handler does not wait here, as the switch already holds a read transaction.
struct LockedSwitchCase {
    const char* name;
    std::uint32_t busy_timeout_ms;
    int held_ms;
    bool opens;
    std::chrono::milliseconds min_wait;   // the open returns no sooner than this
    std::chrono::milliseconds max_wait;   // nor later than this (generous: the machine may be loaded)
};

TEST(OpenDatabase, WalSwitchWaitsForOtherLocksUpToTheBusyTimeout) {
    using namespace std::chrono_literals;
    const LockedSwitchCase cases[] = {
        {"lock released in time", 5000, 200, true, 200ms, 4000ms},
        {"no waiting allowed", 0, -1, false, 0ms, 1000ms},
        {"lock outlasts the timeout", 300, -1, false, 300ms, 4000ms},
    };
    for (const LockedSwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("locked.db");
        testing::write_file(path, {});

        std::promise<void> writing;
        std::promise<void> open_done;
        std::shared_future<void> open_done_seen = open_done.get_future().share();
        std::thread holder([&] {
            storage::sqlite::Connection conn = raw_open(path);
            testing::must(conn.execute_batch("BEGIN IMMEDIATE"));
            writing.set_value();
            if (c.held_ms >= 0) {
                open_done_seen.wait_for(std::chrono::milliseconds(c.held_ms));
            } else {
                open_done_seen.wait();
            }
            testing::must(conn.execute_batch("COMMIT"));
        });
        writing.get_future().wait();

        Config config;
        config.busy_timeout_ms = c.busy_timeout_ms;
        const auto started = std::chrono::steady_clock::now();
        Result<Database> opened = Database::open_with_config(path, config);
        const auto waited = std::chrono::steady_clock::now() - started;
        open_done.set_value();
        holder.join();

        EXPECT_GE(waited, c.min_wait);
        EXPECT_LE(waited, c.max_wait);
        if (c.opens) {
            ASSERT_TRUE(opened.ok()) << opened.error().message();
            EXPECT_EQ(query_text(opened->conn(), "PRAGMA journal_mode"), "wal");
            continue;
        }
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().message(), "storage error: database is locked");
        const types::SqliteFailure* failure = testing::storage_failure(opened.error());
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->extended_code, 5);
    }
}

// What an open must bring a file to: journal mode, header fields, every schema object and every row.
std::string file_state(storage::sqlite::Connection& conn) {
    return fmt::format("journal_mode={} application_id={} user_version={}\n{}", query_text(conn, "PRAGMA journal_mode"),
                       query_int(conn, "PRAGMA application_id"), query_int(conn, "PRAGMA user_version"),
                       testing::dump(conn));
}

// An open takes the write lock only when it must write. While another connection holds a write transaction,
// a file that needs nothing opens at once and reads the last committed state, then sees the writer's commit;
// a file that lacks any one thing a new file has (each schema object and metadata row of a new file, taken away
// in turn), has an unstamped header, an older schema version or a rollback journal must wait for the lock, and
// once it is free the open brings the file to the state of a new one.
TEST(OpenDatabase, TakesTheWriteLockOnlyWhenItMustWrite) {
    struct Case {
        std::string name;
        std::string setup_sql;  // raw SQL run on a newly opened file; empty: none
        bool opens_while_locked;
    };
    TempDir reference_dir;
    const std::string reference_path = reference_dir.file("reference.db");
    { Database db = take(Database::open_with_config(reference_path, Config{})); }
    std::string new_file_state;
    std::vector<Case> cases = {
        {"nothing to change", "", true},
        {"user version reset", "PRAGMA user_version = 0;", false},
        {"application id reset", "PRAGMA application_id = 0;", false},
        {"older schema version", "UPDATE metadata SET value = x'0000000000000002' WHERE key = 'schema_version';", false},
        {"rollback journal", "PRAGMA journal_mode = DELETE;", false},
    };
    {
        storage::sqlite::Connection conn = raw_open(reference_path);
        new_file_state = file_state(conn);
        storage::sqlite::Statement objects =
            take(conn.prepare("SELECT upper(type), name FROM sqlite_master ORDER BY name"));
        while (take(objects.step())) {
            const std::string type(take(objects.column_text(0)));
            const std::string name(take(objects.column_text(1)));
            cases.push_back({"no " + name, fmt::format("DROP {} {};", type, name), false});
        }
        storage::sqlite::Statement rows = take(conn.prepare("SELECT key FROM metadata ORDER BY key"));
        while (take(rows.step())) {
            const std::string key(take(rows.column_text(0)));
            cases.push_back({"no metadata row " + key, fmt::format("DELETE FROM metadata WHERE key = '{}';", key), false});
        }
    }
    ASSERT_EQ(cases.size(), 5u + 6u + 3u);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("graph.db");
        { Database db = take(Database::open_with_config(path, Config{})); }
        if (!c.setup_sql.empty()) {
            storage::sqlite::Connection conn = raw_open(path);
            testing::must(conn.execute_batch(c.setup_sql));
        }
        storage::sqlite::Connection writer = raw_open(path);
        testing::must(writer.execute_batch("BEGIN IMMEDIATE; CREATE TABLE uncommitted (x);"));

        Config no_waiting;
        no_waiting.busy_timeout_ms = 0;
        Result<Database> opened = Database::open_with_config(path, no_waiting);
        if (c.opens_while_locked) {
            ASSERT_TRUE(opened.ok()) << opened.error().message();
            EXPECT_EQ(file_state(opened->conn()), new_file_state);
            testing::must(writer.execute_batch("COMMIT"));
            EXPECT_EQ(query_int(opened->conn(), "SELECT count(*) FROM sqlite_master WHERE name = 'uncommitted'"), 1);
            continue;
        }
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().message(), "storage error: database is locked");
        testing::must(writer.execute_batch("ROLLBACK"));
        Database db = take(Database::open_with_config(path, no_waiting));
        EXPECT_EQ(file_state(db.conn()), new_file_state);
    }
}

// Acts, on the calling thread and while it lives, as a user who may read the test's files but not write
// them. Permission bits do not stop root, so as root the thread's file-system user id becomes that of
// "nobody" meanwhile; file access is checked against it, and it belongs to this thread alone.
class AsReader {
  public:
    AsReader() : is_root_(::geteuid() == 0) {
        if (is_root_) ::setfsuid(kNobody);
    }
    ~AsReader() {
        if (is_root_) ::setfsuid(0);
    }
    AsReader(const AsReader&) = delete;
    AsReader& operator=(const AsReader&) = delete;

    // True when `path` can be read but not written now: the premise of a read-only test.
    static bool cannot_write(const std::string& path) {
        const int writable = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (writable >= 0) {
            ::close(writable);
            return false;
        }
        const int readable = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (readable < 0) return false;
        ::close(readable);
        return true;
    }

  private:
    static constexpr uid_t kNobody = 65534;
    bool is_root_;
};

// A file this process may read but not write cannot be stamped, so it is refused. The refusal must leave the
// file byte for byte as it was, create no -wal or -shm beside it, and leave those of a connection that has
// the file open (here one that wrote into its -wal and has not checkpointed) as they were.
struct ReadOnlyCase {
    const char* name;
    bool is_quillmere_file;  // made by an earlier open (write-ahead logging), else a rollback-journal file
    bool has_open_writer;
};

TEST(OpenDatabase, ReadOnlyFileIsRefusedAndLeftAsItWas) {
    const ReadOnlyCase cases[] = {
        {"quillmere file", true, false},
        {"rollback-journal file", false, false},
        {"quillmere file with an open writer", true, true},
    };
    for (const ReadOnlyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("read-only.db");
        std::filesystem::permissions(std::filesystem::path(path).parent_path(), std::filesystem::perms::all);
        if (c.is_quillmere_file) {
            Database db = take(Database::open_with_config(path, Config{}));
        } else {
            storage::sqlite::Connection conn = raw_open(path);
            testing::must(conn.execute_batch("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('kept');"));
        }
        std::optional<storage::sqlite::Connection> writer;
        if (c.has_open_writer) {
            // Opened before the file turns read-only, so it may write as the owner even when that is not root.
            writer = raw_open(path);
            testing::must(writer->execute_batch(
                "PRAGMA wal_autocheckpoint=0; CREATE TABLE kept (x); INSERT INTO kept VALUES (7);"));
        }
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
        const std::vector<std::uint8_t> db_before = testing::read_file(path);
        const bool had_wal = std::filesystem::exists(path + "-wal");
        const bool had_shm = std::filesystem::exists(path + "-shm");
        const std::vector<std::uint8_t> wal_before = testing::read_file(path + "-wal");
        EXPECT_EQ(had_wal, c.has_open_writer);
        EXPECT_EQ(had_shm, c.has_open_writer);

        std::optional<Result<Database>> opened;
        {
            AsReader reader;
            if (!AsReader::cannot_write(path)) {
                GTEST_SKIP() << "this process cannot be kept from writing the file (root without CAP_SETUID?)";
            }
            opened.emplace(Database::open_with_config(path, Config{}));
        }
        ASSERT_FALSE(opened->ok());
        EXPECT_EQ(opened->error().message(), "storage error: attempt to write a readonly database");
        const types::SqliteFailure* failure = testing::storage_failure(opened->error());
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->extended_code, 8);

        EXPECT_EQ(testing::read_file(path), db_before);
        EXPECT_EQ(std::filesystem::exists(path + "-wal"), had_wal);
        EXPECT_EQ(std::filesystem::exists(path + "-shm"), had_shm);
        EXPECT_EQ(testing::read_file(path + "-wal"), wal_before);
        if (writer) {
            EXPECT_EQ(query_int(*writer, "SELECT x FROM kept"), 7);
        }
    }
}

}  // namespace
}  // namespace quillmere::db
