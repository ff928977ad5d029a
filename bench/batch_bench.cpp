// Batch ingest beside its floor, in one run. A power-law graph (100 000 nodes, 1 000 000 relationships whose
// destinations follow a Zipf-like law, so the busiest node has well over 10 000 incoming ones) is loaded through
// the batch path, once with one call per kind and once in batches of 10 000, and the same rows are written into
// another file by bare prepared statements with each adjacency list built in memory and written once: the floor.
// The three take turns over several runs and their medians are compared. A transaction holds its adjacency
// changes and its new relationship-property rows and writes them once, in key order, at commit, and it reads
// the node row of an end once, so batches of 10 000 with scattered sources should cost what one call does. Then single-relationship CREATE statements, 10 000 in one transaction, onto one hub and onto
// distinct nodes, also with every change written at once (what each statement cost before changes were held).
// Then a hub grows to 100 000 incoming relationships, 10 000 per committed batch, each batch timed, with sources
// in id order and scattered: a cost per relationship that rose with the hub's size would show its list rewritten
// per relationship instead of once per batch. The nodes are first compared alone, floor and batches taking turns
// over several runs; `batch_bench nodes` stops there, `batch_bench statements` runs the statements alone.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "layout_floor.h"
#include "db/batch.h"
#include "db/database.h"
#include "storage/edge/edge.h"
#include "storage/encoding/entity_codec.h"
#include "storage/kv/adjacency_delta.h"
#include "storage/kv/be64.h"
#include "storage/kv/id_list.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using bench::exec;
using bench::fresh_file;
using bench::must;
using bench::put_counter;
using bench::Raw;
using bench::write_adjacency_lists;
using bench::take;
using types::NodeId;
using types::PropertyMap;
using types::Value;
using Clock = std::chrono::steady_clock;
using Blob = std::vector<std::uint8_t>;

constexpr std::size_t kNodes = 100'000;
constexpr std::size_t kEdges = 1'000'000;
constexpr std::size_t kBatch = 10'000;
constexpr double kZipfExponent = 0.8;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Graph {
    std::vector<PropertyMap> nodes;
    std::vector<db::EdgeRow> edges;
};

Graph power_law_graph() {
    std::mt19937_64 rng(42);
    Graph graph;
    graph.nodes.reserve(kNodes);
    for (std::size_t at = 0; at < kNodes; ++at) {
        PropertyMap node;
        node.insert_or_assign("name", Value("node" + std::to_string(at)));
        node.insert_or_assign("age", Value(static_cast<std::int64_t>(at % 90)));
        graph.nodes.push_back(std::move(node));
    }
    // Destination rank r (0 first) drawn with weight (r + 1)^-s; ranks are scattered over the ids.
    std::vector<double> cumulative(kNodes);
    double total = 0;
    for (std::size_t rank = 0; rank < kNodes; ++rank) {
        total += std::pow(static_cast<double>(rank + 1), -kZipfExponent);
        cumulative[rank] = total;
    }
    std::vector<std::uint64_t> id_of_rank(kNodes);
    for (std::size_t rank = 0; rank < kNodes; ++rank) id_of_rank[rank] = rank + 1;
    std::shuffle(id_of_rank.begin(), id_of_rank.end(), rng);
    std::uniform_real_distribution<double> unit(0, total);
    std::uniform_int_distribution<std::uint64_t> any_node(1, kNodes);
    graph.edges.reserve(kEdges);
    for (std::size_t at = 0; at < kEdges; ++at) {
        const auto rank = static_cast<std::size_t>(
            std::lower_bound(cumulative.begin(), cumulative.end(), unit(rng)) - cumulative.begin());
        PropertyMap properties;
        properties.insert_or_assign("since", Value(static_cast<std::int64_t>(1990 + at % 35)));
        graph.edges.push_back({NodeId(any_node(rng)), NodeId(id_of_rank[std::min(rank, kNodes - 1)]),
                               std::move(properties)});
    }
    return graph;
}

