// The shortest-path search beside its floor: `storage::edge::shortest_path` next to a breadth-first search from
// both ends written by hand over the same adjacency rows (prepared statements, the stored id lists decoded by
// the storage's own decoder), on random graphs of 10,000 and 100,000 nodes with ten KNOWS edges out of each
// node, for pairs four to six hops apart. Each iteration runs every pair through both, alternating which goes
// first; the counters are the medians over the iterations and their ratio (ours over the floor).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench_support.h"
#include "exec_graph.h"
#include "db/database.h"
#include "storage/edge/edge.h"
#include "storage/edge/traversal.h"
#include "storage/kv/id_list.h"
#include "storage/kv/kv.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using bench::Blob;
using bench::must;
using bench::Raw;
using bench::take;
using storage::edge::NodeId;
using storage::edge::RelDirection;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kOutDegree = 10;
constexpr std::size_t kPairs = 30;
constexpr std::uint32_t kMaxHops = 15;
const std::string kType = "KNOWS";

// A random graph: every node has kOutDegree distinct KNOWS edges to other nodes, their adjacency rows written
// as edge storage writes them (the edges have no property rows, so each reads as one edge without properties).
// The pairs are drawn at random among those four to six hops apart, spread over the three distances.
struct RandomGraph {
    db::Database db = take(db::Database::open_memory());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;

    explicit RandomGraph(std::uint64_t nodes) {
        std::mt19937_64 rng(nodes);
        std::vector<std::vector<std::uint64_t>> out(nodes + 1);
        std::vector<std::vector<std::uint64_t>> in(nodes + 1);
        for (std::uint64_t node = 1; node <= nodes; ++node) {
            while (out[node].size() < kOutDegree) {
                const std::uint64_t other = 1 + rng() % nodes;
                if (other == node || std::find(out[node].begin(), out[node].end(), other) != out[node].end()) continue;
                out[node].push_back(other);
                in[other].push_back(node);
            }
        }
        must(db.conn().execute_batch("BEGIN IMMEDIATE"));
        for (std::uint64_t node = 1; node <= nodes; ++node) {
            for (auto [table, lists] : {std::pair{storage::kv::FixedTable::AdjOut, &out},
                                        std::pair{storage::kv::FixedTable::AdjIn, &in}}) {
                std::vector<std::uint64_t>& ids = (*lists)[node];
                if (ids.empty()) continue;
                std::sort(ids.begin(), ids.end());
                must(storage::kv::put(db.conn(), table, storage::edge::adj_key(NodeId(node), kType),
                                      storage::encoding::encode_id_list(ids)));
            }
        }
        must(db.conn().execute_batch("COMMIT"));
        must(db.conn().execute_batch("BEGIN"));  // one read transaction for every search

        std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> by_distance;
        std::size_t tries = 0;
        while (by_distance[4].size() < kPairs || by_distance[5].size() < kPairs || by_distance[6].size() < kPairs) {
            const std::uint64_t src = 1 + rng() % nodes;
            std::vector<std::uint32_t> distance(nodes + 1, 0);
            std::vector<std::uint64_t> order{src};
            distance[src] = 1;  // one more than the hops, so that 0 marks a node not reached
            for (std::size_t at = 0; at < order.size() && distance[order[at]] <= 6; ++at) {
                for (const std::uint64_t next : out[order[at]]) {
                    if (distance[next] != 0) continue;
                    distance[next] = distance[order[at]] + 1;
                    order.push_back(next);
                }
            }
            for (std::uint32_t hops = 4; hops <= 6; ++hops) {
                std::vector<std::uint64_t> at_hops;
                for (const std::uint64_t node : order) {
                    if (distance[node] == hops + 1) at_hops.push_back(node);
                }
                if (!at_hops.empty()) by_distance[hops].emplace_back(src, at_hops[rng() % at_hops.size()]);
            }
            // A graph too small to hold six hops takes what it has after enough tries.
            if (++tries > 20 * kPairs) break;
        }
        for (std::size_t at = 0; pairs.size() < kPairs; ++at) {
            bool took = false;
            for (std::uint32_t hops = 4; hops <= 6 && pairs.size() < kPairs; ++hops) {
                if (at < by_distance[hops].size()) {
                    pairs.push_back(by_distance[hops][at]);
                    took = true;
                }
            }
            if (!took) break;
        }
    }
};

RandomGraph& graph_of(std::uint64_t nodes) {
    static std::map<std::uint64_t, std::unique_ptr<RandomGraph>> graphs;
    std::unique_ptr<RandomGraph>& graph = graphs[nodes];
    if (!graph) graph = std::make_unique<RandomGraph>(nodes);
    return *graph;
}

// The floor: a breadth-first search from each end over the adjacency rows, growing the smaller frontier a whole
// layer at a time and stopping at the first layer where the two meet, then the path through a meeting node.
class FloorSearch {
  public:
    explicit FloorSearch(sqlite3* db)
        : read_out_(db, "SELECT value FROM \"adj_out\" WHERE key = ?1"),
          read_in_(db, "SELECT value FROM \"adj_in\" WHERE key = ?1") {}

