// The index entry cursor: one value's entries in id order, a page at a time, reading that stops with the
// consumer, entries changed between two pulls, and the refusals of the prefix lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/index/entry_cursor.h"
#include "storage/index/index_test_util.h"

namespace quillmere::testing {
namespace {

using storage::index::IndexEntryCursor;
using types::ErrorKind;

class EntryCursor : public IndexTest {
  protected:
    IndexEntryCursor open(std::int64_t value) {
        const Names properties = {"v"};
        const Value values[] = {Value(value)};
        return take(storage::index::open_prefix_cursor(conn(), "A", properties, values));
    }
};

TEST_F(EntryCursor, GivesOneValuesEntriesInIdOrderAndStopsWithTheConsumer) {
    must(storage::index::create_composite_index(conn(), "A", Names{"v"}));
    std::vector<std::uint64_t> ones;
    for (int at = 0; at < 2000; ++at) {
        const NodeId id = create({"A"}, PropertyMap{{"v", Value(at % 3 == 0 ? 1 : at % 3 + 1)}});
        if (at % 3 == 0) ones.push_back(id.value);
    }
    IndexEntryCursor cursor = open(1);
    cursor.seek_to_first();
    ASSERT_TRUE(cursor.valid());
    EXPECT_LE(cursor.rows_read(), IndexEntryCursor::kFirstPageRows);
    std::vector<std::uint64_t> ids;
    for (; cursor.valid(); cursor.next()) ids.push_back(cursor.id().value);
    must(cursor.status());
    EXPECT_EQ(ids, ones);
    EXPECT_LE(cursor.rows_read(), ones.size() + 1);
    const Value one[] = {Value(1)};
    EXPECT_EQ(take(storage::index::composite_index_prefix_lookup(conn(), "A", Names{"v"}, one)),
              std::vector<NodeId>(ids.begin(), ids.end()));
}

// A write between two pulls, after the first page was read: an entry removed before it is reached is not given,
// one added past the position is.
TEST_F(EntryCursor, EntriesChangedBetweenPullsShowInTheRest) {
    must(storage::index::create_composite_index(conn(), "A", Names{"v"}));
    std::vector<NodeId> ids;
    for (int at = 0; at < 6; ++at) ids.push_back(create({"A"}, PropertyMap{{"v", Value(1)}}));
    IndexEntryCursor cursor = open(1);
    cursor.seek_to_first();
    ASSERT_TRUE(cursor.valid());
    EXPECT_EQ(cursor.id(), ids[0]);
    set(ids[2], "v", Value(2));
    const NodeId added = create({"A"}, PropertyMap{{"v", Value(1)}});
    std::vector<NodeId> rest;
    for (cursor.next(); cursor.valid(); cursor.next()) rest.push_back(cursor.id());
    must(cursor.status());
    EXPECT_EQ(rest, (std::vector<NodeId>{ids[1], ids[3], ids[4], ids[5], added}));
}

TEST_F(EntryCursor, RefusesAsThePrefixLookupDoes) {
    must(storage::index::create_composite_index(conn(), "A", Names{"v"}));
    const Names properties = {"v"};
    const Value two[] = {Value(1), Value(2)};
    const Result<std::vector<NodeId>> looked_up =
        storage::index::composite_index_prefix_lookup(conn(), "A", properties, two);
    ASSERT_FALSE(looked_up.ok());
    expect_error(looked_up, ErrorKind::InvalidIndex, "invalid index definition: prefix length exceeds index width");
    expect_error(storage::index::open_prefix_cursor(conn(), "A", properties, two), ErrorKind::InvalidIndex,
                 "invalid index definition: prefix length exceeds index width");
}

}  // namespace
}  // namespace quillmere::testing
