// Two measures of CREATE by statement, each in one run.
//
// create/unwind_match_create: bulk relationship loading beside its two floors. A file holds 100 000 persons, each
// with its own `pid`, and an index on Person(pid). Three loaders then add the same 10 000 relationships between
// persons named by pid, each in one write transaction on its own copy of that file:
//   statement: UNWIND $rows AS r MATCH (a:Person {pid: r.a}), (b:Person {pid: r.b}) CREATE (a)-[:K]->(b)
//   batch:     db::batch_create_edges with the ends' ids already known (the direct ingest path)
//   sql:       bare prepared statements on a plain SQLite file (person(id, pid) indexed on pid; knows(src, dst)
//              indexed both ways): two pid look-ups and one insert per relationship
// They take turns (the order rotates) over the repetitions, and the medians are compared: the statement's time
// over the batch's is the figure to watch. The copy of the file before each run is not timed; the commit is.
// `create_bench --reps=N` sets the repetitions (default 5); `--only=statement` (or batch, sql) runs that loader
// alone, for a profile.
//
// create/chain/<shape>: a statement of N writing clauses against the same writes spelled as one clause (the
// baseline), for N in 100, 400, 800 and 1600 (`--sizes=100,200` sets others). Each run parses, plans and runs a
// fresh text on a fresh in-memory handle (so no cached plan is hit) in its own transaction; chain and baseline
// take turns per size and repetition, and the medians' ratio, chain over baseline, is the figure to watch: it
// should stay flat as N grows. The shapes, by clause k: nodes (CREATE (:M {i: k})), relationships
// (CREATE (:M {i: k})-[:R]->(:M)), set (CREATE (nk:M) SET nk.i = k), with (WITH nj CREATE (nk:M {i: k}) for
// j = k - 1) and merge (MERGE (:M {i: k}), against UNWIND range(...) AS k MERGE (:M {i: k}): both look each key
// up).
// A chain whose plan grows a level per clause is refused past ir::kMaxPlanDepth levels; such a size is reported
// as refused. `--shapes=nodes,merge` runs those shapes alone; `--chain-only` skips the baselines, for a profile.
// Select these alone with --benchmark_filter=chain.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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
using bench::must;
using bench::take;
using types::PropertyMap;
using types::Value;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kPersons = 100'000;
constexpr std::size_t kEdges = 10'000;
constexpr std::string_view kStatement =
    "UNWIND $rows AS r MATCH (a:Person {pid: r.a}), (b:Person {pid: r.b}) CREATE (a)-[:K]->(b)";

int g_reps = 5;
std::string g_only;  // empty: all three loaders

struct Pair {
    std::int64_t a = 0;
    std::int64_t b = 0;
};

// The files of one run: the prepared graph, the copy a loader writes, and the SQL floor's two files.
struct Files {
    std::filesystem::path dir;
    std::filesystem::path graph() const { return dir / "graph.qm"; }
    std::filesystem::path work() const { return dir / "work.qm"; }
    std::filesystem::path sql_graph() const { return dir / "graph.sqlite"; }
    std::filesystem::path sql_work() const { return dir / "work.sqlite"; }
};

void remove_db(const std::filesystem::path& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path.string() + suffix);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// ---- the prepared graph ----

// Persons 0 .. kPersons-1 by pid, indexed; returns each pid's node id.
std::vector<types::NodeId> prepare_graph(const std::filesystem::path& path) {
    remove_db(path);
    db::Database db = take(db::Database::open_with_config(path.string(), Config{}));
    std::vector<PropertyMap> rows(static_cast<std::size_t>(kPersons));
    for (std::int64_t pid = 0; pid < kPersons; ++pid) {
        rows[static_cast<std::size_t>(pid)].insert_or_assign("pid", Value(pid));
    }
    must(db.begin_write());
    const std::vector<std::int64_t> ids = take(db::batch_create_nodes(db, "Person", rows));
    must(db.create_index("Person", "pid"));
    must(db.commit());
    std::vector<types::NodeId> by_pid;
    by_pid.reserve(ids.size());
    for (const std::int64_t id : ids) by_pid.emplace_back(static_cast<std::uint64_t>(id));
    return by_pid;
}

