// Snapshots: refused targets, the owner-only copy, and cleanup when VACUUM INTO fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "db/database.h"
#include "common/db_test_util.h"

namespace quillmere::db {
namespace {

using testing::TempDir;
using testing::query_int;
using testing::take;

// Four kinds of target are refused: a file, a directory, a symlink and a name that is not UTF-8.
// The checks after the loop prove that a refusal neither changed what was there nor created
// anything.
TEST(Snapshot, RefusesTargetsThatAreNotFreshPaths) {
    TempDir dir;
    Database db = take(Database::open_with_config(dir.file("source.db"), Config{}));
    const std::string existing_file = dir.file("taken.db");
    testing::write_file(existing_file, {1, 2, 3});
    const std::string existing_dir = dir.file("folder");
    std::filesystem::create_directory(existing_dir);
    const std::string dangling_link = dir.file("link.db");
    // The link points at a path that does not exist, so an existence check that follows links
    // would take it for free. Writing through it would create nowhere.db, which is checked for
    // below.
    std::filesystem::create_symlink(dir.file("nowhere.db"), dangling_link);

    struct Case { std::string path; std::string message; };
    // The hint belongs to the refusals of occupied paths; the UTF-8 refusal comes without it.
    const std::string hint =
        "\n  hint: VACUUM INTO requires the destination path to not exist; pick a fresh path or delete it first";
    const Case cases[] = {
        {existing_file, "storage error: snapshot target already exists: " + existing_file + hint},
        {existing_dir, "storage error: snapshot target already exists: " + existing_dir + hint},
        {dangling_link, "storage error: snapshot target already exists: " + dangling_link + hint},
        {dir.file("bad\xff.db"), "storage error: snapshot target path is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Status refused = db.snapshot_to(c.path);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(), c.message);
        const types::SqliteFailure* failure = testing::storage_failure(refused.error());
        ASSERT_NE(failure, nullptr);
        // The code is the same for all four, so a caller can tell these refusals apart by message
        // only.
        EXPECT_EQ(failure->extended_code, 14);
    }
    EXPECT_EQ(testing::read_file(existing_file), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere.db")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad\xff.db")));
}

TEST(Snapshot, WritesAnOwnerOnlyCopyThatReopens) {
    TempDir dir;
    const std::string target = dir.file("copy.db");
    {
        Database db = take(Database::open_with_config(dir.file("source.db"), Config{}));
        testing::must(db.begin_write());
        // Raw SQL does not go through the counters, so the label count of 1 is written by hand to
        // match the single Person node.
        testing::must(db.conn().execute_batch(
            "INSERT INTO nodes VALUES (x'0000000000000001', 'Person', x'80');"
            "INSERT INTO metadata VALUES ('stats:label_count:Person', x'0000000000000001');"));
        testing::must(db.commit());
        const mode_t previous = ::umask(0);  // the copy must not depend on the umask to stay private
        // The umask belongs to the whole process. The result is held and the old mask put back
        // before it is checked, so a failed snapshot cannot leave later tests with a umask of 0.
        const Status written = db.snapshot_to(target);
        ::umask(previous);
        testing::must(written);
    }
    EXPECT_EQ(testing::file_mode(target), 0600u);
    Database copy = take(Database::open_with_config(target, Config{}));
    EXPECT_EQ(query_int(copy.conn(), "SELECT count(*) FROM nodes WHERE label = 'Person'"), 1);
    // One of the four rows is the counter inserted above; the other three come from opening a
    // database.
    EXPECT_EQ(query_int(copy.conn(), "SELECT count(*) FROM metadata"), 4);
}

TEST(Snapshot, FailedVacuumRemovesTheTarget) {
    TempDir dir;
    Database db = take(Database::open_with_config(dir.file("source.db"), Config{}));
    // A transaction opened behind the handle's back makes VACUUM fail after the target was created.
    testing::must(db.conn().execute_batch("BEGIN"));
    const std::string target = dir.file("copy.db");
    // After begin_write, snapshot_to would refuse with its own nested-transaction error. The raw
    // BEGIN bypasses the handle's state, so the call gets as far as SQLite.
    const Status failed = db.snapshot_to(target);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "storage error: cannot VACUUM from within a transaction");
    // A leftover file would make a retry with the same path fail as already existing.
    EXPECT_FALSE(std::filesystem::exists(target));
    testing::must(db.conn().execute_batch("ROLLBACK"));
}

}  // namespace
}  // namespace quillmere::db
