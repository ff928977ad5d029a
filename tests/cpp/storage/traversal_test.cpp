// Walks over the adjacency lists: orders of results, relationship uniqueness, filters, limits, the work budget
// and shortest paths. Nodes are named by letters: A is id 1, B id 2, and so on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/graph_test_util.h"
#include "storage/edge/edge.h"
#include "storage/edge/traversal.h"

namespace quillmere::storage::edge {
namespace {

using testing::expect_error;
using testing::must;
using testing::take;
using types::ErrorKind;
using types::PropertyMap;
using types::Value;
using Types = std::vector<std::string>;

constexpr NodeId id_of(char name) { return NodeId(static_cast<std::uint64_t>(name - 'A' + 1)); }
char name_of(NodeId id) { return static_cast<char>('A' + id.value - 1); }

std::string names(const std::vector<NodeId>& ids) {
    std::string out;
    for (const NodeId id : ids) out.push_back(name_of(id));
    return out;
}

// "end:" then each step as source, destination and sequence number, e.g. "D:AB0,BD2"; a step walked against
// its edge shows by its target, which is then the source: "B:BA1<".
std::string describe(const FoundPath& path) {
    std::string out{name_of(path.first), ':'};
    for (std::size_t at = 0; at < path.second.size(); ++at) {
        const PathStep& step = path.second[at];
        if (at > 0) out.push_back(',');
        out += std::string{name_of(step.src), name_of(step.dst)} + std::to_string(step.seq);
        if (step.target == step.src && step.src != step.dst) out.push_back('<');
    }
    return out;
}

class Traversal : public testing::GraphTest {
  protected:
    // Edges as "AB" pairs of one type, created in the order given (their sequence numbers follow that order).
    void edges(std::initializer_list<std::string_view> pairs, std::string_view type = "T") {
        for (const std::string_view pair : pairs) {
            take(create_edge(conn(), id_of(pair[0]), id_of(pair[1]), type, {}));
        }
    }
    std::vector<std::string> paths(char start, RelDirection direction, std::uint32_t min_hops, std::uint32_t max_hops,
                                   std::optional<std::uint64_t> limit = std::nullopt, const PropertyMap& filter = {},
                                   const Types& types = {"T"}) {
        std::vector<std::string> out;
        for (const FoundPath& path :
             take(traverse_paths(conn(), id_of(start), types, direction, min_hops, max_hops, filter, limit, 0))) {
            out.push_back(describe(path));
        }
        return out;
    }
    std::string reach(char start, RelDirection direction, std::uint32_t min_hops, std::uint32_t max_hops,
                      std::optional<std::uint64_t> limit = std::nullopt) {
        return names(take(traverse(conn(), id_of(start), "T", direction, min_hops, max_hops, limit)));
    }
};

using Paths = std::vector<std::string>;
constexpr RelDirection kOut = RelDirection::Outgoing;

TEST_F(Traversal, BreadthFirstReachNeverReportsTheStart) {
    edges({"AB", "BC", "CA"});
    struct Case { std::uint32_t min_hops, max_hops; std::optional<std::uint64_t> limit; std::string want; };
    const Case cases[] = {
        {1, 3, std::nullopt, "BC"}, {0, 3, std::nullopt, "BC"}, {2, 2, std::nullopt, "C"},
        {1, 3, 1, "B"},             {1, 0, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.min_hops) + ".." + std::to_string(c.max_hops));
        EXPECT_EQ(reach('A', kOut, c.min_hops, c.max_hops, c.limit), c.want);
    }
    EXPECT_EQ(reach('A', RelDirection::Incoming, 1, 3), "CB");
    EXPECT_EQ(names(take(traverse(conn(), id_of('A'), "", kOut, 1, 3, std::nullopt))), "");
}

TEST_F(Traversal, PathsAreRecordedAtExtensionAndContinuedLastFirst) {
    edges({"AB", "AC", "BD", "CE"});
    EXPECT_EQ(paths('A', kOut, 1, 2), (Paths{"B:AB0", "C:AC1", "E:AC1,CE3", "D:AB0,BD2"}));
    EXPECT_EQ(paths('A', kOut, 0, 2), (Paths{"A:", "B:AB0", "C:AC1", "E:AC1,CE3", "D:AB0,BD2"}));
    EXPECT_EQ(paths('A', kOut, 0, 2, 1), (Paths{"A:"}));
    EXPECT_EQ(paths('A', kOut, 1, 2, 3), (Paths{"B:AB0", "C:AC1", "E:AC1,CE3"}));
    EXPECT_EQ(paths('A', kOut, 2, 2), (Paths{"E:AC1,CE3", "D:AB0,BD2"}));
    EXPECT_EQ(paths('A', kOut, 1, 0), Paths{});
    EXPECT_EQ(paths('E', RelDirection::Incoming, 1, 5), (Paths{"C:CE3<", "A:CE3<,AC1<"}));
    // Without types, every type present at each node, in byte order of the types.
    edges({"AF"}, "S");
    EXPECT_EQ(paths('A', kOut, 1, 1, std::nullopt, {}, {}), (Paths{"F:AF4", "B:AB0", "C:AC1"}));
}

TEST_F(Traversal, EachStoredEdgeIsUsedOncePerPath) {
    edges({"AB", "BC", "CA"});
    EXPECT_EQ(paths('A', kOut, 1, 5), (Paths{"B:AB0", "C:AB0,BC1", "A:AB0,BC1,CA2"}));
    take(create_edge(conn(), id_of('D'), id_of('D'), "T", {}));  // a self-loop: one candidate, usable once
    EXPECT_EQ(paths('D', kOut, 1, 4), (Paths{"D:DD3"}));
    EXPECT_EQ(paths('D', RelDirection::Undirected, 1, 4), (Paths{"D:DD3"}));
}

TEST_F(Traversal, ParallelAndUndirectedEdges) {
    edges({"AB", "AB"});
    EXPECT_EQ(paths('A', kOut, 1, 1), (Paths{"B:AB0", "B:AB1"}));
    raw("DELETE FROM edge_props; DELETE FROM adj_out; DELETE FROM adj_in");
    edges({"AB", "BA"});
    EXPECT_EQ(paths('A', RelDirection::Undirected, 1, 2), (Paths{"B:AB2", "B:BA3<", "A:BA3<,AB2<", "A:AB2,BA3"}));
}

// Edges of older files have adjacency entries but no property row: one implicit edge of sequence number 0, in
// the direction the adjacency stores, whichever way it is walked.
TEST_F(Traversal, ImplicitEdgesKeepTheirStoredDirection) {
    edges({"AB", "CB"});
    raw("DELETE FROM edge_props");
    EXPECT_EQ(paths('A', kOut, 1, 1), (Paths{"B:AB0"}));
    EXPECT_EQ(paths('B', RelDirection::Incoming, 1, 1), (Paths{"A:AB0<", "C:CB0<"}));
    EXPECT_EQ(paths('A', RelDirection::Undirected, 1, 2), (Paths{"B:AB0", "C:AB0,CB0<"}));
    EXPECT_EQ(paths('B', RelDirection::Undirected, 1, 1), (Paths{"A:AB0<", "C:CB0<"}));
}

TEST_F(Traversal, FilterNeedsEqualValuesOnStoredEdges) {
    take(create_edge(conn(), id_of('A'), id_of('B'), "T", PropertyMap{{"since", Value(2020)}}));
    take(create_edge(conn(), id_of('A'), id_of('C'), "T", PropertyMap{{"since", Value(2020.0)}}));
    take(create_edge(conn(), id_of('A'), id_of('D'), "T", PropertyMap{{"other", Value(2020)}}));
    take(create_edge(conn(), id_of('A'), id_of('E'), "T", PropertyMap{{"since", Value(2020)}}));
    raw("DELETE FROM edge_props WHERE key >= x'00000000000000010000000000000005'");  // A->E is implicit now
    const PropertyMap filter{{"since", Value(2020)}};
    EXPECT_EQ(paths('A', kOut, 1, 1, std::nullopt, filter), (Paths{"B:AB0"}));
    EXPECT_EQ(paths('A', kOut, 1, 1).size(), 4u);
}

TEST_F(Traversal, WorkBudgetCountsEveryCandidate) {
    edges({"AB", "AC", "AD", "AE"});
    const auto walk = [&](std::uint64_t budget, const PropertyMap& filter = {}) {
        return traverse_paths(conn(), id_of('A'), Types{"T"}, kOut, 1, 1, filter, std::nullopt, budget);
    };
    const std::string text =
        "variable-length traversal work (3) exceeds maximum of 3\n  hint: narrow the hop range (as in "
        "`-[*1..5]->`), add property predicates, or LIMIT the result";
    expect_error(walk(3), ErrorKind::LimitExceeded, text);
    // A candidate that the filter turns away has cost its unit all the same.
    expect_error(walk(3, PropertyMap{{"since", Value(1)}}), ErrorKind::LimitExceeded, text);
    EXPECT_EQ(take(walk(4)).size(), 4u);
    EXPECT_EQ(take(walk(0)).size(), 4u);
}

// A found path costs a unit for each step before its last (the last is its candidate's unit): on the chain
// A->B->C->D the three candidates and the 0 + 1 + 2 earlier steps of the paths of one, two and three hops cost 6.
TEST_F(Traversal, WorkBudgetCountsTheStepsOfFoundPaths) {
    edges({"AB", "BC", "CD"});
    const auto walk = [&](std::uint32_t min_hops, std::uint64_t budget) {
        return traverse_paths(conn(), id_of('A'), Types{"T"}, kOut, min_hops, 3, {}, std::nullopt, budget);
    };
    EXPECT_EQ(take(walk(1, 6)).size(), 3u);
    expect_error(walk(1, 5), ErrorKind::LimitExceeded,
                 "variable-length traversal work (5) exceeds maximum of 5\n  hint: narrow the hop range (as in "
                 "`-[*1..5]->`), add property predicates, or LIMIT the result");
    // Only found paths are copied: the walk to the three-hop path alone costs its candidates and two steps.
    EXPECT_EQ(take(walk(3, 5)).size(), 1u);
    expect_error(walk(3, 4), ErrorKind::LimitExceeded,
                 "variable-length traversal work (4) exceeds maximum of 4\n  hint: narrow the hop range (as in "
                 "`-[*1..5]->`), add property predicates, or LIMIT the result");
}

TEST_F(Traversal, DeepWalksReuseReleasedSteps) {
    // A ladder of two parallel edges per rung: 2^8 paths of 8 steps, each checked for reuse along its chain.
    for (char rung = 'A'; rung < 'I'; ++rung) {
        const std::string pair{rung, static_cast<char>(rung + 1)};
        edges({pair, pair});
    }
    const std::vector<FoundPath> found =
        take(traverse_paths(conn(), id_of('A'), Types{"T"}, kOut, 8, 8, {}, std::nullopt, 0));
    ASSERT_EQ(found.size(), 256u);
    // The last hop is recorded in candidate order; the hops before it come last candidate first.
    EXPECT_EQ(describe(found[0]), "I:AB1,BC3,CD5,DE7,EF9,FG11,GH13,HI14");
    EXPECT_EQ(describe(found[1]), "I:AB1,BC3,CD5,DE7,EF9,FG11,GH13,HI15");
    EXPECT_EQ(describe(found[2]), "I:AB1,BC3,CD5,DE7,EF9,FG11,GH12,HI14");
    EXPECT_EQ(describe(found.back()), "I:AB0,BC2,CD4,DE6,EF8,FG10,GH12,HI15");
}

TEST_F(Traversal, ShortestPaths) {
    edges({"AB", "AC", "BD", "CD", "DE"});
    const auto one = [&](char src, char dst, std::uint32_t max_hops, RelDirection direction = kOut) {
        const std::optional<std::vector<NodeId>> path =
            take(shortest_path(conn(), id_of(src), id_of(dst), Types{"T"}, direction, max_hops));
        return path ? names(*path) : std::string("none");
    };
    const auto all = [&](char src, char dst, std::uint32_t max_hops, const Types& types = {"T"}) {
        std::vector<std::string> out;
        for (const auto& path : take(all_shortest_paths(conn(), id_of(src), id_of(dst), types, kOut, max_hops))) {
            out.push_back(names(path));
        }
        return out;
    };
    EXPECT_EQ(one('A', 'D', 5), "ABD");
    EXPECT_EQ(all('A', 'D', 5), (Paths{"ACD", "ABD"}));
    EXPECT_EQ(all('A', 'E', 5), (Paths{"ACDE", "ABDE"}));
    EXPECT_EQ(one('A', 'A', 0), "A");
    EXPECT_EQ(all('A', 'A', 0), (Paths{"A"}));
    EXPECT_EQ(one('A', 'B', 1), "AB");
    EXPECT_EQ(one('A', 'D', 1), "none");
    EXPECT_EQ(all('A', 'D', 1), Paths{});
    EXPECT_EQ(one('D', 'A', 5), "none");
    EXPECT_EQ(one('D', 'A', 5, RelDirection::Incoming), "DBA");
    EXPECT_EQ(one('D', 'A', 5, RelDirection::Undirected), "DBA");
    EXPECT_EQ(all('A', 'D', 5, Types{""}), Paths{});
    EXPECT_EQ(all('A', 'D', 5, Types{"U"}), Paths{});
}

// Over several types a node's neighbours come type by type, each neighbour once at its first place; no types
// means every type present at the node, in byte order.
TEST_F(Traversal, ShortestPathsOverTypeLists) {
    // X: A->B, C->D, A->E, E->D; Y: A->C, B->D, A->E.
    edges({"AB", "CD", "AE", "ED"}, "X");
    edges({"AC", "BD", "AE"}, "Y");
    struct Case {
        Types types;
        RelDirection direction;
        char src, dst;
        std::string one;  // "none" when there is no path
        Paths all;
    };
    const Case cases[] = {
        {{"X"}, kOut, 'A', 'D', "AED", {"AED"}},
        {{"Y"}, kOut, 'A', 'D', "none", {}},
        // A's neighbours are B, E (X) then C (Y): E, met over both types, is one predecessor of D, not two.
        {{"X", "Y"}, kOut, 'A', 'D', "ABD", {"ACD", "AED", "ABD"}},
        // C, E (Y) then B (X): C's X edge reaches D first.
        {{"Y", "X"}, kOut, 'A', 'D', "ACD", {"ABD", "AED", "ACD"}},
        {{}, kOut, 'A', 'D', "ABD", {"ACD", "AED", "ABD"}},
        // D's sources are C, E (X) then B (Y), whichever way the hop is asked.
        {{}, RelDirection::Incoming, 'D', 'A', "DCA", {"DBA", "DEA", "DCA"}},
        {{}, RelDirection::Undirected, 'D', 'A', "DCA", {"DBA", "DEA", "DCA"}},
        {{"X", "Y"}, kOut, 'D', 'A', "none", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.src) + c.dst + " over " + std::to_string(c.types.size()) + " types");
        const std::optional<std::vector<NodeId>> one =
            take(shortest_path(conn(), id_of(c.src), id_of(c.dst), c.types, c.direction, 5));
        EXPECT_EQ(one ? names(*one) : std::string("none"), c.one);
        Paths all;
        for (const auto& path : take(all_shortest_paths(conn(), id_of(c.src), id_of(c.dst), c.types, c.direction, 5))) {
            all.push_back(names(path));
        }
        EXPECT_EQ(all, c.all);
    }
}

}  // namespace
}  // namespace quillmere::storage::edge
