// Edges: stored rows, parallel edges and sequence numbers, deletions with their counter effects, property
// changes, neighbour and type listings per direction, and node deletion.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/graph_test_util.h"
#include "id/id.h"
#include "stats/stats.h"
#include "storage/edge/edge.h"
#include "storage/encoding/entity_codec.h"
#include "storage/kv/be64.h"
#include "storage/kv/id_list.h"
#include "storage/kv/kv.h"
#include "storage/node/node.h"

namespace quillmere::storage::edge {
namespace {

using testing::be64;
using testing::bytes_of;
using testing::concat;
using testing::expect_error;
using testing::hex;
using testing::must;
using testing::take;
using types::ErrorKind;
using types::PropertyMap;
using types::Value;
using Bytes = std::vector<std::uint8_t>;
using Ids = std::vector<std::uint64_t>;

// Fixture for the cases below. Its helpers take plain integers for node ids and give two views of
// the same data: `row` and `list` read the tables directly, while `seqs`, `neighbors` and
// `type_count` go through the storage calls, so a case can hold what is stored against what is
// reported.
class EdgeStorage : public testing::GraphTest {
  protected:
    // Creates the edge and returns the sequence number create_edge reports.
    std::int64_t edge(std::uint64_t src, std::uint64_t dst, std::string_view type, PropertyMap props = {}) {
        return take(create_edge(conn(), NodeId(src), NodeId(dst), type, std::move(props)));
    }
    // Empty when the table has no such key, which lets a case tell a deleted row from a row that
    // holds an empty list.
    std::optional<Bytes> row(std::string_view table, const Bytes& key) { return take(kv::get(conn(), table, key)); }
    // Folds a missing row and an empty list into the same empty result, so cases that care whether
    // the row itself is gone use `row` or count the table's rows instead.
    Ids list(std::string_view table, std::uint64_t node, std::string_view type) {
        const std::optional<Bytes> value = row(table, adj_key(NodeId(node), type));
        return value ? encoding_ids(*value) : Ids{};
    }
    static Ids encoding_ids(const Bytes& value) { return encoding::decode_id_list(value); }
    // Keeps the order in which the rows come back, so comparisons with it check order too. The
    // numbers are collected as unsigned, which matters once they pass the signed range.
    Ids seqs(std::uint64_t src, std::uint64_t dst, std::string_view type) {
        Ids out;
        for (const auto& [seq, props] : take(get_all_edge_props(conn(), NodeId(src), NodeId(dst), type))) {
            out.push_back(seq);
        }
        return out;
    }
    // Keeps the order of the result unsorted here, because the order per direction is part of what
    // the cases check.
    Ids neighbors(std::uint64_t node, std::string_view type, RelDirection direction) {
        Ids out;
        for (const NodeId id : take(get_neighbors(conn(), NodeId(node), type, direction))) out.push_back(id.value);
        return out;
    }
    std::uint64_t type_count(std::string_view type) { return take(stats::get_edge_type_count(conn(), type)); }
    // The raw stored counter: eight big-endian bytes holding the next number to hand out, not the
    // last one used.
    Bytes next_seq_row() { return blob("SELECT value FROM metadata WHERE key = 'next_edge_seq'"); }
};

TEST_F(EdgeStorage, RowsHoldTheExactStoredBytes) {
    using Labels = std::vector<std::string>;
    const NodeId a = take(node::create_node(conn(), Labels{"Person"}, PropertyMap{{"age", Value(42)}}));
    const NodeId b = take(node::create_node(conn(), Labels{"Person"}, {}));
    edge(a.value, b.value, "KNOWS", PropertyMap{{"since", Value(2020)}});
    // An adjacency key is the node's eight-byte id followed directly by the type name. The value
    // lists the ids at the other end, here the single byte 02 for node 2; `adj_in` mirrors it from
    // the target's side.
    EXPECT_EQ(hex(*row("adj_out", concat({be64(1), bytes_of("KNOWS")}))), "02");
    EXPECT_EQ(hex(*row("adj_in", concat({be64(2), bytes_of("KNOWS")}))), "01");
    // Source, target, type, a zero byte and the sequence number: 8 + 8 + 5 + 1 + 8 = 30 bytes for
    // KNOWS. Building the key by hand pins the layout independently of `edge_props_key`.
    const Bytes props_key = concat({be64(1), be64(2), bytes_of("KNOWS"), Bytes{0}, be64(0)});
    EXPECT_EQ(edge_props_key(a, b, "KNOWS", 0), props_key);
    // The row ends with the property's number: 07e4 is 7 * 256 + 228 = 2020.
    EXPECT_EQ(hex(*row("edge_props", props_key)), "81a573696e636581a3493634cd07e4");
    EXPECT_EQ(rows("adj_out"), 1);
    EXPECT_EQ(rows("adj_in"), 1);
    EXPECT_EQ(rows("edge_props"), 1);
    EXPECT_EQ(take(stats::get_label_count(conn(), "Person")), 2u);
    EXPECT_EQ(type_count("KNOWS"), 1u);
}

TEST_F(EdgeStorage, ParallelEdgesShareAdjacencyAndDrawGlobalSequenceNumbers) {
    // One counter serves all pairs and types, so the four creations draw 0, 1, 2 and 3 in call
    // order even though they alternate between edges.
    EXPECT_EQ(edge(1, 2, "KNOWS", PropertyMap{{"n", Value(1)}}), 0);
    EXPECT_EQ(edge(3, 4, "LIKES"), 1);
    EXPECT_EQ(edge(1, 2, "KNOWS", PropertyMap{{"n", Value(2)}}), 2);
    EXPECT_EQ(edge(1, 2, "KNOWS_X"), 3);  // the zero byte after the type keeps KNOWS_X out of KNOWS's prefix
    // Two KNOWS edges run from 1 to 2, yet the neighbour is listed once; only the property rows
    // tell parallel edges apart.
    EXPECT_EQ(list("adj_out", 1, "KNOWS"), (Ids{2}));
    EXPECT_EQ(list("adj_in", 2, "KNOWS"), (Ids{1}));
    // The gap is expected: number 1 went to the LIKES edge between 3 and 4.
    EXPECT_EQ(seqs(1, 2, "KNOWS"), (Ids{0, 2}));
    EXPECT_EQ(seqs(3, 4, "LIKES"), (Ids{1}));
    EXPECT_EQ(seqs(1, 2, "KNOWS_X"), (Ids{3}));
    EXPECT_EQ(type_count("KNOWS"), 2u);
    // Without a sequence number the lowest-numbered parallel edge answers, here number 0 with n =
    // 1 rather than number 2.
    EXPECT_EQ(take(get_edge_properties(conn(), NodeId(1), NodeId(2), "KNOWS")), (PropertyMap{{"n", Value(1)}}));
    EXPECT_EQ(take(get_edge_properties_at(conn(), NodeId(1), NodeId(2), "KNOWS", 2)), (PropertyMap{{"n", Value(2)}}));
    EXPECT_TRUE(take(edge_exists(conn(), NodeId(1), NodeId(2), "KNOWS")));
    EXPECT_FALSE(take(edge_exists(conn(), NodeId(2), NodeId(1), "KNOWS")));
    EXPECT_FALSE(take(edge_exists(conn(), NodeId(1), NodeId(2), "NONE")));
    // Reading an edge that does not exist gives an empty map and no error, so the result alone
    // cannot tell a missing edge from one without properties; `edge_exists` can.
    EXPECT_EQ(take(get_edge_properties(conn(), NodeId(1), NodeId(2), "NONE")), PropertyMap{});
    // Number 1 is in use, but by the edge from 3 to 4, so it finds nothing under this pair and
    // type.
    EXPECT_EQ(take(get_edge_properties_at(conn(), NodeId(1), NodeId(2), "KNOWS", 1)), PropertyMap{});
}

TEST_F(EdgeStorage, InvalidNamesWriteNothingAndDrawNoSequence) {
    // This valid edge puts the counter row in place for the comparison below and accounts for the
    // three rows expected at the end, one in each table.
    edge(1, 2, "FIRST");
    const Bytes seq_before = next_seq_row();
    struct Case { std::string_view type; std::string_view key; std::string_view bad; };
    // Each case breaks the name rule once: an empty type, a hyphen in the type, and a space in a
    // property key under a valid type. The last one shows that property keys are checked before
    // anything is written.
    const Case cases[] = {{"", "k", ""}, {"KNOWS-1", "k", "KNOWS-1"}, {"KNOWS", "has space", "has space"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad);
        expect_error(create_edge(conn(), NodeId(1), NodeId(2), c.type, PropertyMap{{std::string(c.key), Value(1)}}),
                     ErrorKind::InvalidName,
                     "invalid name '" + std::string(c.bad) +
                         "': must contain only ASCII letters, digits, or underscores");
    }
    EXPECT_EQ(next_seq_row(), seq_before);
    EXPECT_EQ(rows("adj_out") + rows("adj_in") + rows("edge_props"), 3);
}

TEST_F(EdgeStorage, SelfLoopIsListedBothWaysAndOnceUndirected) {
    edge(7, 7, "SELF");
    EXPECT_EQ(list("adj_out", 7, "SELF"), (Ids{7}));
    EXPECT_EQ(list("adj_in", 7, "SELF"), (Ids{7}));
    // Node 7 is found in both the outgoing and the incoming list, and the undirected result drops
    // the second occurrence.
    EXPECT_EQ(neighbors(7, "SELF", RelDirection::Undirected), (Ids{7}));
}

TEST_F(EdgeStorage, NeighbourOrdersPerDirection) {
    edge(1, 9, "T");
    edge(1, 5, "T");
    edge(3, 1, "T");
    edge(9, 1, "T");
    struct Case { RelDirection direction; Ids want; };
    // Each stored list is in ascending id order, whatever the order of creation: 9 was added
    // before 5. The undirected result is the outgoing list followed by incoming ids not yet seen,
    // without sorting again: 5 and 9, then 3, while the incoming 9 is dropped.
    const Case cases[] = {
        {RelDirection::Outgoing, {5, 9}}, {RelDirection::Incoming, {3, 9}}, {RelDirection::Undirected, {5, 9, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.direction));
        EXPECT_EQ(neighbors(1, "T", c.direction), c.want);
        EXPECT_EQ(neighbors(1, "", c.direction), Ids{});  // the bare id key, which no edge creates
    }
}

TEST_F(EdgeStorage, TypeListingsPerDirection) {
    edge(1, 2, "KNOWS");
    edge(1, 3, "LIKES");
    edge(4, 1, "KNOWS");
    edge(5, 1, "FOLLOWS");
    // Unwraps the ids to plain integers and keeps the order of types and ids, so the expectations
    // can be written as literals.
    const auto listing = [&](RelDirection direction) {
        std::vector<std::pair<std::string, Ids>> out;
        for (const auto& [type, ids] : take(get_all_edge_labels(conn(), NodeId(1), direction))) {
            Ids raw;
            for (const NodeId id : ids) raw.push_back(id.value);
            out.emplace_back(type, raw);
        }
        return out;
    };
    using Listing = std::vector<std::pair<std::string, Ids>>;
    EXPECT_EQ(listing(RelDirection::Outgoing), (Listing{{"KNOWS", {2}}, {"LIKES", {3}}}));
    EXPECT_EQ(listing(RelDirection::Incoming), (Listing{{"FOLLOWS", {5}}, {"KNOWS", {4}}}));
    // Outgoing types come first, then types found only among the incoming ones. KNOWS occurs both
    // ways, with 2 outgoing and 4 incoming, and its entry carries the outgoing {2} alone.
    EXPECT_EQ(listing(RelDirection::Undirected), (Listing{{"KNOWS", {2}}, {"LIKES", {3}}, {"FOLLOWS", {5}}}));
}

TEST_F(EdgeStorage, TypeThatIsNotUtf8FailsTheListing) {
    struct Case { std::string type_hex; std::string detail; };
    // The byte ff can never occur in UTF-8, so the first case fails at index 1. In the second, e2
    // at index 2 opens a three-byte sequence of which only two bytes are present, hence
    // "incomplete". The index counts from the start of the type, not of the key.
    const Case cases[] = {
        {"41ff42", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"4142e282", "incomplete utf-8 byte sequence from index 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type_hex);
        // Clears the row of the previous case, so that each listing meets only its own damaged
        // key.
        raw("DELETE FROM adj_out");
        // Written with SQL because `create_edge` refuses such a type. The key is node 1 in eight
        // bytes, then the raw type bytes.
        raw("INSERT INTO adj_out (key, value) VALUES (x'0000000000000001" + c.type_hex + "', x'02')");
        expect_error(get_all_edge_labels(conn(), NodeId(1), RelDirection::Outgoing), ErrorKind::Serialization,
                     "serialization error (): invalid UTF-8 in edge label: " + c.detail);
    }
    raw("DELETE FROM adj_out");
    raw("INSERT INTO adj_out (key, value) VALUES (x'0000000000000001', x'02')");  // no type: passed over
    EXPECT_TRUE(take(get_all_edge_labels(conn(), NodeId(1), RelDirection::Outgoing)).empty());
}

TEST_F(EdgeStorage, SingleDeletionsKeepAdjacencyUntilTheLastParallelEdge) {
    edge(1, 2, "T");
    edge(1, 2, "T");
    must(delete_single_edge(conn(), NodeId(1), NodeId(2), "T", 9));  // no such edge: nothing changes
    EXPECT_EQ(seqs(1, 2, "T"), (Ids{0, 1}));
    EXPECT_EQ(type_count("T"), 2u);
    // Edge number 1 still joins the same nodes, so both adjacency entries have to stay and only
    // the counter drops, from 2 to 1.
    must(delete_single_edge(conn(), NodeId(1), NodeId(2), "T", 0));
    EXPECT_EQ(seqs(1, 2, "T"), (Ids{1}));
    EXPECT_EQ(list("adj_out", 1, "T"), (Ids{2}));
    EXPECT_EQ(list("adj_in", 2, "T"), (Ids{1}));
    EXPECT_EQ(type_count("T"), 1u);
    must(delete_single_edge(conn(), NodeId(1), NodeId(2), "T", 1));
    EXPECT_EQ(rows("adj_out") + rows("adj_in") + rows("edge_props"), 0);  // emptied rows are deleted
    EXPECT_EQ(type_count("T"), 0u);
}

TEST_F(EdgeStorage, SingleDeletionShortensListsAndRemovesImplicitEdges) {
    edge(1, 2, "T");
    edge(1, 3, "T");
    must(delete_single_edge(conn(), NodeId(1), NodeId(2), "T", 0));
    // Node 1 still has another neighbour of this type, so its row is rewritten from {2, 3} to {3}.
    // Node 2 had only the one incoming edge, so its row goes away altogether.
    EXPECT_EQ(list("adj_out", 1, "T"), (Ids{3}));
    EXPECT_FALSE(row("adj_in", adj_key(NodeId(2), "T")).has_value());
    // An edge of an older file: adjacency entries without a property row.
    raw("DELETE FROM edge_props");
    // The edge to 3 was created as number 1, but with its property row gone it is an implicit
    // edge, which is addressed by number 0.
    must(delete_single_edge(conn(), NodeId(1), NodeId(3), "T", 0));
    EXPECT_EQ(rows("adj_out") + rows("adj_in"), 0);
    EXPECT_EQ(type_count("T"), 1u);  // no row was deleted, so the counter stays
}

TEST_F(EdgeStorage, DeleteEdgeRemovesEveryParallelEdge) {
    edge(1, 2, "T");
    edge(1, 2, "T");
    edge(1, 2, "T");
    edge(1, 2, "U");
    // Works on one type only: the U edge between the same two nodes keeps its row, its adjacency
    // entries and its count.
    must(delete_edge(conn(), NodeId(1), NodeId(2), "T"));
    EXPECT_EQ(seqs(1, 2, "T"), Ids{});
    EXPECT_EQ(type_count("T"), 0u);
    EXPECT_EQ(type_count("U"), 1u);
    EXPECT_EQ(list("adj_out", 1, "U"), (Ids{2}));
    must(delete_edge(conn(), NodeId(5), NodeId(6), "T"));  // no such edge: no failure, no change
    EXPECT_EQ(rows("edge_props"), 1);
}

TEST_F(EdgeStorage, PropertyChanges) {
    edge(1, 2, "T", PropertyMap{{"a", Value(1)}});
    edge(1, 2, "T", PropertyMap{{"a", Value(2)}});
    must(set_edge_property(conn(), NodeId(1), NodeId(2), "T", "b", Value("x")));
    // Setting a property to the empty `Value()` removes the key. The map of edge 1 becomes empty,
    // but its row stays in the table, stored as the single byte 80.
    must(set_edge_property_at(conn(), NodeId(1), NodeId(2), "T", 1, "a", Value()));
    EXPECT_EQ(take(get_edge_properties_at(conn(), NodeId(1), NodeId(2), "T", 0)),
              (PropertyMap{{"a", Value(1)}, {"b", Value("x")}}));
    EXPECT_EQ(take(get_edge_properties_at(conn(), NodeId(1), NodeId(2), "T", 1)), PropertyMap{});
    EXPECT_EQ(hex(*row("edge_props", edge_props_key(NodeId(1), NodeId(2), "T", 1))), "80");
    // Replacing the whole map stores it as given, so here an empty `Value()` is kept under its
    // key, unlike in the single-property change above.
    must(set_all_edge_properties_at(conn(), NodeId(1), NodeId(2), "T", 1, PropertyMap{{"z", Value()}}));
    EXPECT_EQ(take(get_edge_properties_at(conn(), NodeId(1), NodeId(2), "T", 1)), (PropertyMap{{"z", Value()}}));
    // An implicit edge gets its row under sequence number 0.
    raw("INSERT INTO adj_out (key, value) VALUES (x'000000000000000554', x'06')");
    must(set_edge_property(conn(), NodeId(5), NodeId(6), "T", "k", Value(true)));
    EXPECT_EQ(take(get_all_edge_props(conn(), NodeId(5), NodeId(6), "T")),
              (std::vector<SequencedProperties>{{0, PropertyMap{{"k", Value(true)}}}}));
}

TEST_F(EdgeStorage, DamagedRows) {
    // A cut-off last varint ends the list; an undecodable property row fails the read that meets it.
    raw("INSERT INTO adj_out (key, value) VALUES (x'000000000000000154', x'0280')");
    EXPECT_EQ(neighbors(1, "T", RelDirection::Outgoing), (Ids{2}));
    must(kv::put(conn(), "edge_props", edge_props_key(NodeId(1), NodeId(2), "T", 4), Bytes{0xC1}));
    // Decoding the same byte directly supplies the expected text, so the checks below show that
    // the storage calls pass the decoder's message on unchanged.
    const Result<PropertyMap> direct = encoding::decode_property_map(Bytes{0xC1});
    ASSERT_FALSE(direct.ok());
    const std::string text =
        "serialization error (): " + direct.error().get_if<types::errors::Serialization>()->message;
    expect_error(get_all_edge_props(conn(), NodeId(1), NodeId(2), "T"), ErrorKind::Serialization, text);
    expect_error(get_edge_properties(conn(), NodeId(1), NodeId(2), "T"), ErrorKind::Serialization, text);
    // A property change reads the row before writing it, so an undecodable row makes the change
    // fail as well.
    expect_error(set_edge_property_at(conn(), NodeId(1), NodeId(2), "T", 4, "k", Value(1)), ErrorKind::Serialization,
                 text);
}

// A property key cut short after its type reads as sequence number 0, and changing "the first edge" then writes
// the whole key of sequence number 0 beside it rather than reading past the short key.
TEST_F(EdgeStorage, ShortPropertyKeyReadsAsSequenceZero) {
    raw("INSERT INTO adj_out (key, value) VALUES (x'000000000000000154', x'02')");
    const auto encoded = [](const PropertyMap& properties) {
        Bytes out;
        must(encoding::encode_property_map(properties, out));
        return out;
    };
    // Two bytes stand where a whole key has an eight-byte sequence number. They are not read as
    // the number 7; the edge is reported under 0.
    const Bytes short_key = concat({edge_props_prefix(NodeId(1), NodeId(2), "T"), Bytes{0x00, 0x07}});
    must(kv::put(conn(), "edge_props", short_key, encoded({{"k", Value(1)}})));
    EXPECT_EQ(take(get_all_edge_props(conn(), NodeId(1), NodeId(2), "T")),
              (std::vector<SequencedProperties>{{0, PropertyMap{{"k", Value(1)}}}}));
    must(set_edge_property(conn(), NodeId(1), NodeId(2), "T", "k", Value(2)));
    // Both rows now exist: the new one under the whole key with k = 2, and the short-keyed one
    // still with k = 1.
    EXPECT_EQ(row("edge_props", edge_props_key(NodeId(1), NodeId(2), "T", 0)), encoded({{"k", Value(2)}}));
    EXPECT_EQ(row("edge_props", short_key), encoded({{"k", Value(1)}}));
}

// Edges of older files have adjacency entries and no property row. They were never counted, so deleting one
// lowers no counter; giving one a property stores its row under sequence number 0 without counting it either,
// and a later deletion of that row lowers the counter by the row.
TEST_F(EdgeStorage, ImplicitEdgesAndTheTypeCounter) {
    edge(1, 2, "T");
    edge(1, 3, "T");
    edge(4, 1, "T");
    // Turns the three edges into implicit ones. Raw SQL bypasses the counter, so it still reads 3
    // and every later change to it comes from the calls under test.
    raw("DELETE FROM edge_props");
    ASSERT_EQ(type_count("T"), 3u);
    must(delete_edge(conn(), NodeId(1), NodeId(2), "T"));
    EXPECT_EQ(type_count("T"), 3u);
    EXPECT_EQ(list("adj_out", 1, "T"), (Ids{3}));
    EXPECT_FALSE(row("adj_in", adj_key(NodeId(2), "T")).has_value());
    must(set_edge_property(conn(), NodeId(1), NodeId(3), "T", "k", Value(1)));
    EXPECT_EQ(seqs(1, 3, "T"), (Ids{0}));
    EXPECT_EQ(type_count("T"), 3u);
    // The edges were created without any nodes, and `delete_node` fails for a node that does not
    // exist. The assertion makes sure the new node gets id 1, the one those edges use.
    ASSERT_EQ(take(node::create_node(conn(), std::vector<std::string>{}, {})).value, 1u);
    must(node::delete_node(conn(), NodeId(1)));
    EXPECT_EQ(type_count("T"), 2u);  // the one row deleted; the implicit 4 -> 1 counted nothing
    EXPECT_EQ(rows("adj_out") + rows("adj_in") + rows("edge_props"), 0);
}

// A file that lost its `next_edge_seq` row: the counter resumes past every stored edge, so the next edge
// cannot take the row of an existing one.
TEST_F(EdgeStorage, LostSequenceRowResumesPastStoredEdges) {
    edge(1, 2, "T", PropertyMap{{"n", Value(0)}});
    edge(3, 4, "T", PropertyMap{{"n", Value(1)}});
    edge(1, 2, "T", PropertyMap{{"n", Value(2)}});
    // The largest number is not the last key: the keys sort by source first.
    must(delete_single_edge(conn(), NodeId(1), NodeId(2), "T", 2));
    edge(1, 2, "T", PropertyMap{{"n", Value(3)}});  // seq 3
    raw("DELETE FROM metadata WHERE key = 'next_edge_seq'");
    // The stored numbers are now 0 and 3 for the pair 1, 2 and 1 for the pair 3, 4. The last key
    // holds 1, so going by it would hand out 2 and then collide with 3; the largest number, 3,
    // gives 4.
    EXPECT_EQ(edge(1, 2, "T", PropertyMap{{"n", Value(4)}}), 4);  // the number resumed past stored edges
    EXPECT_EQ(seqs(1, 2, "T"), (Ids{0, 3, 4}));
    EXPECT_EQ(take(get_edge_properties_at(conn(), NodeId(1), NodeId(2), "T", 3)), (PropertyMap{{"n", Value(3)}}));
    EXPECT_EQ(take(get_edge_properties_at(conn(), NodeId(3), NodeId(4), "T", 1)), (PropertyMap{{"n", Value(1)}}));
    EXPECT_EQ(next_seq_row(), be64(5));
    // Five edges were created and one deleted; losing the sequence row does not touch the type
    // counter.
    EXPECT_EQ(type_count("T"), 4u);
    // With no edge stored the counter starts over at 0.
    raw("DELETE FROM edge_props; DELETE FROM metadata WHERE key = 'next_edge_seq'");
    EXPECT_EQ(take(id::next_edge_seq(conn())), 0u);
}

TEST_F(EdgeStorage, SequenceNumbersPastTheSignedRangeKeepTheirBits) {
    // A counter above the largest signed value comes back as the signed integer with the same bits, which
    // converts back to the stored key's number.
    constexpr std::uint64_t kHigh = (std::uint64_t{1} << 63) + 5;
    // Creates the counter row, without which the UPDATE below would match nothing.
    edge(3, 4, "T");
    raw("UPDATE metadata SET value = x'8000000000000005' WHERE key = 'next_edge_seq'");
    // The helper returns the signed form, here a negative number: 2^63 + 5 comes back as -2^63 +
    // 5, and the cast below restores the original.
    const std::int64_t got = edge(1, 2, "T", PropertyMap{{"n", Value(1)}});
    EXPECT_EQ(static_cast<std::uint64_t>(got), kHigh);
    EXPECT_EQ(seqs(1, 2, "T"), (Ids{kHigh}));
}

class NodeDeletion : public EdgeStorage {};

TEST_F(NodeDeletion, RemovesEveryEdgeTheRowAndTheCounts) {
    using Labels = std::vector<std::string>;
    // The label A is repeated on purpose: deleting the node must lower the count by as much as
    // creating it raised it, leaving exactly the 1 that belongs to the other node.
    const NodeId gone = take(node::create_node(conn(), Labels{"A", "A", "B"}, {}));
    const NodeId other = take(node::create_node(conn(), Labels{"A"}, {}));
    const NodeId third = take(node::create_node(conn(), Labels{}, {}));
    // A self-loop is reachable through both the outgoing and the incoming list of the node, but
    // has one property row, so it must be counted down once.
    edge(gone.value, gone.value, "SELF");
    edge(gone.value, other.value, "OUT");
    edge(gone.value, other.value, "OUT");
    edge(third.value, gone.value, "IN");
    edge(other.value, third.value, "OUT");  // untouched
    must(node::delete_node(conn(), gone));
    EXPECT_EQ(type_count("SELF"), 0u);
    EXPECT_EQ(type_count("IN"), 0u);
    // Three OUT edges existed and two of them left the deleted node. The survivor, between the
    // other two nodes, also accounts for the single row expected in each table.
    EXPECT_EQ(type_count("OUT"), 1u);
    EXPECT_EQ(rows("edge_props"), 1);
    EXPECT_EQ(rows("adj_out"), 1);
    EXPECT_EQ(rows("adj_in"), 1);
    EXPECT_EQ(take(stats::get_label_count(conn(), "A")), 1u);
    EXPECT_EQ(take(stats::get_label_count(conn(), "B")), 0u);
    expect_error(node::get_node(conn(), gone), ErrorKind::NodeNotFound, "node not found: NodeId(1)");
    const std::vector<types::Node> left = take(node::find_nodes_by_label(conn(), "A"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, other);
}

TEST_F(NodeDeletion, MissingNodeChangesNothing) {
    // Edges can be stored for ids that have no node. Deleting such an id fails with the not-found
    // error and must leave its edges and their count in place.
    edge(5, 6, "T");
    expect_error(node::delete_node(conn(), NodeId(5)), ErrorKind::NodeNotFound, "node not found: NodeId(5)");
    EXPECT_EQ(rows("edge_props"), 1);
    EXPECT_EQ(type_count("T"), 1u);
}

}  // namespace
}  // namespace quillmere::storage::edge
