// Graph storage beside its floor: each operation of node and edge storage, and a variable-length walk, next to
// the bare SQLite statements that the operation needs, prepared once and run in a plain loop on the same
// kind of database. The ratio of a pair (ours over the floor) is the cost of the storage layer itself:
// statement lookup, key building, record coding and the id-list work.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "db/database.h"
#include "storage/edge/edge.h"
#include "storage/edge/traversal.h"
#include "storage/encoding/entity_codec.h"
#include "storage/kv/be64.h"
#include "storage/kv/id_list.h"
#include "storage/kv/kv.h"
#include "storage/node/node.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using bench::must;
using bench::take;
using storage::edge::NodeId;
using storage::edge::RelDirection;
using Blob = std::vector<std::uint8_t>;

// A statement of the floor: prepared once, stepped and reset by hand.
class Raw {
  public:
    Raw(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) std::abort();
    }
    ~Raw() { sqlite3_finalize(stmt_); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    Raw& blob(int at, const void* data, std::size_t size) {
        sqlite3_bind_blob(stmt_, at, data, static_cast<int>(size), SQLITE_TRANSIENT);
        return *this;
    }
    Raw& blob(int at, const Blob& bytes) { return blob(at, bytes.data(), bytes.size()); }
    Raw& text(int at, const std::string& text) {
        sqlite3_bind_text(stmt_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Steps once; copies column `column` of the row, if any, into `out`; resets.
    bool row(int column, Blob* out) {
        const int rc = sqlite3_step(stmt_);
        const bool has_row = rc == SQLITE_ROW;
        if (has_row && out != nullptr) {
            const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
            out->assign(data, data + sqlite3_column_bytes(stmt_, column));
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) std::abort();
        sqlite3_reset(stmt_);
        return has_row;
    }
    void run() { row(0, nullptr); }
    // Steps through every row, copying both columns of each, as a prefix scan must.
    std::size_t all_rows() {
        std::size_t count = 0;
        Blob key;
        Blob value;
        while (sqlite3_step(stmt_) == SQLITE_ROW) {
            const auto* k = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, 0));
            key.assign(k, k + sqlite3_column_bytes(stmt_, 0));
            const auto* v = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, 1));
            value.assign(v, v + sqlite3_column_bytes(stmt_, 1));
            ++count;
        }
        sqlite3_reset(stmt_);
        return count;
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// A fresh in-memory database inside one write transaction, rolled back at the end of the benchmark.
struct WriteSession {
    db::Database db = take(db::Database::open_memory());
    WriteSession() { must(db.conn().execute_batch("BEGIN IMMEDIATE")); }
    ~WriteSession() { (void)db.conn().execute_batch("ROLLBACK"); }
    storage::sqlite::Connection& conn() { return db.conn(); }
    sqlite3* raw() { return db.conn().handle(); }
};

Blob be64(std::uint64_t value) {
    const storage::kv::Be64 bytes = storage::kv::encode_be64(value);
    return Blob(bytes.begin(), bytes.end());
}

Blob concat(Blob head, const std::string& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The edge_props prefix of (src, dst, KNOWS).
Blob pair_prefix(std::uint64_t src, std::uint64_t dst) {
    Blob prefix = be64(src);
    const Blob second = be64(dst);
    prefix.insert(prefix.end(), second.begin(), second.end());
    prefix.insert(prefix.end(), {'K', 'N', 'O', 'W', 'S', 0});
    return prefix;
}

// The floor of drawing a number from a metadata row: read it, store it plus one where it still holds.
class Allocation {
  public:
    Allocation(sqlite3* db, const std::string& key)
        : read_(db, ("SELECT value FROM metadata WHERE key = '" + key + "'").c_str()),
          store_(db, ("UPDATE metadata SET value = ?1 WHERE key = '" + key + "' AND value = ?2").c_str()) {}
    std::uint64_t next() {
        read_.row(0, &stored_);
        const std::uint64_t number = *storage::kv::decode_be64_exact(stored_);
        store_.blob(1, be64(number + 1)).blob(2, stored_).run();
        return number;
    }

  private:
    Raw read_;
    Raw store_;
    Blob stored_;
};

// The floor of raising a label or edge-type counter: read it, write it plus one.
class CountRaise {
  public:
    CountRaise(sqlite3* db, std::string key)
        : read_(db, "SELECT value FROM metadata WHERE key = ?1"),
          store_(db, "INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)"),
          key_(std::move(key)) {}
    void raise() {
        const std::uint64_t before = read_.text(1, key_).row(0, &count_) ? *storage::kv::decode_be64_exact(count_) : 0;
        store_.text(1, key_).blob(2, be64(before + 1)).run();
    }

  private:
    Raw read_;
    Raw store_;
    std::string key_;
    Blob count_;
};

// ---- node creation -------------------------------------------------------------------------------------------

void BM_CreateNode(benchmark::State& state) {
    WriteSession session;
    const std::vector<std::string> labels{"Person"};
    // The caller's maps are built before the clock runs: the floor writes ready-made bytes too.
    std::vector<types::PropertyMap> maps;
    for (benchmark::IterationCount n = 0; n < state.max_iterations; ++n) {
        maps.push_back({{"age", types::Value(static_cast<std::int64_t>(n))}, {"name", types::Value("someone")}});
    }
    std::size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(take(storage::node::create_node(session.conn(), labels, std::move(maps[n++]))));
    }
}

