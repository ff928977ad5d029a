// Grouping and DISTINCT at two sizes: each query runs over 100000 and over 200000 rows (UNWIND of a range), so
// the two timings of one benchmark show whether the cost grows with the rows (about twice) or with their square
// (about four times). Every row is its own group or distinct value, the case a search through a list of groups
// would make quadratic.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench_support.h"
#include "db/database.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using bench::take;
using types::PropertyMap;

db::Database& database() {
    static db::Database db = take(db::Database::open_memory());
    return db;
}

void run_sized(benchmark::State& state, const char* query) {
    PropertyMap params;
    params.insert_or_assign("n", types::Value(static_cast<std::int64_t>(state.range(0))));
    std::size_t rows = 0;
    for (auto _ : state) rows = take(database().execute_with_params(query, &params)).size();
    state.counters["rows"] = static_cast<double>(rows);
}

// The floor: the same rows produced and projected, with no grouping.
void BM_RowsOnly(benchmark::State& state) { run_sized(state, "UNWIND range(1, $n) AS x RETURN x AS k"); }
void BM_GroupByKey(benchmark::State& state) {
    run_sized(state, "UNWIND range(1, $n) AS x RETURN x AS k, count(*) AS c");
}
void BM_GroupTwoKeys(benchmark::State& state) {
    run_sized(state, "UNWIND range(1, $n) AS x RETURN x % 1000 AS a, x AS b, sum(x) AS s");
}
void BM_CountDistinct(benchmark::State& state) {
    run_sized(state, "UNWIND range(1, $n) AS x RETURN count(DISTINCT x) AS c");
}
void BM_ReturnDistinct(benchmark::State& state) {
    run_sized(state, "UNWIND range(1, $n) AS x RETURN DISTINCT x AS k");
}

}  // namespace

BENCHMARK(BM_RowsOnly)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupByKey)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupTwoKeys)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountDistinct)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReturnDistinct)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
