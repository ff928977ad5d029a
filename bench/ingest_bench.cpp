// Ingest of a social graph beside two floors, in one run. 100 000 persons (id, name, age) and 2 000 cities are
// loaded through the batch path, then an index on Person(id) and a full-text index on Person(name) are built;
// then 3 050 000 relationships (a LIVES_IN per person, the rest KNOWS between random persons) are loaded in calls
// of 50 000. Two floors write the same data with the engine's connection settings, by bare prepared statements
// in one transaction per phase:
//   the layout floor writes the engine's own tables on a fresh file of its schema, with the fewest writes that
//   layout allows: each node row encoded by the engine's codec and written once, in key order (the label column
//   keeps its index as SQLite does); the index table created, the Person rows read back by the label column,
//   their entries sorted in memory and written in key order; the full-text table created and fed one row to a
//   statement, from the rows read back, in id order (FTS5 keeps a segment per statement otherwise, see fts.h);
//   the relationship property rows sorted and written once; each adjacency list built in memory and written
//   once, in key order; the counters once. It does not check that the ends exist. Its rows are compared with the
//   engine's after the runs, so the two store the same thing;
//   the plain floor writes a plain schema on another file:
//   person(nid INTEGER PRIMARY KEY, id, name, age), city(nid INTEGER PRIMARY KEY, id, name), then
//   CREATE INDEX person_id ON person(id) over the filled table (no full-text index);
//   knows(src, dst), lives_in(src, dst): one insert per pair, no check of the ends.
// Engine and floors take turns (the order rotating) over the repetitions and the medians of each phase are
// compared; the node phase runs from the first batch call to the commit, the index builds are also timed alone.
// `ingest_bench --reps=N` sets the repetitions (default 5); `--only=engine` (or layout, or sql) runs one side,
// for a profile.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "layout_floor.h"
#include "db/batch.h"
#include "db/database.h"
#include "storage/edge/edge.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/value_codec.h"
#include "storage/kv/be64.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using bench::median;
using bench::Raw;
using bench::must;
using bench::take;
using types::NodeId;
using types::PropertyMap;
using types::Value;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kPersons = 100'000;
constexpr std::int64_t kCities = 2'000;
constexpr std::size_t kKnows = 2'950'000;
constexpr std::size_t kCall = 50'000;

int g_reps = 5;
std::string g_only;  // empty: every side

struct Pair {
    std::uint64_t src = 0;
    std::uint64_t dst = 0;
};

struct Graph {
    std::vector<PropertyMap> persons;
    std::vector<PropertyMap> cities;
    std::vector<Pair> knows;
    std::vector<Pair> lives_in;  // ids as a fresh file hands them out: persons from 1, then the cities
};

std::string name_of(std::int64_t number) {
    static constexpr std::string_view kFirst[] = {"Ann", "Bob", "Cy", "Di", "Ed", "Flo", "Gus", "Hal", "Ida", "Jo"};
    std::string name(kFirst[number % 10]);
    name.append(" Person").append(std::to_string(number));
    return name;
}

Graph social_graph() {
    Graph graph;
    for (std::int64_t number = 0; number < kPersons; ++number) {
        PropertyMap person;
        person.insert_or_assign("id", Value(number));
        person.insert_or_assign("name", Value(name_of(number)));
        person.insert_or_assign("age", Value(18 + number % 70));
        graph.persons.push_back(std::move(person));
    }
    for (std::int64_t number = 0; number < kCities; ++number) {
        PropertyMap city;
        city.insert_or_assign("id", Value(number));
        city.insert_or_assign("name", Value("City" + std::to_string(number)));
        graph.cities.push_back(std::move(city));
    }
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::uint64_t> person(1, kPersons);
    std::uniform_int_distribution<std::uint64_t> city(kPersons + 1, kPersons + kCities);
    for (std::size_t at = 0; at < kKnows; ++at) graph.knows.push_back(Pair{person(rng), person(rng)});
    for (std::uint64_t id = 1; id <= kPersons; ++id) graph.lives_in.push_back(Pair{id, city(rng)});
    return graph;
}

void remove_db(const std::filesystem::path& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path.string() + suffix);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The phases of one load, in seconds.
struct Phases {
    double nodes = 0;  // rows, index builds and commit
    double create_index = 0;
    double create_fulltext_index = 0;
    double edges = 0;
};

