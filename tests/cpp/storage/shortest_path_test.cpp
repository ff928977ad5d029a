// Shortest paths on many small random graphs, checked against a plain breadth-first search written here from
// the documented contract over the edges the test created: the same path for `shortest_path` and the same
// paths in the same order for `all_shortest_paths`, whatever the types, direction, hop bound or ends.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/graph_test_util.h"
#include "storage/edge/edge.h"
#include "storage/edge/traversal.h"

namespace quillmere::storage::edge {
namespace {

using testing::take;
using Types = std::vector<std::string>;
using Path = std::vector<std::uint64_t>;

struct StoredEdge {
    std::uint64_t src;
    std::uint64_t dst;
    std::string type;
};

// The graph as the test created it, and the contract's neighbour order read from it.
class Reference {
  public:
    explicit Reference(std::vector<StoredEdge> edges) : edges_(std::move(edges)) {}

    // Over each type in turn (none given: the types present at the node, outgoing ones first when undirected,
    // each group in byte order), each neighbour once at its first place; undirected, a type's destinations come
    // before its sources.
    std::vector<std::uint64_t> neighbors(std::uint64_t node, const Types& types, RelDirection direction) const {
        Types walked = types;
        if (walked.empty()) {
            std::set<std::string> outgoing;
            std::set<std::string> incoming;
            for (const StoredEdge& edge : edges_) {
                if (edge.src == node) outgoing.insert(edge.type);
                if (edge.dst == node) incoming.insert(edge.type);
            }
            if (direction != RelDirection::Incoming) walked.assign(outgoing.begin(), outgoing.end());
            if (direction != RelDirection::Outgoing) {
                for (const std::string& type : incoming) {
                    if (!outgoing.contains(type) || direction == RelDirection::Incoming) walked.push_back(type);
                }
            }
        }
        std::vector<std::uint64_t> out;
        const auto add = [&](const std::set<std::uint64_t>& ids) {
            for (const std::uint64_t id : ids) {
                if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
            }
        };
        for (const std::string& type : walked) {
            std::set<std::uint64_t> destinations;
            std::set<std::uint64_t> sources;
            for (const StoredEdge& edge : edges_) {
                if (edge.type != type) continue;
                if (edge.src == node) destinations.insert(edge.dst);
                if (edge.dst == node) sources.insert(edge.src);
            }
            if (direction != RelDirection::Incoming) add(destinations);
            if (direction != RelDirection::Outgoing) add(sources);
        }
        return out;
    }

    // Breadth-first from `src`, each node's parent its first discoverer, ending when `dst` is met.
    std::optional<Path> one(std::uint64_t src, std::uint64_t dst, const Types& types, RelDirection direction,
                            std::uint32_t max_hops) const {
        if (src == dst) return Path{src};
        std::map<std::uint64_t, std::uint64_t> parent{{src, src}};
        std::deque<std::pair<std::uint64_t, std::uint32_t>> queue{{src, 0}};
        while (!queue.empty()) {
            const auto [node, depth] = queue.front();
            queue.pop_front();
            if (depth == max_hops) continue;
            for (const std::uint64_t next : neighbors(node, types, direction)) {
                if (!parent.emplace(next, node).second) continue;
                if (next == dst) {
                    Path path{dst};
                    while (path.back() != src) path.push_back(parent.at(path.back()));
                    std::reverse(path.begin(), path.end());
                    return path;
                }
                queue.emplace_back(next, depth + 1);
            }
        }
        return std::nullopt;
    }

