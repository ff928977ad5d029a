// The "did you mean" search for an undefined variable against a scope holding one name of the same length that
// differs in one byte, and one that differs everywhere, for names of 10 B, 10 KB and 500 KB. The search only
// computes distances within its small limit, so the time per byte (the "per_byte" counter) should stay flat:
// within a factor of 2 between the sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>

#include "cypher/planner/suggest.h"
#include "cypher/planner/validation.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header

void BM_UndefinedVariableSuggestion(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string written(size, 'a');
    std::string near = written;
    near[size / 2] = 'b';
    const std::string far(size, 'z');
    const cypher::planner::validation::Scope scope{near, far};
    for (auto _ : state) {
        types::GraphError error = cypher::planner::helpers::undefined_variable_error_with_props(
            written, scope, std::span<const cypher::planner::helpers::PropertyRef>{}, Span{});
        benchmark::DoNotOptimize(error);
    }
    state.counters["per_byte"] = benchmark::Counter(static_cast<double>(size),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_UndefinedVariableSuggestion)->Arg(10)->Arg(10 * 1024)->Arg(500 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
