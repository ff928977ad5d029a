// A large value that rows carry on unchanged (a list of 1000, a map of 100 keys, a 10 KB string) beside the same
// statement without it: rows share such a value rather than copy it, so the two should cost about the same. Each
// iteration runs both statements, in alternating order so that drift in the machine's load falls on both alike;
// the counters are the medians over the iterations and their ratio (carried over plain).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/database.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using bench::take;

db::Database& database() {
    static db::Database db = take(db::Database::open_memory());
    return db;
}

double seconds_of(const std::string& query) {
    const auto start = std::chrono::steady_clock::now();
    const cypher::record::ResultTable table = take(database().execute_with_params(query, nullptr));
    benchmark::DoNotOptimize(table.size());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `carried` binds `l` and unwinds the same rows as `plain`, which binds nothing.
void run_pair(benchmark::State& state, const std::string& carried, const std::string& plain) {
    std::vector<double> carried_times;
    std::vector<double> plain_times;
    bool carried_first = true;
    for (auto _ : state) {
        if (carried_first) carried_times.push_back(seconds_of(carried));
        plain_times.push_back(seconds_of(plain));
        if (!carried_first) carried_times.push_back(seconds_of(carried));
        carried_first = !carried_first;
    }
    state.counters["carried_ms"] = bench::median(carried_times) * 1e3;
    state.counters["plain_ms"] = bench::median(plain_times) * 1e3;
    state.counters["ratio"] = bench::median(carried_times) / bench::median(plain_times);
    state.SetLabel("load " + bench::load_average());
}

const std::string kRows = " UNWIND range(1, 1000) AS a UNWIND range(1, 1000) AS b RETURN count(*) AS n";

void BM_CarriedList(benchmark::State& state) {
    run_pair(state, "WITH range(1, 1000) AS l" + kRows, "WITH 1 AS l" + kRows);
}
void BM_CarriedMap(benchmark::State& state) {
    // A map of 100 keys k1 .. k100.
    std::string map = "{";
    for (int key = 1; key <= 100; ++key) map += (key > 1 ? ", k" : "k") + std::to_string(key) + ": " + std::to_string(key);
    map += "}";
    run_pair(state, "WITH " + map + " AS l" + kRows, "WITH 1 AS l" + kRows);
}
void BM_CarriedString(benchmark::State& state) {
    // A literal of 10000 characters.
    std::string text;
    for (int piece = 0; piece < 1000; ++piece) text += "0123456789";
    run_pair(state, "WITH '" + text + "' AS l" + kRows, "WITH 1 AS l" + kRows);
}
// The list is also what both UNWINDs walk: each outer row unwinds the carried list again.
void BM_UnwindCarried(benchmark::State& state) {
    run_pair(state, "WITH [x IN range(1, 1000) | x] AS l UNWIND l AS a UNWIND l AS b RETURN count(*) AS n",
             "UNWIND range(1, 1000) AS a UNWIND range(1, 1000) AS b RETURN count(*) AS n");
}

}  // namespace

BENCHMARK(BM_CarriedList)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CarriedMap)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CarriedString)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnwindCarried)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