    // Distances first; then each node's predecessors are the nodes one step nearer the source that list it, in
    // the search's order; the paths are unfolded from the destination, the last predecessor pushed taken first.
    std::vector<Path> all(std::uint64_t src, std::uint64_t dst, const Types& types, RelDirection direction,
                          std::uint32_t max_hops) const {
        if (src == dst) return {Path{src}};
        std::map<std::uint64_t, std::uint32_t> distance{{src, 0}};
        std::vector<std::uint64_t> order{src};
        for (std::size_t at = 0; at < order.size(); ++at) {
            const std::uint32_t depth = distance.at(order[at]);
            if (depth == max_hops) continue;
            for (const std::uint64_t next : neighbors(order[at], types, direction)) {
                if (distance.emplace(next, depth + 1).second) order.push_back(next);
            }
        }
        if (!distance.contains(dst)) return {};
        std::map<std::uint64_t, std::vector<std::uint64_t>> predecessors;
        for (const std::uint64_t node : order) {
            if (distance.at(node) + 1 > distance.at(dst)) break;
            for (const std::uint64_t next : neighbors(node, types, direction)) {
                if (distance.at(next) == distance.at(node) + 1) predecessors[next].push_back(node);
            }
        }
        std::vector<Path> paths;
        std::vector<Path> stack{Path{dst}};
        while (!stack.empty()) {
            Path partial = std::move(stack.back());
            stack.pop_back();
            if (partial.back() == src) {
                std::reverse(partial.begin(), partial.end());
                paths.push_back(std::move(partial));
                continue;
            }
            for (const std::uint64_t before : predecessors[partial.back()]) {
                Path longer = partial;
                longer.push_back(before);
                stack.push_back(std::move(longer));
            }
        }
        return paths;
    }

  private:
    std::vector<StoredEdge> edges_;
};

Path ids_of(const std::vector<NodeId>& nodes) {
    Path out;
    for (const NodeId node : nodes) out.push_back(node.value);
    return out;
}

class ShortestPaths : public testing::GraphTest {};

TEST_F(ShortestPaths, MatchAPlainSearchOnRandomGraphs) {
    constexpr std::uint64_t kNodes = 9;  // node kNodes + 1 has no edges
    constexpr std::uint32_t kUnbounded = 1000;
    const Types type_lists[] = {{}, {"X"}, {"X", "Y"}, {"Y", "X"}, {"Z", "Y"}};
    const RelDirection directions[] = {RelDirection::Outgoing, RelDirection::Incoming, RelDirection::Undirected};
    const std::uint32_t hop_bounds[] = {0, 1, 2, 3, 4, kUnbounded};
    std::mt19937_64 rng(20261213);
    // How often the interesting shapes came up, so that a change of the generator cannot quietly weaken the test.
    std::size_t long_paths = 0;
    std::size_t cut_by_bound = 0;
    std::size_t several_paths = 0;
    for (int graph = 0; graph < 24; ++graph) {
        raw("DELETE FROM adj_out; DELETE FROM adj_in; DELETE FROM edge_props");
        std::vector<StoredEdge> edges;
        const std::size_t edge_count = 6 + rng() % 16;
        for (std::size_t made = 0; made < edge_count; ++made) {
            // A repeat of an earlier edge (a parallel edge) now and then; self-loops come up by chance.
            StoredEdge edge = !edges.empty() && rng() % 8 == 0
                                  ? edges[rng() % edges.size()]
                                  : StoredEdge{1 + rng() % kNodes, 1 + rng() % kNodes, rng() % 3 == 0 ? "Y" : "X"};
            take(create_edge(conn(), NodeId(edge.src), NodeId(edge.dst), edge.type, {}));
            edges.push_back(std::move(edge));
        }
        const Reference reference(edges);
        for (const RelDirection direction : directions) {
            for (const Types& types : type_lists) {
                for (std::uint64_t src = 1; src <= kNodes + 1; ++src) {
                    for (std::uint64_t dst = 1; dst <= kNodes + 1; ++dst) {
                        const std::uint32_t max_hops = hop_bounds[rng() % std::size(hop_bounds)];
                        SCOPED_TRACE(::testing::Message() << "graph " << graph << " direction "
                                                        << static_cast<int>(direction) << " types "
                                                        << types.size() << (types.empty() ? "" : types.front())
                                                        << " " << src << "->" << dst << " within " << max_hops);
                        const std::optional<Path> want_one = reference.one(src, dst, types, direction, max_hops);
                        const std::optional<std::vector<NodeId>> got_one =
                            take(shortest_path(conn(), NodeId(src), NodeId(dst), types, direction, max_hops));
                        ASSERT_EQ(got_one.has_value(), want_one.has_value());
                        if (got_one) {
                            ASSERT_EQ(ids_of(*got_one), *want_one);
                        }

                        const std::vector<Path> want_all = reference.all(src, dst, types, direction, max_hops);
                        std::vector<Path> got_all;
                        for (const std::vector<NodeId>& path :
                             take(all_shortest_paths(conn(), NodeId(src), NodeId(dst), types, direction, max_hops))) {
                            got_all.push_back(ids_of(path));
                        }
                        ASSERT_EQ(got_all, want_all);

                        if (want_one && want_one->size() >= 4) ++long_paths;
                        if (!want_one && reference.one(src, dst, types, direction, kUnbounded)) ++cut_by_bound;
                        if (want_all.size() >= 3) ++several_paths;
                    }
                }
            }
        }
    }
    EXPECT_GT(long_paths, 200U);
    EXPECT_GT(cut_by_bound, 200U);
    EXPECT_GT(several_paths, 100U);
}

// The number of times every statement prepared on the connection has run so far: one per row lookup or scan.
std::uint64_t statement_runs(sqlite3* db) {
    std::uint64_t runs = 0;
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt != nullptr; stmt = sqlite3_next_stmt(db, stmt)) {
        runs += static_cast<std::uint64_t>(sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_RUN, 0));
    }
    return runs;
}

