// Whole queries beside their floor: each query runs through the handle's query entry (parse and plan caches,
// the interpreter) inside one read transaction, next to hand-written SQLite statements that read the same rows
// and decode them with the same record decoders, on the same file in the same run. The graph: 20000 :Person
// nodes, 20 FOLLOWS relationships each, an index on :Person(id). The ratio of a pair (query over floor) is the
// cost of the engine above storage: rows, bindings, evaluation and the entry itself.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench_support.h"
#include "exec_graph.h"
#include "db/database.h"
#include "storage/edge/edge.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/value_codec.h"
#include "storage/kv/be64.h"
#include "storage/kv/id_list.h"
#include "storage/kv/kv.h"
#include "storage/node/node.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using bench::must;
using bench::take;
using types::NodeId;
using types::PropertyMap;
using types::Value;

using bench::be64;
using bench::Blob;
using bench::followed;
using bench::Graph;
using bench::kOldAge;
using bench::kPersons;
using bench::Raw;
using bench::tail_id;

// ---- the floor: the statements and decoding each query needs ----

class Floor {
  public:
    explicit Floor(sqlite3* db)
        : label_scan_(db, "SELECT key, value FROM nodes WHERE label = ?1 ORDER BY key"),
          index_probe_(db, "SELECT key FROM \"node_idx$Person$id\" WHERE key >= ?1 AND key < ?2"),
          node_(db, "SELECT value FROM nodes WHERE key = ?1"),
          adjacency_(db, "SELECT value FROM adj_out WHERE key = ?1"),
          edges_(db, "SELECT key, value FROM edge_props WHERE key >= ?1 AND key < ?2") {}

    // Every :Person record decoded; the ids of those older than kOldAge.
    std::vector<std::int64_t> scan_filter() {
        std::vector<std::int64_t> ids;
        label_scan_.text(1, "Person");
        while (label_scan_.step()) {
            const types::NodeRecord record = take(storage::encoding::decode_node_record(label_scan_.column(1)));
            const Value* age = record.properties.find("age");
            if (age != nullptr && age->if_i64() != nullptr && *age->if_i64() > kOldAge) {
                ids.push_back(*record.properties.find("id")->if_i64());
            }
        }
        label_scan_.reset();
        return ids;
    }

    // The node with property id `n`, through the index, its record read as a scan would bind it.
    std::uint64_t start(std::int64_t n) {
        Blob prefix;
        must(storage::encoding::encode_value(Value(n), prefix));
        const Blob upper = *storage::kv::prefix_upper_bound(prefix);
        index_probe_.blob(1, prefix).blob(2, upper);
        std::uint64_t id = 0;
        while (index_probe_.step()) id = tail_id(index_probe_.column(0));
        index_probe_.reset();
        (void)record(id);
        return id;
    }

    // One hop: the neighbours, each relationship's stored rows (parallel edges) and each neighbour's record.
    // Calls `visit(neighbour id, neighbour record)` per relationship.
    template <class Visit>
    void hop(std::uint64_t from, Visit&& visit) {
        const Blob key = storage::edge::adj_key(NodeId(from), "FOLLOWS");
        adjacency_.blob(1, key);
        std::vector<std::uint64_t> neighbours;
        if (adjacency_.step()) neighbours = storage::encoding::decode_id_list(adjacency_.column(0));
        adjacency_.reset();
        for (const std::uint64_t to : neighbours) {
            const Blob prefix = storage::edge::edge_props_prefix(NodeId(from), NodeId(to), "FOLLOWS");
            edges_.blob(1, prefix).blob(2, *storage::kv::prefix_upper_bound(prefix));
            std::size_t parallel = 0;
            while (edges_.step()) {
                benchmark::DoNotOptimize(take(storage::encoding::decode_property_map(edges_.column(1))));
                ++parallel;
            }
            edges_.reset();
            const types::NodeRecord target = record(to);
            for (std::size_t edge = 0; edge < std::max<std::size_t>(parallel, 1); ++edge) visit(to, target);
        }
    }

    types::NodeRecord record(std::uint64_t id) {
        node_.blob(1, be64(id));
        if (!node_.step()) std::abort();
        types::NodeRecord out = take(storage::encoding::decode_node_record(node_.column(0)));
        node_.reset();
        return out;
    }

  private:
    Raw label_scan_;
    Raw index_probe_;
    Raw node_;
    Raw adjacency_;
    Raw edges_;
};

std::int64_t id_of(const types::NodeRecord& record) { return *record.properties.find("id")->if_i64(); }

// ---- the pairs ----

cypher::record::ResultTable run(const char* query, const PropertyMap* params) {
    return take(Graph::get().db().execute_with_params(query, params));
}

