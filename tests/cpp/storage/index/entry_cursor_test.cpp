// The index entry cursor: one value's entries in id order, a page at a time, reading that stops with the
// consumer, entries changed between two pulls, and the refusals of the prefix lookup.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/db_test_util.h"
#include "db/database.h"
#include "storage/encoding/value_codec.h"
#include "storage/index/entry_cursor.h"
#include "storage/index/index_test_util.h"
#include "storage/kv/kv.h"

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

// A cursor with node rows gives each entry's stored row as read with it (none for a node whose row is gone),
// serves one prefix after another, and says when a write has made what it read stale.
TEST_F(EntryCursor, GivesNodeRowsWithTheEntriesForEachPrefixInTurn) {
    must(storage::index::create_composite_index(conn(), "A", Names{"v"}));
    const NodeId one = create({"A"}, PropertyMap{{"v", Value(1)}, {"k", Value("first")}});
    const NodeId two = create({"A"}, PropertyMap{{"v", Value(2)}});
    const NodeId gone = create({"A"}, PropertyMap{{"v", Value(2)}});
    EXPECT_TRUE(take(storage::kv::remove(conn(), storage::kv::FixedTable::Nodes, storage::kv::encode_be64(gone.value))));
    const auto stored_row = [&](NodeId id) {
        const std::optional<storage::kv::ValueInPlace> row =
            take(storage::kv::get_in_place(conn(), storage::kv::FixedTable::Nodes, storage::kv::encode_be64(id.value)));
        return std::vector<std::uint8_t>(row->bytes.begin(), row->bytes.end());
    };
    const auto prefix = [](std::int64_t value) {
        std::vector<std::uint8_t> bytes;
        must(storage::encoding::encode_value(Value(value), bytes));
        return bytes;
    };
    const std::string table = take(storage::index::resolve_index_table(conn(), "A", Names{"v"}));
    IndexEntryCursor cursor(conn(), table, {}, IndexEntryCursor::Rows::WithNodeRows);

    cursor.seek(prefix(2));
    ASSERT_TRUE(cursor.valid());
    EXPECT_EQ(cursor.id(), two);
    ASSERT_TRUE(cursor.node_row().has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(cursor.node_row()->begin(), cursor.node_row()->end()), stored_row(two));
    cursor.next();
    ASSERT_TRUE(cursor.valid());
    EXPECT_EQ(cursor.id(), gone);
    EXPECT_FALSE(cursor.node_row().has_value());
    cursor.next();
    EXPECT_FALSE(cursor.valid());
    must(cursor.status());

    cursor.seek(prefix(1));
    ASSERT_TRUE(cursor.valid());
    EXPECT_EQ(cursor.id(), one);
    EXPECT_EQ(std::vector<std::uint8_t>(cursor.node_row()->begin(), cursor.node_row()->end()), stored_row(one));
    EXPECT_TRUE(cursor.is_current());
    set(one, "k", Value("second"));
    EXPECT_FALSE(cursor.is_current());
    cursor.seek(prefix(1));
    EXPECT_TRUE(cursor.is_current());
    EXPECT_EQ(std::vector<std::uint8_t>(cursor.node_row()->begin(), cursor.node_row()->end()), stored_row(one));
}

