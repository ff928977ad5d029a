// The label cursor: the rows and order of the label scan, through its merged columns and its fallback over every
// node; reading that stops with the consumer; writes made between two pulls; a damaged key met on the way.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/graph_test_util.h"
#include "storage/encoding/entity_codec.h"
#include "storage/kv/be64.h"
#include "storage/node/label_cursor.h"
#include "storage/node/node.h"

namespace quillmere::storage::node {
namespace {

using testing::must;
using testing::take;
using types::NodeId;
using types::PropertyMap;
using types::Value;
using Labels = std::vector<std::string>;

class LabelCursor : public testing::GraphTest {
  protected:
    NodeId create(Labels labels, PropertyMap props = {}) { return take(create_node(conn(), labels, std::move(props))); }

    // Every (id, record) the cursor gives from its first node, with its final status.
    static std::vector<kv::Row> drain(NodeLabelCursor& cursor) {
        std::vector<kv::Row> rows;
        for (cursor.seek_to_first(); cursor.valid(); cursor.next()) {
            const kv::Be64 key = kv::encode_be64(cursor.id().value);
            rows.emplace_back(kv::ByteString(key.begin(), key.end()),
                              kv::ByteString(cursor.record().begin(), cursor.record().end()));
        }
        must(cursor.status());
        return rows;
    }

    static std::vector<std::uint64_t> ids_of(const std::vector<kv::Row>& rows) {
        std::vector<std::uint64_t> ids;
        for (const kv::Row& row : rows) ids.push_back(*kv::decode_be64_prefix(row.first));
        return ids;
    }

