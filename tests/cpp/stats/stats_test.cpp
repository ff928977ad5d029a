// Label and edge-type counters.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "common/db_test_util.h"
#include "stats/stats.h"

namespace quillmere::stats {
namespace {

using testing::take;
using Counts = std::vector<std::pair<std::string, std::uint64_t>>;

// Gives each test an empty in-memory database. A counter is a metadata row whose key is the
// family's prefix followed by the label or edge type.
class Counters : public ::testing::Test {
  protected:
    db::Database db_ = take(db::Database::open_memory());
    Connection& conn() { return db_.conn(); }
    // The getters return 0 both for a missing row and for a stored 0, so the tests need this to
    // tell them apart.
    bool has_row(const std::string& key) {
        return testing::query_int(conn(), "SELECT count(*) FROM metadata WHERE key = '" + key + "'") == 1;
    }
};

TEST_F(Counters, LabelCountsRiseFallAndDisappearAtZero) {
    EXPECT_EQ(take(get_label_count(conn(), "Person")), 0u);
    testing::must(increment_label_count(conn(), "Person"));
    testing::must(increment_label_count(conn(), "Person"));
    // Reads the stored bytes directly, because the getter would hide a change of the storage
    // format.
    EXPECT_EQ(testing::query_blob(conn(), "SELECT value FROM metadata WHERE key = 'stats:label_count:Person'"),
              testing::be64(2));
    testing::must(decrement_label_count(conn(), "Person"));
    EXPECT_EQ(take(get_label_count(conn(), "Person")), 1u);
    testing::must(decrement_label_count(conn(), "Person"));
    // Going from 1 to 0 deletes the row instead of storing 0, so the listing below is empty.
    EXPECT_FALSE(has_row("stats:label_count:Person"));
    EXPECT_EQ(take(collect_counts(conn(), kLabelCountPrefix)), Counts{});

    testing::must(decrement_label_count(conn(), "Ghost"));  // absent: nothing deleted, nothing written
    EXPECT_FALSE(has_row("stats:label_count:Ghost"));
    testing::must(set_label_count(conn(), "Zero", 0));      // an explicit set may store 0
    EXPECT_TRUE(has_row("stats:label_count:Zero"));
}

TEST_F(Counters, EdgeTypeDecrementByAmount) {
    struct Case { std::uint64_t amount; std::optional<std::uint64_t> left; };
    // Starting from 3 each time, 5 and 3 both remove the row, 2 leaves 1 and 0 leaves 3. An amount
    // above the count stops at zero instead of wrapping.
    const Case cases[] = {{5, std::nullopt}, {3, std::nullopt}, {2, 1}, {0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        // Sets the count anew, since the pass before may have removed the row.
        testing::must(set_edge_type_count(conn(), "KNOWS", 3));
        testing::must(decrement_edge_type_count_by(conn(), "KNOWS", c.amount));
        EXPECT_EQ(has_row("stats:edge_type_count:KNOWS"), c.left.has_value());
        EXPECT_EQ(take(get_edge_type_count(conn(), "KNOWS")), c.left.value_or(0));
    }
}

TEST_F(Counters, MalformedValues) {
    // The value has four bytes instead of eight: the getter takes it as 0, and the increment
    // further down starts from that.
    testing::must(conn().execute_batch("INSERT INTO metadata VALUES ('stats:label_count:Short', x'00000001')"));
    EXPECT_EQ(take(get_label_count(conn(), "Short")), 0u);
    testing::must(increment_label_count(conn(), "Alpha"));
    EXPECT_EQ(take(collect_counts(conn(), kLabelCountPrefix)), (Counts{{"Alpha", 1}}));  // the short value is skipped
    testing::must(increment_label_count(conn(), "Short"));
    EXPECT_EQ(take(get_label_count(conn(), "Short")), 1u);  // overwritten with a proper count

    testing::must(conn().execute_batch("INSERT INTO metadata VALUES ('stats:edge_type_count:T', 'text')"));
    EXPECT_EQ(take(get_edge_type_count(conn(), "T")), 0u);
    // Listing is stricter than the getter about the type: a blob of the wrong length is skipped,
    // but a TEXT value fails the whole listing.
    const auto listed = collect_counts(conn(), kEdgeTypeCountPrefix);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().message(), "storage error: invalid column type TEXT at index 1 (value), expected BLOB");
    // The bad row belongs to the edge types, so the label listing still works.
    EXPECT_EQ(take(collect_counts(conn(), kLabelCountPrefix)), (Counts{{"Alpha", 1}, {"Short", 1}}));
}

TEST_F(Counters, ListingIsPerFamilyInByteOrder) {
    for (const char* label : {"b", "B", "a"}) testing::must(increment_label_count(conn(), label));
    testing::must(increment_edge_type_count(conn(), "KNOWS"));
    testing::must(increment_edge_type_count(conn(), "KNOWS"));
    // Byte order puts upper case first: B is 0x42, a is 0x61 and b is 0x62.
    EXPECT_EQ(take(collect_counts(conn(), kLabelCountPrefix)), (Counts{{"B", 1}, {"a", 1}, {"b", 1}}));
    EXPECT_EQ(take(collect_counts(conn(), kEdgeTypeCountPrefix)), (Counts{{"KNOWS", 2}}));
}

TEST_F(Counters, IncrementNeverWraps) {
    testing::must(set_edge_type_count(conn(), "FULL", std::numeric_limits<std::uint64_t>::max()));
    const Status raised = increment_edge_type_count(conn(), "FULL");
    ASSERT_FALSE(raised.ok());
    EXPECT_EQ(raised.error().message(), "transaction error: counter overflow: stats:edge_type_count:FULL");
    // The refused increment must leave the stored maximum untouched.
    EXPECT_EQ(take(get_edge_type_count(conn(), "FULL")), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(Counters, AddingManyAtOnceStopsShortOfWrapping) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // The first add finds no row and starts from 0, so 3 and 4 make 7.
    testing::must(add_label_count(conn(), "Person", 3));
    testing::must(add_label_count(conn(), "Person", 4));
    EXPECT_EQ(take(get_label_count(conn(), "Person")), 7u);
    testing::must(set_edge_type_count(conn(), "NEAR", kMax - 2));
    // Reaching the maximum exactly is allowed; one more, as in the add of 3 below, is an overflow.
    testing::must(add_edge_type_count(conn(), "NEAR", 2));
    EXPECT_EQ(take(get_edge_type_count(conn(), "NEAR")), kMax);
    testing::must(set_edge_type_count(conn(), "NEAR", kMax - 2));
    const Status raised = add_edge_type_count(conn(), "NEAR", 3);
    ASSERT_FALSE(raised.ok());
    EXPECT_EQ(raised.error().message(), "transaction error: counter overflow: stats:edge_type_count:NEAR");
    // Nothing is added in part: the count is still what it was before the refused add.
    EXPECT_EQ(take(get_edge_type_count(conn(), "NEAR")), kMax - 2);
}

}  // namespace
}  // namespace quillmere::stats
