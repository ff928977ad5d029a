// Temporal work per row through the evaluator over 100 000 rows: a date plus a duration, a date-time accessor
// (epochSeconds) and datetime.truncate to the day in a named zone, each beside a loop that reads the same row
// columns and calls the calendar, truncation and zone functions directly. The ratio of the two times is the
// cost of the operator, accessor and call frame around the library (the target is at most 2).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/eval/mod.h"
#include "cypher/parser/mod.h"
#include "temporal/calendar.h"
#include "temporal/duration_between.h"
#include "temporal/truncate.h"
#include "temporal/types.h"
#include "temporal/zones.h"
#include "types/value.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using types::Value;

constexpr std::int64_t kRows = 100000;
constexpr std::string_view kZone = "Europe/Berlin";

// Row i holds d, a date i days after 1990-01-01; dur, P1M2DT3H; dt, that date at 10:35:12.5 and +01:00; ldt,
// the same wall-clock reading without offset.
const bench::SlotRows& rows() {
    static const bench::SlotRows table = [] {
        bench::SlotRows built({"d", "dur", "dt", "ldt"});
        const temporal::CypherDate start{1990, 1, 1};
        const temporal::CypherDuration step{1, 2, 3 * 3600, 0};
        for (std::int64_t index = 0; index < kRows; ++index) {
            const std::optional<temporal::CypherDate> date = temporal::add_days(start, index);
            if (!date) std::abort();
            const temporal::CypherLocalDateTime local{*date, temporal::CypherLocalTime{38112, 500000000}};
            built.add({Value(*date), Value(step), Value(temporal::CypherDateTime{local, 3600, std::nullopt}),
                       Value(local)});
        }
        return built;
    }();
    return table;
}

class Parsed {
  public:
    explicit Parsed(std::string_view text) : statement_(bench::take(cypher::parser::parse("RETURN " + std::string(text)))) {}
    const cypher::ast::Expr& expr() const {
        return statement_.get_if<cypher::ast::ReturnStatement>()->return_clause.items.front().expr;
    }

  private:
    cypher::ast::Statement statement_;
};

void eval_rows(benchmark::State& state, std::string_view expression) {
    const Parsed parsed(expression);
    const bench::SlotRows& table = rows();
    cypher::eval::EvalContext context(nullptr, nullptr);
    for (auto _ : state) {
        for (std::size_t at = 0; at < table.size(); ++at) {
            const auto row = table.view(at);
            Value result = bench::take(cypher::eval::eval_expr(parsed.expr(), row, context));
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// date + duration: months with the day clamped, then days, then the seconds as whole days.

void BM_DatePlusDuration_Eval(benchmark::State& state) { eval_rows(state, "d + dur"); }
BENCHMARK(BM_DatePlusDuration_Eval)->Unit(benchmark::kMillisecond);

void BM_DatePlusDuration_Direct(benchmark::State& state) {
    const bench::SlotRows& table = rows();
    for (auto _ : state) {
        for (std::size_t at = 0; at < table.size(); ++at) {
            const auto row = table.view(at);
            const temporal::CypherDate& date = *row.get("d")->if_date();
            const temporal::CypherDuration& step = *row.get("dur")->if_duration();
            std::optional<temporal::CypherDate> moved = temporal::add_months_to_date(date, step.months);
            if (moved) moved = temporal::add_days(*moved, step.days + step.seconds / temporal::kSecondsPerDay);
            if (!moved) std::abort();
            Value result(*moved);
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DatePlusDuration_Direct)->Unit(benchmark::kMillisecond);

// dt.epochSeconds: the local reading in seconds less the offset.

void BM_EpochSeconds_Eval(benchmark::State& state) { eval_rows(state, "dt.epochSeconds"); }
BENCHMARK(BM_EpochSeconds_Eval)->Unit(benchmark::kMillisecond);

void BM_EpochSeconds_Direct(benchmark::State& state) {
    const bench::SlotRows& table = rows();
    for (auto _ : state) {
        for (std::size_t at = 0; at < table.size(); ++at) {
            const auto row = table.view(at);
            const temporal::CypherDateTime& date_time = *row.get("dt")->if_date_time();
            Value result(temporal::local_seconds(date_time.local) - date_time.offset_seconds);
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_EpochSeconds_Direct)->Unit(benchmark::kMillisecond);

// datetime.truncate('day', ldt, {timezone: 'Europe/Berlin'}): date and time truncated, the zone resolved at
// the truncated reading.

void BM_TruncateInZone_Eval(benchmark::State& state) {
    eval_rows(state, "datetime.truncate('day', ldt, {timezone: 'Europe/Berlin'})");
}
BENCHMARK(BM_TruncateInZone_Eval)->Unit(benchmark::kMillisecond);

void BM_TruncateInZone_Direct(benchmark::State& state) {
    const bench::SlotRows& table = rows();
    types::PropertyMap components;
    components.insert_or_assign("timezone", Value(std::string(kZone)));
    for (auto _ : state) {
        for (std::size_t at = 0; at < table.size(); ++at) {
            const auto row = table.view(at);
            const Value& value = *row.get("ldt");
            const temporal::CypherLocalDateTime local{bench::take(temporal::truncate_date("day", value, components)),
                                                      bench::take(temporal::truncate_time("day", value, components))};
            temporal::ResolvedZone zone = bench::take(temporal::resolve_tz_name_at(kZone, local));
            Value result(temporal::CypherDateTime{local, zone.offset_seconds, std::move(zone.tz_name)});
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_TruncateInZone_Direct)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