std::vector<db::EdgeRow> edge_rows(std::span<const Pair> pairs) {
    std::vector<db::EdgeRow> rows;
    rows.reserve(pairs.size());
    for (const Pair& pair : pairs) rows.push_back(db::EdgeRow{NodeId(pair.src), NodeId(pair.dst), {}});
    return rows;
}

Phases run_engine(const std::filesystem::path& path, const Graph& graph,
                  const std::vector<std::pair<std::string_view, std::vector<db::EdgeRow>>>& calls) {
    remove_db(path);
    db::Database db = take(db::Database::open_with_config(path.string(), Config{}));
    Phases phases;
    const Clock::time_point start = Clock::now();
    must(db.begin_write());
    take(db::batch_create_nodes(db, "Person", graph.persons));
    take(db::batch_create_nodes(db, "City", graph.cities));
    Clock::time_point step = Clock::now();
    must(db.create_index("Person", "id"));
    phases.create_index = seconds_since(step);
    step = Clock::now();
    must(db.create_fulltext_index("Person", "name"));
    phases.create_fulltext_index = seconds_since(step);
    must(db.commit());
    phases.nodes = seconds_since(start);
    step = Clock::now();
    must(db.begin_write());
    for (const auto& [type, rows] : calls) must(db::batch_create_edges(db, type, rows));
    must(db.commit());
    phases.edges = seconds_since(step);
    return phases;
}

void sql_exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "bench setup failed: %s (%s)\n", message != nullptr ? message : "?", sql);
        std::abort();
    }
}

sqlite3_stmt* sql_prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "bench setup failed: %s (%s)\n", sqlite3_errmsg(db), sql);
        std::abort();
    }
    return stmt;
}

