// Rows fed to a reader from inside SQLite's loop: every row in the statement's order, a stop where the reader
// asks for one, its failures and exceptions carried out, and the function out of reach of any other SQL.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/db_test_util.h"
#include "db/database.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/row_feed.h"
#include "types/internal_error.h"

namespace quillmere::storage::sqlite {
namespace {

using testing::take;

constexpr std::string_view kColumns[] = {"key", "value"};

class RowFeed : public ::testing::Test {
  protected:
    void SetUp() override {
        // Inserted out of order; the table keeps them by key.
        testing::must(conn().execute_batch(
            "CREATE TABLE t (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
            "INSERT INTO t VALUES (x'03', x'33'), (x'01', x'11'), (x'04', 'text'), (x'02', x'22');"));
    }
    Connection& conn() { return db_.conn(); }

    // The keys fed from `sql` (a feed of key and value), stopping after `stop_after` rows; whether they came in
    // the statement's order.
    bool keys_fed(const std::string& sql, std::size_t stop_after, std::vector<std::uint8_t>& keys) {
        Statement stmt = take(conn().prepare(sql));
        return take(feed_rows(stmt, kColumns, [&](const FedRow& row) {
            keys.push_back(take(row.blob(0)).front());
            return keys.size() == stop_after;
        }));
    }

    db::Database db_ = take(db::Database::open_memory());
};

TEST_F(RowFeed, FeedsTheRowsInTheStatementsOrderUpToAStop) {
    struct Case { std::string sql; std::size_t stop_after; std::vector<std::uint8_t> keys; };
    const Case cases[] = {
        {"SELECT 1 FROM t WHERE qm_row_feed(?1, key, value) ORDER BY key", 0, {1, 2, 3, 4}},
        {"SELECT 1 FROM t WHERE qm_row_feed(?1, key, value) ORDER BY key DESC", 0, {4, 3, 2, 1}},
        {"SELECT 1 FROM t WHERE qm_row_feed(?1, key, value) ORDER BY key", 2, {1, 2}},
        {"SELECT 1 FROM t WHERE key >= x'02' AND key < x'04' AND qm_row_feed(?1, key, value) ORDER BY key", 0,
         {2, 3}},
        {"SELECT 1 FROM t WHERE key > x'09' AND qm_row_feed(?1, key, value)", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        std::vector<std::uint8_t> keys;
        EXPECT_TRUE(keys_fed(c.sql, c.stop_after, keys));
        EXPECT_EQ(keys, c.keys);
    }
}

TEST_F(RowFeed, AColumnOfAnotherTypeFailsAsAColumnReadDoes) {
    Statement stmt = take(conn().prepare("SELECT 1 FROM t WHERE qm_row_feed(?1, key, value) ORDER BY key"));
    Status failed = ok_status();
    std::size_t fed = 0;
    EXPECT_TRUE(take(feed_rows(stmt, kColumns, [&](const FedRow& row) {
        ++fed;
        const Result<Bytes> value = row.blob(1);
        if (value.ok()) return false;
        failed = value.error();
        return true;
    })));
    EXPECT_EQ(fed, 4u);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "storage error: invalid column type TEXT at index 1 (value), expected BLOB");
}

TEST_F(RowFeed, AnExceptionOfTheReaderComesOutAfterSqliteLeftTheStatement) {
    Statement stmt = take(conn().prepare("SELECT 1 FROM t WHERE qm_row_feed(?1, key, value) ORDER BY key"));
    EXPECT_THROW(static_cast<void>(feed_rows(stmt, kColumns, [](const FedRow&) -> bool {
                     throw InternalError("broken reader");
                 })),
                 InternalError);
    // The statement was left reset: it runs again, and so does the connection.
    std::size_t fed = 0;
    EXPECT_TRUE(take(feed_rows(stmt, kColumns, [&](const FedRow&) {
        ++fed;
        return false;
    })));
    EXPECT_EQ(fed, 4u);
}

TEST_F(RowFeed, SqlOfItsOwnCannotCallTheFunction) {
    struct Case { std::string sql; std::string message; };
    const Case cases[] = {
        // No feed can be written as SQL: a value is never the pointer bound by the engine.
        {"SELECT qm_row_feed(1, 2)", "storage error: qm_row_feed runs only in a statement the engine feeds"},
        {"SELECT qm_row_feed(x'00', key) FROM t",
         "storage error: qm_row_feed runs only in a statement the engine feeds"},
        // A view or trigger stored in a file does not reach it at all.
        {"CREATE VIEW v AS SELECT qm_row_feed(1, key) AS x FROM t; SELECT * FROM v",
         "storage error: unsafe use of qm_row_feed()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const Status ran = conn().execute_batch(c.sql);
        ASSERT_FALSE(ran.ok());
        EXPECT_EQ(ran.error().message(), c.message);
    }
}

TEST_F(RowFeed, AStatementThatSortsSaysItsRowsCameOutOfOrder) {
    // No index gives this order: SQLite sorts after feeding, so the rows were fed in another order.
    testing::must(conn().execute_batch("CREATE TABLE loose (key BLOB, value BLOB);"
                                       "INSERT INTO loose VALUES (x'02', x'00'), (x'01', x'00');"));
    std::vector<std::uint8_t> keys;
    EXPECT_FALSE(keys_fed("SELECT 1 FROM loose WHERE qm_row_feed(?1, key, value) ORDER BY key", 0, keys));
    EXPECT_EQ(keys, (std::vector<std::uint8_t>{2, 1}));
}

}  // namespace
}  // namespace quillmere::storage::sqlite
