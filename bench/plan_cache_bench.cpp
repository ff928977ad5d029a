// A plan-cache hit against a parse-and-plan miss, for three typical queries on a small graph with one index. The
// hit is what the query entry does for a repeated text: the parse cache, the cacheability test and the plan cache.
// Each hit benchmark first times misses of the same query and reports "hit_over_miss", the ratio of the two
// times per query; it should stay at or below 0.05.
// Then a point lookup through the whole query entry, written with a fresh literal on every run against its `$id`
// form and with a text no cache has seen (what every fresh literal cost before literals were lifted): medians over
// --reps interleaved repetitions (default 15) and their ratios to the `$id` form.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "cypher/parse_cache.h"
#include "cypher/parser/mod.h"
#include "cypher/plan_cache.h"
#include "cypher/planner/mod.h"
#include "cypher/procedure/procedure.h"
#include "db/database.h"
#include "storage/edge/edge.h"
#include "storage/node/node.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header
using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 3> kQueries = {
    "MATCH (n:Person) WHERE n.name = 'Ann' RETURN n.name",
    "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age > 30 RETURN b.name ORDER BY b.name LIMIT 10",
    "MATCH (n:Person) RETURN n.city AS city, count(*) AS c ORDER BY c DESC LIMIT 5",
};

// 200 people, each knowing the next, with an index on Person.name.
db::Database make_database() {
    db::Database database = bench::take(db::Database::open_memory());
    std::vector<types::NodeId> people;
    for (int person = 0; person < 200; ++person) {
        types::PropertyMap properties;
        properties.insert_or_assign("name", types::Value(fmt::format("p{}", person)));
        properties.insert_or_assign("city", types::Value(fmt::format("c{}", person % 7)));
        people.push_back(bench::take(
            storage::node::create_node(database.conn(), std::vector<std::string>{"Person"}, std::move(properties))));
    }
    for (std::size_t at = 0; at + 1 < people.size(); ++at) {
        bench::take(storage::edge::create_edge(database.conn(), people[at], people[at + 1], "KNOWS", {}));
    }
    bench::must(database.begin_write());
    bench::must(database.create_index("Person", "name"));
    bench::must(database.commit());
    return database;
}

// Parses and plans `query` without any cache, as a miss does.
cypher::ir::OpPtr parse_and_plan(db::Database& database, std::string_view query) {
    const cypher::ast::Statement statement = bench::take(cypher::parser::parse(query));
    return bench::take(cypher::planner::plan_with_procedures(database.conn(), statement,
                                                             cypher::procedure::ProcedureRegistry{}, nullptr));
}

