// Ingest of a social graph beside hand-written SQLite, in one run. 100 000 persons (id, name, age) and 2 000
// cities are loaded through the batch path, then an index on Person(id) and a full-text index on Person(name)
// are built; then 3 050 000 relationships (a LIVES_IN per person, the rest KNOWS between random persons) are
// loaded in calls of 50 000. The floor writes the same rows into a plain schema on another file, with the
// engine's connection settings, by bare prepared statements in one transaction per phase:
//   person(nid INTEGER PRIMARY KEY, id, name, age), city(nid INTEGER PRIMARY KEY, id, name), then
//   CREATE INDEX person_id ON person(id) over the filled table (no full-text index);
//   knows(src, dst), lives_in(src, dst): one insert per pair, no check of the ends.
// Engine and floor take turns (the order alternating) over the repetitions and the medians of each phase are
// compared; the node phase runs from the first batch call to the commit, the index builds are also timed alone.
// `ingest_bench --reps=N` sets the repetitions (default 5); `--only=engine` (or sql) runs one side, for a
// profile.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "db/batch.h"
#include "db/database.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using bench::median;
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
std::string g_only;  // empty: both sides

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
    std::vector<Phases> sql;
    bool engine_first = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool is_engine = (turn == 0) == engine_first;
            if (!g_only.empty() && g_only != (is_engine ? "engine" : "sql")) continue;
            if (is_engine) {
                engine.push_back(run_engine(dir / "engine.qm", graph, calls));
            } else {
                sql.push_back(run_sql(dir / "floor.sqlite", graph));
            }
        }
        engine_first = !engine_first;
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
        const double sql_ms = median_of(sql, shown.phase);
        state.counters[std::string(shown.name) + "_ms"] = engine_ms;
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
    for (auto at = args.begin(); at != args.end();) {
        const std::string_view arg(*at);
        if (arg.starts_with("--reps=")) {
            g_reps = std::max(1, std::atoi(arg.substr(7).data()));
            at = args.erase(at);
        } else if (arg.starts_with("--only=")) {
            g_only = std::string(arg.substr(7));
            at = args.erase(at);
        } else {
            ++at;
        }
    }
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
