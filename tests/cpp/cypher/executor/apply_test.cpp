// Correlation on the slot engine: the joins of later MATCH and OPTIONAL MATCH clauses as Apply operators over
// the fixture's Ann -[:KNOWS]-> Bob, and the subplans of EXISTS and pattern comprehensions, planned once per
// statement however many rows evaluate them.
#include <cstdint>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/plan_of.h"
#include "common/result_rows.h"
#include "cypher/executor/build.h"
#include "cypher/planner/mod.h"
#include "cypher/schema_infer/inference_count.h"
#include "entry_fixture.h"
#include "row_support.h"
#include "storage/fts/fts.h"
#include "types/text.h"

namespace quillmere::cypher::executor::testing {

using quillmere::testing::copied_rows;
namespace {

class ApplyTest : public EntryTest {
  protected:
    // The rows of `query` as text, one "a|b|..." per row in the order of the columns; the error text on a failure.
    std::vector<std::string> rows_of(std::string_view query) {
        const Result<Rows> rows = copied_rows(execute_cypher(conn(), query, nullptr, ExecContext(), QueryCaches{}));
        if (!rows.ok()) return {rows.error().message()};
        std::vector<std::string> out;
        for (const quillmere::testing::Row& row : *rows) {
            std::string text;
            for (const auto& [name, value] : row.fields()) {
                if (!text.empty()) text += "|";
                text += types::to_string(value);
            }
            out.push_back(std::move(text));
        }
        return out;
    }
};

TEST_F(ApplyTest, LaterClausesJoinPerLeftRecord) {
    node({"Robot"}, props({{"name", "Rob"}}));
    struct Case {
        std::string_view query;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        // The right side\"s source is seeded by the left record\"s node.
        {"MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]->(q) RETURN p.name, q.name ORDER BY p.name",
         {"\"Ann\"|\"Bob\"", "\"Bob\"|null"}},
        {"MATCH (p:Person) MATCH (p)<-[:KNOWS]-(q) RETURN p.name, q.name", {"\"Bob\"|\"Ann\""}},
        // The seeded node must pass the source\"s own label test.
        {"MATCH (p {name: \"Rob\"}) MATCH (p:Person) RETURN count(*)", {"0"}},
        {"MATCH (p {name: \"Ann\"}) MATCH (p:Person) RETURN p.age", {"30"}},
        // A variable an OPTIONAL MATCH left null matches nothing later.
        {"MATCH (p:Robot) OPTIONAL MATCH (p)-[:KNOWS]->(q) MATCH (q)-->(x) RETURN count(*)", {"0"}},
        // Relationship uniqueness holds within a clause, not across clauses.
        {"MATCH (a)-[r]->(b) MATCH (c)-[s]->(d) RETURN count(*)", {"1"}},
        {"MATCH (a)-[r]->(b), (c)-[s]->(d) RETURN count(*)", {"0"}},
        // A source the left record does not bind gives its own rows under every left record.
        {"MATCH (p:Person) MATCH (r:Robot) RETURN p.name, r.name ORDER BY p.name", {"\"Ann\"|\"Rob\"", "\"Bob\"|\"Rob\""}},
        // The OPTIONAL MATCH predicate sees the joined record; a left record none passes is padded.
        {"MATCH (p:Person) OPTIONAL MATCH (p)-[k:KNOWS]->(q) WHERE k.since > p.age * 100 RETURN p.name, q.name "
         "ORDER BY p.name",
         {"\"Ann\"|null", "\"Bob\"|null"}},
        {"MATCH (p:Person) OPTIONAL MATCH (p)-[k:KNOWS]->(q) WHERE k.since > p.age RETURN p.name, q.name "
         "ORDER BY p.name",
         {"\"Ann\"|\"Bob\"", "\"Bob\"|null"}},
        // Joins on the right side of a join see both earlier records.
        {"MATCH (p:Person {name: \"Ann\"}) MATCH (q:Person {name: \"Bob\"}) OPTIONAL MATCH (p)-[k]->(q) "
         "RETURN k.since",
         {"2020"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(rows_of(c.query), c.want);
    }
}

// A MATCH after UNWIND or WITH: each right record, which begins with its left record, is the joined record, under
// left records giving none, one or several; the left's values stand, those the right side read again included.
TEST_F(ApplyTest, RightRecordsBeginningWithTheLeftAreTheJoinedRecords) {
    struct Case {
        std::string_view query;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        // Repeated, null and unmatched elements.
        {"UNWIND ['Ann', 'Bob', 'Ann', null, 'Eve'] AS k MATCH (p:Person {name: k}) RETURN k, p.age",
         {"\"Ann\"|30", "\"Bob\"|25", "\"Ann\"|30"}},
        {"UNWIND [] AS k MATCH (p:Person {name: k}) RETURN k, p.age", {}},
        {"UNWIND ['Bob', 'Ann'] AS k MATCH (p:Person {name: k})-[r:KNOWS]->(q) RETURN k, r.since, q.name",
         {"\"Ann\"|2020|\"Bob\""}},
        // Several records for each left record, in the left's order.
        {"UNWIND [2, 1] AS k MATCH (p:Person) RETURN k, p.name ORDER BY k, p.name",
         {"1|\"Ann\"", "1|\"Bob\"", "2|\"Ann\"", "2|\"Bob\""}},
        // The left's node, read again by the right side, and what the left computed from it.
        {"MATCH (p:Person) WITH p, p.age AS a UNWIND [1, 2] AS k MATCH (p)-[:KNOWS]->(q) "
         "RETURN p.name, a, k, q.name",
         {"\"Ann\"|30|1|\"Bob\"", "\"Ann\"|30|2|\"Bob\""}},
        {"MATCH (p:Person {name: 'Bob'}) WITH p.name AS n, p UNWIND [n] AS k MATCH (q)-[:KNOWS]->(p) "
         "RETURN n, k, p.age, q.name",
         {"\"Bob\"|\"Bob\"|25|\"Ann\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(rows_of(c.query), c.want);
    }
}

// An OPTIONAL MATCH of one hop from a node the left record binds runs the hop over the left record itself; its
// rows are those of the right side re-reading the node.
TEST_F(ApplyTest, OptionalHopFromALeftNode) {
    struct Case {
        std::string_view query;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        // The relationship an earlier clause bound is not avoided.
        {"MATCH (a)-[r:KNOWS]->(b) OPTIONAL MATCH (a)-[s]->(c) RETURN c.name", {"\"Bob\""}},
        // The predicate reads what nothing above reads: the destination's labels, the relationship.
        {"MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS]->(q) WHERE q:Person RETURN count(q)", {"1"}},
        {"MATCH (p:Person) OPTIONAL MATCH (p)-[k:KNOWS]->(q) WHERE k.since = 2020 RETURN count(q), count(*)",
         {"1|2"}},
        {"MATCH (p:Person) OPTIONAL MATCH (p)-[k:KNOWS]->(q) RETURN p.name, q:Person, type(k) ORDER BY p.name",
         {"\"Ann\"|true|\"KNOWS\"", "\"Bob\"|null|null"}},
        // A source left null by an earlier OPTIONAL MATCH is padded.
        {"OPTIONAL MATCH (x:Nobody) OPTIONAL MATCH (x)-[:KNOWS]->(y) RETURN x, y", {"null|null"}},
        // A left node whose row is gone fails as its re-read does, whether or not the hop finds anything.
        {"MATCH (p:Person {name: 'Bob'}) DETACH DELETE p WITH p OPTIONAL MATCH (p)-[:KNOWS]->(q) RETURN q",
         {"node not found: NodeId(2)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(rows_of(c.query), c.want);
    }
}

// Each EXISTS and pattern comprehension is planned once in a statement\"s run, whatever the number of rows.
TEST_F(ApplyTest, SubplansArePlannedOncePerStatement) {
    // Each counts the persons knowing Bob (25), who is younger than each of them.
    const std::string_view queries[] = {
        "MATCH (p:Person) WHERE EXISTS { (p)-[:KNOWS]->(:Person {age: 25}) } RETURN count(*)",
        "MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:KNOWS]->(q) WHERE q.age < p.age RETURN q } RETURN count(*)",
        "MATCH (p:Person) RETURN sum(size([(p)-[:KNOWS]->(q) | q.age])) AS n",
    };
    std::int64_t persons = 0;
    for (const std::int64_t extra : {3, 40}) {
        while (persons < extra) {
            edge(node({"Person"}, props({{"age", 40}})), bob_, "KNOWS");
            ++persons;
        }
        for (const std::string_view query : queries) {
            SCOPED_TRACE(std::string(query) + " over " + std::to_string(extra));
            const std::uint64_t before = planner::plans_made();
            // Ann and every extra person: one match each.
            EXPECT_EQ(rows_of(query), std::vector<std::string>{std::to_string(extra + 1)});
            // The statement\"s own plan, then the subplan\"s.
            EXPECT_EQ(planner::plans_made() - before, 2u);
        }
    }
}

// A relationship an earlier clause bound is one of a later pattern's relationships when that pattern names it:
// no other relationship of the pattern may be it, wherever it stands and whatever the length of the other hops.
// The fixture's one relationship, bound as r, leaves nothing for s.
TEST_F(ApplyTest, RelationshipBoundEarlierIsOneOfThePattern) {
    struct Case {
        std::string_view query;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"MATCH ()-[r]->() MATCH (x)-[r]->(y)<-[s]-(z) RETURN count(*)", {"0"}},
        {"MATCH ()-[r]->() MATCH (x)-[r]->(y)<-[s*1..2]-(z) RETURN count(*)", {"0"}},
        {"MATCH ()-[r]->() MATCH (z)-[s]->(y)<-[r]-(x) RETURN count(*)", {"0"}},
        {"MATCH ()-[r]->() MATCH (z)-[s*1..2]->(y)<-[r]-(x) RETURN count(*)", {"0"}},
        {"MATCH ()-[r]->() MATCH (x)-[r]-(y)-[s]-(z) RETURN count(*)", {"0"}},
        {"MATCH ()-[r]->() MATCH (x)-[r]->(y), (z)-[s]->(y) RETURN count(*)", {"0"}},
        {"MATCH ()-[r]->() OPTIONAL MATCH (x)-[r]->(y)<-[s]-(z) RETURN z", {"null"}},
        {"MATCH ()-[r]->() WITH r MATCH (x)-[r]->(y)<-[s]-(z) RETURN count(*)", {"0"}},
        // A relationship the later pattern does not name may be matched again.
        {"MATCH ()-[r]->() MATCH (x)-[s]->(y)<-[t]-(z) RETURN count(*)", {"0"}},
        {"MATCH ()-[r]->() MATCH (x)-[s]->(y) RETURN count(*)", {"1"}},
        {"MATCH ()-[r]->() MATCH (x)-[s*1..2]->(y) RETURN count(*)", {"1"}},
        {"MATCH ()-[r]->() MATCH (x)-[r]->(y) RETURN count(*)", {"1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(rows_of(c.query), c.want);
    }
    // Nor does a relationship the later pattern does not name count in the test of its parts' joins. With Bob
    // -[:KNOWS]-> Cat beside it, each of the two r has both relationships for the parts of the later pattern.
    edge(bob_, node({"Person"}, props({{"name", "Cat"}})), "KNOWS");
    const Case joined[] = {
        {"MATCH ()-[r]->() MATCH (x)-[s]->(y), (z)-[t]->(w) RETURN count(*)", {"4"}},
        {"MATCH ()-[r]->() MATCH (x)-[s]->(y), (y)-[t]->(w) RETURN count(*)", {"2"}},
        {"MATCH ()-[r]->() MATCH (x)-[r]->(y), (z)-[t]->(w) RETURN count(*)", {"2"}},
        {"MATCH ()-[r]->() MATCH (x)-[s]->(y), (z)-[r]->(w) RETURN count(*)", {"2"}},
    };
    for (const Case& c : joined) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(rows_of(c.query), c.want);
    }
}

// A MATCH's WHERE filters the MATCH's rows before an OPTIONAL MATCH after it joins them: the join's predicate
// never sees a row the WHERE removes (here one whose product would overflow), whichever clause leads.
TEST_F(ApplyTest, MatchWhereFiltersBeforeOptionalMatch) {
    const types::NodeId a = node({"A"}, props({{"i", 1}}));
    edge(a, node({"B"}, props({{"i", std::int64_t{1} << 62}})), "R");
    const std::string_view queries[] = {
        "MATCH (a:A) WHERE a.i > 5 OPTIONAL MATCH (a)-->(x) WHERE x.i * 4 > 0 RETURN x.i",
        "WITH 1 AS one MATCH (a:A) WHERE a.i > 5 OPTIONAL MATCH (a)-->(x) WHERE x.i * 4 > 0 RETURN x.i",
        "MATCH (p:Person) WITH count(p) AS c MATCH (a:A) WHERE a.i > 5 OPTIONAL MATCH (a)-->(x) "
        "WHERE x.i * 4 > 0 RETURN x.i",
        "MATCH (a:A) WHERE a.i > 5 OPTIONAL MATCH (a)-->(x) WHERE x.i * 4 > 0 CREATE (:Log) RETURN x.i",
        "MATCH (a:A) WHERE a.i > 5 OPTIONAL MATCH (a)-->(x) WHERE x.i * 4 > 0 SET a.k = 1 RETURN x.i",
        "MATCH (a:A) WHERE a.i > 5 OPTIONAL MATCH (a)-->(x) WHERE x.i * 4 > 0 DELETE x RETURN 1",
    };
    for (const std::string_view query : queries) {
        SCOPED_TRACE(query);
        EXPECT_EQ(rows_of(query), std::vector<std::string>{});
    }
    // The row the WHERE keeps still reaches the join, and the join's predicate still runs on it.
    EXPECT_EQ(rows_of("MATCH (a:A) WHERE a.i < 5 OPTIONAL MATCH (a)-->(x) WHERE x.i * 4 > 0 RETURN x.i"),
              std::vector<std::string>{"ArithmeticError(NumberOutOfRange) at runtime: integer overflow: "
                                       "4611686018427387904 * 4"});
}

// A node variable of a pattern that an earlier clause bound must hold a node (or null, which matches nothing):
// a number is not taken for a node id, and any other value is a type error naming the variable. The same holds
// for a relationship variable.
TEST_F(ApplyTest, BoundVariableOfAPatternHoldsAnEntity) {
    struct Case {
        std::string_view query;
        std::vector<std::string> want;
    };
    const std::string mismatch = "TypeError(InvalidArgumentType) at runtime: Type mismatch: expected ";
    const std::string not_node = mismatch + "Node for `n` but was ";
    const std::string not_rel = mismatch + "Relationship for `r` but was ";
    const Case cases[] = {
        // Ann's id is 1.
        {"UNWIND [1] AS n MATCH (n)-->(m) RETURN m.name", {not_node + "Integer"}},
        {"UNWIND [1, 'x'] AS n MATCH (n)-->(m) RETURN m.name", {not_node + "Integer"}},
        {"UNWIND ['x'] AS n MATCH (n)-->(m) RETURN m.name", {not_node + "String"}},
        {"UNWIND [2] AS n MATCH (m)-->(n) RETURN m.name", {not_node + "Integer"}},
        {"UNWIND [1] AS n OPTIONAL MATCH (n)-->(m) RETURN m.name", {not_node + "Integer"}},
        {"UNWIND [1] AS n OPTIONAL MATCH (n)-[k]->(m) RETURN m.name", {not_node + "Integer"}},
        {"UNWIND [1] AS n MATCH (n:Person) RETURN n", {not_node + "Integer"}},
        {"UNWIND [{name: 'Ann'}] AS n MATCH (n)-->(m) RETURN m.name", {not_node + "Map"}},
        // A relationship or node a WITH hands on keeps its kind: matching it as the other is refused when planned.
        {"MATCH ()-[k]->() WITH k AS n MATCH (n)-->(m) RETURN m.name",
         {"SyntaxError(Other) at semantic analysis: variable 'n' already defined with a different type"}},
        {"UNWIND [1] AS r MATCH ()-[r]->() RETURN count(*)", {not_rel + "Integer"}},
        {"MATCH (p {name: 'Ann'}) WITH p AS r MATCH ()-[r]->() RETURN count(*)",
         {"SyntaxError(Other) at semantic analysis: variable 'r' already defined with a different type"}},
        {"UNWIND [1] AS r MATCH ()-[r*1..2]->() RETURN count(*)",
         {mismatch + "List<Relationship> for `r` but was Integer"}},
        // Null matches nothing.
        {"UNWIND [null] AS n MATCH (n)-->(m) RETURN m.name", {}},
        {"UNWIND [null] AS n OPTIONAL MATCH (n)-->(m) RETURN m.name", {"null"}},
        {"OPTIONAL MATCH ()-[k:Nothing]->() WITH k AS r MATCH ()-[r]->() RETURN count(*)", {"0"}},
        // Nodes and relationships however they were bound.
        {"MATCH (p {name: 'Ann'}) WITH collect(p) AS ps UNWIND ps AS n MATCH (n)-->(m) RETURN m.name", {"\"Bob\""}},
        {"MATCH (p {name: 'Ann'}) WITH p, count(*) AS c MATCH (p)-->(m) RETURN m.name", {"\"Bob\""}},
        {"MATCH (p {name: 'Ann'}) WITH p AS n MATCH (n)-->(m) RETURN m.name", {"\"Bob\""}},
        {"MATCH (p {name: 'Ann'}) WITH p AS n OPTIONAL MATCH (n)-->(m) RETURN m.name", {"\"Bob\""}},
        {"MATCH (p {name: 'Bob'}) WITH p AS n MATCH (m)-->(n) RETURN m.name", {"\"Ann\""}},
        {"MATCH ()-[k]->() WITH collect(k) AS ks UNWIND ks AS r MATCH ()-[r]->(m) RETURN m.name", {"\"Bob\""}},
        {"MATCH ()-[k]->() WITH k AS r MATCH ()-[r]->(m) RETURN m.name", {"\"Bob\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(rows_of(c.query), c.want);
    }
}

// An Apply builds its right side once and rewinds it for every later left record: however many left records run,
// no operator and no schema is made again. Each right side is a statement's plan whose root cannot be re-read
// without starting over (a shortest path, a procedure call, a union, a full-text lookup, a MERGE), under an
// UNWIND of n left records; the schemas inferred are the same for 2 records and for 40, and every record gets
// the right side's rows; the operators built (executor::operators_built) are the same count for both too.
TEST_F(ApplyTest, RightSideIsBuiltOncePerStatement) {
    ASSERT_TRUE(
        storage::fts::create_fulltext_index_impl(conn(), "Person", "name", storage::fts::FtsTokenizerKind::Trigram).ok());
    struct Case {
        std::string_view right;  // a statement whose plan is the right side
        std::int64_t rows;       // its rows per left record
    };
    const Case kCases[] = {
        {"MATCH p = shortestPath((a:Person {name: 'Ann'})-[:KNOWS*..3]->(b:Person {name: 'Bob'})) "
         "RETURN length(p) AS n",
         1},
        {"CALL db.indexes() YIELD label RETURN label AS n", 1},
        {"MATCH (a:Person) RETURN a.name AS n UNION MATCH (b:Person) RETURN b.age AS n", 4},
        {"MATCH (p:Person) WHERE p.name CONTAINS 'Ann' RETURN p.name AS n", 1},
        {"MERGE (t:Tag {k: 1}) RETURN t.k AS n", 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.right);
        const plan_cache::PlanPtr right = quillmere::testing::plan_of(conn(), c.right);
        const auto inferred = [&](std::int64_t left_rows) -> std::pair<std::uint64_t, std::uint64_t> {
            const plan_cache::PlanPtr left =
                quillmere::testing::plan_of(conn(), "UNWIND range(1, " + std::to_string(left_rows) + ") AS i RETURN i");
            const ir::OpPtr plan = testing::make(ir::CorrelatedJoin{left->clone(), right->clone(), false});
            const std::uint64_t before = schema_infer::schemas_inferred();
            const std::uint64_t built_before = executor::operators_built();
            const Result<Rows> rows = testing::run_operator(conn(), *plan, ExecContext{});
            const std::uint64_t made = schema_infer::schemas_inferred() - before;
            EXPECT_TRUE(rows.ok()) << rows.error().message();
            if (rows.ok()) {
                EXPECT_EQ(static_cast<std::int64_t>(rows->size()), left_rows * c.rows);
            }
            return std::pair{made, executor::operators_built() - built_before};
        };
        const auto [few, built] = inferred(2);
        EXPECT_GT(few, 0u);
        EXPECT_GT(built, 0u);
        EXPECT_EQ(inferred(40), std::pair(few, built));
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
