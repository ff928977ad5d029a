// Counting and hopping reads of edge storage beside the reads an expansion makes today and beside their floor, on
// one file: `persons` nodes with `follows` FOLLOWS relationships out of each (destinations drawn by a Zipf-like
// law, no two alike from one source) and, beside them, KNOWS relationships where one source in ten repeats a
// destination (parallel relationships). Each pair of workloads reads the same thing:
//   OutHop/*: the FOLLOWS relationships (destination, sequence number) out of a random source: the adjacency
//     cursor (adjacency row, then the property-row keys) against one range over the source's property-row keys;
//     the floor is that range as bare SQLite.
//   InDegree/*: the in-degree of every node: the cursor over every node against read_degrees, for a type
//     without and with parallel relationships; the floor counts the ids of every adj_in row as bare SQLite.
//   CountAll/*: all FOLLOWS relationships: the cursor over every node, count_relationships with the facts
//     known, with the counter known exact, and with the facts learned afresh each time (the pass).
//   edge_count_bench [--persons=N] [--follows=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "db/database.h"
#include "storage/edge/adjacency_cursor.h"
#include "storage/edge/degrees.h"
#include "storage/edge/edge.h"
#include "storage/edge/edge_facts.h"
#include "storage/edge/new_edges.h"
#include "storage/edge/out_edges.h"
#include "storage/kv/be64.h"
#include "storage/kv/id_list.h"
#include "storage/node/node.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using bench::must;
using bench::take;
using storage::edge::NodeId;
using storage::edge::RelDirection;
namespace sqlite = storage::sqlite;

std::uint64_t g_persons = 100000;
std::uint64_t g_follows = 30;

struct Graph {
    db::Database db = take(db::Database::open_memory());
    std::vector<NodeId> ids;
};

Graph& graph() {
    static Graph* built = [] {
        auto* g = new Graph;
        sqlite::Connection& conn = g->db.conn();
        must(g->db.begin_write());
        for (std::uint64_t at = 0; at < g_persons; ++at) {
            g->ids.push_back(take(storage::node::create_node(conn, std::vector<std::string>{"Person"}, {})));
        }
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const auto zipf_pick = [&]() {
            // Rank r drawn with weight about 1/r: a few hubs gather most relationships.
            const double r = std::pow(static_cast<double>(g_persons), unit(random));
            return std::min<std::uint64_t>(static_cast<std::uint64_t>(r) - 1, g_persons - 1);
        };
        storage::edge::NewEdges edges;
        storage::edge::SeqRun seqs;
        std::vector<std::uint64_t> picked;
        for (std::uint64_t src = 0; src < g_persons; ++src) {
            picked.clear();
            while (picked.size() < g_follows) {
                const std::uint64_t dst = zipf_pick();
                if (std::find(picked.begin(), picked.end(), dst) == picked.end()) picked.push_back(dst);
            }
            for (const std::uint64_t dst : picked) {
                must(edges.add(g->ids[src], g->ids[dst], "FOLLOWS", take(seqs.draw(conn)), {}));
            }
            for (std::uint64_t k = 0; k < 3; ++k) {
                const std::uint64_t dst = zipf_pick();
                must(edges.add(g->ids[src], g->ids[dst], "KNOWS", take(seqs.draw(conn)), {}));
                if (src % 10 == 0 && k == 0) {
                    must(edges.add(g->ids[src], g->ids[dst], "KNOWS", take(seqs.draw(conn)), {}));
                }
            }
        }
        must(seqs.settle(conn));
        must(edges.write(conn));
        must(g->db.commit());
        return g;
    }();
    return *built;
}

NodeId random_source(std::mt19937_64& random) {
    Graph& g = graph();
    return g.ids[std::uniform_int_distribution<std::size_t>(0, g.ids.size() - 1)(random)];
}

const std::vector<std::string> kFollows = {"FOLLOWS"};

