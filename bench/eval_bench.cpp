// Evaluator throughput: a filter, an arithmetic chain and a cached regular expression evaluated over 100 000
// flattened rows, each beside a hand-written loop that makes the same row reads and does the same work, so the
// ratio of the two times is the cost of the general evaluator. A last benchmark counts heap allocations per
// property read through a replaced global operator new; it must report 0.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/eval/mod.h"
#include "cypher/eval/regex_cache.h"
#include "cypher/parser/mod.h"

namespace {

// Holds a running count for the whole process that is never reset; a reader takes the difference
// of two loads around the code it measures.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Every allocation of the process passes here, so a benchmark can count its own.
void* operator new(std::size_t size) {
    // Relaxed order is enough because the count stands alone and no other data is published
    // through it.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, so a request for zero bytes asks for one; null then only ever
    // means that memory ran out.
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
// The blocks come from malloc, so both the plain and the sized form must hand them back to free.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using cypher::record::RecordView;
using types::Value;

constexpr std::size_t kRows = 100000;

// Eight names, picked by i % 8, and kRows divides by 8, so each fills 12500 rows. The four that
// start with A sit at the even places; of those, only Alice and Adele also end in e.
const char* const kNames[] = {"Alice", "Bob", "Anna", "Carl", "Adele", "Dora", "Arthur", "Eve"};

// n flattened as a scan binds a node: its id, properties, label columns and id column.
const bench::SlotRows& rows() {
    // Built once, on the first call, and then shared by every benchmark, so the eval and
    // hand-written loops read identical rows.
    static const bench::SlotRows all = [] {
        // The order of these names must match the order of the values in out.add. There is no
        // n.__deleted column, though read_property still looks it up.
        bench::SlotRows out({"n", "n.name", "n.age", "n.__label", "n.__labels", "n.__id"});
        for (std::size_t i = 0; i < kRows; ++i) {
            const auto id = static_cast<std::int64_t>(i + 1);
            out.add({Value(id), Value(kNames[i % std::size(kNames)]), Value(static_cast<std::int64_t>(i % 80)),
                     Value("Person"), Value(types::List{"Person"}), Value(id)});
        }
        return out;
    }();
    return all;
}

// The parser is given a whole statement, so the bare expression is wrapped as the only item of a
// RETURN and taken out again by expr(). The returned reference points into statement_, so the
// Parsed object must outlive its use.
class Parsed {
  public:
    explicit Parsed(std::string_view text) : statement_(bench::take(cypher::parser::parse("RETURN " + std::string(text)))) {}
    const cypher::ast::Expr& expr() const {
        return statement_.get_if<cypher::ast::ReturnStatement>()->return_clause.items.front().expr;
    }

  private:
    cypher::ast::Statement statement_;
};

// The reads the evaluator makes for v.key on a flattened node before it finds the column: the deleted mark,
// the bare variable, then the property column.
const Value* read_property(const RecordView& row, std::string_view deleted_key, std::string_view key) {
    // An absent mark, or one that is not a boolean, counts as not deleted; a true one would mean
    // the rows are not what the benchmarks expect, so the run stops.
    const Value* deleted = row.get(deleted_key);
    if (deleted != nullptr && deleted->if_bool() != nullptr && *deleted->if_bool()) std::abort();
    const Value* own = row.get("n");
    if (own != nullptr && own->is_null()) return nullptr;
    return row.get(key);
}

// One pass should keep 30000 rows: ages repeat every 80 rows, and of 31 to 79 the 24 even ones
// fall on names starting with A, over 1250 repeats. The hand-written twin must report the same
// number.
void BM_Filter_Eval(benchmark::State& state) {
    const Parsed filter("n.age > 30 AND n.name STARTS WITH 'A'");
    cypher::eval::EvalContext context(nullptr, nullptr);
    std::size_t passed = 0;
    for (auto _ : state) {
        // Reset for each pass, so the counter shows the rows of one pass however many iterations
        // run.
        passed = 0;
        for (std::size_t at = 0; at < rows().size(); ++at) passed += bench::take(cypher::eval::eval_predicate(filter.expr(), rows().view(at), context));
        benchmark::DoNotOptimize(passed);
    }
    state.counters["passed"] = static_cast<double>(passed);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_Filter_Eval)->Unit(benchmark::kMillisecond);

void BM_Filter_HandWritten(benchmark::State& state) {
    std::size_t passed = 0;
    for (auto _ : state) {
        passed = 0;
        for (std::size_t at = 0; at < rows().size(); ++at) {
            const auto row = rows().view(at);
            const Value* age = read_property(row, "n.__deleted", "n.age");
            const Value* name = read_property(row, "n.__deleted", "n.name");
            // A missing or non-integer age makes the test false, so the row is dropped rather than
            // dereferenced through null.
            const bool older = age != nullptr && age->if_i64() != nullptr && *age->if_i64() > 30;
            const bool starts = name != nullptr && name->if_string() != nullptr && name->if_string()->starts_with("A");
            passed += older && starts;
        }
        benchmark::DoNotOptimize(passed);
    }
    state.counters["passed"] = static_cast<double>(passed);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_Filter_HandWritten)->Unit(benchmark::kMillisecond);

void BM_Arithmetic_Eval(benchmark::State& state) {
    const Parsed chain("n.age * 3 + 7 - n.age % 5");
    cypher::eval::EvalContext context(nullptr, nullptr);
    std::int64_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (std::size_t at = 0; at < rows().size(); ++at) {
            const auto row = rows().view(at);
            // Relies on every age being an integer. The pointer from if_i64 is read within the
            // same full expression, while the result it points into still lives.
            total += *bench::take(cypher::eval::eval_expr(chain.expr(), row, context)).if_i64();
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["total"] = static_cast<double>(total);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_Arithmetic_Eval)->Unit(benchmark::kMillisecond);

void BM_Arithmetic_HandWritten(benchmark::State& state) {
    std::int64_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (std::size_t at = 0; at < rows().size(); ++at) {
            const auto row = rows().view(at);
            // The property is read twice because the expression names n.age twice.
            const std::int64_t first = *read_property(row, "n.__deleted", "n.age")->if_i64();
            const std::int64_t second = *read_property(row, "n.__deleted", "n.age")->if_i64();
            std::int64_t product = 0, sum = 0, result = 0;
            // Each step is checked for overflow. For age 79: 237, then 244, then 244 - 4 = 240.
            // The remainder needs no check, since the divisor is the constant 5. One pass totals
            // 12350000.
            if (__builtin_mul_overflow(first, 3, &product) || __builtin_add_overflow(product, 7, &sum) ||
                __builtin_sub_overflow(sum, second % 5, &result)) {
                std::abort();
            }
            total += result;
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["total"] = static_cast<double>(total);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_Arithmetic_HandWritten)->Unit(benchmark::kMillisecond);

void BM_Regex_Eval(benchmark::State& state) {
    const Parsed match("n.name =~ 'A.*e'");
    // Declared before the context, which receives its address, so it is destroyed after it. It
    // lives across all passes, so compiles covers the whole run rather than one pass.
    cypher::eval::regex_cache::RegexCache cache;
    cypher::eval::EvalContext context(nullptr, static_cast<const types::PropertyMap*>(nullptr), nullptr, &cache);
    std::size_t matched = 0;
    for (auto _ : state) {
        matched = 0;
        for (std::size_t at = 0; at < rows().size(); ++at) matched += bench::take(cypher::eval::eval_predicate(match.expr(), rows().view(at), context));
        benchmark::DoNotOptimize(matched);
    }
    state.counters["matched"] = static_cast<double>(matched);
    state.counters["compiles"] = static_cast<double>(cache.compile_count());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_Regex_Eval)->Unit(benchmark::kMillisecond);

void BM_Regex_HandWritten(benchmark::State& state) {
    RE2::Options options;
    options.set_log_errors(false);
    // Compiled once, outside the timed loop. The group keeps the anchors around the whole pattern,
    // even if it held an alternation. Alice and Adele match, giving 25000 rows.
    const RE2 pattern("^(?:A.*e)$", options);
    std::size_t matched = 0;
    for (auto _ : state) {
        matched = 0;
        for (std::size_t at = 0; at < rows().size(); ++at) {
            const auto row = rows().view(at);
            const Value* name = read_property(row, "n.__deleted", "n.name");
            matched += name != nullptr && name->if_string() != nullptr && RE2::FullMatch(*name->if_string(), pattern);
        }
        benchmark::DoNotOptimize(matched);
    }
    state.counters["matched"] = static_cast<double>(matched);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_Regex_HandWritten)->Unit(benchmark::kMillisecond);

// Property reads of an integer and of a short string through a warm context: the allocations they make,
// divided by the reads. The rows and the context are built before counting starts.
void BM_AllocationsPerPropertyRead(benchmark::State& state) {
    const Parsed age("n.age");
    const Parsed name("n.name");
    cypher::eval::EvalContext context(nullptr, nullptr);
    // This call forces the shared rows to be built here, so their allocations fall before the
    // first sample.
    const bench::SlotRows& all = rows();
    std::uint64_t allocations = 0;
    std::uint64_t reads = 0;
    for (auto _ : state) {
        // Sampled inside the loop, around the reads alone, so allocations made between passes are
        // left out.
        const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
        for (std::size_t at = 0; at < all.size(); ++at) {
            const auto row = all.view(at);
            Result<Value> first = cypher::eval::eval_expr(age.expr(), row, context);
            Result<Value> second = cypher::eval::eval_expr(name.expr(), row, context);
            benchmark::DoNotOptimize(first);
            benchmark::DoNotOptimize(second);
        }
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
        // Two properties per row, so 200000 reads a pass.
        reads += 2 * all.size();
    }
    state.counters["allocations_per_read"] = static_cast<double>(allocations) / static_cast<double>(reads);
    // Tests the raw count, not the ratio: a single allocation in 200000 reads would show as only
    // 0.000005 but still marks the run as failed.
    if (allocations != 0) state.SkipWithError("property reads allocate");
}
BENCHMARK(BM_AllocationsPerPropertyRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
