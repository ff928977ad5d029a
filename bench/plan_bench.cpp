// EXPLAIN rendering time against plan size: plans of 10, 100 and 1000 operators over a database of many labels,
// one of them indexed. Each render reads each label's counter and index list once and estimates each operator
// once, so the time per operator (the "per_op" counter) should stay flat as plans grow.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "cypher/planner/cost.h"
#include "cypher/planner/ir.h"
#include "db/database.h"
#include "storage/index/index.h"
#include "storage/node/node.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using cypher::ir::OpPtr;

// Enough labels that every Scan of the largest plan has one of its own, so each plan reads storage in proportion
// to its Scans.
constexpr int kLabels = 600;

std::string label_name(int number) { return fmt::format("L{}", number % kLabels); }

OpPtr make(cypher::ir::LogicalOp::Payload payload) { return bench::take(cypher::ir::LogicalOp::make(std::move(payload))); }

cypher::ast::Expr property_equals(const std::string& variable, const std::string& key) {
    using cypher::ast::Expr;
    using cypher::ast::ExprKind;
    return Expr(ExprKind::BinaryOp{Expr(ExprKind::Property{variable, key}), cypher::ast::BinOp::Eq,
                                   Expr(ExprKind::Literal{cypher::ast::LiteralValue::String{"x"}})});
}

// A plan of exactly `size` operators: a left-deep chain of steps, each a CrossProduct with a Filter over a Scan on
// its right, an Expand above it and a Limit above that (five operators, the Limit keeping the estimates to a few
// digits), topped up with Limits.
OpPtr build_plan(int size) {
    OpPtr plan = make(cypher::ir::Scan{label_name(0), "v0"});
    int operators = 1;
    for (int step = 1; operators + 5 <= size; ++step) {
        const std::string variable = fmt::format("v{}", step);
        OpPtr right = make(cypher::ir::Filter{make(cypher::ir::Scan{label_name(step), variable}),
                                              property_equals(variable, step % 2 == 0 ? "name" : "age")});
        plan = make(cypher::ir::CrossProduct{std::move(plan), std::move(right), false});
        cypher::ir::Expand expand;
        expand.input = std::move(plan);
        expand.src = variable;
        expand.dst = fmt::format("w{}", step);
        expand.rel_types = {"KNOWS"};
        plan = make(cypher::ir::Limit{make(std::move(expand)), 100});
        operators += 5;
    }
    for (; operators < size; ++operators) plan = make(cypher::ir::Limit{std::move(plan), 100});
    return plan;
}

db::Database make_database() {
    db::Database database = bench::take(db::Database::open_memory());
    for (int label = 0; label < kLabels; ++label) {
        for (int node = 0; node <= label % 3; ++node) {
            bench::take(storage::node::create_node(database.conn(), std::vector<std::string>{label_name(label)}, {}));
        }
    }
    bench::must(storage::index::create_composite_index(database.conn(), label_name(2), std::vector<std::string>{"name"}));
    return database;
}

// A plan of exactly `size` operators (`size` odd) at most about log2(size) deep: a balanced tree of
// CrossProducts whose leaves are Filters over Scans and, for an even count, a lone Scan.
OpPtr build_balanced_plan(int size, int& step) {
    if (size == 1) {
        ++step;
        return make(cypher::ir::Scan{label_name(step), fmt::format("v{}", step)});
    }
    if (size == 2) {
        ++step;
        const std::string variable = fmt::format("v{}", step);
        return make(cypher::ir::Filter{make(cypher::ir::Scan{label_name(step), variable}),
                                       property_equals(variable, step % 2 == 0 ? "name" : "age")});
    }
    const int left = (size - 1) / 2;
    OpPtr left_plan = build_balanced_plan(left, step);
    OpPtr right_plan = build_balanced_plan(size - 1 - left, step);
    return make(cypher::ir::CrossProduct{std::move(left_plan), std::move(right_plan), false});
}

void render(benchmark::State& state, const cypher::ir::LogicalOp& plan, int size) {
    db::Database database = make_database();
    std::size_t text_bytes = 0;
    for (auto _ : state) {
        const cypher::record::ResultTable rows = cypher::cost::format_explain(database.conn(), plan);
        text_bytes = rows.row(0)[0].if_string()->size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["operators"] = size;
    state.counters["depth"] = plan.height();
    state.counters["per_op"] = benchmark::Counter(static_cast<double>(size),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text_bytes));
}

// Plans as deep as they are large: the text itself grows with size × depth (two spaces of indent per level), so
// the time per operator follows the depth while the bytes per second stay flat.
void BM_ExplainChain(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    OpPtr plan = build_plan(size);
    render(state, *plan, size);
}
BENCHMARK(BM_ExplainChain)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Plans of bounded depth: the time per operator stays flat.
void BM_ExplainBalanced(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    int step = 0;
    OpPtr plan = build_balanced_plan(size, step);
    render(state, *plan, size);
}
BENCHMARK(BM_ExplainBalanced)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