std::size_t largest_in_degree(const Graph& graph) {
    std::map<std::uint64_t, std::size_t> degree;
    for (const db::EdgeRow& edge : graph.edges) ++degree[edge.dst.value];
    std::size_t largest = 0;
    for (const auto& [node, count] : degree) largest = std::max(largest, count);
    return largest;
}

struct Timing {
    double nodes_s = 0;
    double edges_s = 0;
};

Timing load_by_batches(const std::filesystem::path& path, const Graph& graph, std::size_t batch_size,
                       bool nodes_only = false) {
    db::Database db = fresh_file(path);
    Timing timing;
    Clock::time_point start = Clock::now();
    must(db.begin_write());
    for (std::size_t from = 0; from < graph.nodes.size(); from += batch_size) {
        const std::size_t count = std::min(batch_size, graph.nodes.size() - from);
        take(db::batch_create_nodes(db, "Person", std::span(graph.nodes).subspan(from, count)));
    }
    must(db.commit());
    timing.nodes_s = seconds_since(start);
    if (nodes_only) return timing;
    start = Clock::now();
    must(db.begin_write());
    for (std::size_t from = 0; from < graph.edges.size(); from += batch_size) {
        const std::size_t count = std::min(batch_size, graph.edges.size() - from);
        must(db::batch_create_edges(db, "KNOWS", std::span(graph.edges).subspan(from, count)));
    }
    must(db.commit());
    timing.edges_s = seconds_since(start);
    return timing;
}

// The same final rows by bare statements: node records, one property row per relationship, each adjacency
// list sorted in memory and written once, and the counters once.
Timing load_floor(const std::filesystem::path& path, const Graph& graph, bool nodes_only = false) {
    db::Database db = fresh_file(path);
    sqlite3* raw = db.conn().handle();
    Timing timing;
    {
        Raw put_node(raw, "INSERT INTO nodes (key, label, value) VALUES (?1, ?2, ?3)");
        Raw put_meta(raw, "INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)");
        const std::string label = "Person";
        const Clock::time_point start = Clock::now();
        exec(raw, "BEGIN IMMEDIATE");
        types::NodeRecord record{{label}, {}};
        storage::encoding::Bytes bytes;
        for (std::size_t at = 0; at < graph.nodes.size(); ++at) {
            record.properties = graph.nodes[at];
            bytes.clear();
            must(storage::encoding::encode_node_record(record, bytes));
            const storage::kv::Be64 key = storage::kv::encode_be64(at + 1);
            put_node.blob(1, key.data(), key.size()).text(2, label).blob(3, bytes.data(), bytes.size()).run();
        }
        put_counter(put_meta, "next_node_id", graph.nodes.size() + 1);
        put_counter(put_meta, "stats:label_count:Person", graph.nodes.size());
        exec(raw, "COMMIT");
        timing.nodes_s = seconds_since(start);
    }
    if (nodes_only) return timing;
    {
        Raw put_props(raw, "INSERT INTO edge_props (key, value) VALUES (?1, ?2)");
        Raw put_out(raw, "INSERT INTO adj_out (key, value) VALUES (?1, ?2)");
        Raw put_in(raw, "INSERT INTO adj_in (key, value) VALUES (?1, ?2)");
        Raw put_meta(raw, "INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)");
        const std::string type = "KNOWS";
        const Clock::time_point start = Clock::now();
        exec(raw, "BEGIN IMMEDIATE");
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> in;
        out.reserve(graph.edges.size());
        in.reserve(graph.edges.size());
        storage::encoding::Bytes bytes;
        for (std::size_t at = 0; at < graph.edges.size(); ++at) {
            const db::EdgeRow& edge = graph.edges[at];
            bytes.clear();
            must(storage::encoding::encode_property_map(edge.properties, bytes));
            const Blob key = storage::edge::edge_props_key(edge.src, edge.dst, type, at);
            put_props.blob(1, key.data(), key.size()).blob(2, bytes.data(), bytes.size()).run();
            out.emplace_back(edge.src.value, edge.dst.value);
            in.emplace_back(edge.dst.value, edge.src.value);
        }
        write_adjacency_lists(put_out, out, type);
        write_adjacency_lists(put_in, in, type);
        put_counter(put_meta, "next_edge_seq", graph.edges.size());
        put_counter(put_meta, "stats:edge_type_count:KNOWS", graph.edges.size());
        exec(raw, "COMMIT");
        timing.edges_s = seconds_since(start);
    }
    return timing;
}

