// The updating clauses on nodes and relationships that reach them through an expression (a list element, a map
// value, a function's result, a CASE, a path's part) rather than a match, and on variables that hold no entity:
// what is stored afterwards, and the type errors that leave the graph as it was.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "update_fixture.h"

namespace quillmere::cypher::executor {

using quillmere::testing::Rows;
namespace {

using types::Value;

class EntityValueTest : public testing::UpdateTest {
  protected:
    // The graph as text: every node's name (or "?") with ":q" when it has q, in id order; then every relationship
    // as "from-TYPE->to", sorted.
    std::string graph() {
        std::string out;
        const char* kNodes = "MATCH (n) RETURN coalesce(n.name, '?') + coalesce(':' + toString(n.q), '') AS v "
                             "ORDER BY id(n)";
        const char* kEdges = "MATCH (a)-[r]->(b) RETURN coalesce(a.name, '?') + '-' + type(r) + '->' + "
                             "coalesce(b.name, '?') AS v ORDER BY v";
        for (const char* query : {kNodes, kEdges}) {
            if (!out.empty()) out += " |";
            for (const Value& value : column(query, "v")) {
                out += ' ';
                out += value.if_string() != nullptr ? *value.if_string() : std::string("<not a string>");
            }
        }
        return out;
    }
};

TEST_F(EntityValueTest, EntitiesFromExpressionsAreWrittenInPlace) {
    struct Case {
        std::string query;
        std::string graph;  // after the query, over Ann -[:KNOWS]-> Bob
    };
    const std::string kBoth = "MATCH (n:Person) WITH collect(n) AS ns ";
    const Case kCases[] = {
        {kBoth + "WITH ns[0] AS a, ns[1] AS b CREATE (a)-[:T]->(b)", " Ann Bob | Ann-KNOWS->Bob Ann-T->Bob"},
        {kBoth + "WITH ns[1] AS b CREATE (b)-[:T]->(:Y)", " Ann Bob ? | Ann-KNOWS->Bob Bob-T->?"},
        {kBoth + "WITH ns[0] AS a, ns[1] AS b MERGE (a)-[:M]->(b)", " Ann Bob | Ann-KNOWS->Bob Ann-M->Bob"},
        {kBoth + "WITH ns[1] AS b MERGE (b)-[:M]->(a)", " Ann Bob ? | Ann-KNOWS->Bob Bob-M->?"},
        {kBoth + "WITH ns[0] AS a SET a.q = 2", " Ann:2 Bob | Ann-KNOWS->Bob"},
        {kBoth + "WITH head(ns) AS a SET a += {q: 3}", " Ann:3 Bob | Ann-KNOWS->Bob"},
        {"MATCH (n:Person {name: 'Bob'}) WITH {who: n} AS m WITH m.who AS a SET a.q = 4",
         " Ann Bob:4 | Ann-KNOWS->Bob"},
        // CASE gives Ann's row null, and SET on null does nothing.
        {"MATCH (n:Person) WITH CASE WHEN n.name = 'Bob' THEN n END AS a SET a.q = 5", " Ann Bob:5 | Ann-KNOWS->Bob"},
        {"MATCH p = (:Person)-[:KNOWS]->() WITH nodes(p)[1] AS b REMOVE b.name", " Ann ? | Ann-KNOWS->?"},
        {kBoth + "UNWIND ns AS a SET a:Seen SET a.q = 6", " Ann:6 Bob:6 | Ann-KNOWS->Bob"},
        {kBoth + "WITH last(ns) AS b DETACH DELETE b", " Ann |"},
        {"MATCH ()-[k:KNOWS]->() WITH collect(k) AS ks WITH ks[0] AS r DELETE r", " Ann Bob |"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        fresh();
        Result<Rows> rows = run(c.query);
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        EXPECT_EQ(graph(), c.graph);
    }
}

TEST_F(EntityValueTest, LaterClausesReadTheEntityAfterTheChange) {
    const std::vector<Value> nodes =
        column("MATCH (n:Person) WITH collect(n) AS ns WITH ns[0] AS a SET a.q = 2 RETURN a", "a");
    ASSERT_EQ(nodes.size(), 1u);
    ASSERT_NE(nodes[0].if_node(), nullptr);
    EXPECT_EQ(nodes[0].if_node()->properties, testing::props({{"name", "Ann"}, {"age", 30}, {"q", 2}}));
    const std::vector<Value> edges =
        column("MATCH ()-[k:KNOWS]->() WITH collect(k) AS ks WITH ks[0] AS r SET r.w = 1 RETURN r", "r");
    ASSERT_EQ(edges.size(), 1u);
    ASSERT_NE(edges[0].if_edge(), nullptr);
    EXPECT_EQ(edges[0].if_edge()->properties, testing::props({{"since", 2020}, {"w", 1}}));
}

// MERGE's items write an entity the row reached through an expression as SET does: the clauses after it read the
// stored value, by property and whole.
TEST_F(EntityValueTest, MergeItemsOnEntityValuesAreReadByLaterClauses) {
    const std::string kMerge = " MERGE (b:B3) ON CREATE SET r.x = 1 RETURN r.x AS x, r";
    const std::string kQueries[] = {
        "MATCH ()-[k:KNOWS]->() WITH collect(k) AS ks UNWIND ks AS r" + kMerge,
        "MATCH (n:Person {name: 'Ann'}) WITH collect(n) AS ns UNWIND ns AS r" + kMerge,
        "MATCH ()-[r:KNOWS]->()" + kMerge,
    };
    for (const std::string& query : kQueries) {
        SCOPED_TRACE(query);
        fresh();
        Result<Rows> rows = run(query);
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        ASSERT_EQ(rows.value().size(), 1u);
        const quillmere::testing::Row& row = rows.value()[0];
        ASSERT_NE(row.get("x"), nullptr);
        EXPECT_EQ(*row.get("x"), Value(std::int64_t{1}));
        const Value* whole = row.get("r");
        ASSERT_NE(whole, nullptr);
        const types::PropertyMap* properties = whole->if_edge() != nullptr   ? &whole->if_edge()->properties
                                               : whole->if_node() != nullptr ? &whole->if_node()->properties
                                                                             : nullptr;
        ASSERT_NE(properties, nullptr);
        const Value* x = properties->find("x");
        EXPECT_EQ(x != nullptr ? *x : Value(), Value(std::int64_t{1}));
    }
}

TEST_F(EntityValueTest, NonEntitiesAreTypeErrorsThatWriteNothing) {
    struct Case {
        std::string query;
        std::string error;
    };
    const std::string kNode = "TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node for ";
    const std::string kEntity =
        "TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node or Relationship for ";
    const Case kCases[] = {
        // An integer is never a node id, whether or not a node has it.
        {"WITH 1 AS a CREATE (a)-[:T]->(:Y)", kNode + "`a` but was Integer"},
        {"WITH 42 AS a CREATE (a)-[:T]->(:Y)", kNode + "`a` but was Integer"},
        {"MATCH (n:Person {name: 'Ann'}) WITH n, 'Bob' AS b CREATE (n)-[:T]->(b)", kNode + "`b` but was String"},
        {"MATCH (n:Person {name: 'Ann'})-[k:KNOWS]->() CREATE (n)-[:T]->(k)", kNode + "`k` but was Relationship"},
        {"OPTIONAL MATCH (a:Missing) CREATE (a)-[:T]->(:Y)",
         "SemanticError(Other) at runtime: Failed to create relationship: its end node `a` is null"},
        {"WITH 1 AS a, 2 AS b MERGE (a)-[:M]->(b)", kNode + "`a` but was Integer"},
        {"MATCH (n:Person {name: 'Ann'}) WITH n, [n] AS c MERGE (n)-[:M]->(c)", kNode + "`c` but was List"},
        {"WITH 1 AS a WITH a SET a.q = 2", kEntity + "`a` but was Integer"},
        {"WITH 'Ann' AS a WITH a SET a:L", kEntity + "`a` but was String"},
        {"WITH {name: 'Ann'} AS a WITH a SET a += {q: 1}", kEntity + "`a` but was Map"},
        {"WITH 1 AS a WITH a REMOVE a.name", kEntity + "`a` but was Integer"},
        {"WITH 1 AS a WITH a DETACH DELETE a", kEntity + "`a` but was Integer"},
        {"MATCH (n:Person) WITH collect(n) + [1] AS ns DETACH DELETE ns",
         "TypeError(InvalidArgumentType) at runtime: Type mismatch: DELETE expected a Node, Relationship or Path "
         "but was Integer"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        fresh();
        const std::string before = graph();
        Result<Rows> rows = run(c.query);
        ASSERT_FALSE(rows.ok());
        EXPECT_EQ(rows.error().message(), c.error);
        EXPECT_EQ(graph(), before);
    }
}

// MERGE matches its whole pattern for each row: an end the row does not bind is found with the relationship, or
// created with it, never taken from elsewhere in the graph.
TEST_F(EntityValueTest, MergeCreatesTheEndsTheRowDoesNotBind) {
    struct Case {
        std::string query;
        std::vector<Value> rows;  // what the query returns, both times
        std::string graph;        // after it ran twice
    };
    const Case kCases[] = {
        {"MATCH (a:Person) MERGE (a)-[:M]->(c:C) RETURN a.name AS v", {Value("Ann"), Value("Bob")},
         " Ann Bob ? ? ? ? | ?-M->? Ann-KNOWS->Bob Ann-M->? Bob-M->?"},
        {"MATCH (a:Person) MERGE (c:C)-[:M]->(a) RETURN a.name AS v", {Value("Ann"), Value("Bob")},
         " Ann Bob ? ? ? ? | ?-M->? ?-M->Ann ?-M->Bob Ann-KNOWS->Bob"},
        // Bob's incoming KNOWS neighbour is named Ann; Ann has none, and Ann herself is no such neighbour: a new
        // node named Ann is made for her row.
        {"MATCH (a:Person) MERGE (a)<-[:KNOWS]-(p {name: 'Ann'}) RETURN p.name AS v", {Value("Ann"), Value("Ann")},
         " Ann Bob ? ? Ann | ?-M->? Ann-KNOWS->Ann Ann-KNOWS->Bob"},
        // Neither end bound: the whole pattern is searched (and found here: the two C nodes).
        {"MERGE (x:C)-[:M]->(y:C) RETURN 'x' AS v", {Value("x")}, " Ann Bob ? ? | ?-M->? Ann-KNOWS->Bob"},
        {"MERGE (x:C)-[:N]->(y:C) RETURN 'x' AS v", {Value("x")},
         " Ann Bob ? ? ? ? | ?-M->? ?-N->? Ann-KNOWS->Bob"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        fresh();
        // A C node already linked by M to another C, which no row may take over.
        ASSERT_TRUE(run("CREATE (:C)-[:M]->(:C)").ok());
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            std::vector<Value> names = column(c.query, "v");
            for (Value& name : names) {
                if (name.is_null()) name = Value("?");
            }
            EXPECT_EQ(names, c.rows);
        }
        EXPECT_EQ(graph(), c.graph);
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor
