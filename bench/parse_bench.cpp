// Parse throughput: query texts in, syntax trees out, through the whole driver (limits, pre-scans, grammar,
// tree builder). Reports bytes per second for a corpus of typical queries and for large generated ones, and for
// the grammar alone its bytes per second and rule calls per byte, and the time of deeply nested operands.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <variant>
#include <vector>

#include "cypher/parser/grammar.h"
#include "cypher/parser/mod.h"

namespace {

using namespace quillmere;  // a benchmark driver, not a header

const std::vector<std::string>& typical_queries() {
    static const std::vector<std::string> queries = {
        "MATCH (n:Person) WHERE n.age > $min RETURN n.name AS name",
        "MATCH (a:Person {name: 'Alice'})-[:KNOWS]->(b:Person) RETURN b.name, b.age ORDER BY b.age DESC LIMIT 10",
        "CREATE (n:Person {name: 'Bob', age: 42, tags: ['a', 'b']}) RETURN n",
        "MATCH (a:Person), (b:Person) WHERE a.name = 'A' AND b.name = 'B' CREATE (a)-[:KNOWS {since: 2020}]->(b)",
        "MERGE (n:City {name: $name}) ON CREATE SET n.created = timestamp() ON MATCH SET n.seen = n.seen + 1",
        "MATCH (n:Person) WITH n, count(*) AS c WHERE c > 1 RETURN n.name, c ORDER BY c DESC SKIP 5 LIMIT 20",
        "MATCH p = shortestPath((a:Person {name: 'A'})-[*..6]-(b:Person {name: 'B'})) RETURN length(p)",
        "UNWIND range(1, 100) AS i CREATE (:Item {id: i, label: 'item ' + toString(i)})",
        "MATCH (n) WHERE n.name STARTS WITH 'A' OR n.name =~ '(?i)b.*' RETURN DISTINCT labels(n)",
        "MATCH (n:Person) RETURN CASE WHEN n.age < 18 THEN 'minor' WHEN n.age < 65 THEN 'adult' ELSE 'senior' END",
        "MATCH (n:Person) OPTIONAL MATCH (n)-[r:OWNS]->(c:Car) RETURN n.name, collect(c.model) AS cars",
        "MATCH (n:Person) WHERE EXISTS { MATCH (n)-[:KNOWS]->(:Person {name: 'Eve'}) } RETURN n",
        "MATCH (n:Person) RETURN [x IN n.scores WHERE x > 10 | x * 2] AS doubled, n.scores[0..3] AS head",
        "MATCH (n:Person {id: $id}) SET n.updated = datetime(), n:Active REMOVE n:Inactive RETURN n",
        "MATCH (n:Temp) DETACH DELETE n",
        "RETURN 1 AS x UNION ALL RETURN 2 AS x",
    };
    return queries;
}

void must_parse(const std::string& text) {
    Result<cypher::ast::Statement> parsed = cypher::parser::parse(text);
    if (!parsed.ok()) {
        std::fprintf(stderr, "bench query does not parse: %s\n", parsed.error().message().c_str());
        std::abort();
    }
}

void BM_TypicalQueries(benchmark::State& state) {
    const std::vector<std::string>& queries = typical_queries();
    std::size_t bytes = 0;
    for (const std::string& query : queries) {
        must_parse(query);
        bytes += query.size();
    }
    for (auto _ : state) {
        for (const std::string& query : queries) benchmark::DoNotOptimize(cypher::parser::parse(query));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * queries.size()));
}
BENCHMARK(BM_TypicalQueries);

// Close to the 1 MiB limit: one RETURN with many items, each a small expression with a property, a call, a
// comparison and a list.
std::string large_return_query() {
    std::string query = "MATCH (n:Person) RETURN n.name AS c0";
    for (int item = 1; query.size() < 1000000; ++item) {
        query += ", toUpper(n.name) + '-' + toString(n.age * " + std::to_string(item) + ") AS c" +
                 std::to_string(item) + ", n.age >= " + std::to_string(item % 90) + " AND n.tag IN ['x', 'y'] AS b" +
                 std::to_string(item);
    }
    return query;
}

// Close to the 1 MiB limit: a CREATE of many nodes with property maps.
std::string large_create_query() {
    std::string query = "CREATE (n0:Item {id: 0})";
    for (int item = 1; query.size() < 1000000; ++item) {
        std::string id = std::to_string(item);
        query += ", (n" + id + ":Item:Stock {id: " + id + ", name: 'item " + id + "', price: " + id + ".5})";
    }
    return query;
}