    std::vector<std::uint64_t> path(std::uint64_t src, std::uint64_t dst) {
        if (src == dst) return {src};
        std::unordered_map<std::uint64_t, std::uint64_t> forward{{src, src}};
        std::unordered_map<std::uint64_t, std::uint64_t> backward{{dst, dst}};
        std::vector<std::uint64_t> forward_layer{src};
        std::vector<std::uint64_t> backward_layer{dst};
        for (std::uint32_t hops = 0; hops < kMaxHops; ++hops) {
            const bool grows_forward = forward_layer.size() <= backward_layer.size();
            std::vector<std::uint64_t>& layer = grows_forward ? forward_layer : backward_layer;
            auto& mine = grows_forward ? forward : backward;
            const auto& theirs = grows_forward ? backward : forward;
            if (layer.empty()) return {};
            std::vector<std::uint64_t> next_layer;
            std::optional<std::uint64_t> meeting;
            for (const std::uint64_t node : layer) {
                for (const std::uint64_t next : neighbors(grows_forward ? read_out_ : read_in_, node)) {
                    if (!mine.emplace(next, node).second) continue;
                    next_layer.push_back(next);
                    if (!meeting && theirs.contains(next)) meeting = next;
                }
            }
            layer = std::move(next_layer);
            if (meeting) return join(forward, backward, *meeting, src, dst);
        }
        return {};
    }

  private:
    std::vector<std::uint64_t> neighbors(Raw& read, std::uint64_t node) {
        read.blob(1, key_of(node));
        std::vector<std::uint64_t> ids;
        if (read.step()) ids = storage::encoding::decode_id_list(read.column(0));
        read.reset();
        return ids;
    }
    static Blob key_of(std::uint64_t node) {
        Blob key = bench::be64(node);
        key.insert(key.end(), kType.begin(), kType.end());
        return key;
    }
    static std::vector<std::uint64_t> join(const std::unordered_map<std::uint64_t, std::uint64_t>& forward,
                                           const std::unordered_map<std::uint64_t, std::uint64_t>& backward,
                                           std::uint64_t meeting, std::uint64_t src, std::uint64_t dst) {
        std::vector<std::uint64_t> path{meeting};
        while (path.back() != src) path.push_back(forward.at(path.back()));
        std::reverse(path.begin(), path.end());
        while (path.back() != dst) path.push_back(backward.at(path.back()));
        return path;
    }

    Raw read_out_;
    Raw read_in_;
};

// The number of times every statement prepared on the connection has been run so far.
std::uint64_t statement_runs(sqlite3* db) {
    std::uint64_t runs = 0;
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt != nullptr; stmt = sqlite3_next_stmt(db, stmt)) {
        runs += static_cast<std::uint64_t>(sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_RUN, 0));
    }
    return runs;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void BM_ShortestPath(benchmark::State& state) {
    RandomGraph& graph = graph_of(static_cast<std::uint64_t>(state.range(0)));
    FloorSearch floor(graph.db.conn().handle());
    const std::vector<std::string> types{kType};
    const auto ours = [&] {
        std::size_t steps = 0;
        for (const auto& [src, dst] : graph.pairs) {
            const auto path = take(storage::edge::shortest_path(graph.db.conn(), NodeId(src), NodeId(dst), types,
                                                                RelDirection::Outgoing, kMaxHops));
            if (!path) std::abort();
            steps += path->size() - 1;
        }
        return steps;
    };
    const auto bare = [&] {
        std::size_t steps = 0;
        for (const auto& [src, dst] : graph.pairs) {
            const std::vector<std::uint64_t> path = floor.path(src, dst);
            if (path.empty()) std::abort();
            steps += path.size() - 1;
        }
        return steps;
    };
    // Both must find paths of the same lengths, or the comparison measures nothing. The statements each runs
    // on the way are counted once, outside the timed runs.
    const std::uint64_t runs_before = statement_runs(graph.db.conn().handle());
    const std::size_t steps = ours();
    const std::uint64_t runs_between = statement_runs(graph.db.conn().handle());
    const std::size_t floor_steps = bare();
    const std::uint64_t runs_after = statement_runs(graph.db.conn().handle());
    if (floor_steps != steps) {
        std::fprintf(stderr, "the floor and the search disagree on the distances\n");
        std::abort();
    }
    const auto timed = [](const auto& run) {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(run());
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    std::vector<double> our_times;
    std::vector<double> floor_times;
    bool ours_first = true;
    for (auto _ : state) {
        if (ours_first) {
            our_times.push_back(timed(ours));
            floor_times.push_back(timed(bare));
        } else {
            floor_times.push_back(timed(bare));
            our_times.push_back(timed(ours));
        }
        ours_first = !ours_first;
    }
    const auto per_pair = static_cast<double>(graph.pairs.size());
    state.counters["pairs"] = per_pair;
    state.counters["mean_hops"] = static_cast<double>(steps) / per_pair;
    state.counters["ours_reads"] = static_cast<double>(runs_between - runs_before) / per_pair;
    state.counters["floor_reads"] = static_cast<double>(runs_after - runs_between) / per_pair;
    state.counters["ours_us"] = median(our_times) / per_pair;
    state.counters["floor_us"] = median(floor_times) / per_pair;
    state.counters["ratio"] = median(our_times) / median(floor_times);
}

BENCHMARK(BM_ShortestPath)->Arg(10'000)->Arg(100'000)->Iterations(41)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