void sql_step(sqlite3* db, sqlite3_stmt* stmt) {
    if (sqlite3_step(stmt) != SQLITE_DONE) {
        std::fprintf(stderr, "bench step failed: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
    sqlite3_reset(stmt);
}

// The nodes' rows as the floor stores them: (nid, id, name[, age]).
void sql_insert_nodes(sqlite3* db, const char* sql, std::span<const PropertyMap> rows, std::int64_t first_nid) {
    sqlite3_stmt* insert = sql_prepare(db, sql);
    for (std::size_t at = 0; at < rows.size(); ++at) {
        sqlite3_bind_int64(insert, 1, first_nid + static_cast<std::int64_t>(at));
        sqlite3_bind_int64(insert, 2, *rows[at].find("id")->if_i64());
        const std::string& name = *rows[at].find("name")->if_string();
        sqlite3_bind_text(insert, 3, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        if (const Value* age = rows[at].find("age")) sqlite3_bind_int64(insert, 4, *age->if_i64());
        sql_step(db, insert);
    }
    sqlite3_finalize(insert);
}

void sql_insert_pairs(sqlite3* db, const char* sql, std::span<const Pair> pairs) {
    sqlite3_stmt* insert = sql_prepare(db, sql);
    for (const Pair& pair : pairs) {
        sqlite3_bind_int64(insert, 1, static_cast<std::int64_t>(pair.src));
        sqlite3_bind_int64(insert, 2, static_cast<std::int64_t>(pair.dst));
        sql_step(db, insert);
    }
    sqlite3_finalize(insert);
}

Phases run_sql(const std::filesystem::path& path, const Graph& graph) {
    remove_db(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.string().c_str(), &db) != SQLITE_OK) std::abort();
    sql_exec(db,
             "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-32000; "
             "PRAGMA mmap_size=268435456;"
             "CREATE TABLE person(nid INTEGER PRIMARY KEY, id INTEGER, name TEXT, age INTEGER);"
             "CREATE TABLE city(nid INTEGER PRIMARY KEY, id INTEGER, name TEXT);"
             "CREATE TABLE knows(src INTEGER NOT NULL, dst INTEGER NOT NULL);"
             "CREATE TABLE lives_in(src INTEGER NOT NULL, dst INTEGER NOT NULL)");
    Phases phases;
    const Clock::time_point start = Clock::now();
    sql_exec(db, "BEGIN IMMEDIATE");
    sql_insert_nodes(db, "INSERT INTO person VALUES (?1, ?2, ?3, ?4)", graph.persons, 1);
    sql_insert_nodes(db, "INSERT INTO city VALUES (?1, ?2, ?3)", graph.cities, kPersons + 1);
    const Clock::time_point step = Clock::now();
    sql_exec(db, "CREATE INDEX person_id ON person(id)");
    phases.create_index = seconds_since(step);
    sql_exec(db, "COMMIT");
    phases.nodes = seconds_since(start);
    const Clock::time_point edges = Clock::now();
    sql_exec(db, "BEGIN IMMEDIATE");
    sql_insert_pairs(db, "INSERT INTO knows VALUES (?1, ?2)", graph.knows);
    sql_insert_pairs(db, "INSERT INTO lives_in VALUES (?1, ?2)", graph.lives_in);
    sql_exec(db, "COMMIT");
    phases.edges = seconds_since(edges);
    sqlite3_close(db);
    return phases;
}

// The layout floor (see the top of the file). The engine's tables come from its own schema on a fresh file.
constexpr std::string_view kIndexTable = "node_idx$Person$id";
constexpr std::string_view kFullTextTable = "node_fts$Person$name";

void layout_put_nodes(Raw& put, std::string_view label, std::span<const PropertyMap> rows, std::uint64_t first_id) {
    const std::vector<std::string> labels{std::string(label)};
    storage::encoding::Bytes bytes;
    for (std::size_t at = 0; at < rows.size(); ++at) {
        bytes.clear();
        must(storage::encoding::encode_node_record(labels, rows[at], bytes));
        const storage::kv::Be64 key = storage::kv::encode_be64(first_id + at);
        put.blob(1, key.data(), key.size()).text(2, label).blob(3, bytes.data(), bytes.size()).run();
    }
}

// Each Person row, read back by the label column in key order, with its id and decoded record.
template <class Visit>
void layout_visit_persons(sqlite3* raw, const Visit& visit) {
    Raw scan(raw, "SELECT key, value FROM nodes WHERE label = 'Person' ORDER BY key");
    while (scan.next()) {
        const auto* key = static_cast<const std::uint8_t*>(sqlite3_column_blob(scan.handle(), 0));
        const auto* value = static_cast<const std::uint8_t*>(sqlite3_column_blob(scan.handle(), 1));
        const std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(scan.handle(), 1));
        const std::uint64_t id = *storage::kv::decode_be64_exact(std::span(key, 8));
        visit(id, take(storage::encoding::decode_node_record(std::span(value, size))));
    }
}

void layout_create_index(sqlite3* raw) {
    bench::exec(raw, ("CREATE TABLE \"" + std::string(kIndexTable) +
               "\" (key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID").c_str());
    // Keys as strings: their order is that of unsigned bytes, SQLite's order of blobs.
    std::vector<std::string> keys;
    keys.reserve(kPersons);
    std::vector<std::uint8_t> key;
    layout_visit_persons(raw, [&keys, &key](std::uint64_t id, const types::NodeRecord& record) {
        key.clear();
        must(storage::encoding::encode_value(*record.properties.find("id"), key));
        const storage::kv::Be64 bytes = storage::kv::encode_be64(id);
        key.insert(key.end(), bytes.begin(), bytes.end());
        keys.emplace_back(key.begin(), key.end());
    });
    std::sort(keys.begin(), keys.end());
    Raw put(raw, "INSERT INTO \"" + std::string(kIndexTable) + "\" (key, value) VALUES (?1, x'')");
    for (const std::string& entry : keys) put.blob(1, entry.data(), entry.size()).run();
}

void layout_create_fulltext_index(sqlite3* raw) {
    bench::exec(raw, ("CREATE VIRTUAL TABLE \"" + std::string(kFullTextTable) +
               "\" USING fts5(content, tokenize='trigram case_sensitive 1')").c_str());
    Raw put(raw, "INSERT INTO \"" + std::string(kFullTextTable) + "\" (rowid, content) VALUES (?1, ?2)");
    layout_visit_persons(raw, [&put](std::uint64_t id, const types::NodeRecord& record) {
        put.integer(1, static_cast<std::int64_t>(id)).text(2, *record.properties.find("name")->if_string()).run();
    });
}

// The relationship property rows of every call, sorted by key (source, end, then sequence: the two types never
// join the same pair of nodes here), and both adjacency tables, per type.
void layout_put_edges(sqlite3* raw, const Graph& graph) {
    Raw put_props(raw, "INSERT INTO edge_props (key, value) VALUES (?1, ?2)");
    Raw put_out(raw, "INSERT INTO adj_out (key, value) VALUES (?1, ?2)");
    Raw put_in(raw, "INSERT INTO adj_in (key, value) VALUES (?1, ?2)");
    Raw put_meta(raw, "INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)");
    struct Row {
        std::uint64_t src, dst, seq;
        std::string_view type;
        bool operator<(const Row& other) const {
            return std::tie(src, dst, seq) < std::tie(other.src, other.dst, other.seq);
        }
    };
    std::vector<Row> rows;
    rows.reserve(graph.knows.size() + graph.lives_in.size());
    std::uint64_t seq = 0;
    for (const Pair& pair : graph.knows) rows.push_back({pair.src, pair.dst, seq++, "KNOWS"});
    for (const Pair& pair : graph.lives_in) rows.push_back({pair.src, pair.dst, seq++, "LIVES_IN"});
    std::sort(rows.begin(), rows.end());
    storage::encoding::Bytes empty_map;
    must(storage::encoding::encode_property_map(PropertyMap{}, empty_map));
    for (const Row& row : rows) {
        const std::vector<std::uint8_t> key = storage::edge::edge_props_key(NodeId(row.src), NodeId(row.dst),
                                                                            row.type, row.seq);
        put_props.blob(1, key.data(), key.size()).blob(2, empty_map.data(), empty_map.size()).run();
    }
    for (const auto& [type, pairs] : {std::pair{std::string_view("KNOWS"), &graph.knows},
                                      std::pair{std::string_view("LIVES_IN"), &graph.lives_in}}) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> in;
        out.reserve(pairs->size());
        in.reserve(pairs->size());
        for (const Pair& pair : *pairs) {
            out.emplace_back(pair.src, pair.dst);
            in.emplace_back(pair.dst, pair.src);
        }
        bench::write_adjacency_lists(put_out, out, type);
        bench::write_adjacency_lists(put_in, in, type);
        bench::put_counter(put_meta, "stats:edge_type_count:" + std::string(type), pairs->size());
    }
    bench::put_counter(put_meta, "next_edge_seq", seq);
}

