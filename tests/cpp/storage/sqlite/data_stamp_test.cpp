// The data stamp: which events leave what a connection learned standing, under each rule a keeper follows.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/db_test_util.h"
#include "db/database.h"
#include "storage/node/node.h"
#include "storage/sqlite/data_stamp.h"
#include "transaction/index_generation.h"
#include "transaction/savepoint.h"

namespace quillmere::storage::sqlite {
namespace {

using testing::must;
using testing::take;

// What happens on the stamped connection (or, for OtherCommit, on a second connection to the same file).
enum class Step {
    Begin,          // a transaction begun and its snapshot taken up by a read
    NodeWrite,      // a node created: a write of the node table
    OtherWrite,     // a row written in another table
    Commit,
    Rollback,
    UndoStatement,  // a statement savepoint opened and rolled back to, undoing nothing of its own
    OtherCommit,    // another connection commits a write
    Learn,          // each stamp renewed and something learned under it
    Renew,          // each stamp renewed, as a keeper does at a later use, its answer not checked here
};

// The rules keepers follow, in the order of Case::holds.
constexpr std::array<StampRule, 2> kRules = {{
    {Commits::Every, OwnWrites::Any},
    {Commits::ByOthers, OwnWrites::Noted},
}};

struct Case {
    std::string_view name;
    std::vector<Step> steps;
    std::array<bool, 2> holds;  // the answer of a last renewal, by rule
};

const Case kCases[] = {
    {"nothing since", {Step::Begin, Step::Learn}, {true, true}},
    {"a read transaction ended and another begun", {Step::Begin, Step::Learn, Step::Commit, Step::Begin},
     {true, true}},
    {"another connection's commit, taken up by the next transaction",
     {Step::Begin, Step::Learn, Step::Commit, Step::OtherCommit, Step::Begin}, {false, false}},
    {"a node row written", {Step::Begin, Step::Learn, Step::NodeWrite}, {false, true}},
    {"another row written", {Step::Begin, Step::Learn, Step::OtherWrite}, {false, true}},
    {"learned over no writes, then a rollback", {Step::Begin, Step::Learn, Step::Rollback, Step::Begin},
     {true, true}},
    {"learned over no writes, then a statement undone", {Step::Begin, Step::Learn, Step::UndoStatement},
     {true, true}},
    {"learned over own writes, then a rollback",
     {Step::Begin, Step::OtherWrite, Step::Learn, Step::Rollback, Step::Begin}, {false, false}},
    {"learned over own writes, then a statement undone",
     {Step::Begin, Step::NodeWrite, Step::Learn, Step::UndoStatement}, {false, false}},
    // This connection's commit moves the file's data version; the commits of others alone do not count it.
    {"learned over own writes, then committed",
     {Step::Begin, Step::OtherWrite, Step::Learn, Step::Commit, Step::Begin}, {false, true}},
    {"learned over own writes that were committed, then a later transaction rolled back",
     {Step::Begin, Step::OtherWrite, Step::Learn, Step::Commit, Step::Begin, Step::Renew, Step::Rollback,
      Step::Begin},
     {true, true}},
    // Outside a transaction only the commits of others are read as they are now.
    {"outside a transaction", {Step::Learn}, {false, true}},
    {"outside a transaction, another connection's commit", {Step::Learn, Step::OtherCommit}, {false, false}},
};

TEST(DataStamp, EachEventUnderEachRule) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const std::string path = dir.file("graph.db");
        db::Database own = take(db::Database::open_with_config(path, Config{}));
        db::Database other = take(db::Database::open_with_config(path, Config{}));
        Connection& conn = own.conn();
        transaction::IndexGeneration generation;
        std::vector<DataStamp> stamps(kRules.begin(), kRules.end());
        int written = 0;
        const auto write_other = [&](Connection& on) {
            must(on.execute_batch("INSERT INTO metadata VALUES ('stamp_test_" + std::to_string(++written) + "', x'00')"));
        };
        for (const Step step : c.steps) {
            switch (step) {
                case Step::Begin: must(conn.execute_batch("BEGIN; SELECT count(*) FROM metadata")); break;
                case Step::NodeWrite: take(node::create_node(conn, {}, {})); break;
                case Step::OtherWrite: write_other(conn); break;
                case Step::Commit: must(conn.execute_batch("COMMIT")); break;
                case Step::Rollback: must(conn.execute_batch("ROLLBACK")); break;
                case Step::UndoStatement:
                    take(transaction::StatementSavepoint::open(conn, generation)).roll_back();
                    break;
                case Step::OtherCommit: write_other(other.conn()); break;
                case Step::Learn:
                    for (DataStamp& stamp : stamps) {
                        take(stamp.renew(conn));
                        stamp.note_learned(conn);
                    }
                    break;
                case Step::Renew:
                    for (DataStamp& stamp : stamps) take(stamp.renew(conn));
                    break;
            }
        }
        for (std::size_t rule = 0; rule < kRules.size(); ++rule) {
            SCOPED_TRACE(rule);
            EXPECT_EQ(take(stamps[rule].renew(conn)), c.holds[rule]);
        }
    }
}

}  // namespace
}  // namespace quillmere::storage::sqlite