void BM_CreateNode_SqlFloor(benchmark::State& state) {
    WriteSession session;
    Allocation ids(session.raw(), "next_node_id");
    Raw insert(session.raw(), "INSERT OR REPLACE INTO nodes (key, label, value) VALUES (?1, ?2, ?3)");
    CountRaise count(session.raw(), "stats:label_count:Person");
    Blob record;
    must(storage::encoding::encode_node_record(
        types::NodeRecord{{"Person"}, {{"age", types::Value(12345)}, {"name", types::Value("someone")}}}, record));
    const std::string label = "Person";
    for (auto _ : state) {
        insert.blob(1, be64(ids.next())).text(2, label).blob(3, record).run();
        count.raise();
    }
}

// ---- edge creation -------------------------------------------------------------------------------------------

void BM_CreateEdge(benchmark::State& state) {
    WriteSession session;
    std::vector<types::PropertyMap> maps(static_cast<std::size_t>(state.max_iterations),
                                         types::PropertyMap{{"since", types::Value(2020)}});
    std::uint64_t n = 1;
    for (auto _ : state) {
        take(storage::edge::create_edge(session.conn(), NodeId(n), NodeId(n + 1), "KNOWS", std::move(maps[n - 1])));
        ++n;
    }
}

void BM_CreateEdge_SqlFloor(benchmark::State& state) {
    WriteSession session;
    Raw read_out(session.raw(), "SELECT value FROM \"adj_out\" WHERE key = ?1");
    Raw put_out(session.raw(), "INSERT OR REPLACE INTO \"adj_out\" (key, value) VALUES (?1, ?2)");
    Raw read_in(session.raw(), "SELECT value FROM \"adj_in\" WHERE key = ?1");
    Raw put_in(session.raw(), "INSERT OR REPLACE INTO \"adj_in\" (key, value) VALUES (?1, ?2)");
    Allocation seqs(session.raw(), "next_edge_seq");
    Raw put_props(session.raw(), "INSERT OR REPLACE INTO \"edge_props\" (key, value) VALUES (?1, ?2)");
    CountRaise count(session.raw(), "stats:edge_type_count:KNOWS");
    Blob props;
    must(storage::encoding::encode_property_map({{"since", types::Value(2020)}}, props));
    Blob list;
    std::uint64_t n = 1;
    for (auto _ : state) {
        const Blob out_key = concat(be64(n), "KNOWS");
        const Blob in_key = concat(be64(n + 1), "KNOWS");
        read_out.blob(1, out_key).row(0, &list);
        put_out.blob(1, out_key).blob(2, storage::encoding::encode_id_list(std::vector<std::uint64_t>{n + 1})).run();
        read_in.blob(1, in_key).row(0, &list);
        put_in.blob(1, in_key).blob(2, storage::encoding::encode_id_list(std::vector<std::uint64_t>{n})).run();
        Blob key = pair_prefix(n, n + 1);
        const Blob seq = be64(seqs.next());
        key.insert(key.end(), seq.begin(), seq.end());
        put_props.blob(1, key).blob(2, props).run();
        count.raise();
        ++n;
    }
}

// ---- reads over a prepared graph ----------------------------------------------------------------------------

constexpr std::uint64_t kNodes = 2000;
constexpr std::uint64_t kFanOut = 3;

// A random graph: every node has kFanOut distinct KNOWS edges to other nodes. Shared by the read benchmarks,
// which change nothing.
struct ReadGraph {
    db::Database db = take(db::Database::open_memory());
    std::map<std::uint64_t, std::vector<std::uint64_t>> out;  // the same adjacency, kept by the driver

    ReadGraph() {
        must(db.conn().execute_batch("BEGIN IMMEDIATE"));
        std::mt19937_64 rng(7);
        for (std::uint64_t node = 1; node <= kNodes; ++node) {
            std::vector<std::uint64_t>& targets = out[node];
            while (targets.size() < kFanOut) {
                const std::uint64_t other = 1 + rng() % kNodes;
                if (other == node || std::find(targets.begin(), targets.end(), other) != targets.end()) continue;
                targets.push_back(other);
                take(storage::edge::create_edge(db.conn(), NodeId(node), NodeId(other), "KNOWS",
                                                {{"since", types::Value(2020)}}));
            }
            std::sort(targets.begin(), targets.end());
        }
        must(db.conn().execute_batch("COMMIT"));
    }
    static ReadGraph& get() {
        static ReadGraph graph;
        return graph;
    }
};

void BM_GetNeighbors(benchmark::State& state) {
    ReadGraph& graph = ReadGraph::get();
    std::uint64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(take(storage::edge::get_neighbors(graph.db.conn(), NodeId(1 + n++ % kNodes), "KNOWS",
                                                                   RelDirection::Outgoing)));
    }
}

