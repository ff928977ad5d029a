// The streaming engine against hand-written SQLite floors, on the query benchmarks'
// generated graph, in one run: a label scan with a filter and one projected property; the first ten rows of an
// expansion; an aggregation top-k (which engine ran it is reported); count(*) and ORDER BY ... LIMIT over a
// label; a cross product under LIMIT, a UNION, an id lookup and a shortest path between two looked-up ends; and
// the peak C++ heap of returning one property of 1000000 ten-property nodes, all of them or the top ten. Each
// query runs through the handle's query entry inside the graph's read transaction.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "cypher/entry/execute.h"
#include "exec_graph.h"
#include "storage/encoding/entity_codec.h"
#include "storage/kv/id_list.h"

// Heap accounting: the bytes the C++ allocator holds now and at most since the last reset. SQLite's own
// allocations are not counted.
namespace {
std::atomic<std::int64_t> g_heap_now{0};
std::atomic<std::int64_t> g_heap_peak{0};

void note_allocated(void* block) {
    const auto size = static_cast<std::int64_t>(malloc_usable_size(block));
    const std::int64_t now = g_heap_now.fetch_add(size, std::memory_order_relaxed) + size;
    std::int64_t peak = g_heap_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        note_allocated(block);
        return block;
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    g_heap_now.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using bench::Graph;
using bench::must;
using bench::Raw;
using bench::take;
using types::PropertyMap;
using types::Value;

std::size_t run(db::Database& db, const char* query) { return take(db.execute_with_params(query, nullptr)).size(); }

// Runs `query` through the query entry.
void run_query(benchmark::State& state, db::Database& db, const char* query) {
    std::size_t rows = 0;
    for (auto _ : state) rows = run(db, query);
    state.counters["rows"] = static_cast<double>(rows);
}

// ---- label scan, filter, one property ----

constexpr const char* kScanFilter = "MATCH (p:Person) WHERE p.age > 70 RETURN p.id AS id";

void BM_ScanFilter(benchmark::State& state) { run_query(state, Graph::get().db(), kScanFilter); }

void BM_ScanFilter_Floor(benchmark::State& state) {
    Raw scan(Graph::get().raw(), "SELECT key, value FROM nodes WHERE label = ?1 ORDER BY key");
    std::size_t rows = 0;
    for (auto _ : state) {
        std::vector<std::int64_t> ids;
        scan.text(1, "Person");
        while (scan.step()) {
            const types::NodeRecord record = take(storage::encoding::decode_node_record(scan.column(1)));
            const Value* age = record.properties.find("age");
            if (age != nullptr && age->if_i64() != nullptr && *age->if_i64() > bench::kOldAge) {
                ids.push_back(*record.properties.find("id")->if_i64());
            }
        }
        scan.reset();
        rows = ids.size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// ---- the first rows of an expansion ----

void BM_ExpandLimit(benchmark::State& state) {
    run_query(state, Graph::get().db(), "MATCH (p:Person)-[:FOLLOWS]->(f) RETURN f.id AS id LIMIT 10");
}

// ---- a pattern subquery and `*` over the first rows ----

void BM_ExistsLimit(benchmark::State& state) {
    run_query(state, Graph::get().db(), "MATCH (p:Person) WHERE EXISTS { (p)-[:FOLLOWS]->() } RETURN p.id AS id LIMIT 10");
}

void BM_ReturnStarLimit(benchmark::State& state) {
    run_query(state, Graph::get().db(), "MATCH (p:Person)-[:FOLLOWS]->(f) RETURN * LIMIT 10");
}

// ---- aggregation top-k ----

constexpr const char* kTopK =
    "MATCH (f:Person)-[:FOLLOWS]->(p:Person) RETURN p.id AS id, count(f) AS n ORDER BY n DESC LIMIT 3";

void BM_TopK(benchmark::State& state) { run_query(state, Graph::get().db(), kTopK); }

// Every person's FOLLOWS adjacency row, a hash count per target, the three largest, and their ids.
void BM_TopK_Floor(benchmark::State& state) {
    sqlite3* db = Graph::get().raw();
    Raw persons(db, "SELECT key FROM nodes WHERE label = ?1 ORDER BY key");
    Raw adjacency(db, "SELECT value FROM adj_out WHERE key = ?1");
    Raw node(db, "SELECT value FROM nodes WHERE key = ?1");
    std::size_t rows = 0;
    for (auto _ : state) {
        std::unordered_map<std::uint64_t, std::int64_t> counts;
        persons.text(1, "Person");
        while (persons.step()) {
            const std::uint64_t from = bench::tail_id(persons.column(0));
            adjacency.blob(1, storage::edge::adj_key(types::NodeId(from), "FOLLOWS"));
            if (adjacency.step()) {
                for (const std::uint64_t to : storage::encoding::decode_id_list(adjacency.column(0))) ++counts[to];
            }
            adjacency.reset();
        }
        persons.reset();
        std::vector<std::pair<std::int64_t, std::uint64_t>> top;
        top.reserve(counts.size());
        for (const auto& [id, count] : counts) top.emplace_back(count, id);
        const std::size_t keep = std::min<std::size_t>(3, top.size());
        std::partial_sort(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(keep), top.end(),
                          [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<std::int64_t> ids;
        for (std::size_t at = 0; at < keep; ++at) {
            node.blob(1, bench::be64(top[at].second));
            if (!node.step()) std::abort();
            ids.push_back(*take(storage::encoding::decode_node_record(node.column(0))).properties.find("id")->if_i64());
            node.reset();
        }
        rows = ids.size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// ---- whole-row aggregates and ORDER BY ... LIMIT over a label ----

void BM_CountStar(benchmark::State& state) {
    run_query(state, Graph::get().db(), "MATCH (p:Person) RETURN count(*) AS c");
}

void BM_OrderLimit(benchmark::State& state) {
    run_query(state, Graph::get().db(), "MATCH (p:Person) RETURN p.id AS id ORDER BY p.age DESC, id LIMIT 10");
}

void BM_OrderLimitNodes(benchmark::State& state) {
    run_query(state, Graph::get().db(), "MATCH (p:Person) RETURN p ORDER BY p.age DESC, p.id LIMIT 10");
}

// ---- operators that open subtrees, look nodes up or build paths ----

// One person by the index, then the first ten of every person.
void BM_CrossProductLimit(benchmark::State& state) {
    run_query(state, Graph::get().db(), "MATCH (a:Person {id: 7}), (b:Person) RETURN b.id AS id LIMIT 10");
}

void BM_Union(benchmark::State& state) {
    run_query(state, Graph::get().db(),
              "MATCH (p:Person) WHERE p.age > 85 RETURN p.id AS id UNION MATCH (p:Person) WHERE p.age < 5 "
              "RETURN p.id AS id");
}

void BM_IdLookup(benchmark::State& state) {
    run_query(state, Graph::get().db(), "MATCH (n) WHERE id(n) = 7 RETURN n.id AS id");
}

void BM_ShortestPathEnds(benchmark::State& state) {
    run_query(state, Graph::get().db(),
              "MATCH p = shortestPath((a:Person {id: 1})-[:FOLLOWS*]->(b:Person {id: 2})) RETURN b.id AS id");
}

// ---- peak heap over a million wide nodes ----

constexpr std::int64_t kWideNodes = 1000000;

// A file of its own, removed at exit, without a row cap.
class WideGraph {
  public:
    static db::Database& get() {
        static WideGraph graph;
        return *graph.db_;
    }

  private:
    WideGraph() : path_(std::filesystem::temp_directory_path() / ("qm-slot-bench-" + std::to_string(::getpid()) + ".db")) {
        Config config;
        config.max_result_rows = 0;
        db_ = std::make_unique<db::Database>(take(db::Database::open_with_config(path_.string(), config)));
        must(db_->begin_write());
        const std::vector<std::string> labels = {"W"};
        for (std::int64_t n = 0; n < kWideNodes; ++n) {
            PropertyMap properties;
            properties.insert_or_assign("k", Value(n));
            for (int extra = 1; extra < 10; ++extra) {
                std::string key = std::to_string(extra);
                key.insert(key.begin(), 'p');  // "p" + ... trips g++ 12's -Wrestrict at -O3
                properties.insert_or_assign(key, Value("value " + std::to_string(n)));
            }
            take(storage::node::create_node(db_->conn(), labels, std::move(properties)));
        }
        must(db_->commit());
        must(db_->begin_read());
    }
    ~WideGraph() {
        db_.reset();
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_.string() + suffix, ignored);
    }

    std::filesystem::path path_;
    std::unique_ptr<db::Database> db_;
};

void peak_heap(benchmark::State& state, const char* query) {
    db::Database& db = WideGraph::get();
    std::int64_t peak = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        const std::int64_t before = g_heap_now.load();
        g_heap_peak.store(before);
        rows = run(db, query);
        peak = g_heap_peak.load() - before;
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

void BM_PeakHeap(benchmark::State& state) { peak_heap(state, "MATCH (n:W) RETURN n.k AS k"); }

void BM_PeakHeapTopK(benchmark::State& state) {
    peak_heap(state, "MATCH (n:W) RETURN n.k AS k ORDER BY k DESC LIMIT 10");
}

BENCHMARK(BM_ScanFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanFilter_Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExistsLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReturnStarLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopK)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopK_Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountStar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderLimitNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrossProductLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Union)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortestPathEnds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakHeap)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakHeapTopK)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
