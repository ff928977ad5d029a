// What a write's input reads of the store, judged on planned statements: the level decides whether the input's
// records may stream into the write, so a level too low would let a write change what its own input yields.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/plan_of.h"
#include "cypher/planner/input_reads.h"
#include "entry_fixture.h"

namespace quillmere::cypher::executor::testing {
namespace {

using planner::InputReads;

TEST_F(EntryTest, WriteInputsReadWhatTheirOperatorsAndExpressionsRead) {
    struct Case {
        std::string_view query;  // a write at the root over one input
        InputReads reads;
    };
    const Case kCases[] = {
        {"UNWIND $rows AS r CREATE (:T {x: r.x})", InputReads::Nothing},
        {"UNWIND $rows AS r WITH r, r.x * 2 AS y WHERE y > 1 WITH y ORDER BY y SKIP 1 LIMIT 5 MERGE (:T {y: y})",
         InputReads::Nothing},
        {"UNWIND $rows AS r WITH r.k AS k, collect(r.v) AS vs MERGE (t:T {k: k}) ON CREATE SET t.vs = vs",
         InputReads::Nothing},
        {"UNWIND [x IN range(1, 9) WHERE x % 2 = 0 | {v: x}] AS r CREATE (:T {v: r.v})", InputReads::Nothing},
        {"UNWIND [x IN range(1, 9) WHERE x > 5] AS x WITH DISTINCT x CREATE (:T {v: toString(x)})",
         InputReads::Nothing},
        // An integer under a variable is taken for a node id by the entity functions.
        {"UNWIND [1, 2] AS r WITH r, labels(r) AS l CREATE (:T {l: l})", InputReads::Nodes},
        {"UNWIND [1, 2] AS r WITH r WHERE KEYS(r) = [] CREATE (:T)", InputReads::Nodes},
        {"MATCH (a:Person {name: 'Ann'}) CREATE (a)-[:R]->(a)", InputReads::Nodes},
        {"UNWIND $rows AS r MATCH (a:Person {name: r.a}), (b:Person {name: r.b}) CREATE (a)-[:R]->(b)",
         InputReads::Nodes},
        {"MATCH (a:Person) WHERE a:Person AND a.age > 3 OPTIONAL MATCH (b:Person {name: 'Bob'}) CREATE (a)-[:R]->(a)",
         InputReads::Nodes},
        {"MATCH (a)-[:KNOWS]->(b) CREATE (a)-[:R]->(b)", InputReads::More},
        {"UNWIND $rows AS r WITH r WHERE EXISTS { MATCH (:Person) } CREATE (:T)", InputReads::More},
        {"UNWIND $rows AS r WITH r, [(p:Person) | p.name] AS names CREATE (:T {n: names})", InputReads::More},
        {"MATCH (a:Person) WHERE (a)-->() CREATE (:T)", InputReads::More},
        {"CALL db.labels() YIELD label CREATE (:T {l: label})", InputReads::More},
        // A write below has done all its work, and read all its input, before it hands on its first record.
        {"CREATE (a:T) WITH a CREATE (:T)", InputReads::Nothing},
        {"UNWIND $rows AS r MERGE (t:T {k: r.k}) SET t.v = r.v", InputReads::Nothing},
        {"MATCH (a:Person) SET a.x = 1 WITH a CREATE (a)-[:R]->(a)", InputReads::Nothing},
        {"MATCH (a:Person) SET a.x = 1 WITH a MATCH (a)-->(b) CREATE (a)-[:R]->(b)", InputReads::More},
        {"MATCH (a:Person) RETURN a UNION MATCH (a:T) RETURN a", InputReads::More},
    };
    const types::PropertyMap params{{"rows", types::Value(types::List{})}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        const plan_cache::PlanPtr plan = quillmere::testing::plan_of(conn(), c.query, &params);
        // The union is judged whole: it is no write's input, yet it shows a union reads past the level.
        const ir::LogicalOp* input = ir::is_writing_kind(plan->kind()) ? plan->inputs().front() : plan.get();
        // An Eager the plan holds the input in is the write's own choice, judged from what is below it.
        if (input->kind() == ir::OpKind::Eager) input = input->inputs().front();
        EXPECT_EQ(planner::input_reads(*input), c.reads);
    }
}

TEST_F(EntryTest, StreamedWritesLeaveTheGraphTheirInputReadWholeLeaves) {
    // Each write streams; the same write behind a WHERE that reads relationships (and is always true) reads its
    // input whole. Property values that read relationships make CREATE write after every record, while the
    // input's index lookups are still open.
    ASSERT_TRUE(run("CREATE INDEX ON :P(id)").ok());
    ASSERT_TRUE(run("UNWIND range(1, 60) AS i CREATE (:P {id: i})").ok());
    constexpr std::string_view kWhole = " WHERE NOT EXISTS { MATCH (:Nothing)-->() }";
    struct Case {
        std::string_view input;
        std::string_view write;
    };
    const Case kCases[] = {
        {"UNWIND range(1, 400) AS i MATCH (a:P {id: 1 + i * 7 % 60}), (b:P {id: 1 + i * 13 % 60})",
         " CREATE (a)-[:K {n: size([(a)-[:K]->(x) | x]), i: i}]->(b)"},
        {"UNWIND range(1, 400) AS i MATCH (a:P {id: 1 + i % 7}), (b:P {id: 1 + i % 5})",
         " MERGE (a)-[k:K {m: i % 3}]->(b) ON CREATE SET k.first = i ON MATCH SET k.hits = coalesce(k.hits, 0) + 1"},
        {"UNWIND range(1, 400) AS i WITH i",
         " MERGE (p:P {id: i % 90}) ON CREATE SET p.made = i ON MATCH SET p.hits = coalesce(p.hits, 0) + 1"},
    };
    const std::string_view kGraph =
        "MATCH (p:P) OPTIONAL MATCH (p)-[k:K]->(q) RETURN p.id AS p, properties(p) AS pp, q.id AS q, "
        "properties(k) AS kp ORDER BY p, q, kp.n, kp.i, kp.m";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.input);
        std::vector<std::vector<quillmere::testing::Row::Field>> graphs[2];
        for (const bool streams : {true, false}) {
            ASSERT_TRUE(conn().execute_batch("SAVEPOINT streamed").ok());
            std::string query(c.input);
            if (!streams) query.append(kWhole);
            query.append(c.write);
            const Result<Rows> written = run(query);
            ASSERT_TRUE(written.ok()) << written.error().message();
            const Result<Rows> graph = run(kGraph);
            ASSERT_TRUE(graph.ok()) << graph.error().message();
            for (const quillmere::testing::Row& row : *graph) graphs[streams ? 0 : 1].push_back(row.fields());
            ASSERT_TRUE(conn().execute_batch("ROLLBACK TO streamed; RELEASE streamed").ok());
        }
        EXPECT_GT(graphs[0].size(), 60u);
        EXPECT_EQ(graphs[0], graphs[1]);
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