PropertyMap start_params(std::int64_t n) {
    PropertyMap params;
    params.insert_or_assign("id", Value(n));
    return params;
}

void BM_ScanFilter_Query(benchmark::State& state) {
    Graph::get();
    std::size_t rows = 0;
    for (auto _ : state) rows = run("MATCH (p:Person) WHERE p.age > 70 RETURN p.id AS id", nullptr).size();
    state.counters["rows"] = static_cast<double>(rows);
}
void BM_ScanFilter_Floor(benchmark::State& state) {
    Floor floor(Graph::get().raw());
    std::size_t rows = 0;
    for (auto _ : state) rows = floor.scan_filter().size();
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_OneHop_Query(benchmark::State& state) {
    Graph::get();
    std::int64_t n = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        const PropertyMap params = start_params(n++ % kPersons);
        rows = run("MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN f.id AS id", &params).size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
void BM_OneHop_Floor(benchmark::State& state) {
    Floor floor(Graph::get().raw());
    std::int64_t n = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        std::vector<std::int64_t> ids;
        floor.hop(floor.start(n++ % kPersons), [&](std::uint64_t, const types::NodeRecord& f) { ids.push_back(id_of(f)); });
        rows = ids.size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_TwoHop_Query(benchmark::State& state) {
    Graph::get();
    std::int64_t n = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        const PropertyMap params = start_params(n++ % kPersons);
        rows = run("MATCH (p:Person {id: $id})-[:FOLLOWS]->(f)-[:FOLLOWS]->(g) RETURN g.id AS id", &params).size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
void BM_TwoHop_Floor(benchmark::State& state) {
    Floor floor(Graph::get().raw());
    std::int64_t n = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        std::vector<std::int64_t> ids;
        floor.hop(floor.start(n++ % kPersons), [&](std::uint64_t f, const types::NodeRecord&) {
            floor.hop(f, [&](std::uint64_t, const types::NodeRecord& g) { ids.push_back(id_of(g)); });
        });
        rows = ids.size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_VarLength_Query(benchmark::State& state) {
    Graph::get();
    std::int64_t n = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        const PropertyMap params = start_params(n++ % kPersons);
        rows = run("MATCH (p:Person {id: $id})-[:FOLLOWS*1..3]->(f) RETURN f.id AS id", &params).size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
void BM_VarLength_Floor(benchmark::State& state) {
    Floor floor(Graph::get().raw());
    std::int64_t n = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        std::vector<std::int64_t> ids;
        // Depth first, every walk of one to three hops: the graph has no parallel edges, and a walk this short
        // over distinct strides repeats no relationship.
        const auto down = [&](auto& self, std::uint64_t from, int depth) -> void {
            floor.hop(from, [&](std::uint64_t to, const types::NodeRecord& record) {
                ids.push_back(id_of(record));
                if (depth < 3) self(self, to, depth + 1);
            });
        };
        down(down, floor.start(n++ % kPersons), 1);
        rows = ids.size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_Return1_Query(benchmark::State& state) {
    Graph::get();
    for (auto _ : state) benchmark::DoNotOptimize(run("RETURN 1 AS v", nullptr));
}
void BM_Return1_Floor(benchmark::State& state) {
    Raw select(Graph::get().raw(), "SELECT 1");
    for (auto _ : state) {
        select.step();
        benchmark::DoNotOptimize(select.integer(0));
        select.reset();
    }
}

// Correlated subqueries over every person: an EXISTS per row and a pattern comprehension per row, both over the
// person's FOLLOWS relationships. No floor: they measure the cost of running a subplan once per outer row.
void BM_ExistsPerRow_Query(benchmark::State& state) {
    Graph::get();
    std::size_t rows = 0;
    for (auto _ : state) {
        rows = run("MATCH (p:Person) WHERE p.age > 40 AND EXISTS { MATCH (p)-[:FOLLOWS]->(f) WHERE f.age > 70 } "
                   "RETURN count(*) AS n",
                   nullptr)
                   .size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
void BM_PatternComprehensionPerRow_Query(benchmark::State& state) {
    Graph::get();
    std::size_t rows = 0;
    for (auto _ : state) {
        rows = run("MATCH (p:Person) WHERE p.age > 40 RETURN sum(size([(p)-[:FOLLOWS]->(f) | f.age])) AS n", nullptr)
                   .size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_ScanFilter_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanFilter_Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneHop_Query)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneHop_Floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoHop_Query)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoHop_Floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VarLength_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VarLength_Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Return1_Query)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Return1_Floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExistsPerRow_Query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternComprehensionPerRow_Query)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