void OutHop_Cursor(benchmark::State& state) {
    sqlite::Connection& conn = graph().db.conn();
    storage::edge::AdjacencyCursor cursor(conn, storage::edge::EdgeListing::EachWay);
    std::mt19937_64 random(1);
    std::uint64_t found = 0;
    for (auto _ : state) {
        cursor.seek(random_source(random), kFollows, RelDirection::Outgoing);
        for (; cursor.valid(); cursor.next()) found += cursor.edge().seq & 1;
        must(cursor.status());
    }
    benchmark::DoNotOptimize(found);
}

void OutHop_Range(benchmark::State& state) {
    sqlite::Connection& conn = graph().db.conn();
    std::mt19937_64 random(1);
    std::uint64_t found = 0;
    for (auto _ : state) {
        must(storage::edge::visit_out_edges(conn, random_source(random), std::string_view("FOLLOWS"), false,
                                            [&](const storage::edge::OutEdge& edge) {
                                                found += edge.seq & 1;
                                                return true;
                                            }));
    }
    benchmark::DoNotOptimize(found);
}

// The floor of one out-hop: the range over the source's keys, stepped by hand, the type compared in place.
void OutHop_Floor(benchmark::State& state) {
    sqlite3* db = graph().db.conn().handle();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, "SELECT key FROM edge_props WHERE key >= ?1 AND key < ?2", -1,
                           SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        std::abort();
    }
    std::mt19937_64 random(1);
    std::uint64_t found = 0;
    constexpr std::string_view kType = "FOLLOWS";
    for (auto _ : state) {
        const std::uint64_t src = random_source(random).value;
        const storage::kv::Be64 from = storage::kv::encode_be64(src);
        const storage::kv::Be64 to = storage::kv::encode_be64(src + 1);
        sqlite3_bind_blob(stmt, 1, from.data(), 8, SQLITE_STATIC);
        sqlite3_bind_blob(stmt, 2, to.data(), 8, SQLITE_STATIC);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* key = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 0));
            const int size = sqlite3_column_bytes(stmt, 0);
            if (size == static_cast<int>(16 + kType.size() + 9) && key[16 + kType.size()] == 0 &&
                std::equal(kType.begin(), kType.end(), key + 16)) {
                found += key[size - 1] & 1;
            }
        }
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(found);
}

// Every node's in-degree through the cursor, as an expansion from each node would count it.
void InDegree_Cursor(benchmark::State& state, std::string type) {
    Graph& g = graph();
    storage::edge::AdjacencyCursor cursor(g.db.conn(), storage::edge::EdgeListing::EachWay);
    const std::vector<std::string> types = {type};
    std::uint64_t total = 0;
    for (auto _ : state) {
        std::vector<std::uint64_t> degrees(g.ids.size());
        for (std::size_t at = 0; at < g.ids.size(); ++at) {
            cursor.seek(g.ids[at], types, RelDirection::Incoming);
            for (; cursor.valid(); cursor.next()) ++degrees[at];
            must(cursor.status());
        }
        total += degrees[0];
    }
    benchmark::DoNotOptimize(total);
}

void InDegree_Counted(benchmark::State& state, std::string type) {
    sqlite::Connection& conn = graph().db.conn();
    take(storage::edge::type_facts(conn, type));
    std::uint64_t total = 0;
    for (auto _ : state) total += take(storage::edge::read_degrees(conn, type, RelDirection::Incoming)).size();
    benchmark::DoNotOptimize(total);
}

// The floor of the in-degrees: every adj_in row of the type read and its ids counted, by hand.
void InDegree_Floor(benchmark::State& state) {
    sqlite3* db = graph().db.conn().handle();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, "SELECT key, value FROM adj_in", -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK) {
        std::abort();
    }
    constexpr std::string_view kType = "FOLLOWS";
    std::uint64_t total = 0;
    for (auto _ : state) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> degrees;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* key = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 0));
            if (sqlite3_column_bytes(stmt, 0) != static_cast<int>(8 + kType.size()) ||
                !std::equal(kType.begin(), kType.end(), key + 8)) {
                continue;
            }
            const auto* value = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 1));
            const std::span<const std::uint8_t> ids(value, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)));
            degrees.emplace_back(*storage::kv::decode_be64_prefix({key, 8}),
                                 storage::encoding::summarize_id_list(ids).count);
        }
        sqlite3_reset(stmt);
        total += degrees.size();
    }
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(total);
}