Phases run_layout(const std::filesystem::path& path, const Graph& graph) {
    db::Database db = bench::fresh_file(path);
    sqlite3* raw = db.conn().handle();
    Phases phases;
    const Clock::time_point start = Clock::now();
    bench::exec(raw, "BEGIN IMMEDIATE");
    {
        Raw put_node(raw, "INSERT INTO nodes (key, label, value) VALUES (?1, ?2, ?3)");
        layout_put_nodes(put_node, "Person", graph.persons, 1);
        layout_put_nodes(put_node, "City", graph.cities, kPersons + 1);
        Raw put_meta(raw, "INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)");
        bench::put_counter(put_meta, "next_node_id", kPersons + kCities + 1);
        bench::put_counter(put_meta, "stats:label_count:Person", kPersons);
        bench::put_counter(put_meta, "stats:label_count:City", kCities);
    }
    Clock::time_point step = Clock::now();
    layout_create_index(raw);
    phases.create_index = seconds_since(step);
    step = Clock::now();
    layout_create_fulltext_index(raw);
    phases.create_fulltext_index = seconds_since(step);
    bench::exec(raw, "COMMIT");
    phases.nodes = seconds_since(start);
    step = Clock::now();
    bench::exec(raw, "BEGIN IMMEDIATE");
    layout_put_edges(raw, graph);
    bench::exec(raw, "COMMIT");
    phases.edges = seconds_since(step);
    return phases;
}

