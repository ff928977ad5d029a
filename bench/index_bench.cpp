// What indexes cost and buy. Node creation with its upkeep run as the query executor runs it, with no index,
// a property index, a full-text (trigram) index and both on the label: the differences are the upkeep cost
// per created node. Then an equality lookup through a property index on labels of growing size, beside the
// label scan it replaces: the index lookup stays flat (a key range in a B-tree, O(log n)) while the scan grows
// with the label.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/database.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "storage/node/node.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using bench::must;
using bench::take;
using types::NodeId;
using types::PropertyMap;
using types::Value;

const std::vector<std::string> kPerson = {"Person"};

// Creates a node and runs the index and full-text upkeep for it, as CREATE does.
NodeId create_person(storage::sqlite::Connection& conn, std::uint64_t n) {
    PropertyMap properties{{"name", Value("person " + std::to_string(n))},
                           {"bio", Value("likes graphs, walks and number " + std::to_string(n * 7919))},
                           {"age", Value(static_cast<std::int64_t>(n % 90))}};
    const NodeId id = take(storage::node::create_node(conn, kPerson, properties));
    must(storage::index::update_indexes_for_node(conn, id, kPerson, nullptr, properties));
    must(storage::fts::update_fts_for_node(conn, id, kPerson, nullptr, properties));
    return id;
}

enum Indexes : int { kNone = 0, kProperty = 1, kFullText = 2, kBoth = 3 };

// state.range(0): which indexes the label carries.
void BM_CreateNode(benchmark::State& state) {
    db::Database db = take(db::Database::open_memory());
    must(db.begin_write());
    const int indexes = static_cast<int>(state.range(0));
    if (indexes & kProperty) must(db.create_index("Person", "name"));
    if (indexes & kFullText) must(db.create_fulltext_index("Person", "bio"));
    std::uint64_t n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(create_person(db.conn(), n++));
    must(db.rollback());
    static const char* const kNames[] = {"no index", "property index", "full-text index", "both"};
    state.SetLabel(kNames[indexes]);
}

// One database per label size, kept across the benchmarks that read it.
db::Database& people(std::uint64_t count) {
    static std::map<std::uint64_t, std::unique_ptr<db::Database>> built;
    auto& slot = built[count];
    if (!slot) {
        slot = std::make_unique<db::Database>(take(db::Database::open_memory()));
        must(slot->begin_write());
        for (std::uint64_t n = 0; n < count; ++n) create_person(slot->conn(), n);
        must(slot->create_index("Person", "name"));
        must(slot->commit());
    }
    return *slot;
}

// state.range(0): nodes with the label.
void BM_IndexLookup(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    db::Database& db = people(count);
    const std::string properties[] = {"name"};
    std::uint64_t n = 0;
    for (auto _ : state) {
        const Value wanted[] = {Value("person " + std::to_string((n++ * 7919) % count))};
        const std::vector<NodeId> found =
            take(storage::index::composite_index_prefix_lookup(db.conn(), "Person", properties, wanted));
        if (found.size() != 1) std::abort();
    }
}

void BM_LabelScanLookup(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    db::Database& db = people(count);
    std::uint64_t n = 0;
    for (auto _ : state) {
        const Value wanted("person " + std::to_string((n++ * 7919) % count));
        std::size_t found = 0;
        for (const types::Node& node : take(storage::node::find_nodes_by_label(db.conn(), "Person"))) {
            const Value* name = node.properties.find("name");
            if (name != nullptr && *name == wanted) ++found;
        }
        if (found != 1) std::abort();
    }
}

}  // namespace

BENCHMARK(BM_CreateNode)->DenseRange(kNone, kBoth)->Iterations(20000);
BENCHMARK(BM_IndexLookup)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_LabelScanLookup)->RangeMultiplier(10)->Range(1000, 10000);