void BM_GetNeighbors_SqlFloor(benchmark::State& state) {
    ReadGraph& graph = ReadGraph::get();
    Raw read(graph.db.conn().handle(), "SELECT value FROM \"adj_out\" WHERE key = ?1");
    Blob value;
    std::uint64_t n = 0;
    for (auto _ : state) {
        read.blob(1, concat(be64(1 + n++ % kNodes), "KNOWS")).row(0, &value);
        benchmark::DoNotOptimize(value.data());
    }
}

constexpr std::uint32_t kWalkHops = 3;

void BM_VariableLengthWalk(benchmark::State& state) {
    ReadGraph& graph = ReadGraph::get();
    const std::vector<std::string> types{"KNOWS"};
    std::uint64_t n = 0;
    std::size_t paths = 0;
    for (auto _ : state) {
        const auto found = take(storage::edge::traverse_paths(graph.db.conn(), NodeId(1 + n++ % kNodes), types,
                                                              RelDirection::Outgoing, 1, kWalkHops, {},
                                                              std::nullopt, 10'000'000));
        paths += found.size();
    }
    state.counters["paths/walk"] = static_cast<double>(paths) / static_cast<double>(state.iterations());
}

// The statements of the same walk: one adjacency read per expanded node and one edge-property range scan per
// neighbour, in the walk's order (the driver knows the adjacency, so it needs no decoding).
void walk_floor(const ReadGraph& graph, Raw& read_adj, Raw& scan_props, std::uint64_t node, std::uint32_t depth,
                Blob& value) {
    read_adj.blob(1, concat(be64(node), "KNOWS")).row(0, &value);
    for (const std::uint64_t next : graph.out.at(node)) {
        const Blob prefix = pair_prefix(node, next);
        const Blob bound = storage::kv::prefix_upper_bound(prefix).value();
        benchmark::DoNotOptimize(scan_props.blob(1, prefix).blob(2, bound).all_rows());
        if (depth + 1 < kWalkHops) walk_floor(graph, read_adj, scan_props, next, depth + 1, value);
    }
}

void BM_VariableLengthWalk_SqlFloor(benchmark::State& state) {
    ReadGraph& graph = ReadGraph::get();
    Raw read_adj(graph.db.conn().handle(), "SELECT value FROM \"adj_out\" WHERE key = ?1");
    Raw scan_props(graph.db.conn().handle(),
                   "SELECT key, value FROM \"edge_props\" WHERE key >= ?1 AND key < ?2 ORDER BY key");
    Blob value;
    std::uint64_t n = 0;
    for (auto _ : state) walk_floor(graph, read_adj, scan_props, 1 + n++ % kNodes, 0, value);
}

// Fixed numbers of iterations: writers fill tables of the same size, and an instruction count of a run divides
// by a known number.
constexpr benchmark::IterationCount kWrites = 100'000;
constexpr benchmark::IterationCount kReads = 200'000;
constexpr benchmark::IterationCount kWalks = 5'000;
BENCHMARK(BM_CreateNode)->Iterations(kWrites);
BENCHMARK(BM_CreateNode_SqlFloor)->Iterations(kWrites);
BENCHMARK(BM_CreateEdge)->Iterations(kWrites);
BENCHMARK(BM_CreateEdge_SqlFloor)->Iterations(kWrites);
BENCHMARK(BM_GetNeighbors)->Iterations(kReads);
BENCHMARK(BM_GetNeighbors_SqlFloor)->Iterations(kReads);
BENCHMARK(BM_VariableLengthWalk)->Iterations(kWalks);
BENCHMARK(BM_VariableLengthWalk_SqlFloor)->Iterations(kWalks);

// The console table, then for every benchmark run beside its floor the ratio of their CPU times per iteration
// (ours over the floor), each the median of its repetitions (--benchmark_repetitions=N).
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // With --benchmark_report_aggregates_only only the aggregates arrive; their median stands alone.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                cpu_times_[run.run_name.function_name] = {run.GetAdjustedCPUTime()};
            } else if (run.run_type == Run::RT_Iteration) {
                cpu_times_[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        static constexpr std::string_view kFloor = "_SqlFloor";
        GetOutputStream() << '\n';  // the table's last colour reset stays on a line of its own
        for (const auto& [name, times] : cpu_times_) {
            if (name.ends_with(kFloor)) continue;
            const auto floor = cpu_times_.find(name + std::string(kFloor));
            if (floor == cpu_times_.end()) continue;
            GetOutputStream() << fmt::format("ratio {:<28} {:.2f}\n", name, median(times) / median(floor->second));
        }
    }

  private:
    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

    std::map<std::string, std::vector<double>> cpu_times_;
};

}  // namespace

// The read graph is built before any benchmark runs, so that an instruction count taken inside the benchmark
// functions alone (valgrind --tool=callgrind --toggle-collect='*BM_*') holds no setup.
int main(int argc, char** argv) {
    ReadGraph::get();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