void CountAll_Cursor(benchmark::State& state) {
    Graph& g = graph();
    storage::edge::AdjacencyCursor cursor(g.db.conn(), storage::edge::EdgeListing::EachWay);
    std::uint64_t total = 0;
    for (auto _ : state) {
        for (const NodeId id : g.ids) {
            cursor.seek(id, kFollows, RelDirection::Outgoing);
            for (; cursor.valid(); cursor.next()) ++total;
            must(cursor.status());
        }
    }
    benchmark::DoNotOptimize(total);
}

void CountAll_Known(benchmark::State& state) {
    sqlite::Connection& conn = graph().db.conn();
    take(storage::edge::type_facts(conn, "FOLLOWS"));
    std::uint64_t total = 0;
    for (auto _ : state) total += take(storage::edge::count_relationships(conn, "FOLLOWS"));
    benchmark::DoNotOptimize(total);
}

// After a creation by this connection: the facts are gone, the counter still counts.
void CountAll_Counter(benchmark::State& state) {
    sqlite::Connection& conn = graph().db.conn();
    take(storage::edge::type_facts(conn, "FOLLOWS"));
    std::uint64_t total = 0;
    for (auto _ : state) {
        storage::edge::note_edge_write(conn, "FOLLOWS", storage::edge::EdgeWrite::Counted);
        total += take(storage::edge::count_relationships(conn, "FOLLOWS"));
    }
    benchmark::DoNotOptimize(total);
}

// The pass that learns the facts of every type, as after a write the counter does not follow.
void CountAll_Learn(benchmark::State& state) {
    sqlite::Connection& conn = graph().db.conn();
    std::uint64_t total = 0;
    for (auto _ : state) {
        storage::edge::note_edge_write(conn, "FOLLOWS", storage::edge::EdgeWrite::Uncounted);
        total += take(storage::edge::count_relationships(conn, "FOLLOWS"));
    }
    benchmark::DoNotOptimize(total);
}

std::uint64_t flag(int& argc, char** argv, std::string_view name, std::uint64_t fallback) {
    const std::string prefix = "--" + std::string(name) + "=";
    for (int at = 1; at < argc; ++at) {
        const std::string_view arg = argv[at];
        if (arg.substr(0, prefix.size()) != prefix) continue;
        const std::uint64_t value = std::strtoull(argv[at] + prefix.size(), nullptr, 10);
        for (int rest = at; rest + 1 < argc; ++rest) argv[rest] = argv[rest + 1];
        --argc;
        return value;
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    g_persons = std::max<std::uint64_t>(flag(argc, argv, "persons", g_persons), 2);
    g_follows = std::min(flag(argc, argv, "follows", g_follows), g_persons / 2);
    benchmark::RegisterBenchmark("OutHop/cursor", OutHop_Cursor);
    benchmark::RegisterBenchmark("OutHop/range", OutHop_Range);
    benchmark::RegisterBenchmark("OutHop/floor", OutHop_Floor);
    constexpr auto kMs = benchmark::kMillisecond;
    benchmark::RegisterBenchmark("InDegree/cursor", InDegree_Cursor, std::string("FOLLOWS"))->Unit(kMs);
    benchmark::RegisterBenchmark("InDegree/counted", InDegree_Counted, std::string("FOLLOWS"))->Unit(kMs);
    benchmark::RegisterBenchmark("InDegree/cursor_parallel", InDegree_Cursor, std::string("KNOWS"))->Unit(kMs);
    benchmark::RegisterBenchmark("InDegree/counted_parallel", InDegree_Counted, std::string("KNOWS"))->Unit(kMs);
    benchmark::RegisterBenchmark("InDegree/floor", InDegree_Floor)->Unit(kMs);
    benchmark::RegisterBenchmark("CountAll/cursor", CountAll_Cursor)->Unit(kMs);
    benchmark::RegisterBenchmark("CountAll/known", CountAll_Known);
    benchmark::RegisterBenchmark("CountAll/counter", CountAll_Counter);
    benchmark::RegisterBenchmark("CountAll/learn", CountAll_Learn)->Unit(kMs);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