// The statement and plan of a repeated `query` through the handle's caches.
cypher::plan_cache::PlanPtr through_caches(db::Database& database, std::string_view query) {
    const cypher::parse_cache::StatementPtr statement =
        cypher::parse_cache::statement_of(bench::take(database.parse_cache().get_or_parse(query)));
    if (!cypher::plan_cache::is_plan_cacheable(*statement)) std::abort();
    return bench::take(database.plan_cache().get_or_plan(query, database.index_generation().current(), [&] {
        return cypher::planner::plan_with_procedures(database.conn(), *statement,
                                                     cypher::procedure::ProcedureRegistry{}, nullptr);
    }));
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_Miss(benchmark::State& state) {
    db::Database database = make_database();
    const std::string_view query = kQueries[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) benchmark::DoNotOptimize(parse_and_plan(database, query));
}
BENCHMARK(BM_Miss)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_Hit(benchmark::State& state) {
    db::Database database = make_database();
    const std::string_view query = kQueries[static_cast<std::size_t>(state.range(0))];
    constexpr int kMisses = 200;
    const Clock::time_point misses_start = Clock::now();
    for (int miss = 0; miss < kMisses; ++miss) benchmark::DoNotOptimize(parse_and_plan(database, query));
    const double miss_seconds = seconds_since(misses_start) / kMisses;

    benchmark::DoNotOptimize(through_caches(database, query));  // the one miss that fills both caches
    const Clock::time_point hits_start = Clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(through_caches(database, query));
    const double hit_seconds = seconds_since(hits_start) / static_cast<double>(state.iterations());
    state.counters["hit_over_miss"] = hit_seconds / miss_seconds;
}
BENCHMARK(BM_Hit)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Person nodes 0..kPeople-1 by id, with an index on Person(id).
constexpr int kPeople = 2000;
constexpr int kLookupsPerRound = 2000;

db::Database make_people() {
    db::Database database = bench::take(db::Database::open_memory());
    bench::must(database.begin_write());
    for (int person = 0; person < kPeople; ++person) {
        types::PropertyMap properties;
        properties.insert_or_assign("id", types::Value(person));
        properties.insert_or_assign("name", types::Value(fmt::format("p{}", person)));
        bench::take(storage::node::create_node(database.conn(), std::vector<std::string>{"Person"},
                                               std::move(properties)));
    }
    bench::must(database.create_index("Person", "id"));
    bench::must(database.commit());
    return database;
}

// Seconds per lookup of one round: kLookupsPerRound ids, each through the handle's query entry.
double literal_round(db::Database& database, int round) {
    const Clock::time_point start = Clock::now();
    for (int lookup = 0; lookup < kLookupsPerRound; ++lookup) {
        const int id = (round * kLookupsPerRound + lookup) * 7919 % kPeople;
        const std::string query = fmt::format("MATCH (p:Person {{id: {}}}) RETURN p.name", id);
        benchmark::DoNotOptimize(bench::take(database.execute_with_params(query, nullptr)));
    }
    return seconds_since(start) / kLookupsPerRound;
}

// The same lookups with a text no cache has seen: the variable's name varies with the lookup, so that every text
// is of a shape of its own and is parsed and planned, as every fresh literal was before literals were lifted.
double unseen_round(db::Database& database, int round) {
    const Clock::time_point start = Clock::now();
    for (int lookup = 0; lookup < kLookupsPerRound; ++lookup) {
        const int id = (round * kLookupsPerRound + lookup) * 7919 % kPeople;
        const int name = round * kLookupsPerRound + lookup;
        benchmark::DoNotOptimize(bench::take(database.execute_with_params(
            fmt::format("MATCH (p{0}:Person {{id: {1}}}) RETURN p{0}.name", name, id), nullptr)));
    }
    return seconds_since(start) / kLookupsPerRound;
}

double param_round(db::Database& database, int round) {
    const Clock::time_point start = Clock::now();
    for (int lookup = 0; lookup < kLookupsPerRound; ++lookup) {
        const int id = (round * kLookupsPerRound + lookup) * 7919 % kPeople;
        const types::PropertyMap params{{"id", types::Value(id)}};
        benchmark::DoNotOptimize(
            bench::take(database.execute_with_params("MATCH (p:Person {id: $id}) RETURN p.name", &params)));
    }
    return seconds_since(start) / kLookupsPerRound;
}

void compare_point_lookups(int reps) {
    db::Database database = make_people();
    (void)literal_round(database, 0);  // the code and caches in place before anything is timed
    (void)param_round(database, 0);
    std::vector<double> literal;
    std::vector<double> param;
    std::vector<double> unseen;
    for (int rep = 1; rep <= reps; ++rep) {
        literal.push_back(literal_round(database, rep));
        param.push_back(param_round(database, rep));
        unseen.push_back(unseen_round(database, rep));
    }
    const double literal_median = bench::median(literal);
    const double param_median = bench::median(param);
    const double unseen_median = bench::median(unseen);
    std::printf("point lookup, %d people, %d reps of %d lookups each, medians per lookup:\n"
                "  fresh literal        %8.2f us\n  $id parameter        %8.2f us\n"
                "  unseen text          %8.2f us  (parsed and planned each time)\n"
                "  literal / parameter  %.2f\n  unseen / parameter   %.2f\n",
                kPeople, reps, kLookupsPerRound, literal_median * 1e6, param_median * 1e6, unseen_median * 1e6,
                literal_median / param_median, unseen_median / param_median);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    const int reps = static_cast<int>(bench::knob(args, "plan_cache_bench", "reps", nullptr, 15));
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    std::printf("load average at the start: %s\n", bench::load_average().c_str());
    benchmark::RunSpecifiedBenchmarks();
    compare_point_lookups(reps);
    benchmark::Shutdown();
    std::printf("load average at the end: %s\n", bench::load_average().c_str());
    return 0;
}