// A source with 300 neighbours and a destination three hops away along one of them: searching from the source
// alone reads every one of those neighbours' rows, growing the smaller frontier reads a handful. Undirected and
// over every type, each node's two adjacency scans are read once.
TEST_F(ShortestPaths, GrowTheSmallerFrontierAndReadEachRowOnce) {
    constexpr std::uint64_t kSrc = 1;
    constexpr std::uint64_t kMid = 2;
    constexpr std::uint64_t kDst = 3;
    constexpr std::uint64_t kFan = 300;
    for (std::uint64_t leaf = 10; leaf < 10 + kFan; ++leaf) {
        take(create_edge(conn(), NodeId(kSrc), NodeId(leaf), "T", {}));
        take(create_edge(conn(), NodeId(leaf), NodeId(leaf + kFan), "T", {}));
    }
    take(create_edge(conn(), NodeId(10 + kFan - 1), NodeId(kMid), "T", {}));
    take(create_edge(conn(), NodeId(kMid), NodeId(kDst), "T", {}));
    const Path want{kSrc, 10 + kFan - 1, kMid, kDst};
    struct Case {
        Types types;
        RelDirection direction;
        std::uint64_t most_reads;
    };
    const Case cases[] = {
        // src, dst and mid forward and backward, then the replay's rows of the leaf and mid.
        {{"T"}, RelDirection::Outgoing, 6},
        // Rows of both directions for each of src, dst, mid and the leaf.
        {{"T"}, RelDirection::Undirected, 8},
        {{}, RelDirection::Undirected, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.types.size() << " types, direction " << static_cast<int>(c.direction));
        const std::uint64_t before_one = statement_runs(conn().handle());
        const std::optional<std::vector<NodeId>> one =
            take(shortest_path(conn(), NodeId(kSrc), NodeId(kDst), c.types, c.direction, 10));
        const std::uint64_t before_all = statement_runs(conn().handle());
        const std::vector<std::vector<NodeId>> all =
            take(all_shortest_paths(conn(), NodeId(kSrc), NodeId(kDst), c.types, c.direction, 10));
        const std::uint64_t after = statement_runs(conn().handle());
        ASSERT_TRUE(one.has_value());
        EXPECT_EQ(ids_of(*one), want);
        ASSERT_EQ(all.size(), 1U);
        EXPECT_EQ(ids_of(all.front()), want);
        EXPECT_LE(before_all - before_one, c.most_reads);
        EXPECT_LE(after - before_all, c.most_reads);
    }
}

}  // namespace
}  // namespace quillmere::storage::edge