    // Checks the cursor against the label scan for each label.
    void expect_same_as_scan(std::initializer_list<std::string_view> labels) {
        for (const std::string_view label : labels) {
            SCOPED_TRACE(label);
            NodeLabelCursor cursor(conn(), label);
            const std::vector<kv::Row> got = drain(cursor);
            EXPECT_EQ(got, take(find_node_rows_by_label(conn(), label)));
        }
    }
};

// Columns interleaved by key across several pages each, labels as prefixes, suffixes and substrings of others,
// and columns the executor wrote in its own order.
TEST_F(LabelCursor, GivesTheScansRowsInItsOrder) {
    const Labels columns[] = {{"A"}, {"B", "A"}, {"AB"}, {"A_B"}, {"Z", "B"}, {}, {"A", "A"}, {"a"}};
    for (int round = 0; round < 60; ++round) {
        for (const Labels& labels : columns) create(labels, PropertyMap{{"round", Value(round)}});
    }
    must(put_node(conn(), kv::encode_be64(100000), "Q:A:C", {}));
    must(put_node(conn(), kv::encode_be64(100001), "Q:AB", {}));
    expect_same_as_scan({"A", "B", "AB", "A_B", "Z", "a", "C", "Q", "Nope", "A:B", ""});
    NodeLabelCursor cursor(conn(), "A");
    EXPECT_EQ(drain(cursor).size(), 60u * 3 + 1);
}

// More columns holding the label than the cursor merges, and more distinct columns than it probes: the rows
// come from one range over every node, tested here, still the scan's rows in its order.
TEST_F(LabelCursor, ManyColumnsFallBackToOneRangeOverEveryNode) {
    for (std::size_t at = 0; at <= NodeLabelCursor::kMaxColumns; ++at) {
        create({"A", std::string("M").append(std::to_string(at))});
        create({"Other"});
    }
    expect_same_as_scan({"A", "Other", "M3"});
    for (std::size_t at = 0; at <= NodeLabelCursor::kMaxColumnProbes; ++at) create({std::string("P").append(std::to_string(at))});
    create({"Other"});
    expect_same_as_scan({"Other", "P7", "A"});
}

// A label the counters show on a good share of the labelled nodes is read by the one range over every node (each
// node read once), a rare one through its columns (few rows read); both give the scan's rows, also with nodes
// stored without being counted, which the counters do not show.
TEST_F(LabelCursor, WideLabelsAreReadByOneRangeOverEveryNode) {
    for (int at = 0; at < 40; ++at) {
        create({"Wide"});
        if (at % 8 == 0) create({"Narrow", "Wide"});
        if (at % 8 == 4) create({"Narrow"});
    }
    must(put_node(conn(), kv::encode_be64(100000), "Narrow", {}));
    must(put_node(conn(), kv::encode_be64(100001), "Rare", {}));
    expect_same_as_scan({"Wide", "Narrow", "Rare"});
    constexpr std::uint64_t kNodes = 40 + 5 + 5 + 2;
    NodeLabelCursor wide(conn(), "Wide");
    EXPECT_EQ(drain(wide).size(), 45u);
    EXPECT_GE(wide.rows_read(), kNodes);
    NodeLabelCursor narrow(conn(), "Narrow");
    EXPECT_EQ(drain(narrow).size(), 11u);
    EXPECT_LT(narrow.rows_read(), kNodes / 2);
}

TEST_F(LabelCursor, StopsReadingWhenTheConsumerStops) {
    constexpr std::size_t kNodes = 3000;
    for (std::size_t at = 0; at < kNodes; ++at) create({"Person"});
    create({"Other"});
    NodeLabelCursor cursor(conn(), "Person");
    cursor.seek_to_first();
    ASSERT_TRUE(cursor.valid());
    EXPECT_EQ(cursor.id().value, 1u);
    // The largest key, one probe per distinct column and one past the last, and the first page.
    EXPECT_LE(cursor.rows_read(), 4 + NodeLabelCursor::kFirstPageRows);
    for (std::size_t at = 1; at < kNodes; ++at) cursor.next();
    ASSERT_TRUE(cursor.valid());
    cursor.next();
    EXPECT_FALSE(cursor.valid());
    must(cursor.status());
    EXPECT_GE(cursor.rows_read(), kNodes);
    EXPECT_LE(cursor.rows_read(), kNodes + 4);
}

// Writes made between two pulls, after the first page was read: the rest of the scan reads the label as it then
// stands, except for nodes created after the cursor opened.
TEST_F(LabelCursor, WritesBetweenPullsShowInTheRowsThatFollow) {
    std::vector<NodeId> people;
    for (int at = 0; at < 10; ++at) people.push_back(create({"Person"}, PropertyMap{{"n", Value(at)}}));
    const NodeId other = create({"Other"});
    const NodeId last = create({"Person"});
    NodeLabelCursor cursor(conn(), "Person");
    cursor.seek_to_first();
    ASSERT_TRUE(cursor.valid());
    EXPECT_EQ(cursor.id(), people[0]);
    must(delete_node(conn(), people[1]));
    must(set_node_property(conn(), people[2], "n", Value(42)));
    must(add_node_label(conn(), other, "Person"));
    create({"Person"});
    std::vector<std::uint64_t> ids;
    std::vector<types::NodeRecord> records;
    for (cursor.next(); cursor.valid(); cursor.next()) {
        ids.push_back(cursor.id().value);
        records.push_back(take(encoding::decode_node_record(cursor.record())));
        // A write at every pull: each row still comes as stored when it is pulled.
        create({"Person"});
    }
    must(cursor.status());
    std::vector<std::uint64_t> want;
    for (std::size_t at = 2; at < people.size(); ++at) want.push_back(people[at].value);
    want.push_back(other.value);
    want.push_back(last.value);
    EXPECT_EQ(ids, want);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(*records.front().properties.find("n"), Value(42));
    EXPECT_EQ(records[records.size() - 2].labels, (Labels{"Other", "Person"}));
}

TEST_F(LabelCursor, DamagedKeyFailsWhereItIsReached) {
    create({"A"});
    raw("INSERT INTO nodes (key, label, value) VALUES (x'00000003', 'A', x'9291a14180')");
    NodeLabelCursor cursor(conn(), "A");
    cursor.seek_to_first();
    ASSERT_TRUE(cursor.valid());
    EXPECT_EQ(cursor.id().value, 1u);
    cursor.next();
    EXPECT_FALSE(cursor.valid());
    testing::expect_error(cursor.status().error(), types::ErrorKind::Serialization,
                          "serialization error (): corrupt node key bytes");
}

}  // namespace
}  // namespace quillmere::storage::node
