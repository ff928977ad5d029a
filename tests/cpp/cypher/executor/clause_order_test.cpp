// Clause orders written without a WITH between the clauses run as the same query with a WITH between them:
// UNWIND then MATCH correlates per unwound row, UNWIND then OPTIONAL MATCH pads per row, CALL and WITH lead
// straight into writing clauses.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/executor/run.h"
#include "entry_fixture.h"

namespace quillmere::cypher::executor::testing {
namespace {

// Ann and Bob from the fixture; P 1 -[:K]-> Q 10, P 2 alone, P 3 -[:K]-> Q 30.
class ClauseOrderTest : public EntryTest {
  protected:
    void SetUp() override {
        // The fixture's own nodes stay in the graph, so label counts include Person and KNOWS
        // besides P, Q and K.
        EntryTest::SetUp();
        // The ids of the first and third P are kept for the edges below. The second gets no edge,
        // which is what makes OPTIONAL MATCH pad a row.
        const types::NodeId p1 = node({"P"}, props({{"pid", 1}}));
        node({"P"}, props({{"pid", 2}}));
        const types::NodeId p3 = node({"P"}, props({{"pid", 3}}));
        edge(p1, node({"Q"}, props({{"pid", 10}})), "K");
        edge(p3, node({"Q"}, props({{"pid", 30}})), "K");
    }

    // `error` is empty when the query succeeded; after a failure it holds the message and `rows`
    // stays empty.
    struct Outcome {
        std::vector<std::vector<quillmere::testing::Row::Field>> rows;
        std::string error;
    };

    // The rows of `query` (or its error), its writes rolled back.
    Outcome outcome(std::string_view query) {
        // Some cases write, and both spellings of a query must start from the same graph, so each
        // run is wrapped in a savepoint.
        EXPECT_TRUE(conn().execute_batch("SAVEPOINT clause_order").ok());
        Result<Rows> rows = run(query);
        // ROLLBACK TO undoes the writes but leaves the savepoint open, so RELEASE has to follow.
        // Both come before the error check, so a failed query is undone too.
        EXPECT_TRUE(conn().execute_batch("ROLLBACK TO clause_order; RELEASE clause_order").ok());
        Outcome out;
        if (!rows.ok()) {
            out.error = rows.error().message();
            return out;
        }
        // Fields carry the column name with the value, so the comparison covers names and column
        // order as well.
        for (const quillmere::testing::Row& row : *rows) out.rows.push_back(row.fields());
        return out;
    }
};

// The expected row count stands beside the two spellings because they could agree and both be
// wrong.
struct Case {
    std::string_view query;
    std::string_view with_between;
    std::size_t rows;
};

// Some counts traced: UNWIND [1, 2, 4] gives 2 since no P has pid 4. The pairs from [x, x * 10]
// give y = 1, 10, 2, 20, and 20 finds nothing, so 3 remain. db.counts has 5 rows, three labels and
// two edge types, but only the labels pass `label IN labels(n)`.
const Case kCases[] = {
    {"UNWIND [1, 2] AS x MATCH (a:P {pid: x}) RETURN a.pid",
     "UNWIND [1, 2] AS x WITH x MATCH (a:P {pid: x}) RETURN a.pid", 2},
    {"UNWIND [1, 2] AS x OPTIONAL MATCH (a:P {pid: x})-[:K]->(b) RETURN x, b.pid",
     "UNWIND [1, 2] AS x WITH x OPTIONAL MATCH (a:P {pid: x})-[:K]->(b) RETURN x, b.pid", 2},
    {"UNWIND [1, 2, 4] AS x MATCH (a:P) WHERE a.pid = x RETURN x, a.pid",
     "UNWIND [1, 2, 4] AS x WITH x MATCH (a:P) WHERE a.pid = x RETURN x, a.pid", 2},
    {"UNWIND [1, 2] AS x OPTIONAL MATCH (a:P {pid: x}) RETURN x, count(a) AS c",
     "UNWIND [1, 2] AS x WITH x OPTIONAL MATCH (a:P {pid: x}) RETURN x, count(a) AS c", 2},
    {"UNWIND [1, 3] AS x MATCH (a:P {pid: x}) MATCH (a)-[:K]->(b) RETURN x, b.pid",
     "UNWIND [1, 3] AS x WITH x MATCH (a:P {pid: x}) WITH x, a MATCH (a)-[:K]->(b) RETURN x, b.pid", 2},
    {"UNWIND [1, 2] AS x MATCH (a:P {pid: x}) OPTIONAL MATCH (a)-[:K]->(b) RETURN x, b.pid",
     "UNWIND [1, 2] AS x WITH x MATCH (a:P {pid: x}) OPTIONAL MATCH (a)-[:K]->(b) RETURN x, b.pid", 2},
    {"UNWIND [1, 2] AS x UNWIND [x, x * 10] AS y MATCH (a {pid: y}) RETURN x, y, a.pid",
     "UNWIND [1, 2] AS x UNWIND [x, x * 10] AS y WITH x, y MATCH (a {pid: y}) RETURN x, y, a.pid", 3},
    {"UNWIND [1] AS x WITH x MATCH (a:P {pid: x}) MATCH (a)-->(b) RETURN b.pid",
     "UNWIND [1] AS x WITH x MATCH (a:P {pid: x}) WITH a MATCH (a)-->(b) RETURN b.pid", 1},
    {"CALL db.counts() YIELD name AS label MATCH (n) WHERE label IN labels(n) RETURN label, count(n) AS c",
     "CALL db.counts() YIELD name AS label WITH label MATCH (n) WHERE label IN labels(n) RETURN label, count(n) AS c",
     3},
    {"MATCH (a:P) WHERE a.pid > 1 OPTIONAL MATCH (a)-[:K]->(b) SET a.seen = b.pid RETURN a.pid, a.seen",
     "MATCH (a:P) WHERE a.pid > 1 OPTIONAL MATCH (a)-[:K]->(b) WITH a, b SET a.seen = b.pid RETURN a.pid, a.seen",
     2},
    {"UNWIND [(p:P) | p] AS a SET a.v = 7 RETURN a.pid, a.v",
     "UNWIND [(p:P) | p] AS a WITH a SET a.v = 7 RETURN a.pid, a.v", 3},
    {"UNWIND [(p:P) | p] AS a REMOVE a.pid RETURN a.pid", "UNWIND [(p:P) | p] AS a WITH a REMOVE a.pid RETURN a.pid",
     3},
    {"CALL db.counts() YIELD name AS label CREATE (l:L {name: label}) RETURN l.name",
     "CALL db.counts() YIELD name AS label WITH label CREATE (l:L {name: label}) RETURN l.name", 5},
    {"MATCH (a:P {pid: 2}) CALL db.counts() YIELD name AS label SET a.last = label RETURN a.last",
     "MATCH (a:P {pid: 2}) CALL db.counts() YIELD name AS label WITH a, label SET a.last = label RETURN a.last", 5},
};

TEST_F(ClauseOrderTest, RunsAsWithWithBetween) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        const Outcome got = outcome(c.query);
        const Outcome want = outcome(c.with_between);
        // Both errors must be empty: two queries failing alike would otherwise have equal, empty
        // rows.
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(want.error, "");
        EXPECT_EQ(got.rows.size(), c.rows);
        // Rows are compared in order, so the two forms must also give them in the same sequence.
        EXPECT_EQ(got.rows, want.rows);
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
