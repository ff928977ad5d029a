// Statements of many clauses: the time to plan them (EXPLAIN) and to run them, by clause count, in one run.
//
// chain/<shape>: statements of N clauses of one kind (or of every kind in turn), N in 100, 250, 500 and 1000
// (`--sizes=100,200` sets others), each ended by RETURN count(*), over a small graph in which every clause keeps
// one row. Each measure parses and plans a fresh text on a fresh in-memory handle (so no cached plan is hit); the
// EXPLAIN of a size and its run take turns, and the sizes rotate, over the repetitions. The figures are the
// medians per clause, and the figure to watch is the cost per clause at the largest N over that at the smallest:
// about 1 when planning and running grow linearly with the statement. A run must return its one row, or it
// measured a shortcut.
//
// chain/create_set_pairs: N pairs CREATE (nk:M {i: k}) SET nk.j = k (N in 100, 250, 500, 800 and 1000) against
// one CREATE of N patterns (:M {i: k, j: k}), in alternating turns; the figure is the ratio of the medians, chain
// over that one CREATE. Every node must carry its j, or the chain measured a shortcut.
//
//   clause_chain_bench [--reps=N] [--sizes=...] [--shapes=match,mix] [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "db/database.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using bench::load_average;
using bench::median;
using bench::take;
using types::Value;
using Clock = std::chrono::steady_clock;

int g_reps = 5;
std::vector<std::size_t> g_sizes = {100, 250, 500, 1000};
const std::vector<std::size_t> kPairCounts = {100, 250, 500, 800, 1000};

// Clause `k` of a shape, `k` counted from 0.
using ClauseText = std::string (*)(std::size_t k);

std::string str(std::size_t k) { return std::to_string(k); }

// The clauses of the shape `mix`, in turn: one of each kind a statement may chain, every one keeping the one row.
std::string mix_clause(std::size_t k) {
    switch (k % 10) {
        case 0: return "MATCH (a" + str(k) + ":L)";
        case 1: return "OPTIONAL MATCH (o" + str(k) + ":L)";
        case 2: return "UNWIND [" + str(k) + "] AS x" + str(k);
        case 3: return "WITH *, x" + str(k - 1) + " + 1 AS w" + str(k);
        case 4: return "CREATE (c" + str(k) + ":M {i: " + str(k) + "})";
        case 5: return "SET c" + str(k - 1) + ".j = " + str(k);
        case 6: return "MERGE (:Q {i: " + str(k) + "})";
        case 7: return "MATCH (d" + str(k) + ":D {i: " + str(k) + "})";
        case 8: return "DELETE d" + str(k - 1);
        default: return "CALL db.indexes() YIELD label AS l" + str(k);
    }
}

struct Shape {
    std::string_view name;
    ClauseText clause;
};

const Shape kShapes[] = {
    {"match", [](std::size_t k) { return "MATCH (a" + str(k) + ":L)"; }},
    {"optional_match", [](std::size_t k) { return "OPTIONAL MATCH (a" + str(k) + ":L)"; }},
    {"unwind_match",
     [](std::size_t k) {
         return k % 2 == 0 ? "UNWIND [" + str(k) + "] AS x" + str(k) : "MATCH (a" + str(k) + ":L {i: 0})";
     }},
    {"with",
     [](std::size_t k) { return k == 0 ? std::string("WITH 0 AS w0") : "WITH w" + str(k - 1) + " + 1 AS w" + str(k); }},
    {"create", [](std::size_t k) { return "CREATE (n" + str(k) + ":M {i: " + str(k) + "})"; }},
    {"create_set",
     [](std::size_t k) {
         return k % 2 == 0 ? "CREATE (n" + str(k) + ":M {i: " + str(k) + "})" : "SET n" + str(k - 1) + ".j = " + str(k);
     }},
    {"merge", [](std::size_t k) { return "MERGE (:M {i: " + str(k) + "})"; }},
    {"match_set",
     [](std::size_t k) { return k % 2 == 0 ? "MATCH (a" + str(k) + ":L)" : "SET a" + str(k - 1) + ".v = " + str(k); }},
    {"match_delete",
     [](std::size_t k) {
         return k % 2 == 0 ? "MATCH (d" + str(k) + ":D {i: " + str(k) + "})" : "DELETE d" + str(k - 1);
     }},
    {"call", [](std::size_t k) { return "CALL db.indexes() YIELD label AS l" + str(k); }},
    {"mix", mix_clause},
};

std::string chain_text(const Shape& shape, std::size_t count) {
    std::string text;
    for (std::size_t k = 0; k < count; ++k) {
        text += shape.clause(k);
        text += ' ';
    }
    return text + "RETURN count(*) AS rows";
}

