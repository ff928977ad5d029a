// The write-ahead log beside a file stays bounded: a reader that keeps an old snapshot lets it grow, commits go
// on regardless, and once that reader ends later commits cut the log back to its bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/db_test_util.h"
#include "common/result_rows.h"
#include "db/database.h"
#include "types/value.h"

namespace quillmere::db {

using quillmere::testing::copied_rows;
namespace {

using testing::TempDir;
using testing::query_int;
using testing::raw_open;
using testing::take;

std::uintmax_t wal_size(const std::string& path) { return std::filesystem::file_size(path + "-wal"); }

// Commits one node with a 2 KiB text, so that each commit adds a few pages to the log.
void commit_one_node(Database& db, std::int64_t number) {
    types::PropertyMap params;
    params.insert_or_assign("n", types::Value(number));
    params.insert_or_assign("text", types::Value(std::string(2048, static_cast<char>('a' + number % 26))));
    Result<std::vector<quillmere::testing::Row>> done =
        copied_rows(db.execute_with_params("CREATE (:Row {n: $n, text: $text})", &params));
    ASSERT_TRUE(done.ok()) << "commit " << number << ": " << done.error().message();
}

TEST(WalLimit, LogPinnedByAReaderIsEmptiedOnceTheReaderEnds) {
    TempDir dir;
    const std::string path = dir.file("graph.db");
    // No waiting for the reader: the checkpoints the writer tries while it is there fail at once.
    Config writer_config;
    writer_config.busy_timeout_ms = 0;
    Database writer = take(Database::open_with_config(path, writer_config));
    Database reader = take(Database::open_with_config(path, Config{}));

    commit_one_node(writer, 0);
    ASSERT_TRUE(reader.begin_read().ok());
    ASSERT_TRUE(reader.execute_with_params("MATCH (n:Row) RETURN count(n) AS rows", nullptr).ok());

    // The reader's snapshot keeps the log from restarting; every commit succeeds all the same.
    constexpr std::uintmax_t kPinnedSize = 24u << 20;
    std::int64_t written = 1;
    while (wal_size(path) < kPinnedSize) {
        commit_one_node(writer, written++);
        if (::testing::Test::HasFatalFailure()) return;
    }

    ASSERT_TRUE(reader.commit().ok());
    // The size a restarting log is cut back to.
    constexpr std::uintmax_t kBound = 4u << 20;
    constexpr std::int64_t kMaxMoreCommits = 5000;
    for (std::int64_t more = 0; more < kMaxMoreCommits && wal_size(path) > kBound; ++more) {
        commit_one_node(writer, written++);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_LE(wal_size(path), kBound);

    storage::sqlite::Connection check = raw_open(path);
    EXPECT_EQ(query_int(check, "SELECT count(*) FROM nodes"), written);
}

}  // namespace
}  // namespace quillmere::db