// The sources of the hub's relationships: 2 .. kNodes + 1, in id order or scattered.
std::vector<std::uint64_t> hub_sources(bool shuffled) {
    std::vector<std::uint64_t> sources(kNodes);
    for (std::size_t at = 0; at < kNodes; ++at) sources[at] = at + 2;
    if (shuffled) {
        std::mt19937_64 rng(7);
        std::shuffle(sources.begin(), sources.end(), rng);
    }
    return sources;
}

PropertyMap hub_edge_properties(std::size_t at) {
    PropertyMap properties;
    properties.insert_or_assign("since", Value(static_cast<std::int64_t>(at % 35)));
    return properties;
}

db::Database hub_file(const std::filesystem::path& path) {
    db::Database db = fresh_file(path);
    const std::vector<PropertyMap> nodes(kNodes + 1);
    must(db.begin_write());
    take(db::batch_create_nodes(db, "Person", nodes));
    must(db.commit());
    return db;
}

// A hub (node 1) gaining 100 000 incoming relationships, 10 000 per committed batch; the time of each batch.
std::vector<double> grow_hub(const std::filesystem::path& path, bool shuffled) {
    db::Database db = hub_file(path);
    const std::vector<std::uint64_t> sources = hub_sources(shuffled);
    std::vector<double> times;
    for (std::size_t from = 0; from < sources.size(); from += kBatch) {
        std::vector<db::EdgeRow> batch;
        batch.reserve(kBatch);
        for (std::size_t at = from; at < from + kBatch; ++at) {
            batch.push_back({NodeId(sources[at]), NodeId(1), hub_edge_properties(at)});
        }
        const Clock::time_point start = Clock::now();
        must(db.begin_write());
        must(db::batch_create_edges(db, "KNOWS", batch));
        must(db.commit());
        times.push_back(seconds_since(start));
    }
    return times;
}

// The same batches by bare statements: property rows, each source's new list, and the hub's list kept in memory
// and written once per batch.
std::vector<double> grow_hub_floor(const std::filesystem::path& path, bool shuffled) {
    db::Database db = hub_file(path);
    sqlite3* raw = db.conn().handle();
    Raw put_props(raw, "INSERT INTO edge_props (key, value) VALUES (?1, ?2)");
    Raw put_out(raw, "INSERT INTO adj_out (key, value) VALUES (?1, ?2)");
    Raw put_in(raw, "INSERT OR REPLACE INTO adj_in (key, value) VALUES (?1, ?2)");
    Raw put_meta(raw, "INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)");
    const std::string type = "KNOWS";
    const std::vector<std::uint64_t> sources = hub_sources(shuffled);
    std::vector<std::uint64_t> hub_list;
    std::vector<double> times;
    storage::encoding::Bytes bytes;
    for (std::size_t from = 0; from < sources.size(); from += kBatch) {
        const Clock::time_point start = Clock::now();
        exec(raw, "BEGIN IMMEDIATE");
        for (std::size_t at = from; at < from + kBatch; ++at) {
            const NodeId source(sources[at]);
            bytes.clear();
            must(storage::encoding::encode_property_map(hub_edge_properties(at), bytes));
            const Blob key = storage::edge::edge_props_key(source, NodeId(1), type, at);
            put_props.blob(1, key.data(), key.size()).blob(2, bytes.data(), bytes.size()).run();
            const Blob out_key = storage::edge::adj_key(source, type);
            const Blob out_list = storage::encoding::encode_id_list(std::vector<std::uint64_t>{1});
            put_out.blob(1, out_key.data(), out_key.size()).blob(2, out_list.data(), out_list.size()).run();
            hub_list.push_back(source.value);
        }
        std::sort(hub_list.begin(), hub_list.end());
        const Blob in_key = storage::edge::adj_key(NodeId(1), type);
        const Blob in_list = storage::encoding::encode_id_list(hub_list);
        put_in.blob(1, in_key.data(), in_key.size()).blob(2, in_list.data(), in_list.size()).run();
        put_counter(put_meta, "next_edge_seq", from + kBatch);
        put_counter(put_meta, "stats:edge_type_count:KNOWS", from + kBatch);
        exec(raw, "COMMIT");
        times.push_back(seconds_since(start));
    }
    return times;
}