// The graph every chain runs over: one :L node (indexed on i, so CALL db.indexes() gives one row) and a :D node
// for every clause number a chain may MATCH one by, which the DELETE clauses remove.
db::Database chain_graph(std::size_t clauses) {
    db::Database db = take(db::Database::open_memory());
    take(db.execute_with_params("CREATE INDEX ON :L(i)", nullptr));
    take(db.execute_with_params("CREATE (:L {i: 0})", nullptr));
    take(db.execute_with_params("UNWIND range(0, " + str(clauses) + ") AS k CREATE (:D {i: k})", nullptr));
    return db;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds to plan (`explain`) or to run `text` over a fresh chain graph; a run must return one row of 1.
double measure(const std::string& text, std::size_t clauses, bool explain) {
    db::Database db = chain_graph(clauses);
    const std::string statement = explain ? "EXPLAIN " + text : text;
    const Clock::time_point start = Clock::now();
    const cypher::record::ResultTable got = take(db.execute_with_params(statement, nullptr));
    const double seconds = seconds_since(start);
    if (!explain) {
        const std::optional<std::size_t> column = got.column_index("rows");
        const Value* rows = column && got.size() == 1 ? &got.row(0)[*column] : nullptr;
        if (rows == nullptr || rows->if_i64() == nullptr || *rows->if_i64() != 1) {
            std::fprintf(stderr, "clause_chain_bench: '%.60s...' did not return its one row\n", text.c_str());
            std::abort();
        }
    }
    return seconds;
}

// Per shape and size: the medians, in microseconds per clause, of planning and of running.
struct ShapeOutcome {
    std::vector<double> plan_us;
    std::vector<double> run_us;
};

std::vector<ShapeOutcome>& outcomes() {
    static std::vector<ShapeOutcome> held(std::size(kShapes));
    return held;
}

void BM_Chain(benchmark::State& state) {
    const auto shape_at = static_cast<std::size_t>(state.range(0));
    const Shape& shape = kShapes[shape_at];
    std::vector<std::string> texts;
    for (const std::size_t size : g_sizes) texts.push_back(chain_text(shape, size));
    std::vector<std::vector<double>> plan_times(g_sizes.size());
    std::vector<std::vector<double>> run_times(g_sizes.size());
    std::size_t round = 0;
    for (auto _ : state) {
        for (std::size_t turn = 0; turn < g_sizes.size(); ++turn) {
            const std::size_t at = (turn + round) % g_sizes.size();
            const bool explain_first = (round + turn) % 2 == 0;
            for (int half = 0; half < 2; ++half) {
                const bool explain = (half == 0) == explain_first;
                const double per_clause = measure(texts[at], g_sizes[at], explain) * 1e6 / static_cast<double>(g_sizes[at]);
                (explain ? plan_times : run_times)[at].push_back(per_clause);
            }
        }
        ++round;
    }
    ShapeOutcome& got = outcomes()[shape_at];
    got = ShapeOutcome{};
    for (std::size_t at = 0; at < g_sizes.size(); ++at) {
        got.plan_us.push_back(median(plan_times[at]));
        got.run_us.push_back(median(run_times[at]));
        state.counters["plan_us_per_clause_" + str(g_sizes[at])] = got.plan_us.back();
        state.counters["run_us_per_clause_" + str(g_sizes[at])] = got.run_us.back();
    }
    state.counters["plan_growth"] = got.plan_us.back() / got.plan_us.front();
    state.counters["run_growth"] = got.run_us.back() / got.run_us.front();
}

// ---- CREATE+SET pairs against one CREATE ----

std::string create_set_pairs(std::size_t pairs) {
    std::string text;
    for (std::size_t k = 0; k < pairs; ++k) {
        if (k > 0) text += ' ';
        text += "CREATE (n" + str(k) + ":M {i: " + str(k) + "}) SET n" + str(k) + ".j = " + str(k);
    }
    return text;
}

std::string one_create(std::size_t patterns) {
    std::string text = "CREATE ";
    for (std::size_t k = 0; k < patterns; ++k) {
        if (k > 0) text += ", ";
        text += "(:M {i: " + str(k) + ", j: " + str(k) + "})";
    }
    return text;
}

// Seconds `text` takes on a fresh in-memory handle; it must leave `nodes` :M nodes, each with j equal to i.
double run_writes(const std::string& text, std::size_t nodes) {
    db::Database db = take(db::Database::open_memory());
    const Clock::time_point start = Clock::now();
    take(db.execute_with_params(text, nullptr));
    const double seconds = seconds_since(start);
    const cypher::record::ResultTable got =
        take(db.execute_with_params("MATCH (m:M) WHERE m.j = m.i RETURN count(m) AS c", nullptr));
    const std::optional<std::size_t> column = got.column_index("c");
    const Value* count = column && got.size() == 1 ? &got.row(0)[*column] : nullptr;
    if (count == nullptr || count->if_i64() == nullptr || *count->if_i64() != static_cast<std::int64_t>(nodes)) {
        std::fprintf(stderr, "clause_chain_bench: '%.60s...' did not leave %zu nodes with their j\n", text.c_str(),
                     nodes);
        std::abort();
    }
    return seconds;
}

struct PairOutcome {
    std::vector<double> chain_ms;
    std::vector<double> baseline_ms;
};

PairOutcome& pair_outcome() {
    static PairOutcome held;
    return held;
}

void BM_CreateSet(benchmark::State& state) {
    std::vector<std::vector<double>> chain(kPairCounts.size());
    std::vector<std::vector<double>> baseline(kPairCounts.size());
    bool chain_first = true;
    for (auto _ : state) {
        for (std::size_t at = 0; at < kPairCounts.size(); ++at) {
            const std::size_t pairs = kPairCounts[at];
            for (int turn = 0; turn < 2; ++turn) {
                const bool is_chain = (turn == 0) == chain_first;
                const double ms = run_writes(is_chain ? create_set_pairs(pairs) : one_create(pairs), pairs) * 1000.0;
                (is_chain ? chain : baseline)[at].push_back(ms);
            }
        }
        chain_first = !chain_first;
    }
    PairOutcome& got = pair_outcome();
    got = PairOutcome{};
    for (std::size_t at = 0; at < kPairCounts.size(); ++at) {
        got.chain_ms.push_back(median(chain[at]));
        got.baseline_ms.push_back(median(baseline[at]));
        state.counters["ratio_" + str(kPairCounts[at])] = got.chain_ms.back() / got.baseline_ms.back();
    }
}

void print_outcomes() {
    std::printf("\nN clauses of one kind, microseconds per clause (medians of %d interleaved runs); growth = per "
                "clause at N=%zu over N=%zu\n",
                g_reps, g_sizes.back(), g_sizes.front());
    for (std::size_t shape_at = 0; shape_at < std::size(kShapes); ++shape_at) {
        const ShapeOutcome& got = outcomes()[shape_at];
        if (got.plan_us.empty()) continue;
        std::printf("%-15s plan:", std::string(kShapes[shape_at].name).c_str());
        for (std::size_t at = 0; at < got.plan_us.size(); ++at) std::printf(" %.1f", got.plan_us[at]);
        std::printf(" (growth %.2f)  run:", got.plan_us.back() / got.plan_us.front());
        for (std::size_t at = 0; at < got.run_us.size(); ++at) std::printf(" %.1f", got.run_us[at]);
        std::printf(" (growth %.2f)\n", got.run_us.back() / got.run_us.front());
    }
    const PairOutcome& pairs = pair_outcome();
    if (pairs.chain_ms.empty()) return;
    std::printf("\nN pairs CREATE (nk:M {i: k}) SET nk.j = k against one CREATE of N patterns (chain ms / one "
                "CREATE ms = ratio); medians of %d interleaved runs\n",
                g_reps);
    for (std::size_t at = 0; at < pairs.chain_ms.size(); ++at) {
        std::printf("  N=%zu: %.1f / %.1f = %.2f\n", kPairCounts[at], pairs.chain_ms[at], pairs.baseline_ms[at],
                    pairs.chain_ms[at] / pairs.baseline_ms[at]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    g_reps = static_cast<int>(bench::knob(args, "clause_chain_bench", "reps", nullptr, g_reps));
    if (std::optional<std::string> sizes = bench::take_arg(args, "sizes")) {
        g_sizes = bench::parse_sizes(*sizes, "clause_chain_bench");
        std::sort(g_sizes.begin(), g_sizes.end());
    }
    const std::optional<std::string> shapes = bench::take_arg(args, "shapes");
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    const auto wanted = [&shapes](std::string_view name) {
        return !shapes || ("," + *shapes + ",").find("," + std::string(name) + ",") != std::string::npos;
    };
    for (std::size_t shape_at = 0; shape_at < std::size(kShapes); ++shape_at) {
        const std::string name(kShapes[shape_at].name);
        if (!wanted(name)) continue;
        benchmark::RegisterBenchmark(("chain/" + name).c_str(), BM_Chain)
            ->Arg(static_cast<std::int64_t>(shape_at))
            ->Iterations(g_reps)
            ->Unit(benchmark::kMillisecond);
    }
    if (wanted("create_set_pairs")) {
        benchmark::RegisterBenchmark("chain/create_set_pairs", BM_CreateSet)
            ->Iterations(g_reps)
            ->Unit(benchmark::kMillisecond);
    }
    std::printf("load average at the start: %s\n", load_average().c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_outcomes();
    std::printf("load average at the end: %s\n", load_average().c_str());
    return 0;
}
