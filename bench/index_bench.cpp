// What indexes cost and buy. Node creation with its upkeep run as the query executor runs it, with no index,
// a property index, a full-text (trigram) index and both on the label: the differences are the upkeep cost
// per created node. Then an equality lookup through a property index on labels of growing size, beside the
// label scan it replaces: the index lookup stays flat (a key range in a B-tree, O(log n)) while the scan grows
// with the label. Last, one point seek of the engine beside a hand-written SQLite query of the same index table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cypher/executor/sources/node_search.h"
#include "db/batch.h"
#include "db/database.h"
#include "storage/encoding/value_codec.h"
#include "storage/fts/fts.h"
#include "storage/index/entry_cursor.h"
#include "storage/index/index.h"
#include "storage/kv/be64.h"
#include "storage/node/node.h"
#include "storage/sqlite/statement.h"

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

// ---- one point seek ----
//
// A graph of kSeekPersons :Person nodes with an integer id each (kFirstSeekId on), indexed; kSeekKeys ids drawn at
// random, each held by one node. Every side seeks each of them in turn and takes what it finds, in one read
// transaction. The sides, from SQLite's own work up to the engine's statement:
//   sql_keys    a hand-written query of the index table's key range, prepared once, over keys encoded beforehand;
//   sql_rows    the same range joined with the node rows, as the engine's seek reads it;
//   cursor      the engine's storage seek (storage::index::IndexEntryCursor with node rows), prefix encoded before;
//   stream      the executor's seek of a value (cypher::executor::sources::IndexIdStream): the key's forms, their
//               encoding, the seek and the node row, as an index lookup makes it for each argument row;
//   statement   UNWIND $ids AS i MATCH (p:Person {id: i}) RETURN id(p), one statement for all the keys;
//   stream_same the executor's seek of the first key again for each key, as a lookup whose key is a parameter is
//               reopened for every argument row (its page is given again while nothing is written).
// Each iteration is a round timing every side once, the order rotated from round to round; the counters are the
// medians over the rounds of the time per seek, in ns, with the machine's load before and after in the label.
constexpr std::int64_t kSeekPersons = 100000;
constexpr std::int64_t kFirstSeekId = 1000000;
constexpr std::size_t kSeekKeys = 1000;

struct SeekGraph {
    std::unique_ptr<db::Database> db;
    std::string table;
    std::vector<std::int64_t> ids;                      // the keys sought, in the order sought
    std::vector<std::vector<std::uint8_t>> prefixes;    // each id's stored encoding
    std::vector<std::vector<std::uint8_t>> bounds;      // the first key past each prefix's range
    std::vector<std::int64_t> nodes;                    // the node each id names
};

SeekGraph& seek_graph() {
    static std::unique_ptr<SeekGraph> built;
    if (built) return *built;
    built = std::make_unique<SeekGraph>();
    SeekGraph& graph = *built;
    graph.db = std::make_unique<db::Database>(take(db::Database::open_memory()));
    db::Database& db = *graph.db;
    std::vector<PropertyMap> rows;
    rows.reserve(static_cast<std::size_t>(kSeekPersons));
    for (std::int64_t n = 0; n < kSeekPersons; ++n) {
        rows.push_back(PropertyMap{{"id", Value(kFirstSeekId + n)},
                                   {"name", Value("person " + std::to_string(n))},
                                   {"age", Value(n % 90)}});
    }
    must(db.begin_write());
    const std::vector<std::int64_t> node_ids = take(db::batch_create_nodes(db, "Person", rows));
    must(db.create_index("Person", "id"));
    must(db.commit());
    const std::string properties[] = {"id"};
    graph.table = take(storage::index::resolve_index_table(db.conn(), "Person", properties));
    std::mt19937_64 rng(48);
    std::uniform_int_distribution<std::int64_t> pick(0, kSeekPersons - 1);
    for (std::size_t at = 0; at < kSeekKeys; ++at) {
        const std::int64_t n = pick(rng);
        graph.ids.push_back(kFirstSeekId + n);
        graph.nodes.push_back(node_ids[static_cast<std::size_t>(n)]);
        std::vector<std::uint8_t> prefix;
        must(storage::encoding::encode_value(Value(kFirstSeekId + n), prefix));
        std::vector<std::uint8_t> bound = prefix;
        while (bound.back() == 0xFF) bound.pop_back();
        ++bound.back();
        graph.prefixes.push_back(std::move(prefix));
        graph.bounds.push_back(std::move(bound));
    }
    return graph;
}

// A side of the comparison: seeks every key once, adding the node ids found to `found`.
using SeekSide = std::function<void(std::int64_t& found)>;