void print_hub(const char* what, bool shuffled, const std::vector<double>& times) {
    std::printf("hub, %s, sources %s (ms per batch of %zu):", what, shuffled ? "scattered" : "in id order", kBatch);
    for (const double seconds : times) std::printf(" %.1f", seconds * 1000);
    // Commits now and then run a checkpoint, so single batches are noisy: three against three.
    const double first = times[0] + times[1] + times[2];
    const double last = times[times.size() - 1] + times[times.size() - 2] + times[times.size() - 3];
    std::printf("\n  last three batches over the first three: %.2f (target <= 1.5)\n", last / first);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The nodes alone, floor and batches of kBatch taking turns, so that a change in the machine's load falls on
// both; the medians of the repetitions.
void compare_nodes(const std::filesystem::path& dir, const Graph& graph) {
    constexpr int kRepeats = 7;
    std::vector<double> floor_s;
    std::vector<double> batches_s;
    for (int round = 0; round < kRepeats; ++round) {
        floor_s.push_back(load_floor(dir / "floor.db", graph, true).nodes_s);
        batches_s.push_back(load_by_batches(dir / "batches.db", graph, kBatch, true).nodes_s);
    }
    const double floor_median = median(floor_s);
    const double batches_median = median(batches_s);
    std::printf("nodes, medians of %d interleaved runs: floor %9.0f/s  batches of %zu %9.0f/s (ratio %.2f, "
                "target <= 1.3)\n",
                kRepeats, static_cast<double>(kNodes) / floor_median, kBatch,
                static_cast<double>(kNodes) / batches_median, batches_median / floor_median);
}

// The relationships alone, floor, one call and calls of kBatch taking turns; the medians of the repetitions.
void compare_edges(const std::filesystem::path& dir, const Graph& graph) {
    constexpr int kRepeats = 5;
    std::vector<double> floor_s;
    std::vector<double> one_call_s;
    std::vector<double> calls_s;
    for (int round = 0; round < kRepeats; ++round) {
        floor_s.push_back(load_floor(dir / "floor.db", graph).edges_s);
        one_call_s.push_back(load_by_batches(dir / "batches.db", graph, kEdges).edges_s);
        calls_s.push_back(load_by_batches(dir / "batches.db", graph, kBatch).edges_s);
    }
    const double floor_median = median(floor_s);
    const double one_call = median(one_call_s);
    const double calls = median(calls_s);
    const auto per_second = [](double seconds) { return static_cast<double>(kEdges) / seconds; };
    std::printf("relationships, medians of %d interleaved runs: floor %9.0f/s  one call %9.0f/s  calls of %zu "
                "%9.0f/s\n  one call over the floor %.2f (target <= 1.0), calls of %zu over one call %.2f (target "
                "<= 1.2), over the floor %.2f\n",
                kRepeats, per_second(floor_median), per_second(one_call), kBatch, per_second(calls),
                one_call / floor_median, kBatch, calls / one_call, calls / floor_median);
}

constexpr std::size_t kStatements = 10'000;
constexpr const char* kCreateOne =
    "MATCH (a) WHERE id(a) = $s MATCH (b) WHERE id(b) = $d CREATE (a)-[:KNOWS {since: $at}]->(b)";

// kStatements single-relationship CREATE statements in one transaction, each from its own new source (2, 3, ...)
// to the hub (node 1) or to a node of its own; the seconds from BEGIN to COMMIT. `budget` 0 writes every
// adjacency change at once.
double create_statements(const std::filesystem::path& path, bool onto_hub, std::size_t budget) {
    db::Database db = fresh_file(path);
    const std::vector<PropertyMap> nodes(2 * kStatements + 1);
    must(db.begin_write());
    take(db::batch_create_nodes(db, "Person", nodes));
    must(db.commit());
    storage::kv::set_adjacency_delta_budget(db.conn(), budget);
    PropertyMap params;
    const Clock::time_point start = Clock::now();
    must(db.begin_write());
    for (std::size_t at = 0; at < kStatements; ++at) {
        const auto source = static_cast<std::int64_t>(at + 2);
        params.insert_or_assign("s", Value(source));
        const std::int64_t destination = onto_hub ? 1 : source + static_cast<std::int64_t>(kStatements);
        params.insert_or_assign("d", Value(destination));
        params.insert_or_assign("at", Value(static_cast<std::int64_t>(at)));
        take(db.execute_with_params(kCreateOne, &params));
    }
    must(db.commit());
    return seconds_since(start);
}

void compare_statements(const std::filesystem::path& dir) {
    constexpr int kRepeats = 5;
    std::vector<double> distinct_s;
    std::vector<double> hub_s;
    std::vector<double> hub_at_once_s;
    for (int round = 0; round < kRepeats; ++round) {
        constexpr std::size_t kHeld = storage::kv::kDefaultAdjacencyDeltaBudget;
        distinct_s.push_back(create_statements(dir / "statements.db", false, kHeld));
        hub_s.push_back(create_statements(dir / "statements.db", true, kHeld));
        hub_at_once_s.push_back(create_statements(dir / "statements.db", true, 0));
    }
    const double distinct = median(distinct_s);
    const double hub = median(hub_s);
    std::printf("%zu CREATE statements in one transaction, medians of %d interleaved runs: distinct nodes %.0f ms, "
                "one hub %.0f ms (ratio %.2f, target <= 2); one hub with every change written at once %.0f ms "
                "(ratio %.2f)\n",
                kStatements, kRepeats, distinct * 1000, hub * 1000, hub / distinct, median(hub_at_once_s) * 1000,
                median(hub_at_once_s) / distinct);
}

}  // namespace

