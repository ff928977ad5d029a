// The "did you mean" search for an undefined variable against a scope holding one name of the same length that
// differs in one byte, and one that differs everywhere, for names of 10 B, 10 KB and 500 KB. The search only
// computes distances within its small limit, so its time per byte (the "per_byte" counter) should stay flat:
// within a factor of 2 between the sizes. Before the bound it grew with the name (500 KB: ~2.5e11 steps).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "cypher/planner/suggest.h"
#include "cypher/planner/validation.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header

// One name of `size` bytes, and a scope with a name one byte away and one that differs everywhere.
struct Names {
    explicit Names(std::size_t size) : written(size, 'a') {
        std::string near = written;
        near[size / 2] = 'b';
        scope = {near, std::string(size, 'z')};
    }
    std::string written;
    cypher::planner::validation::Scope scope;
};

void set_per_byte(benchmark::State& state, std::size_t size) {
    state.counters["per_byte"] = benchmark::Counter(
        static_cast<double>(size), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The search alone.
void BM_VariableSuggestion(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const Names names(size);
    for (auto _ : state) {
        std::optional<std::string_view> best = cypher::planner::helpers::suggest_variable(names.written, names.scope);
        benchmark::DoNotOptimize(best);
    }
    set_per_byte(state, size);
}
BENCHMARK(BM_VariableSuggestion)->Arg(10)->Arg(10 * 1024)->Arg(500 * 1024)->Unit(benchmark::kMicrosecond);

// The whole error with its hint; at 10 B the fixed cost of building the error text shows in the time per byte.
void BM_UndefinedVariableError(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const Names names(size);
    for (auto _ : state) {
        types::GraphError error = cypher::planner::helpers::undefined_variable_error_with_props(
            names.written, names.scope, std::span<const cypher::planner::helpers::PropertyRef>{}, Span{});
        benchmark::DoNotOptimize(error);
    }
    set_per_byte(state, size);
}
BENCHMARK(BM_UndefinedVariableError)->Arg(10)->Arg(10 * 1024)->Arg(500 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