// The tables the engine and the layout floor both write, compared row by row (key order; the full-text table
// and its segments by rowid). Names the first table that differs, if any.
std::string first_differing_table(const std::filesystem::path& engine_path, const std::filesystem::path& floor_path) {
    const std::string index_table(kIndexTable);
    const std::string fts(kFullTextTable);
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"nodes", "SELECT key, label, value FROM nodes ORDER BY key"},
        {"adj_out", "SELECT key, value FROM adj_out ORDER BY key"},
        {"adj_in", "SELECT key, value FROM adj_in ORDER BY key"},
        {"edge_props", "SELECT key, value FROM edge_props ORDER BY key"},
        {index_table, "SELECT key, value FROM \"" + index_table + "\" ORDER BY key"},
        {fts, "SELECT rowid, content FROM \"" + fts + "\" ORDER BY rowid"},
        {fts + "_data", "SELECT id, block FROM \"" + fts + "_data\" ORDER BY id"},
    };
    sqlite3* engine = nullptr;
    sqlite3* floor = nullptr;
    if (sqlite3_open_v2(engine_path.string().c_str(), &engine, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_open_v2(floor_path.string().c_str(), &floor, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::abort();
    }
    std::string differing;
    for (const auto& [table, sql] : tables) {
        Raw left(engine, sql);
        Raw right(floor, sql);
        bool same = true;
        while (same) {
            const bool has_left = left.next();
            const bool has_right = right.next();
            if (has_left != has_right) same = false;
            if (!has_left || !has_right) break;
            for (int column = 0; same && column < sqlite3_column_count(left.handle()); ++column) {
                const int size = sqlite3_column_bytes(left.handle(), column);
                const void* a = sqlite3_column_blob(left.handle(), column);
                const void* b = sqlite3_column_blob(right.handle(), column);
                same = size == sqlite3_column_bytes(right.handle(), column) &&
                       (size == 0 || std::memcmp(a, b, static_cast<std::size_t>(size)) == 0);
            }
        }
        if (!same) {
            differing = table;
            break;
        }
    }
    sqlite3_close(engine);
    sqlite3_close(floor);
    return differing;
}

void BM_SocialGraphIngest(benchmark::State& state) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qm_ingest_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const Graph graph = social_graph();
    std::vector<std::pair<std::string_view, std::vector<db::EdgeRow>>> calls;
    for (std::size_t at = 0; at < graph.knows.size(); at += kCall) {
        calls.emplace_back("KNOWS", edge_rows(std::span(graph.knows).subspan(at, std::min(kCall, kKnows - at))));
    }
    for (std::size_t at = 0; at < graph.lives_in.size(); at += kCall) {
        const std::size_t count = std::min(kCall, graph.lives_in.size() - at);
        calls.emplace_back("LIVES_IN", edge_rows(std::span(graph.lives_in).subspan(at, count)));
    }
    std::vector<Phases> engine;
    std::vector<Phases> layout;
    std::vector<Phases> sql;
    int first = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 3; ++turn) {
            const int side = (first + turn) % 3;
            static constexpr const char* kSides[] = {"engine", "layout", "sql"};
            if (!g_only.empty() && g_only != kSides[side]) continue;
            if (side == 0) engine.push_back(run_engine(dir / "engine.qm", graph, calls));
            if (side == 1) layout.push_back(run_layout(dir / "layout.qm", graph));
            if (side == 2) sql.push_back(run_sql(dir / "floor.sqlite", graph));
        }
        first = (first + 1) % 3;
    }
    if (!engine.empty() && !layout.empty()) {
        const std::string differing = first_differing_table(dir / "engine.qm", dir / "layout.qm");
        if (!differing.empty()) {
            std::fprintf(stderr, "the layout floor's table %s differs from the engine's\n", differing.c_str());
            state.SkipWithError("the layout floor stores other rows than the engine");
        }
    }
    const auto median_of = [](const std::vector<Phases>& runs, double Phases::*phase) {
        std::vector<double> values;
        for (const Phases& run : runs) values.push_back(run.*phase * 1000.0);
        return values.empty() ? 0.0 : median(values);
    };
    const struct {
        const char* name;
        double Phases::*phase;
    } kShown[] = {{"nodes", &Phases::nodes},
                  {"create_index", &Phases::create_index},
                  {"create_fulltext_index", &Phases::create_fulltext_index},
                  {"edges", &Phases::edges}};
    for (const auto& shown : kShown) {
        const double engine_ms = median_of(engine, shown.phase);
        const double layout_ms = median_of(layout, shown.phase);
        const double sql_ms = median_of(sql, shown.phase);
        state.counters[std::string(shown.name) + "_ms"] = engine_ms;
        state.counters[std::string("layout_") + shown.name + "_ms"] = layout_ms;
        if (layout_ms > 0) state.counters[std::string(shown.name) + "_over_layout"] = engine_ms / layout_ms;
        if (shown.phase != &Phases::create_fulltext_index) {
            state.counters[std::string("sql_") + shown.name + "_ms"] = sql_ms;
            if (sql_ms > 0) state.counters[std::string(shown.name) + "_over_sql"] = engine_ms / sql_ms;
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    if (std::optional<std::string> reps = bench::take_arg(args, "reps")) g_reps = std::max(1, std::atoi(reps->c_str()));
    if (std::optional<std::string> only = bench::take_arg(args, "only")) g_only = std::move(*only);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    benchmark::RegisterBenchmark("ingest/social_graph", BM_SocialGraphIngest)
        ->Iterations(g_reps)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("%lld persons, %lld cities, %zu relationships in calls of %zu, %d reps; load average %s\n",
                static_cast<long long>(kPersons), static_cast<long long>(kCities), kKnows + kPersons, kCall, g_reps,
                bench::load_average().c_str());
    return 0;
}