void sql_exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "bench setup failed: %s (%s)\n", message != nullptr ? message : "?", sql);
        std::abort();
    }
}

sqlite3* sql_open(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.string().c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "bench setup failed: cannot open %s\n", path.string().c_str());
        std::abort();
    }
    sql_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
    return db;
}

sqlite3_stmt* sql_prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "bench setup failed: %s (%s)\n", sqlite3_errmsg(db), sql);
        std::abort();
    }
    return stmt;
}

void prepare_sql_graph(const std::filesystem::path& path) {
    remove_db(path);
    sqlite3* db = sql_open(path);
    sql_exec(db,
             "CREATE TABLE person(id INTEGER PRIMARY KEY, pid INTEGER NOT NULL);"
             "CREATE INDEX person_pid ON person(pid);"
             "CREATE TABLE knows(src INTEGER NOT NULL, dst INTEGER NOT NULL);"
             "CREATE INDEX knows_src ON knows(src, dst);"
             "CREATE INDEX knows_dst ON knows(dst, src);"
             "BEGIN");
    sqlite3_stmt* insert = sql_prepare(db, "INSERT INTO person(id, pid) VALUES (?1, ?1)");
    for (std::int64_t pid = 0; pid < kPersons; ++pid) {
        sqlite3_bind_int64(insert, 1, pid);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sql_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
}

// ---- the three loaders, each timed from its transaction's start to its commit ----

double run_statement(const Files& files, const Value& rows) {
    remove_db(files.work());
    std::filesystem::copy_file(files.graph(), files.work());
    db::Database db = take(db::Database::open_with_config(files.work().string(), Config{}));
    PropertyMap params;
    params.insert_or_assign("rows", rows);
    const Clock::time_point start = Clock::now();
    must(db.begin_write());
    take(db.execute_with_params(kStatement, &params));
    must(db.commit());
    const double seconds = seconds_since(start);
    // Every relationship must exist, or the statement measured a shortcut.
    const auto counted = take(db.execute_with_params("MATCH ()-[k:K]->() RETURN count(k) AS c", nullptr));
    const std::optional<std::size_t> column = counted.column_index("c");
    const Value* count = column && !counted.empty() ? &counted.row(0)[*column] : nullptr;
    if (count == nullptr || count->if_i64() == nullptr || *count->if_i64() != static_cast<std::int64_t>(kEdges)) {
        std::fprintf(stderr, "create_bench: the statement did not create %zu relationships\n", kEdges);
        std::abort();
    }
    return seconds;
}

double run_batch(const Files& files, std::span<const db::EdgeRow> edges) {
    remove_db(files.work());
    std::filesystem::copy_file(files.graph(), files.work());
    db::Database db = take(db::Database::open_with_config(files.work().string(), Config{}));
    const Clock::time_point start = Clock::now();
    must(db.begin_write());
    must(db::batch_create_edges(db, "K", edges));
    must(db.commit());
    return seconds_since(start);
}

double run_sql(const Files& files, std::span<const Pair> pairs) {
    remove_db(files.sql_work());
    std::filesystem::copy_file(files.sql_graph(), files.sql_work());
    sqlite3* db = sql_open(files.sql_work());
    const Clock::time_point start = Clock::now();
    sqlite3_stmt* find = sql_prepare(db, "SELECT id FROM person WHERE pid = ?1");
    sqlite3_stmt* insert = sql_prepare(db, "INSERT INTO knows(src, dst) VALUES (?1, ?2)");
    const auto id_of = [find](std::int64_t pid) {
        sqlite3_bind_int64(find, 1, pid);
        const std::int64_t id = sqlite3_step(find) == SQLITE_ROW ? sqlite3_column_int64(find, 0) : -1;
        sqlite3_reset(find);
        return id;
    };
    sql_exec(db, "BEGIN IMMEDIATE");
    for (const Pair& pair : pairs) {
        const std::int64_t src = id_of(pair.a);
        const std::int64_t dst = id_of(pair.b);
        if (src < 0 || dst < 0) continue;
        sqlite3_bind_int64(insert, 1, src);
        sqlite3_bind_int64(insert, 2, dst);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sql_exec(db, "COMMIT");
    sqlite3_finalize(find);
    sqlite3_finalize(insert);
    const double seconds = seconds_since(start);
    sqlite3_close(db);
    return seconds;
}

struct Outcome {
    double statement_ms = 0;
    double batch_ms = 0;
    double sql_ms = 0;
};

Outcome& outcome() {
    static Outcome held;
    return held;
}

void BM_UnwindMatchCreate(benchmark::State& state) {
    Files files{std::filesystem::temp_directory_path() / ("qm_create_bench_" + std::to_string(::getpid()))};
    std::filesystem::create_directories(files.dir);
    const std::vector<types::NodeId> ids = prepare_graph(files.graph());
    prepare_sql_graph(files.sql_graph());

    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::int64_t> pid(0, kPersons - 1);
    std::vector<Pair> pairs(kEdges);
    for (Pair& pair : pairs) pair = Pair{pid(rng), pid(rng)};
    types::List list;
    std::vector<db::EdgeRow> edges;
    for (const Pair& pair : pairs) {
        PropertyMap row;
        row.insert_or_assign("a", Value(pair.a));
        row.insert_or_assign("b", Value(pair.b));
        list.push_back(Value(std::move(row)));
        edges.push_back(db::EdgeRow{ids[static_cast<std::size_t>(pair.a)], ids[static_cast<std::size_t>(pair.b)], {}});
    }
    const Value rows(std::move(list));

    const std::function<double()> loaders[] = {
        [&] { return run_statement(files, rows); },
        [&] { return run_batch(files, edges); },
        [&] { return run_sql(files, pairs); },
    };
    constexpr std::string_view kNames[] = {"statement", "batch", "sql"};
    std::vector<double> times[3];
    std::size_t first = 0;
    for (auto _ : state) {
        for (std::size_t turn = 0; turn < 3; ++turn) {
            const std::size_t which = (first + turn) % 3;
            if (!g_only.empty() && kNames[which] != g_only) {
                times[which].push_back(1.0);  // not run: keeps the ratios finite
                continue;
            }
            times[which].push_back(loaders[which]() * 1000.0);
        }
        first = (first + 1) % 3;
    }
    Outcome& got = outcome();
    got.statement_ms = median(times[0]);
    got.batch_ms = median(times[1]);
    got.sql_ms = median(times[2]);
    state.counters["statement_ms"] = got.statement_ms;
    state.counters["batch_ms"] = got.batch_ms;
    state.counters["sql_ms"] = got.sql_ms;
    state.counters["statement_over_batch"] = got.statement_ms / got.batch_ms;
    state.counters["statement_over_sql"] = got.statement_ms / got.sql_ms;
    std::filesystem::remove_all(files.dir);
}

// ---- chains of writing clauses against one clause ----

// One spelling of N writes as N clauses, beside the same writes in one clause.
struct ChainShape {
    std::string_view name;
    std::string (*chain)(std::size_t count);     // `count` clauses
    std::string (*baseline)(std::size_t count);  // the same writes in one clause
    std::size_t nodes_per_write;                 // the :M nodes each write leaves
};

// "CREATE (:M {i: 0}), (:M {i: 1}), ..." with `tail` after each node pattern.
std::string one_create(std::size_t count, std::string_view tail) {
    std::string text = "CREATE ";
    for (std::size_t at = 0; at < count; ++at) {
        if (at > 0) text += ", ";
        text += "(:M {i: " + std::to_string(at) + "})";
        text += tail;
    }
    return text;
}

// `clause(k)` for k in 0 .. count-1 (k as text), separated by spaces.
template <class Clause>
std::string clauses(std::size_t count, Clause clause) {
    std::string text;
    for (std::size_t at = 0; at < count; ++at) {
        if (at > 0) text += ' ';
        text += clause(std::to_string(at));
    }
    return text;
}

// The with shape's clause k: the node made by clause k-1 carried on by WITH, then a node of its own.
std::string with_clause(const std::string& k) {
    const std::string create = "CREATE (n" + k + ":M {i: " + k + "})";
    if (k == "0") return create;
    return "WITH n" + std::to_string(std::stoll(k) - 1) + " " + create;
}

const ChainShape kShapes[] = {
    {"nodes",
     [](std::size_t count) {
         return clauses(count, [](const std::string& k) { return "CREATE (:M {i: " + k + "})"; });
     },
     [](std::size_t count) { return one_create(count, ""); }, 1},
    {"relationships",
     [](std::size_t count) {
         return clauses(count, [](const std::string& k) { return "CREATE (:M {i: " + k + "})-[:R]->(:M)"; });
     },
     [](std::size_t count) { return one_create(count, "-[:R]->(:M)"); }, 2},
    {"set",
     [](std::size_t count) {
         return clauses(count, [](const std::string& k) { return "CREATE (n" + k + ":M) SET n" + k + ".i = " + k; });
     },
     [](std::size_t count) { return one_create(count, ""); }, 1},
    {"with", [](std::size_t count) { return clauses(count, with_clause); },
     [](std::size_t count) { return one_create(count, ""); }, 1},
    {"merge",
     [](std::size_t count) {
         return clauses(count, [](const std::string& k) { return "MERGE (:M {i: " + k + "})"; });
     },
     [](std::size_t count) { return "UNWIND range(0, " + std::to_string(count - 1) + ") AS k MERGE (:M {i: k})"; },
     1},
};

std::vector<std::size_t> g_sizes = {100, 400, 800, 1600};
bool g_chain_only = false;

// Runs `text` on a fresh in-memory handle and returns the seconds its execution took; the statement must leave
// `nodes` :M nodes, or it measured a shortcut. Nothing when the plan would stand taller than a plan may (a
// chain of clauses that each add a level, past ir::kMaxPlanDepth of them): that size is reported as refused.
std::optional<double> run_chain_text(const std::string& text, std::size_t nodes) {
    db::Database db = take(db::Database::open_memory());
    const Clock::time_point start = Clock::now();
    Result<cypher::record::ResultTable> ran = db.execute_with_params(text, nullptr);
    const double seconds = seconds_since(start);
    if (!ran.ok()) {
        if (ran.error().message().find("query plan depth") != std::string::npos) return std::nullopt;
        take(std::move(ran));  // any other error ends the run
    }
    const auto counted = take(db.execute_with_params("MATCH (m:M) RETURN count(m) AS c", nullptr));
    const std::optional<std::size_t> column = counted.column_index("c");
    const Value* count = column && !counted.empty() ? &counted.row(0)[*column] : nullptr;
    if (count == nullptr || count->if_i64() == nullptr || *count->if_i64() != static_cast<std::int64_t>(nodes)) {
        std::fprintf(stderr, "create_bench: '%.60s...' did not leave %zu nodes\n", text.c_str(), nodes);
        std::abort();
    }
    return seconds;
}

// Per size: the medians of the chain and of the baseline, in milliseconds; a chain the plan height refused
// has no times.
struct ChainOutcome {
    std::vector<std::optional<double>> chain_ms;
    std::vector<double> baseline_ms;
};

std::vector<ChainOutcome>& chain_outcomes() {
    static std::vector<ChainOutcome> held(std::size(kShapes));
    return held;
}

void BM_ClauseChain(benchmark::State& state) {
    const std::size_t shape_at = static_cast<std::size_t>(state.range(0));
    const ChainShape& shape = kShapes[shape_at];
    std::vector<std::string> chains;
    std::vector<std::string> baselines;
    for (const std::size_t size : g_sizes) {
        chains.push_back(shape.chain(size));
        baselines.push_back(shape.baseline(size));
    }
    std::vector<std::vector<double>> chain_times(g_sizes.size());
    std::vector<std::vector<double>> baseline_times(g_sizes.size());
    std::vector<bool> refused(g_sizes.size(), false);
    bool chain_first = true;
    for (auto _ : state) {
        for (std::size_t at = 0; at < g_sizes.size(); ++at) {
            const std::size_t nodes = g_sizes[at] * shape.nodes_per_write;
            for (int turn = 0; turn < 2; ++turn) {
                const bool is_chain = (turn == 0) == chain_first;
                if (!is_chain && g_chain_only) continue;
                if (is_chain && refused[at]) continue;
                const std::optional<double> seconds = run_chain_text(is_chain ? chains[at] : baselines[at], nodes);
                if (!seconds) {
                    if (!is_chain) {
                        std::fprintf(stderr, "create_bench: the one-clause baseline was refused\n");
                        std::abort();
                    }
                    refused[at] = true;
                    continue;
                }
                (is_chain ? chain_times : baseline_times)[at].push_back(*seconds * 1000.0);
            }
        }
        chain_first = !chain_first;
    }
    ChainOutcome& got = chain_outcomes()[shape_at];
    got = ChainOutcome{};
    for (std::size_t at = 0; at < g_sizes.size(); ++at) {
        got.chain_ms.push_back(refused[at] ? std::nullopt : std::optional<double>(median(chain_times[at])));
        got.baseline_ms.push_back(g_chain_only ? 0.0 : median(baseline_times[at]));
        if (!got.chain_ms.back()) continue;
        const std::string size = std::to_string(g_sizes[at]);
        state.counters["chain_ms_" + size] = *got.chain_ms.back();
        if (!g_chain_only) state.counters["ratio_" + size] = *got.chain_ms.back() / got.baseline_ms.back();
    }
}

void print_chain_outcomes() {
    bool any = false;
    for (std::size_t shape_at = 0; shape_at < std::size(kShapes); ++shape_at) {
        const ChainOutcome& got = chain_outcomes()[shape_at];
        if (got.chain_ms.empty()) continue;
        if (!any) {
            std::printf("\nN writing clauses against one clause (chain ms / baseline ms = ratio); medians of %d "
                        "interleaved runs\n",
                        g_reps);
        }
        any = true;
        std::printf("%-14s", std::string(kShapes[shape_at].name).c_str());
        for (std::size_t at = 0; at < got.chain_ms.size(); ++at) {
            std::printf("  N=%zu: ", g_sizes[at]);
            if (!got.chain_ms[at]) {
                std::printf("refused (plan depth)");
                continue;
            }
            std::printf("%.1f", *got.chain_ms[at]);
            if (!g_chain_only) {
                std::printf(" / %.1f = %.2f", got.baseline_ms[at], *got.chain_ms[at] / got.baseline_ms[at]);
            }
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    if (std::optional<std::string> reps = bench::take_arg(args, "reps")) g_reps = std::max(1, std::atoi(reps->c_str()));
    if (std::optional<std::string> only = bench::take_arg(args, "only")) g_only = std::move(*only);
    if (std::optional<std::string> sizes = bench::take_arg(args, "sizes")) {
        g_sizes = bench::parse_sizes(*sizes, "create_bench");
    }
    const std::optional<std::string> shapes = bench::take_arg(args, "shapes");
    const auto chain_only = std::find(args.begin(), args.end(), std::string_view("--chain-only"));
    if (chain_only != args.end()) {
        g_chain_only = true;
        args.erase(chain_only);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    benchmark::RegisterBenchmark("create/unwind_match_create", BM_UnwindMatchCreate)
        ->Iterations(g_reps)
        ->Unit(benchmark::kMillisecond);
    for (std::size_t shape_at = 0; shape_at < std::size(kShapes); ++shape_at) {
        const std::string name(kShapes[shape_at].name);
        if (shapes && ("," + *shapes + ",").find("," + name + ",") == std::string::npos) continue;
        benchmark::RegisterBenchmark(("create/chain/" + name).c_str(), BM_ClauseChain)
            ->Arg(static_cast<std::int64_t>(shape_at))
            ->Iterations(g_reps)
            ->Unit(benchmark::kMillisecond);
    }
    std::printf("load average at the start: %s\n", load_average().c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Outcome& got = outcome();
    print_chain_outcomes();
    if (got.statement_ms == 0) {
        std::printf("load average at the end: %s\n", load_average().c_str());
        return 0;
    }
    std::printf("\n%zu relationships between %lld indexed persons, one transaction each; medians of %d interleaved "
                "runs\n",
                kEdges, static_cast<long long>(kPersons), g_reps);
    std::printf("statement %.1f ms, batch_create_edges %.1f ms, sql %.1f ms; statement / batch %.2f, statement / "
                "sql %.2f\n",
                got.statement_ms, got.batch_ms, got.sql_ms, got.statement_ms / got.batch_ms,
                got.statement_ms / got.sql_ms);
    std::printf("load average at the end: %s\n", load_average().c_str());
    return 0;
}