void bench_one(benchmark::State& state, const std::string& query) {
    must_parse(query);
    for (auto _ : state) benchmark::DoNotOptimize(cypher::parser::parse(query));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * query.size()));
}

void BM_LargeReturn(benchmark::State& state) { bench_one(state, large_return_query()); }
BENCHMARK(BM_LargeReturn)->Unit(benchmark::kMillisecond);

void BM_LargeCreate(benchmark::State& state) { bench_one(state, large_create_query()); }
BENCHMARK(BM_LargeCreate)->Unit(benchmark::kMillisecond);

// The grammar alone, from `statement`: no limits, no pre-scans, no tree builder.
void must_match(std::string_view text) {
    cypher::parser::GrammarOutcome outcome = cypher::parser::parse_grammar(text);
    if (!std::holds_alternative<cypher::parser::ParseSuccess>(outcome)) {
        std::fprintf(stderr, "bench query is no match for the grammar\n");
        std::abort();
    }
}

// Rule calls that ran their body (the implicit skip's attempts included) per byte of `texts`.
double rule_calls_per_byte(const std::vector<std::string>& texts) {
    std::uint64_t calls = 0;
    std::size_t bytes = 0;
    for (const std::string& text : texts) {
        cypher::parser::peg::MatchStats stats;
        (void)cypher::parser::parse_rule(cypher::parser::Rule::statement, text, {true, &stats});
        calls += std::accumulate(stats.calls.begin(), stats.calls.end(), std::uint64_t{0});
        bytes += text.size();
    }
    return static_cast<double>(calls) / static_cast<double>(bytes);
}

void grammar_bench(benchmark::State& state, const std::vector<std::string>& texts) {
    std::size_t bytes = 0;
    for (const std::string& text : texts) {
        must_match(text);
        bytes += text.size();
    }
    for (auto _ : state) {
        for (const std::string& text : texts) benchmark::DoNotOptimize(cypher::parser::parse_grammar(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["calls_per_byte"] = rule_calls_per_byte(texts);
}

void BM_GrammarTypicalQueries(benchmark::State& state) { grammar_bench(state, typical_queries()); }
BENCHMARK(BM_GrammarTypicalQueries);

// UNWIND [{...}, ...] AS r CREATE (n:Item) SET n = r, of about `size` bytes: one list literal of small maps.
std::string unwind_rows_query(std::size_t size) {
    std::string query = "UNWIND [{id: 0, name: 'x'}";
    for (int row = 1; query.size() + 80 < size; ++row) {
        query += ", {id: " + std::to_string(row) + ", name: 'item " + std::to_string(row) +
                 "', tags: [1, 2.5, true], at: $p}";
    }
    return query + "] AS r CREATE (n:Item) SET n = r";
}

// Run with 256 KiB and 1 MiB: four times the text should take at most five times as long.
void BM_GrammarUnwindRows(benchmark::State& state) {
    grammar_bench(state, {unwind_rows_query(static_cast<std::size_t>(state.range(0)))});
}
BENCHMARK(BM_GrammarUnwindRows)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

std::string repeated(std::string_view piece, int count) {
    std::string out;
    for (int k = 0; k < count; ++k) out += piece;
    return out;
}

// Operands that several alternatives parse again at the same offset, nested deep: each must stay well under 50 ms.
void BM_GrammarNestedSubscripts(benchmark::State& state) {
    std::string query = "RETURN " + repeated("a[", 200) + "0" + repeated("]", 200);
    must_match(query);
    for (auto _ : state) benchmark::DoNotOptimize(cypher::parser::parse_grammar(query));
}
BENCHMARK(BM_GrammarNestedSubscripts)->Unit(benchmark::kMillisecond);

void BM_GrammarNestedDanglingPlus(benchmark::State& state) {
    std::string query = "RETURN " + repeated("(", 250) + "1 +" + repeated(")", 250);
    cypher::parser::GrammarOutcome outcome = cypher::parser::parse_grammar(query);
    const auto* failure = std::get_if<cypher::parser::SyntaxFailure>(&outcome);
    if (failure == nullptr || failure->offset != 260) {
        std::fprintf(stderr, "the dangling plus should fail at 260\n");
        std::abort();
    }
    for (auto _ : state) benchmark::DoNotOptimize(cypher::parser::parse_grammar(query));
}
BENCHMARK(BM_GrammarNestedDanglingPlus)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
