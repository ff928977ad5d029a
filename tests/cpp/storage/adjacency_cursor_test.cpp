// The adjacency cursor: the relationships it lists in each listing form, type order and direction, and what it
// reads. Nodes are named by letters: A is id 1, B id 2, and so on (edges need no node rows).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/graph_test_util.h"
#include "storage/edge/adjacency_cursor.h"
#include "storage/edge/edge.h"
#include "storage/kv/kv.h"

namespace quillmere::storage::edge {
namespace {

using testing::must;
using testing::take;
using Types = std::vector<std::string>;

constexpr NodeId id_of(char name) { return NodeId(static_cast<std::uint64_t>(name - 'A' + 1)); }
char name_of(NodeId id) { return static_cast<char>('A' + id.value - 1); }

// Each relationship as "neighbour:type source destination sequence", e.g. "B:TAB0", space separated.
std::string describe(AdjacencyCursor& cursor) {
    std::string out;
    for (; cursor.valid(); cursor.next()) {
        const AdjacentEdge& edge = cursor.edge();
        if (!out.empty()) out.push_back(' ');
        out += std::string{name_of(edge.neighbour), ':'} + std::string(cursor.type()) +
               std::string{name_of(edge.src), name_of(edge.dst)} + std::to_string(edge.seq);
    }
    must(cursor.status());
    return out;
}

class AdjacencyCursorTest : public testing::GraphTest {
  protected:
    // T: A->B twice (0, 1), B->A (2), a self-loop on A (3), A->C (4); S: C->A (5), A->D (6).
    void SetUp() override {
        for (const char* pair : {"AB", "AB", "BA", "AA", "AC"}) edge(pair, "T");
        for (const char* pair : {"CA", "AD"}) edge(pair, "S");
    }
    void edge(std::string_view pair, std::string_view type) {
        take(create_edge(conn(), id_of(pair[0]), id_of(pair[1]), type, {}));
    }
};

TEST_F(AdjacencyCursorTest, ListsEachFormInNeighbourOrder) {
    constexpr RelDirection kOut = RelDirection::Outgoing;
    constexpr RelDirection kIn = RelDirection::Incoming;
    constexpr RelDirection kBoth = RelDirection::Undirected;
    struct Case {
        const char* name;
        Types types;
        RelDirection direction;
        EdgeListing listing;
        std::string want;
    };
    const Case cases[] = {
        {"outgoing", {"T"}, kOut, EdgeListing::EachWay, "A:TAA3 B:TAB0 B:TAB1 C:TAC4"},
        {"incoming", {"T"}, kIn, EdgeListing::EachWay, "A:TAA3 B:TBA2"},
        // Leaving edges first, then arriving ones; the self-loop once.
        {"undirected", {"T"}, kBoth, EdgeListing::EachWay, "A:TAA3 B:TAB0 B:TAB1 B:TBA2 C:TAC4"},
        {"joined", {"T"}, kBoth, EdgeListing::Joined, "A:TAA3 B:TAB0 B:TAB1 B:TBA2 C:TAC4"},
        // Every type present: outgoing types in byte order, each with its incoming-only neighbours after.
        {"all types", {}, kBoth, EdgeListing::EachWay, "D:SAD6 C:SCA5 A:TAA3 B:TAB0 B:TAB1 B:TBA2 C:TAC4"},
        {"all incoming", {}, kIn, EdgeListing::EachWay, "C:SCA5 A:TAA3 B:TBA2"},
        // Types as listed, one given twice listed twice; neighbours once each, no sequence number read.
        {"neighbours", {"T", "S", "T"}, kOut, EdgeListing::Neighbours,
         "A:TAA0 B:TAB0 C:TAC0 D:SAD0 A:TAA0 B:TAB0 C:TAC0"},
        {"absent type", {"NONE"}, kBoth, EdgeListing::EachWay, ""},
    };
    AdjacencyCursor cursor(conn(), EdgeListing::EachWay);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdjacencyCursor fresh(conn(), c.listing);
        fresh.seek(id_of('A'), c.types, c.direction);
        EXPECT_EQ(describe(fresh), c.want);
        // A cursor used again gives the same as a fresh one.
        if (c.listing != EdgeListing::EachWay) continue;
        cursor.seek(id_of('A'), c.types, c.direction);
        EXPECT_EQ(describe(cursor), c.want);
    }
}

TEST_F(AdjacencyCursorTest, AWayWithoutPropertyRowsIsOneEdgeNumberedZero) {
    // B->A loses its property row: the adjacency entries alone stand for one edge.
    ASSERT_TRUE(take(kv::remove(conn(), kv::FixedTable::EdgeProps, edge_props_key(id_of('B'), id_of('A'), "T", 2))));
    const Types types{"T"};
    AdjacencyCursor each_way(conn(), EdgeListing::EachWay);
    each_way.seek(id_of('B'), types, RelDirection::Undirected);
    EXPECT_EQ(describe(each_way), "A:TBA0 A:TAB0 A:TAB1");
    // Joined: stored edges either way come first; the implicit one only when neither way has any.
    AdjacencyCursor joined(conn(), EdgeListing::Joined);
    joined.seek(id_of('B'), types, RelDirection::Undirected);
    EXPECT_EQ(describe(joined), "A:TAB0 A:TAB1");
    joined.seek(id_of('A'), types, RelDirection::Incoming);
    EXPECT_EQ(describe(joined), "A:TAA3 B:TBA0");
}

TEST_F(AdjacencyCursorTest, AStoppedCursorReadsNoFurther) {
    const Types types{"T", "S"};
    AdjacencyCursor cursor(conn(), EdgeListing::EachWay);
    cursor.seek(id_of('A'), types, RelDirection::Undirected);
    ASSERT_TRUE(cursor.valid());
    // T's two rows and the key range of the edges leaving A (the first neighbour is the self-loop) only.
    EXPECT_EQ(cursor.reads(), 3u);
    EXPECT_EQ(cursor.edge().seq, 3u);
    // Reaching B reads the range of the edges arriving from it; those leaving A for it were in A's range.
    cursor.next();
    EXPECT_EQ(cursor.reads(), 4u);
    EXPECT_EQ(cursor.edge().neighbour, id_of('B'));
    while (cursor.valid()) cursor.next();
    must(cursor.status());
    // T: 2 rows, A's leaving range, B's arriving range; S: 2 rows, A's leaving range, C's arriving range.
    EXPECT_EQ(cursor.reads(), 8u);
    // Without the sequence numbers nothing but the rows is read.
    AdjacencyCursor neighbours(conn(), EdgeListing::Neighbours);
    neighbours.seek(id_of('A'), types, RelDirection::Outgoing);
    EXPECT_EQ(neighbours.reads(), 1u);
    while (neighbours.valid()) neighbours.next();
    EXPECT_EQ(neighbours.reads(), 2u);
}

// A cursor that keeps what it read lists a node sought again from memory, and reads again once the connection
// has written: a relationship added in between is listed.
TEST_F(AdjacencyCursorTest, KeptRowsServeUntilTheConnectionWrites) {
    const Types types{"T"};
    AdjacencyCursor cursor(conn(), EdgeListing::EachWay);
    cursor.keep_rows();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        cursor.seek(id_of('A'), types, RelDirection::Outgoing);
        EXPECT_EQ(describe(cursor), "A:TAA3 B:TAB0 B:TAB1 C:TAC4");
        // A's row and the range of its leaving edges, read in the first round only.
        EXPECT_EQ(cursor.reads(), 2u);
    }
    edge("AD", "T");
    cursor.seek(id_of('A'), types, RelDirection::Outgoing);
    EXPECT_EQ(describe(cursor), "A:TAA3 B:TAB0 B:TAB1 C:TAC4 D:TAD7");
    EXPECT_EQ(cursor.reads(), 4u);
    // The incoming way is kept apart from the outgoing one.
    cursor.seek(id_of('A'), types, RelDirection::Incoming);
    EXPECT_EQ(describe(cursor), "A:TAA3 B:TBA2");
}

}  // namespace
}  // namespace quillmere::storage::edge