void BM_PointSeek(benchmark::State& state) {
    SeekGraph& graph = seek_graph();
    db::Database& db = *graph.db;
    storage::sqlite::Connection& conn = db.conn();
    const std::string load_before = bench::load_average();
    must(db.begin_read());
    storage::sqlite::Statement sql_keys = take(conn.prepare(
        "SELECT key FROM \"" + graph.table + "\" WHERE key >= ?1 AND key < ?2"));
    storage::sqlite::Statement sql_rows = take(conn.prepare(
        "SELECT i.key, n.value FROM \"" + graph.table +
        "\" AS i JOIN nodes AS n ON n.key = substr(i.key, -8) WHERE i.key >= ?1 AND i.key < ?2"));
    const auto run_sql = [&](storage::sqlite::Statement& stmt, bool reads_row, std::int64_t& found) {
        for (std::size_t at = 0; at < kSeekKeys; ++at) {
            must(stmt.bind_blob_in_place(1, graph.prefixes[at]));
            must(stmt.bind_blob_in_place(2, graph.bounds[at]));
            while (take(stmt.step())) {
                const storage::sqlite::Bytes key = take(stmt.column_blob(0));
                found += static_cast<std::int64_t>(*storage::kv::decode_be64_exact(key.subspan(key.size() - 8)));
                if (reads_row) benchmark::DoNotOptimize(take(stmt.column_blob(1)).size());
            }
            stmt.reset();
        }
    };
    storage::index::IndexEntryCursor cursor(conn, graph.table, {},
                                            storage::index::IndexEntryCursor::Rows::WithNodeRows);
    cypher::executor::sources::IndexIdStream stream(conn, "Person", {"id"}, {"id"}, nullptr);
    types::List ids;
    for (const std::int64_t id : graph.ids) ids.emplace_back(id);
    const types::PropertyMap params{{"ids", Value(std::move(ids))}};
    const std::vector<std::pair<const char*, SeekSide>> sides = {
        {"sql_keys", [&](std::int64_t& found) { run_sql(sql_keys, false, found); }},
        {"sql_rows", [&](std::int64_t& found) { run_sql(sql_rows, true, found); }},
        {"cursor",
         [&](std::int64_t& found) {
             for (std::size_t at = 0; at < kSeekKeys; ++at) {
                 for (cursor.seek(graph.prefixes[at]); cursor.valid(); cursor.next()) {
                     found += static_cast<std::int64_t>(cursor.id().value);
                     benchmark::DoNotOptimize(cursor.node_row()->size());
                 }
                 must(cursor.status());
             }
         }},
        {"stream",
         [&](std::int64_t& found) {
             for (std::size_t at = 0; at < kSeekKeys; ++at) {
                 const Value key(graph.ids[at]);
                 must(stream.open(std::span<const Value>(&key, 1)));
                 cypher::executor::sources::IndexIdStream::NodeRow row;
                 while (const std::optional<NodeId> id = take(stream.next(row))) {
                     found += static_cast<std::int64_t>(id->value);
                     benchmark::DoNotOptimize(row.bytes->size());
                 }
             }
         }},
        {"stream_same",
         [&](std::int64_t& found) {
             const Value key(graph.ids.front());
             for (std::size_t at = 0; at < kSeekKeys; ++at) {
                 must(stream.open(std::span<const Value>(&key, 1)));
                 cypher::executor::sources::IndexIdStream::NodeRow row;
                 while (const std::optional<NodeId> id = take(stream.next(row))) {
                     found += static_cast<std::int64_t>(id->value);
                     benchmark::DoNotOptimize(row.bytes->size());
                 }
             }
         }},
        {"statement",
         [&](std::int64_t& found) {
             const auto table = take(db.execute_with_params(
                 "UNWIND $ids AS i MATCH (p:Person {id: i}) RETURN id(p)", &params));
             for (std::size_t at = 0; at < table.size(); ++at) found += *table.row(at)[0].if_i64();
         }},
    };
    std::int64_t expected = 0;
    for (const std::int64_t node : graph.nodes) expected += node;
    const std::int64_t expected_same = graph.nodes.front() * static_cast<std::int64_t>(kSeekKeys);
    for (const auto& [name, run] : sides) {
        std::int64_t found = 0;
        run(found);
        if (found != (std::string(name) == "stream_same" ? expected_same : expected)) {
            std::fprintf(stderr, "point seek: %s found other nodes than the keys name\n", name);
            std::abort();
        }
    }
    std::vector<std::vector<double>> times(sides.size());
    std::size_t first = 0;
    for (auto _ : state) {
        for (std::size_t step = 0; step < sides.size(); ++step) {
            const std::size_t side = (first + step) % sides.size();
            std::int64_t found = 0;
            const auto start = std::chrono::steady_clock::now();
            sides[side].second(found);
            const auto stop = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(found);
            times[side].push_back(std::chrono::duration<double, std::nano>(stop - start).count() /
                                  static_cast<double>(kSeekKeys));
        }
        first = (first + 1) % sides.size();
    }
    must(db.rollback());
    for (std::size_t side = 0; side < sides.size(); ++side) {
        state.counters[sides[side].first] = bench::median(times[side]);
    }
    state.SetLabel("ns per seek, medians of rounds; load " + load_before + " -> " + bench::load_average());
}

}  // namespace

BENCHMARK(BM_CreateNode)->DenseRange(kNone, kBoth)->Iterations(20000);
BENCHMARK(BM_IndexLookup)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_LabelScanLookup)->RangeMultiplier(10)->Range(1000, 10000);
BENCHMARK(BM_PointSeek)->Iterations(21)->Unit(benchmark::kMillisecond);
