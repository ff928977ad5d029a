// Node rows: stored bytes, labels and their counters, the name rule, property changes and label scans.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/graph_test_util.h"
#include "db/database.h"
#include "stats/stats.h"
#include "storage/encoding/entity_codec.h"
#include "storage/kv/be64.h"
#include "storage/names.h"
#include "storage/node/node.h"

namespace quillmere::storage::node {
namespace {

using testing::expect_error;
using testing::hex;
using testing::must;
using testing::take;
using types::ErrorKind;
using types::NodeId;
using types::PropertyMap;
using types::Value;
using Labels = std::vector<std::string>;

// The helpers look at a node from two sides: some read the stored row or the connection's change
// counter directly, others go through the storage functions. A test can then check that what a
// call reports agrees with what it left in the table.
class NodeStorage : public testing::GraphTest {
  protected:
    NodeId create(Labels labels, PropertyMap props = {}) { return take(create_node(conn(), labels, std::move(props))); }
    // The key is the id as eight big-endian bytes, written as a blob literal: id 2 is
    // x'0000000000000002'.
    std::string label_column(NodeId id) {
        return testing::query_text(conn(), "SELECT label FROM nodes WHERE key = x'" + hex(testing::be64(id.value)) + "'");
    }
    std::string value_hex(NodeId id) {
        return hex(blob("SELECT value FROM nodes WHERE key = x'" + hex(testing::be64(id.value)) + "'"));
    }
    // SQLite counts the rows inserted, updated or deleted since the connection opened, so only the
    // difference between two readings means something. An unchanged total shows that a call wrote
    // no row.
    std::int64_t total_changes() { return sqlite3_total_changes64(conn().handle()); }
    static kv::Be64 kv_key(std::uint64_t id) { return kv::encode_be64(id); }
    // Encodes the labels in the order given, with no properties, so a test can store a record
    // whose labels are not sorted.
    static std::vector<std::uint8_t> record_bytes(Labels labels) {
        std::vector<std::uint8_t> out;
        must(encoding::encode_node_record(types::NodeRecord{std::move(labels), {}}, out));
        return out;
    }
    std::uint64_t label_count(std::string_view label) { return take(stats::get_label_count(conn(), label)); }
    // The ids stay in the order the scan gave them, so comparing with a list checks the order as
    // well as the set.
    std::vector<std::uint64_t> scan(std::string_view label) {
        std::vector<std::uint64_t> ids;
        for (const types::Node& node : take(find_nodes_by_label(conn(), label))) ids.push_back(node.id.value);
        return ids;
    }
};

TEST_F(NodeStorage, RowsHoldTheExactStoredBytes) {
    const NodeId first = create({"Person"}, PropertyMap{{"age", Value(42)}});
    const NodeId second = create({"Person"});
    EXPECT_EQ(first.value, 1u);
    EXPECT_EQ(second.value, 2u);
    EXPECT_EQ(label_column(first), "Person");
    // The bytes are spelled out because a round trip alone would still pass if encoder and decoder
    // changed together. The two records agree up to the last byte of the shorter one, since the
    // nodes share their label and differ only in properties.
    EXPECT_EQ(value_hex(first), "9291a6506572736f6e81a361676581a34936342a");
    EXPECT_EQ(value_hex(second), "9291a6506572736f6e80");
    EXPECT_EQ(label_count("Person"), 2u);
    const types::Node read = take(get_node(conn(), first));
    EXPECT_EQ(read, (types::Node{first, {"Person"}, PropertyMap{{"age", Value(42)}}}));
}

// Held rows go to the file many to a statement: more than two statements' worth, of repeated and differing labels,
// leave the node rows, the id counter and the label counters that as many create_node calls leave, and no held
// row is seen before it is written.
TEST_F(NodeStorage, HeldRowsAreWrittenAsCreateNodeWritesThem) {
    // Nodes 0, 3, 6 and so on get an unsorted list with B twice, so the held path has to sort
    // labels and count repeats just as the direct one does.
    const auto labels_of = [](std::size_t at) { return at % 3 == 0 ? Labels{"B", "A", "B"} : Labels{"A"}; };
    const auto properties_of = [](std::size_t at) {
        PropertyMap props;
        props.insert_or_assign("n", Value(static_cast<std::int64_t>(at)));
        // Even nodes get a string of 0 to 6 characters, so the records differ in length: node 0
        // has an empty string, node 2 has two characters, node 8 has one.
        if (at % 2 == 0) props.insert_or_assign("s", Value(std::string(at % 7, 'x')));
        return props;
    };
    // Turns both tables into one string, in key order, so that a single comparison covers the node
    // rows and the counters kept in metadata. The quote() calls keep a text value distinct from a
    // blob with the same bytes.
    const auto contents = [](storage::sqlite::Connection& conn) {
        return testing::query_text(conn, "SELECT group_concat(hex(key) || ':' || label || ':' || hex(value), ' ') "
                                         "FROM (SELECT * FROM nodes ORDER BY key)") +
               "|" +
               testing::query_text(conn, "SELECT group_concat(quote(key) || ':' || quote(value), ' ') "
                                         "FROM (SELECT * FROM metadata ORDER BY key)");
    };
    // The five extra rows leave a last group smaller than kHeldRows, which flush has to write too.
    constexpr std::size_t kNodes = 2 * NodeCreator::kHeldRows + 5;
    db::Database reference = take(db::Database::open_memory());
    // The reference gets the same nodes in the same order, one call each, in a database of its
    // own. Ids are given out in order, so any other order would make the contents differ.
    for (std::size_t at = 0; at < kNodes; ++at) take(create_node(reference.conn(), labels_of(at), properties_of(at)));

    NodeCreator creator(conn());
    // Called before the first create, so that no row at all reaches the table before flush.
    creator.hold_rows();
    for (std::size_t at = 0; at < kNodes; ++at) take(creator.create(labels_of(at), properties_of(at)));
    EXPECT_EQ(creator.held_rows(), kNodes);
    // More than twice kHeldRows are waiting here and the table is still empty: reaching that
    // number does not by itself cause a write.
    EXPECT_EQ(rows("nodes"), 0);
    must(creator.flush());
    EXPECT_EQ(creator.held_rows(), 0u);
    EXPECT_EQ(contents(conn()), contents(reference.conn()));
}

TEST_F(NodeStorage, LabelsAreSortedByBytesAndCountedWithRepeats) {
    struct Case { Labels given; Labels stored; std::string column; };
    // Byte order puts upper case before lower case, so B (0x42) comes before a (0x61). A repeated
    // label is kept in the record and in the column.
    const Case cases[] = {
        {{"B", "A"}, {"A", "B"}, "A:B"},
        {{"a", "B"}, {"B", "a"}, "B:a"},
        {{"A", "A"}, {"A", "A"}, "A:A"},
        {{}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.given));
        std::map<std::string, std::uint64_t> before;
        // The counters carry over from one case to the next, so each case compares with the values
        // read just before its own node is created.
        for (const std::string& label : c.stored) before[label] = label_count(label);
        const NodeId id = create(c.given);
        EXPECT_EQ(take(get_node(conn(), id)).labels, c.stored);
        EXPECT_EQ(label_column(id), c.column);
        for (const std::string& label : c.stored) {
            // A label given twice on one node counts twice: {"A", "A"} raises the counter of A by
            // 2.
            const auto repeats = static_cast<std::uint64_t>(std::count(c.stored.begin(), c.stored.end(), label));
            EXPECT_EQ(label_count(label), before[label] + repeats) << label;
        }
    }
    // Totals over all four cases: A has 1 from the first and 2 from the third, B has 1 from each
    // of the first two, and a has 1. The unlabelled node adds no entry.
    EXPECT_EQ(take(stats::collect_counts(conn(), stats::kLabelCountPrefix)),
              (std::vector<std::pair<std::string, std::uint64_t>>{{"A", 3}, {"B", 2}, {"a", 1}}));
}

TEST_F(NodeStorage, NameRuleRefusesBeforeAnythingIsAllocated) {
    struct Case { std::string_view name; bool valid; };
    // The literal with \x9F is split because a following e would be read as another hex digit of
    // the escape. The name with a zero byte needs its length given, since a view built from a
    // plain C string would end at that byte.
    const Case cases[] = {
        {"", false}, {"has space", false}, {"a-b", false}, {"a:b", false}, {"stra\xC3\x9F" "e", false},
        {std::string_view("a\0b", 3), false}, {"_", true}, {"9", true}, {"a_B_9", true},
    };
    for (const Case& c : cases) {
        // Traced as hex, because some of the names hold a zero byte or bytes outside ASCII.
        SCOPED_TRACE(hex(testing::bytes_of(c.name)));
        const Status checked = validate_name(c.name);
        EXPECT_EQ(checked.ok(), c.valid);
        // Valid names stop here and create nothing, which is why the checks for no rows and a zero
        // count hold in every round.
        if (c.valid) continue;
        const std::string text =
            "invalid name '" + std::string(c.name) + "': must contain only ASCII letters, digits, or underscores";
        expect_error(checked.error(), ErrorKind::InvalidName, text);
        EXPECT_FALSE(checked.error().hint().has_value());
        const std::vector<std::uint8_t> next_id = blob("SELECT value FROM metadata WHERE key = 'next_node_id'");
        // The good label comes first, so a create that counted labels while still checking them
        // would leave Ok at 1.
        expect_error(create_node(conn(), Labels{"Ok", std::string(c.name)}, {}), ErrorKind::InvalidName, text);
        expect_error(create_node(conn(), Labels{"Ok"}, PropertyMap{{std::string(c.name), Value(1)}}),
                     ErrorKind::InvalidName, text);
        // Node 999 does not exist, yet the error is about the name: the name is checked before the
        // node is looked up.
        expect_error(set_node_property(conn(), NodeId(999), c.name, Value(1)), ErrorKind::InvalidName, text);
        EXPECT_EQ(blob("SELECT value FROM metadata WHERE key = 'next_node_id'"), next_id);
        EXPECT_EQ(rows("nodes"), 0);
        EXPECT_EQ(label_count("Ok"), 0u);
    }
}

TEST_F(NodeStorage, AddLabelKeepsOrderAndSkipsOneAlreadyPresent) {
    const NodeId id = create({"D", "A"});
    const std::int64_t before = total_changes();
    must(add_node_label(conn(), id, "A"));
    EXPECT_EQ(total_changes(), before);  // nothing written
    EXPECT_EQ(label_count("A"), 1u);
    EXPECT_EQ(label_column(id), "A:D");
    must(add_node_label(conn(), id, "C"));
    EXPECT_EQ(take(get_node(conn(), id)).labels, (Labels{"A", "C", "D"}));
    EXPECT_EQ(label_column(id), "A:C:D");
    EXPECT_EQ(label_count("C"), 1u);
    // Added labels are not checked, and sort as unsigned bytes: the lead byte C3 of é comes after every ASCII byte.
    must(add_node_label(conn(), id, "\xC3\xA9"));
    // Added after é but stored before it: _ is 0x5F, above D (0x44) and below 0xC3. The new label
    // is put in its sorted place, not appended.
    must(add_node_label(conn(), id, "_"));
    EXPECT_EQ(take(get_node(conn(), id)).labels, (Labels{"A", "C", "D", "_", "\xC3\xA9"}));
}

TEST_F(NodeStorage, PropertyChangesRewriteTheRecord) {
    const NodeId id = create({"P"}, PropertyMap{{"a", Value(1)}, {"b", Value("x")}});
    // Setting a null value removes the property, so a is missing from the map compared below.
    must(set_node_property(conn(), id, "a", Value()));
    must(set_node_property(conn(), id, "c", Value(2.5)));
    must(remove_node_property(conn(), id, "b"));
    must(remove_node_property(conn(), id, "not there"));  // the key is not checked on removal
    EXPECT_EQ(take(get_node(conn(), id)).properties, (PropertyMap{{"c", Value(2.5)}}));
    // Setting the value already held still rewrites the row: the rewrite shows in the change counter.
    const std::int64_t before = total_changes();
    must(set_node_property(conn(), id, "c", Value(2.5)));
    // Exactly one row changes, unlike adding a label the node already has, which writes nothing.
    EXPECT_EQ(total_changes(), before + 1);
}

TEST_F(NodeStorage, MissingNodeIsNodeNotFound) {
    const NodeId missing(77);
    const std::string text = "node not found: NodeId(77)";
    expect_error(get_node(conn(), missing), ErrorKind::NodeNotFound, text);
    expect_error(add_node_label(conn(), missing, "A"), ErrorKind::NodeNotFound, text);
    expect_error(set_node_property(conn(), missing, "a", Value(1)), ErrorKind::NodeNotFound, text);
    expect_error(remove_node_property(conn(), missing, "a"), ErrorKind::NodeNotFound, text);
    // None of the failed calls may create the node as a side effect.
    EXPECT_EQ(rows("nodes"), 0);
}

// A reader of many nodes' label columns answers as a read by key does, for the columns it listed at its first
// read and for what changed since: a column written after (found by key), a node relabelled or deleted, a file of
// more columns than it probes.
TEST_F(NodeStorage, LabelColumnReaderAnswersAsAReadByKey) {
    for (const int columns : {1, 3, 9}) {
        SCOPED_TRACE(columns);
        // Each round starts from an empty database, so that columns left by an earlier round do
        // not add to the number being tested.
        db_ = take(db::Database::open_memory());
        std::vector<NodeId> ids;
        for (int column = 0; column < columns; ++column) ids.push_back(create({"L" + std::to_string(column)}));
        // A node without labels has an empty column, which is a different answer from the nullopt
        // given for a node that does not exist. It also makes one more distinct column than the
        // loop variable says.
        ids.push_back(create({}));
        LabelColumnReader reader(conn());
        const auto expect_as_by_key = [&](NodeId id) {
            EXPECT_EQ(take(reader.read(id)), take(read_label_column(conn(), id))) << id.value;
        };
        // This first pass makes the reader list its columns. It has to come before the writes
        // below, or they would not count as later changes.
        for (const NodeId id : ids) expect_as_by_key(id);
        // Stored as L0:Later, a column that did not exist when the reader made its list.
        ids.push_back(create({"Later", "L0"}));
        must(add_node_label(conn(), ids.front(), "Added"));
        // With the later node appended, the second from the end is the unlabelled one. Its id
        // stays in the list, so the next pass also reads a deleted node.
        must(delete_node(conn(), ids[ids.size() - 2]));
        for (const NodeId id : ids) expect_as_by_key(id);
        expect_as_by_key(NodeId(9999));
        // Fixed answers as well, since the comparison above would pass if both ways of reading
        // were wrong alike.
        EXPECT_EQ(take(reader.read(ids.front())), std::optional<std::string>("Added:L0"));
        EXPECT_EQ(take(reader.read(NodeId(9999))), std::nullopt);
        // A range visited in id order, from the label index where the columns are few, as reads by key give it.
        std::vector<std::pair<std::uint64_t, std::string>> visited;
        // The range includes its first id and leaves out its last, as the loop below does. With 3
        // columns it runs over ids 2 to 4, where 4 is deleted, so two nodes are visited; with 1
        // column it covers only the deleted node and nothing is visited.
        must(visit_label_columns(conn(), ids[1], ids.back(), [&](NodeId id, std::string_view column) {
            visited.emplace_back(id.value, column);
            return ok_status();
        }));
        std::vector<std::pair<std::uint64_t, std::string>> by_key;
        for (std::uint64_t id = ids[1].value; id < ids.back().value; ++id) {
            if (const auto column = take(read_label_column(conn(), NodeId(id)))) by_key.emplace_back(id, *column);
        }
        EXPECT_EQ(visited, by_key);
    }
}

TEST_F(NodeStorage, LabelScansMatchWholeElementsByteForByte) {
    const std::uint64_t person = create({"Person"}).value;        // 1
    const std::uint64_t lower = create({"person"}).value;         // 2
    // In SQL LIKE, _ stands for any one character, so a scan built on an unescaped pattern would
    // also give AxB for A_B. The Person and person pair likewise catches a match that ignores
    // case.
    const std::uint64_t a_b = create({"A_B"}).value;              // 3
    const std::uint64_t axb = create({"AxB"}).value;              // 4
    const std::uint64_t a_and_b = create({"B", "A"}).value;       // 5: A:B
    const std::uint64_t a = create({"A"}).value;                  // 6
    const std::uint64_t ab = create({"AB"}).value;                // 7
    const std::uint64_t b_and_z = create({"Z", "B"}).value;       // 8: B:Z
    const std::uint64_t none = create({}).value;                  // 9
    const std::uint64_t a_twice = create({"A", "A"}).value;       // 10: A:A
    // A column the executor wrote in its own order: the label in the middle and at the end.
    must(put_node(conn(), kv_key(11), "Q:A:C", record_bytes({"Q", "A", "C"})));
    must(put_node(conn(), kv_key(12), "Q:A", record_bytes({"Q", "A"})));
    struct Case { std::string_view label; std::vector<std::uint64_t> want; };
    // Node 10 holds A twice but is listed once. "A:B" finds node 5 although no single label has
    // that name, because the match is on text between separators. The empty label selects every
    // node, the unlabelled one included.
    const Case cases[] = {
        {"Person", {person}},
        {"person", {lower}},
        {"A_B", {a_b}},
        {"A", {a_and_b, a, a_twice, 11, 12}},
        {"B", {a_and_b, b_and_z}},
        {"Z", {b_and_z}},
        {"C", {11}},
        {"AB", {ab}},
        {"A:B", {a_and_b}},
        {"Nope", {}},
        {"", {person, lower, a_b, axb, a_and_b, a, ab, b_and_z, none, a_twice, 11, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(scan(c.label), c.want);
    }
}

TEST_F(NodeStorage, DamagedRowsFailTheScan) {
    create({"A"});
    raw("INSERT INTO nodes (key, label, value) VALUES (x'0000000000000002', 'A', x'c1')");
    // The expected text comes from the decoder itself, so rewording its message does not break
    // this test.
    const Result<types::NodeRecord> direct = encoding::decode_node_record(std::vector<std::uint8_t>{0xC1});
    ASSERT_FALSE(direct.ok());
    const std::string decoder_text = direct.error().get_if<types::errors::Serialization>()->message;
    expect_error(find_nodes_by_label(conn(), "A"), ErrorKind::Serialization,
                 "serialization error (): " + decoder_text);
    expect_error(get_node(conn(), NodeId(2)), ErrorKind::Serialization, "serialization error (): " + decoder_text);
    // The row with the bad record has to go first: its key sorts before x'00000003', so a scan in
    // key order would stop at it and never reach the short key.
    raw("DELETE FROM nodes WHERE key = x'0000000000000002'");
    // Four bytes cannot be a node id. Both scans below must report the key, whether they select by
    // label or take every row.
    raw("INSERT INTO nodes (key, label, value) VALUES (x'00000003', 'A', x'9291a14180')");
    expect_error(find_nodes_by_label(conn(), ""), ErrorKind::Serialization,
                 "serialization error (): corrupt node key bytes");
    expect_error(find_nodes_by_label(conn(), "A"), ErrorKind::Serialization,
                 "serialization error (): corrupt node key bytes");
}

// A labelled scan picks its rows by the label column: rows of other labels are never decoded, so a damaged
// record under another label leaves the scan whole, while the scans that meet it fail.
TEST_F(NodeStorage, LabelScanDecodesOnlyTheRowsItSelects) {
    const std::uint64_t a = create({"A"}).value;
    const std::uint64_t a_and_b = create({"B", "A"}).value;
    // Near misses for A and B: another case, a longer label, and the letters inside a label that
    // is first or last in its column. Decoding any of these rows would fail the scan.
    raw("INSERT INTO nodes (key, label, value) VALUES (x'0000000000000010', 'Other', x'c1'), "
        "(x'0000000000000011', 'AB', x'c1'), (x'0000000000000012', 'Q:AB', x'c1'), "
        "(x'0000000000000013', 'a', x'c1'), (x'0000000000000014', 'BA:C', x'c1')");
    EXPECT_EQ(scan("A"), (std::vector<std::uint64_t>{a, a_and_b}));
    // The damaged AB, Q:AB and BA:C hold the letter B, but not as a label.
    EXPECT_EQ(scan("B"), (std::vector<std::uint64_t>{a_and_b}));
    const Result<types::NodeRecord> direct = encoding::decode_node_record(std::vector<std::uint8_t>{0xC1});
    ASSERT_FALSE(direct.ok());
    const std::string text = "serialization error (): " + direct.error().get_if<types::errors::Serialization>()->message;
    // Each of these selects at least one damaged row: C meets BA:C, AB meets both AB and Q:AB, and
    // the empty label meets them all.
    for (const std::string_view label : {"", "Other", "AB", "a", "C"}) {
        SCOPED_TRACE(label);
        expect_error(find_nodes_by_label(conn(), label), ErrorKind::Serialization, text);
    }
}

}  // namespace
}  // namespace quillmere::storage::node
