// Parse throughput: query texts in, syntax trees out, through the whole driver (limits, pre-scans, grammar,
// tree builder). Reports bytes per second for a corpus of typical queries and for large generated ones.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace

BENCHMARK_MAIN();