// A seek of the prefix just read gives that page again only while the data is as it was: every write of the
// indexed property (an entry added, moved away, removed) made since in the same transaction shows, and so does a
// commit of another connection seen by a later transaction.
TEST_F(EntryCursor, SeekingTheSamePrefixAgainSeesEveryChangeSince) {
    TempDir dir;
    db::Database db = take(db::Database::open_with_config(dir.file("graph.qm"), Config{}));
    db::Database other = take(db::Database::open_with_config(dir.file("graph.qm"), Config{}));
    must(db.begin_write());
    must(db.create_index("A", "v"));
    storage::sqlite::Connection& conn = db.conn();
    const auto create_with = [&](storage::sqlite::Connection& on, std::int64_t value) {
        const Names labels = {"A"};
        const PropertyMap properties{{"v", Value(value)}};
        const NodeId id = take(storage::node::create_node(on, labels, properties));
        must(storage::index::update_indexes_for_node(on, id, labels, nullptr, properties));
        return id;
    };
    const auto set_value = [&](NodeId id, std::int64_t value) {
        const types::Node before = take(storage::node::get_node(conn, id));
        must(storage::node::set_node_property(conn, id, "v", Value(value)));
        const types::Node after = take(storage::node::get_node(conn, id));
        must(storage::index::update_indexes_for_node(conn, id, after.labels, &before.properties, after.properties));
    };
    const NodeId first = create_with(conn, 1);
    const NodeId moved = create_with(conn, 2);
    const NodeId removed = create_with(conn, 1);
    std::vector<std::uint8_t> one;
    must(storage::encoding::encode_value(Value(1), one));
    const std::string table = take(storage::index::resolve_index_table(conn, "A", Names{"v"}));
    IndexEntryCursor cursor(conn, table, {}, IndexEntryCursor::Rows::WithNodeRows);
    const auto seek_ones = [&] {
        std::vector<NodeId> ids;
        cursor.seek(one);
        EXPECT_TRUE(cursor.is_current());  // a page from before a write would not be
        for (; cursor.valid(); cursor.next()) {
            EXPECT_TRUE(cursor.node_row().has_value());
            ids.push_back(cursor.id());
        }
        must(cursor.status());
        return ids;
    };

    EXPECT_EQ(seek_ones(), (std::vector<NodeId>{first, removed}));
    const std::uint64_t read = cursor.rows_read();
    EXPECT_EQ(seek_ones(), (std::vector<NodeId>{first, removed}));
    EXPECT_EQ(cursor.rows_read(), read);  // given again, not read

    const NodeId added = create_with(conn, 1);
    EXPECT_EQ(seek_ones(), (std::vector<NodeId>{first, removed, added}));
    set_value(moved, 1);
    EXPECT_EQ(seek_ones(), (std::vector<NodeId>{first, moved, removed, added}));
    set_value(first, 3);
    EXPECT_EQ(seek_ones(), (std::vector<NodeId>{moved, removed, added}));
    const types::Node gone = take(storage::node::get_node(conn, removed));
    must(storage::index::remove_indexes_for_label(conn, removed, "A", gone.properties));
    must(storage::node::delete_node(conn, removed));
    EXPECT_EQ(seek_ones(), (std::vector<NodeId>{moved, added}));
    must(db.commit());

    must(db.begin_read());
    EXPECT_EQ(seek_ones(), (std::vector<NodeId>{moved, added}));
    must(db.commit());
    must(other.begin_write());
    const NodeId theirs = create_with(other.conn(), 1);
    must(other.commit());
    must(db.begin_read());
    EXPECT_EQ(seek_ones(), (std::vector<NodeId>{moved, added, theirs}));
    must(db.commit());
}

// Whether an index holds a first value of a kind, asked again after every write.
TEST_F(EntryCursor, FirstValueKindsFollowTheWrites) {
    must(storage::index::create_composite_index(conn(), "A", Names{"v"}));
    const NodeId node = create({"A"}, PropertyMap{{"v", Value(1)}});
    const std::string table = take(storage::index::resolve_index_table(conn(), "A", Names{"v"}));
    storage::index::FirstValueKinds kinds(conn(), table);
    using Kind = Value::Kind;
    EXPECT_TRUE(take(kinds.holds(Kind::I64)));
    EXPECT_FALSE(take(kinds.holds(Kind::F64)));
    EXPECT_FALSE(take(kinds.holds(Kind::String)));
    set(node, "v", Value(1.5));
    EXPECT_TRUE(take(kinds.holds(Kind::F64)));
    EXPECT_FALSE(take(kinds.holds(Kind::I64)));
    set(node, "v", Value("1"));
    EXPECT_FALSE(take(kinds.holds(Kind::F64)));
    EXPECT_TRUE(take(kinds.holds(Kind::String)));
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
