// The SQLite layer: errors with their codes, type-checked column reads, and cached statements lent out safely.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "common/db_test_util.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/large_row.h"

namespace quillmere::storage::sqlite {
namespace {

using testing::take;

// The error of a read, or success.
template <class T>
Status status_of(Result<T> result) {
    if (result.ok()) return ok_status();
    return std::move(result).error();
}

class SqliteLayer : public ::testing::Test {
  protected:
    db::Database db_ = take(db::Database::open_memory());
    Connection& conn() { return db_.conn(); }
};

TEST_F(SqliteLayer, FailuresCarryPrimaryAndExtendedCodes) {
    struct Case { std::string sql; int code; int extended; std::string message; };
    const Case cases[] = {
        {"INSERT INTO metadata VALUES ('next_node_id', x'00')", 19, 1555,
         "storage error: UNIQUE constraint failed: metadata.key"},
        {"INSERT INTO metadata VALUES ('k', NULL)", 19, 1299, "storage error: NOT NULL constraint failed: metadata.value"},
        {"SELECT * FROM missing_table", 1, 1, "storage error: no such table: missing_table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const Status failed = conn().execute_batch(c.sql);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message(), c.message);
        const types::SqliteFailure* failure = testing::storage_failure(failed.error());
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->origin, types::SqliteFailure::Origin::Sqlite);
        EXPECT_EQ(failure->code, c.code);
        EXPECT_EQ(failure->extended_code, c.extended);
    }
}

TEST_F(SqliteLayer, ColumnReadsCheckTheStoredType) {
    Statement stmt = take(conn().prepare("SELECT x'0102', 'text', 42, NULL, x''"));
    ASSERT_TRUE(take(stmt.step()));
    EXPECT_EQ(take(stmt.column_blob(0)).size(), 2u);
    EXPECT_EQ(take(stmt.column_text(1)), "text");
    EXPECT_EQ(take(stmt.column_int64(2)), 42);
    EXPECT_TRUE(take(stmt.column_blob(4)).empty());  // an empty BLOB is a BLOB, not NULL
    // A column that may hold NULL: none for NULL only, bytes for a BLOB, empty or not.
    EXPECT_EQ(take(stmt.column_blob_or_null(3)), std::nullopt);
    ASSERT_TRUE(take(stmt.column_blob_or_null(0)).has_value());
    EXPECT_EQ(take(stmt.column_blob_or_null(0))->size(), 2u);
    ASSERT_TRUE(take(stmt.column_blob_or_null(4)).has_value());
    EXPECT_TRUE(take(stmt.column_blob_or_null(4))->empty());

    struct Case { const char* name; Status outcome; std::string message; };
    const Case cases[] = {
        {"blob as text", status_of(stmt.column_text(0)),
         "storage error: invalid column type BLOB at index 0 (x'0102'), expected TEXT"},
        {"text as integer", status_of(stmt.column_int64(1)),
         "storage error: invalid column type TEXT at index 1 ('text'), expected INTEGER"},
        {"null as blob", status_of(stmt.column_blob(3)),
         "storage error: invalid column type NULL at index 3 (NULL), expected BLOB"},
        {"index past the end", status_of(stmt.column_blob(5)),
         "storage error: invalid column index: 5"},
        {"negative index", status_of(stmt.column_int64(-1)),
         "storage error: invalid column index: -1"},
        {"text as blob or null", status_of(stmt.column_blob_or_null(1)),
         "storage error: invalid column type TEXT at index 1 ('text'), expected BLOB"},
        // SQLite reads a column past the last as NULL: that is no column, not a NULL.
        {"index past the end as blob or null", status_of(stmt.column_blob_or_null(5)),
         "storage error: invalid column index: 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.outcome.ok());
        EXPECT_EQ(c.outcome.error().message(), c.message);
        const types::SqliteFailure* failure = testing::storage_failure(c.outcome.error());
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->origin, types::SqliteFailure::Origin::StatementLayer);
    }
}

constexpr const char* kSelectByKey = "SELECT value FROM metadata WHERE key = ?1";

TEST_F(SqliteLayer, CachedStatementIsResetWhenReturned) {
    {
        CachedStatement stmt = take(conn().cached(kSelectByKey));
        testing::must(stmt->bind_text(1, "next_node_id"));
        ASSERT_TRUE(take(stmt->step()));
    }
    CachedStatement again = take(conn().cached(kSelectByKey));
    EXPECT_FALSE(take(again->step()));  // bindings cleared: key = NULL matches nothing
}

TEST_F(SqliteLayer, NestedUseOfOneTextGetsItsOwnStatement) {
    CachedStatement outer = take(conn().cached(kSelectByKey));
    testing::must(outer->bind_text(1, "next_node_id"));
    ASSERT_TRUE(take(outer->step()));
    {
        CachedStatement inner = take(conn().cached(kSelectByKey));
        EXPECT_NE(inner->handle(), outer->handle());
        testing::must(inner->bind_text(1, "next_edge_seq"));
        ASSERT_TRUE(take(inner->step()));
        EXPECT_EQ(take(inner->column_blob(0)).size(), 8u);
    }
    // The outer row is still readable after the inner lease ended.
    const Bytes value = take(outer->column_blob(0));
    EXPECT_EQ(std::vector<std::uint8_t>(value.begin(), value.end()), testing::be64(1));
}

// Every lease is seen while it steps, the cached one, one prepared for a nested lease, and one served past a full
// cache, in whatever order the leases end; the snapshot's holder is not counted.
TEST_F(SqliteLayer, AStatementSteppingIsSeenUntilItsLeaseEndsOrItIsReset) {
    const auto step_one = [](CachedStatement& stmt) {
        testing::must(stmt->bind_text(1, "next_node_id"));
        ASSERT_TRUE(take(stmt->step()));
    };
    std::optional<CachedStatement> cached(take(conn().cached(kSelectByKey)));
    std::optional<CachedStatement> nested(take(conn().cached(kSelectByKey)));
    std::vector<CachedStatement> filling;
    for (std::size_t i = 0; i < Connection::kStatementCacheCapacity; ++i) {
        filling.push_back(take(conn().cached("SELECT " + std::to_string(i))));
    }
    std::optional<CachedStatement> uncached(take(conn().cached("SELECT 'past a full cache'")));
    EXPECT_FALSE(conn().has_stepping_statement());

    step_one(*nested);
    EXPECT_TRUE(conn().has_stepping_statement());
    EXPECT_FALSE(take((*nested)->step()));  // done: no longer stepping
    EXPECT_FALSE(conn().has_stepping_statement());

    ASSERT_TRUE(take((*uncached)->step()));
    step_one(*cached);
    conn().set_snapshot_holder(&**cached);
    EXPECT_TRUE(conn().has_stepping_statement());  // the uncached one
    uncached.reset();
    EXPECT_FALSE(conn().has_stepping_statement());  // only the holder steps
    conn().set_snapshot_holder(nullptr);
    EXPECT_TRUE(conn().has_stepping_statement());
    (*cached)->reset();
    EXPECT_FALSE(conn().has_stepping_statement());

    step_one(*cached);
    ASSERT_TRUE(take(filling.back()->step()));
    filling.clear();  // ended out of the order they were lent
    EXPECT_TRUE(conn().has_stepping_statement());
    cached.reset();
    nested.reset();
    EXPECT_FALSE(conn().has_stepping_statement());
}

TEST_F(SqliteLayer, FullCacheStillServesEveryText) {
    std::vector<CachedStatement> held;
    for (std::size_t i = 0; i < Connection::kStatementCacheCapacity + 8; ++i) {
        held.push_back(take(conn().cached("SELECT " + std::to_string(i))));
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        ASSERT_TRUE(take(held[i]->step()));
        EXPECT_EQ(take(held[i]->column_int64(0)), static_cast<std::int64_t>(i));
    }
    held.clear();
    // Returned statements can be evicted to make room again.
    CachedStatement fresh = take(conn().cached("SELECT 'fresh'"));
    ASSERT_TRUE(take(fresh->step()));
    EXPECT_EQ(take(fresh->column_text(0)), "fresh");
}

TEST_F(SqliteLayer, StaticTextIsKeptAndLentLikeAnyOther) {
    static constexpr StaticSql kStatic{"SELECT value FROM metadata WHERE key = ?1"};
    const auto read_counter = [](CachedStatement& stmt, const char* key) {
        testing::must(stmt->bind_text(1, key));
        EXPECT_TRUE(take(stmt->step()));
        const Bytes value = take(stmt->column_blob(0));
        return std::vector<std::uint8_t>(value.begin(), value.end());
    };
    sqlite3_stmt* kept = nullptr;
    {
        CachedStatement outer = take(conn().cached(kStatic));
        kept = outer->handle();
        CachedStatement inner = take(conn().cached(kStatic));
        EXPECT_NE(inner->handle(), kept);
        CachedStatement by_text = take(conn().cached(kStatic.text()));
        EXPECT_EQ(read_counter(outer, "next_node_id"), testing::be64(1));
        EXPECT_EQ(read_counter(inner, "next_edge_seq"), testing::be64(0));
        EXPECT_EQ(read_counter(by_text, "next_node_id"), testing::be64(1));
    }
    CachedStatement again = take(conn().cached(kStatic));
    EXPECT_EQ(again->handle(), kept);
    EXPECT_FALSE(take(again->step()));  // returned reset, bindings cleared
}

TEST_F(SqliteLayer, EvictedStaticTextIsPreparedAgain) {
    static constexpr StaticSql kStatic{"SELECT 'static'"};
    (void)take(conn().cached(kStatic));
    for (std::size_t i = 0; i < Connection::kStatementCacheCapacity; ++i) {
        (void)take(conn().cached("SELECT " + std::to_string(i)));  // pushes the static text out
    }
    for (int round = 0; round < 2; ++round) {
        CachedStatement stmt = take(conn().cached(kStatic));
        ASSERT_TRUE(take(stmt->step()));
        EXPECT_EQ(take(stmt->column_text(0)), "static");
    }
}

TEST_F(SqliteLayer, TextWithoutAStatementIsAnError) {
    const Result<Statement> empty = conn().prepare("  -- nothing here");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message(), "storage error: no SQL statement to prepare");
}

Connection open_memory_connection() {
    return take(Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
}

// A row at least as large as the page cache is written with the cache held small, which is set back after; a
// smaller row leaves it as it is.
TEST_F(SqliteLayer, ALargeRowIsWrittenWithTheCacheHeldSmall) {
    const auto cache_size = [this] {
        Statement stmt = take(conn().prepare("PRAGMA cache_size"));
        EXPECT_TRUE(take(stmt.step()));
        return take(stmt.column_int64(0));
    };
    const std::int64_t configured = cache_size();
    ASSERT_LT(configured, 0);  // KiB
    const std::uint64_t cache_bytes = static_cast<std::uint64_t>(-configured) * 1024;
    const struct {
        std::uint64_t row_bytes;
        std::int64_t while_written;
    } cases[] = {
        {1000, configured},
        {cache_bytes - 1, configured},
        {cache_bytes, LargeRowCache::kLargeRowCachePages},
        {4 * cache_bytes, LargeRowCache::kLargeRowCachePages},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row_bytes);
        {
            const LargeRowCache cache(conn(), c.row_bytes);
            EXPECT_EQ(cache_size(), c.while_written);
        }
        EXPECT_EQ(cache_size(), configured);
    }
}

TEST(SqliteConnection, CountsRollbacksAcrossAMove) {
    Connection first = open_memory_connection();
    testing::must(first.execute_batch("CREATE TABLE t (x); BEGIN; INSERT INTO t VALUES (1); ROLLBACK"));
    EXPECT_EQ(first.rollback_count(), 1u);
    testing::must(first.execute_batch("BEGIN; INSERT INTO t VALUES (2); COMMIT"));
    EXPECT_EQ(first.rollback_count(), 1u);

    // The hook keeps counting for the connection's new owner.
    Connection second = std::move(first);
    testing::must(second.execute_batch("BEGIN; INSERT INTO t VALUES (3); ROLLBACK"));
    EXPECT_EQ(second.rollback_count(), 2u);
    Connection third = open_memory_connection();
    third = std::move(second);
    testing::must(third.execute_batch("BEGIN; ROLLBACK"));
    EXPECT_EQ(third.rollback_count(), 3u);
}

// A statement that outlives its connection delays the close; finishing it then rolls back the transaction left
// open, after the connection is gone. Under the sanitizers this catches a rollback hook left pointing at freed
// state.
TEST(SqliteConnection, CloseDeferredByALiveStatementRollsBackCleanly) {
    Statement outlives;
    {
        Connection conn = open_memory_connection();
        testing::must(conn.execute_batch("CREATE TABLE t (x); BEGIN; INSERT INTO t VALUES (1)"));
        outlives = take(conn.prepare("SELECT x FROM t"));
        ASSERT_TRUE(take(outlives.step()));
    }
    EXPECT_EQ(take(outlives.column_int64(0)), 1);
    outlives = Statement();  // the last statement: SQLite finishes the close here
}

// Says stop whenever it is asked.
class AlwaysStop final : public InterruptCheck {
  public:
    bool is_interrupted() const override { return true; }
};

// SQLite answers the interruption of a statement that writes by undoing the whole transaction: inside one that
// holds writes, an interrupt waits for the engine's own poll, so what the transaction wrote before is kept and it
// stays open. Elsewhere a long statement is stopped in its step. Each statement runs far longer than the
// interval between two questions of the check.
TEST(SqliteConnection, AnInterruptLeavesTheWritesBeforeTheStatementAlone) {
    constexpr const char* kCount = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000) ";
    Connection conn = open_memory_connection();
    testing::must(conn.execute_batch("CREATE TABLE t (x); BEGIN; INSERT INTO t VALUES (0)"));
    const AlwaysStop stop;
    conn.watch_interrupts(&stop);
    EXPECT_TRUE(conn.execute_batch(std::string(kCount) + "INSERT INTO t SELECT x FROM c").ok());
    EXPECT_FALSE(conn.poll_interrupt().ok());
    conn.watch_interrupts(nullptr);
    ASSERT_TRUE(conn.in_transaction());
    Statement count = take(conn.prepare("SELECT count(*) FROM t WHERE x = 0"));
    ASSERT_TRUE(take(count.step()));
    EXPECT_EQ(take(count.column_int64(0)), 1);
    count = Statement();
    testing::must(conn.execute_batch("ROLLBACK"));