// With the argument "nodes", only the node comparison runs; with "edges", the nodes and relationships; with
// "statements", only the statements; with "calls" [size], one load in calls of kBatch or `size` (for a profile).
int main(int argc, char** argv) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qm-batch-bench";
    std::filesystem::create_directories(dir);
    const std::string only = argc > 1 ? argv[1] : "";
    if (only == "calls") {  // for a profile: one load in calls of kBatch, or of the size given after "calls"
        const std::size_t size = argc > 2 ? std::stoul(argv[2]) : kBatch;
        const Timing timing = load_by_batches(dir / "batches.db", power_law_graph(), size);
        std::printf("relationships in calls of %zu: %.2f s\n", size, timing.edges_s);
        std::filesystem::remove_all(dir);
        return 0;
    }
    if (only == "statements") {
        compare_statements(dir);
        std::filesystem::remove_all(dir);
        return 0;
    }
    const Graph graph = power_law_graph();
    std::printf("graph: %zu nodes, %zu relationships, largest in-degree %zu\n", graph.nodes.size(),
                graph.edges.size(), largest_in_degree(graph));
    compare_nodes(dir, graph);
    if (only == "nodes") {
        std::filesystem::remove_all(dir);
        return 0;
    }
    compare_edges(dir, graph);
    if (only == "edges") {
        std::filesystem::remove_all(dir);
        return 0;
    }
    compare_statements(dir);

    for (const bool shuffled : {false, true}) {
        print_hub("batches", shuffled, grow_hub(dir / "hub.db", shuffled));
        print_hub("floor", shuffled, grow_hub_floor(dir / "hub_floor.db", shuffled));
    }
    std::filesystem::remove_all(dir);
    return 0;
}