    conn.watch_interrupts(&stop);
    const Status read = conn.execute_batch(std::string(kCount) + "SELECT count(*) FROM c");
    conn.watch_interrupts(nullptr);
    ASSERT_FALSE(read.ok());
    const types::SqliteFailure* failure = testing::storage_failure(read.error());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->code, SQLITE_INTERRUPT);
}

// A new file at `path` in WAL mode with 4 KiB pages and one table `t (x BLOB)`, open for writing.
Connection open_wal_writer(const std::string& path) {
    Connection writer = take(Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    testing::must(writer.execute_batch("PRAGMA page_size = 4096; PRAGMA journal_mode = WAL; CREATE TABLE t (x BLOB)"));
    return writer;
}

// The log's length in frames, from its size: a header, then frames of one page and a frame header each. While
// a reader keeps the log from restarting, frames are only added.
std::int64_t wal_frames(const std::string& path) {
    constexpr std::int64_t kHeader = 32;
    constexpr std::int64_t kFrame = 4096 + 24;
    return (static_cast<std::int64_t>(std::filesystem::file_size(path + "-wal")) - kHeader) / kFrame;
}

// A truncating checkpoint that a reader blocks is tried again once the log has grown by `retry_frames` more; the first such try after the reader has gone empties the log. Frames are counted, no time is measured.
TEST(SqliteConnection, TruncatingCheckpointBlockedByAReaderIsTriedAgainAndEmptiesTheLog) {
    testing::TempDir dir;
    const std::string path = dir.file("wal.db");
    Connection writer = open_wal_writer(path);
    constexpr WalLimit kLimit{.checkpoint_frames = 10, .truncate_frames = 20, .retry_frames = 15, .wait_ms = 0};
    writer.set_busy_timeout(1234);
    writer.limit_wal(kLimit);
    std::int64_t rows = 0;
    // One transaction of `count` rows, each filling most of a page of its own.
    const auto commit_rows = [&](int count) {
        testing::must(writer.execute_batch("BEGIN"));
        for (int row = 0; row < count; ++row) {
            testing::must(writer.execute_batch("INSERT INTO t VALUES (zeroblob(3000))"));
        }
        testing::must(writer.execute_batch("COMMIT"));
        rows += count;
    };
    commit_rows(1);

    Connection reader = take(Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    testing::must(reader.execute_batch("BEGIN"));
    EXPECT_EQ(testing::query_int(reader, "SELECT count(*) FROM t"), 1);

    // The reader's snapshot pins the log: the truncating checkpoint at 20 frames fails at once (no wait), the
    // commit stands, and the log keeps every frame.
    while (wal_frames(path) < kLimit.truncate_frames) commit_rows(1);
    const std::int64_t blocked_at = wal_frames(path);
    EXPECT_EQ(writer.busy_timeout_ms(), 1234);
    commit_rows(1);
    EXPECT_GT(wal_frames(path), blocked_at);

    testing::must(reader.execute_batch("COMMIT"));
    // The next commit that brings the log to the next try's length truncates it.
    commit_rows(kLimit.retry_frames);
    EXPECT_EQ(std::filesystem::file_size(path + "-wal"), 0u);
    EXPECT_EQ(testing::query_int(writer, "SELECT count(*) FROM t"), rows);
}

// A one-shot signal from one thread to another.
class Latch {
  public:
    void open() {
        const std::lock_guard<std::mutex> lock(mutex_);
        is_open_ = true;
        opened_.notify_all();
    }
    // True once opened; false if it stays shut for a minute (the test then fails instead of hanging).
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return opened_.wait_for(lock, std::chrono::minutes(1), [this] { return is_open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool is_open_ = false;
};

// Another connection's checkpoint in progress when a commit brings the log to its truncating length (under
// steady load, most often the passive checkpoint after another writer's commit): SQLite refuses the truncating
// checkpoint at once instead of waiting, and the commit waits for the other one to end and empties the log
// then, rather than leaving the log to grow until the next try.
TEST(SqliteConnection, TruncatingCheckpointWaitsForAnotherConnectionsCheckpoint) {
    testing::TempDir dir;
    const std::string path = dir.file("wal.db");
    Connection writer = open_wal_writer(path);
    // A generous bound on the wait: the other checkpoint ends within milliseconds of the commit.
    constexpr WalLimit kLimit{.checkpoint_frames = 10, .truncate_frames = 20, .wait_ms = 60000};
    writer.limit_wal(kLimit);
    // The other connection reads once, so that it has the log open when it checkpoints.
    Connection other = take(Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    testing::must(other.execute_batch("SELECT count(*) FROM t"));
    testing::must(writer.execute_batch("BEGIN"));
    for (int row = 0; row < kLimit.truncate_frames; ++row) {
        testing::must(writer.execute_batch("INSERT INTO t VALUES (zeroblob(3000))"));
    }

    // The other connection starts a restarting checkpoint while the writer holds the write lock: it holds the
    // checkpoint lock and waits, through its busy handler, for the write lock.
    Latch waiting;
    sqlite3_busy_handler(
        other.handle(),
        [](void* latch, int tries) {
            if (tries == 0) static_cast<Latch*>(latch)->open();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return tries < 60000 ? 1 : 0;
        },
        &waiting);
    std::thread checkpointer([&] {
        EXPECT_EQ(sqlite3_wal_checkpoint_v2(other.handle(), "main", SQLITE_CHECKPOINT_RESTART, nullptr, nullptr),
                  SQLITE_OK);
    });
    const bool other_waits = waiting.wait();
    testing::must(writer.execute_batch("COMMIT"));
    checkpointer.join();
    ASSERT_TRUE(other_waits);

    EXPECT_EQ(std::filesystem::file_size(path + "-wal"), 0u);
    EXPECT_EQ(testing::query_int(writer, "SELECT count(*) FROM t"), kLimit.truncate_frames);
}

}  // namespace
}  // namespace quillmere::storage::sqlite
