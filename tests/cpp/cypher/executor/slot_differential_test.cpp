// Whole queries over every read operator on small graphs: each gives exactly the recorded rows, columns in their
// order and rows in theirs, or the recorded error (kind and text). Writes are rolled back after each query.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/plan_of.h"
#include "common/result_rows.h"
#include "entry_fixture.h"
#include "row_support.h"
#include "storage/fts/fts.h"

namespace quillmere::cypher::executor::testing {

using quillmere::testing::copied_rows;
namespace {

using types::Value;

// A query and its whole result as rows_text writes it.
struct RowsCase {
    // Also the trace label printed when the case fails. Both members are views that own nothing,
    // so a case has to be built from text that outlives it; string literals do, and they let the
    // tables be `constexpr`.
    std::string_view query;
    // Compared character by character. A row is one line of `name=Type(value)` parts joined by `,
    // ` and ended by a newline, so an empty string means a query that succeeded with no rows. A
    // failure starts with `error `, its kind and its message, with a `  hint: ` line after it when
    // there is one. Types are part of the text: `v=I64(1)` and `v=F64(1.0)` are different results.
    std::string_view want;
};

// Runs `query` on the graph (its writes rolled back after) and expects rows_text of its result to be `want`.
void expect_rows(storage::sqlite::Connection& conn, std::string_view query, std::string_view want,
                 const types::PropertyMap& params,
                 const std::function<Result<Rows>(std::string_view, const types::PropertyMap*)>& run);

// Base of the fixtures with a graph of their own. It adds no `SetUp`, so a derived class has to
// call `EntryTest::SetUp` itself before it adds nodes. The recorded node ids count on that order:
// the entry fixture's two nodes take ids 1 and 2, and the derived graph starts at 3.
class EnginesTest : public EntryTest {
  protected:
    // Checks every case of `cases` as expect_rows does, under a work budget of `traversal_work` (0: the default).
    void expect_all(std::span<const RowsCase> cases, const types::PropertyMap& params, std::uint64_t traversal_work = 0) {
        // Adapts the fixture's `run` to the two-argument function `expect_rows` takes, and slips
        // the work budget in on the way. It captures by reference, which is sound because each
        // call of it happens inside the loop below, while `traversal_work` and the fixture are
        // alive.
        const auto runner = [&](std::string_view query, const types::PropertyMap* given) {
            // A new context for each query, since it is moved into `run` below. Settings made for
            // one case therefore cannot carry over to the next, and the order of cases in a table
            // does not matter to their budgets.
            ExecContext ctx;
            // Zero leaves the context's own limit in place, so this helper cannot express a budget
            // of zero. A test that wants other limits, such as a row cap or a memory cap, has to
            // build its own `ExecContext`, as the tests of those caps do.
            if (traversal_work != 0) ctx.max_traversal_work = traversal_work;
            return run(query, given, std::move(ctx));
        };
        // One failing case does not hide the rest. `expect_rows` reports with EXPECT, and where it
        // uses ASSERT the macro returns from that helper alone, not from this function, so the
        // loop goes on to the next case with the query text as its trace.
        for (const RowsCase& c : cases) {
            SCOPED_TRACE(c.query);
            expect_rows(conn(), c.query, c.want, params, runner);
        }
    }
};

// Ann (30) -[:KNOWS {since: 2020}]-> Bob (25) -[:KNOWS {since: 2021}]-> Cid (no age); Ann -[:KNOWS]-> Cid;
// Twin nodes with equal k; A -[:R {i: 1}]-> B; a chain a -[:T {w: 1}]-> b -[:T {w: 1}]-> c.
class DifferentialTest : public EnginesTest {
  protected:
    // Creation order is part of the expected results, because ids are printed. After the fixture's
    // Ann (1) and Bob (2) come Cid (3), the two Twins (4, 5), the A node (6), the B node (7), the
    // chain a, b, c (8, 9, 10) and the Odd node (11). A node added in between would shift every
    // later id in the tables; one added at the end would still change results such as the count of
    // 11 nodes.
    void SetUp() override {
        // Must come first: it supplies Ann, Bob and the 2020 relationship between them, which this
        // class extends and does not create. The expected ids 1 and 2, and `bob_` and `ann_` used
        // below, rest on it.
        EntryTest::SetUp();
        // Cid has no `age`, which feeds the null cases. `n.age > 26` is null for him and drops the
        // row, `sum(n.age)` over his group is 0 while `avg` is null, and null sorts after every
        // number: last in `ORDER BY a`, first in `ORDER BY n.age DESC`. That is why the query with
        // `LIMIT 1 WHERE n.age > 10` returns nothing: the limit keeps Cid, and the filter then
        // drops him.
        const types::NodeId cid = node({"Person"}, props({{"name", "Cid"}}));
        // Created before Ann's second relationship, yet the recorded rows of
        // `(p:Person)-[:KNOWS]->(q)` are Ann-Bob, Ann-Cid, Bob-Cid. They follow the source node
        // and not the order in which the relationships were made, and this order of creation is
        // what makes the difference visible.
        edge(bob_, cid, "KNOWS", props({{"since", 2021}}));
        // Without `since`, so that a relationship property can be null: `k.since` gives 2020,
        // Null, 2021 in row order, and `ORDER BY s` moves the null to the end. It also gives Ann
        // two ways to reach Cid, directly and through Bob, which the shortest-path cases use:
        // `allShortestPaths` returns the one-hop path alone.
        edge(ann_, cid, "KNOWS", props({}));
        // This node and the next have equal labels and properties and differ in id alone (4 and
        // 5). `RETURN DISTINCT n.k` therefore gives one row while `RETURN DISTINCT n` gives two:
        // values are compared by content, nodes by identity. UNION shows the same split, merging
        // the two `m.k` values and keeping both nodes.
        node({"Twin"}, props({{"k", 1}}));
        node({"Twin"}, props({{"k", 1}}));
        // Id 6. The second property is there for `SET a = {v: 9}`, which replaces the whole map:
        // afterwards `a.v` is 9 and `a.wide` is null. With `+=`, as in the `flag` case, properties
        // that are not named stay, so a node with a single property could not tell the two forms
        // apart.
        const types::NodeId a = node({"A"}, props({{"v", 1}, {"wide", "x"}}));
        // Id 7. Its `y` is the Float among the properties this method stores, so reading it back
        // as `F64(2.5)` checks that the stored number keeps its type. It has no `v`, a fact the
        // cases that walk over R and print `x.v` depend on.
        const types::NodeId b = node({"B"}, props({{"y", 2.5}}));
        // The one relationship of type R, matched from both ends: `(:A)-[r:R]->(:B)` and
        // `(:B)<-[r:R]-(:A)` each give `i = 1` once. In patterns that mix it with a walk, it may
        // be used a single time per match, so a walk that has crossed R cannot be followed by
        // `[r:R]` over the same relationship.
        edge(a, b, "R", props({{"i", 1}}));
        // Id 8, the start of the chain and the node with label S. Its `w` of 1 equals the `w` of
        // both T relationships, so `[:T*1..2 {w: s.w}]` takes the filter value from the row,
        // passes at both hops and reaches b and then c. The same rows come from `$w`, which is
        // also 1.
        const types::NodeId ta = node({"S"}, props({{"name", "a"}, {"w", 1}}));
        // No label, like the next node. They print as `labels: []`, are found by unlabelled
        // patterns, and are absent from the label counts of `db.counts()`. Those counts add up to
        // 10 for 11 nodes: two nodes without a label take away two, and the Odd node, counted
        // under both its labels, adds one.
        const types::NodeId tb = node({}, props({{"name", "b"}}));
        const types::NodeId tc = node({}, props({{"name", "c"}}));
        // `k` names the end points, so a row shows which hop a value came from: the one-hop case
        // reads `ab`, and the list of a two-hop walk prints `ab` and then `bc`. The list is thus
        // checked for the order of its relationships and not just for its length.
        edge(ta, tb, "T", props({{"w", 1}, {"k", "ab"}}));
        // Ends the chain at c, which has no other relationship. That bounds `(x {name:
        // 'a'})-[*1..3]-(y)-[*1..3]-(z)` to one row: y = b leaves the b-c hop for z = c, since a-b
        // is used up, while y = c leaves no unused relationship to go on with.
        edge(tb, tc, "T", props({{"w", 1}, {"k", "bc"}}));
        // Properties named like row bookkeeping must come out of a whole entity as stored, never taken for
        // bookkeeping; two labels keep their order.
        const types::NodeId odd = node({"Zed", "Odd"}, props({{"__x", 1}, {"__entity", 2}, {"__id", 3}, {"k", 4}}));
        // Gives the A node a second neighbour, so `(x)-[*1..1]-(y)-[r:R]-(z)` has a match: x = Odd
        // node, y = A, z = B, and `x.v` is Null. Starting from A itself there is none: R leads to
        // B, where R is already used, and ODD leads to a node without R, so the OPTIONAL MATCH
        // form pads its row. Printed whole, this relationship shows `k: 3` and leaves the two
        // underscore names out.
        edge(odd, a, "ODD", props({{"__w", 1}, {"__entity", 2}, {"k", 3}}));
    }
};

// Queries of the engine's query tests and of the Python tests.
constexpr RowsCase kQueries[] = {
    {"MATCH (n:Person) RETURN n.name",
     "n.name=String(\"Ann\")\n"
     "n.name=String(\"Bob\")\n"
     "n.name=String(\"Cid\")\n"},
    {"MATCH (n:Person) RETURN n.name AS v",
     "v=String(\"Ann\")\n"
     "v=String(\"Bob\")\n"
     "v=String(\"Cid\")\n"},
    {"MATCH (n) RETURN n.name AS v",
     "v=String(\"Ann\")\n"
     "v=String(\"Bob\")\n"
     "v=String(\"Cid\")\n"
     "v=Null\n"
     "v=Null\n"
     "v=Null\n"
     "v=Null\n"
     "v=String(\"a\")\n"
     "v=String(\"b\")\n"
     "v=String(\"c\")\n"
     "v=Null\n"},
    {"MATCH (n) WHERE n.age > 26 RETURN n.name AS v",
     "v=String(\"Ann\")\n"},
    {"MATCH (n) WHERE n.age > 20 OR n.name = 'Cup' RETURN n.name AS v",
     "v=String(\"Ann\")\n"
     "v=String(\"Bob\")\n"},
    {"MATCH (n) WHERE n.age RETURN n.name AS v",
     ""},
    {"MATCH (n) WHERE null RETURN n.name AS v",
     ""},
    {"MATCH (n:Nothing) RETURN n.name AS v",
     ""},
    {"MATCH (n:Person) WHERE n.name = $p RETURN n.age AS v",
     "v=I64(30)\n"},
    {"MATCH (n:Person) WHERE n.name CONTAINS $p RETURN n.name AS v",
     "v=String(\"Ann\")\n"},
    {"MATCH (n:Person) WHERE n.name CONTAINS 5 RETURN n.name AS v",
     ""},
    {"MATCH (p:Person) RETURN p.age AS v, p.name AS w, p.name AS u",
     "v=I64(30), w=String(\"Ann\"), u=String(\"Ann\")\n"
     "v=I64(25), w=String(\"Bob\"), u=String(\"Bob\")\n"
     "v=Null, w=String(\"Cid\"), u=String(\"Cid\")\n"},
    {"MATCH (p:Person) RETURN p.age AS z, p.name AS a, p.age",
     "z=I64(30), a=String(\"Ann\"), p.age=I64(30)\n"
     "z=I64(25), a=String(\"Bob\"), p.age=I64(25)\n"
     "z=Null, a=String(\"Cid\"), p.age=Null\n"},
    {"MATCH (p:Person) WHERE p.age > $min RETURN p.name AS name",
     "name=String(\"Ann\")\n"},
    {"MATCH (n:Person) RETURN collect(n.name)[0] AS f",
     "f=String(\"Ann\")\n"},
    {"MATCH (n:Person) RETURN n.name AS name, n.age AS a ORDER BY a IS NULL DESC, name",
     "name=String(\"Cid\"), a=Null\n"
     "name=String(\"Ann\"), a=I64(30)\n"
     "name=String(\"Bob\"), a=I64(25)\n"},
    {"MATCH (n:Person) RETURN toUpper(n.name) AS u, count(*) AS c ORDER BY u",
     "u=String(\"ANN\"), c=I64(1)\n"
     "u=String(\"BOB\"), c=I64(1)\n"
     "u=String(\"CID\"), c=I64(1)\n"},
    {"MATCH (n:Person) UNWIND [1, 2] AS x RETURN n.name AS v",
     "v=String(\"Ann\")\n"
     "v=String(\"Ann\")\n"
     "v=String(\"Bob\")\n"
     "v=String(\"Bob\")\n"
     "v=String(\"Cid\")\n"
     "v=String(\"Cid\")\n"},
    {"MATCH (n:Person) WITH * RETURN n.name AS v",
     "v=String(\"Ann\")\n"
     "v=String(\"Bob\")\n"
     "v=String(\"Cid\")\n"},
    {"MATCH (n:Person) WITH n AS m RETURN m.name AS v",
     "v=String(\"Ann\")\n"
     "v=String(\"Bob\")\n"
     "v=String(\"Cid\")\n"},
    {"MATCH (n:Person) WITH n AS m WHERE m.age > 26 RETURN m.name AS v",
     "v=String(\"Ann\")\n"},
    // The WHERE filters what the LIMIT kept: Cid, whose missing age sorts first.
    {"MATCH (n:Person) WITH n ORDER BY n.age DESC LIMIT 1 WHERE n.age > 10 RETURN n.name", ""},
    {"MATCH (n:Person) WITH n, count(*) AS c RETURN n.name AS name, c",
     "name=String(\"Ann\"), c=I64(1)\n"
     "name=String(\"Bob\"), c=I64(1)\n"
     "name=String(\"Cid\"), c=I64(1)\n"},
    {"MATCH (n:Person) WITH n.name AS name WITH name AS v RETURN v",
     "v=String(\"Ann\")\n"
     "v=String(\"Bob\")\n"
     "v=String(\"Cid\")\n"},
    {"MATCH (n:Person) RETURN n.age AS a, count(*) AS c, sum(n.age) AS s, avg(n.age) AS m",
     "a=I64(30), c=I64(1), s=I64(30), m=F64(30.0)\n"
     "a=I64(25), c=I64(1), s=I64(25), m=F64(25.0)\n"
     "a=Null, c=I64(1), s=I64(0), m=Null\n"},
    {"MATCH (n:Twin) RETURN DISTINCT n.k AS k",
     "k=I64(1)\n"},
    {"MATCH (n:Twin) WITH DISTINCT n RETURN n.k AS k",
     "k=I64(1)\n"
     "k=I64(1)\n"},
    {"MATCH (n:Nope) RETURN count(*) AS c",
     "c=I64(0)\n"},
    {"MATCH (n:Nope) RETURN n.k AS k, count(*) AS c",
     ""},
    {"MATCH (a:Person) OPTIONAL MATCH (a)-[r:KNOWS]->(b) "
     "RETURN a.name AS n, count(b) AS c, count(r) AS d, sum(b.age) AS s, collect(b.age + 1) AS l ORDER BY n",
     "n=String(\"Ann\"), c=I64(2), d=I64(2), s=I64(25), l=List([I64(26)])\n"
     "n=String(\"Bob\"), c=I64(1), d=I64(1), s=I64(0), l=List([])\n"
     "n=String(\"Cid\"), c=I64(0), d=I64(0), s=I64(0), l=List([])\n"},
    {"MATCH (n) RETURN n.age AS a, 1 AS one, $p AS q, count(n) AS c, max(n.name) AS m ORDER BY a",
     "a=I64(25), one=I64(1), q=String(\"Ann\"), c=I64(1), m=String(\"Bob\")\n"
     "a=I64(30), one=I64(1), q=String(\"Ann\"), c=I64(1), m=String(\"Ann\")\n"
     "a=Null, one=I64(1), q=String(\"Ann\"), c=I64(9), m=String(\"c\")\n"},
    {"MATCH (n:Person) WITH n, n.age AS a RETURN a, count(n) AS c, count(DISTINCT n.age) AS d ORDER BY a",
     "a=I64(25), c=I64(1), d=I64(1)\n"
     "a=I64(30), c=I64(1), d=I64(1)\n"
     "a=Null, c=I64(1), d=I64(0)\n"},
    {"UNWIND [1, null, 2, null] AS x RETURN count(x) AS c, count(null) AS d",
     "c=I64(2), d=I64(0)\n"},
    {"UNWIND range(1, 40) AS x RETURN x % 17 AS k, count(*) AS c, collect(x) AS l",
     "k=I64(1), c=I64(3), l=List([I64(1), I64(18), I64(35)])\n"
     "k=I64(2), c=I64(3), l=List([I64(2), I64(19), I64(36)])\n"
     "k=I64(3), c=I64(3), l=List([I64(3), I64(20), I64(37)])\n"
     "k=I64(4), c=I64(3), l=List([I64(4), I64(21), I64(38)])\n"
     "k=I64(5), c=I64(3), l=List([I64(5), I64(22), I64(39)])\n"
     "k=I64(6), c=I64(3), l=List([I64(6), I64(23), I64(40)])\n"
     "k=I64(7), c=I64(2), l=List([I64(7), I64(24)])\n"
     "k=I64(8), c=I64(2), l=List([I64(8), I64(25)])\n"
     "k=I64(9), c=I64(2), l=List([I64(9), I64(26)])\n"
     "k=I64(10), c=I64(2), l=List([I64(10), I64(27)])\n"
     "k=I64(11), c=I64(2), l=List([I64(11), I64(28)])\n"
     "k=I64(12), c=I64(2), l=List([I64(12), I64(29)])\n"
     "k=I64(13), c=I64(2), l=List([I64(13), I64(30)])\n"
     "k=I64(14), c=I64(2), l=List([I64(14), I64(31)])\n"
     "k=I64(15), c=I64(2), l=List([I64(15), I64(32)])\n"
     "k=I64(16), c=I64(2), l=List([I64(16), I64(33)])\n"
     "k=I64(0), c=I64(2), l=List([I64(17), I64(34)])\n"},
    {"UNWIND [0.0, -0.0, 1, 1.0] AS x RETURN x AS k, count(*) AS c",
     "k=F64(0.0), c=I64(2)\n"
     "k=I64(1), c=I64(1)\n"
     "k=F64(1.0), c=I64(1)\n"},
    {"MATCH (n:Nope) RETURN sum(n.age) AS s, collect(n) AS l",
     "s=I64(0), l=List([])\n"},
    {"MATCH (a:Person), (b:Person) RETURN a.name + b.name AS v",
     "v=String(\"AnnAnn\")\n"
     "v=String(\"AnnBob\")\n"
     "v=String(\"AnnCid\")\n"
     "v=String(\"BobAnn\")\n"
     "v=String(\"BobBob\")\n"
     "v=String(\"BobCid\")\n"
     "v=String(\"CidAnn\")\n"
     "v=String(\"CidBob\")\n"
     "v=String(\"CidCid\")\n"},
    {"MATCH (a:Person), (b:Person) RETURN a.name, b.name",
     "a.name=String(\"Ann\"), b.name=String(\"Ann\")\n"
     "a.name=String(\"Ann\"), b.name=String(\"Bob\")\n"
     "a.name=String(\"Ann\"), b.name=String(\"Cid\")\n"
     "a.name=String(\"Bob\"), b.name=String(\"Ann\")\n"
     "a.name=String(\"Bob\"), b.name=String(\"Bob\")\n"
     "a.name=String(\"Bob\"), b.name=String(\"Cid\")\n"
     "a.name=String(\"Cid\"), b.name=String(\"Ann\")\n"
     "a.name=String(\"Cid\"), b.name=String(\"Bob\")\n"
     "a.name=String(\"Cid\"), b.name=String(\"Cid\")\n"},
    {"MATCH (a:Nothing), (b:Person) RETURN b.name AS v",
     ""},
    {"MATCH (a:Person {name: 'Bob'}) RETURN id(a) AS i",
     "i=I64(2)\n"},
    {"MATCH (b:B) RETURN b.y AS y",
     "y=F64(2.5)\n"},
    {"MATCH (:A)-[r:R]->(:B) RETURN r.i AS i",
     "i=I64(1)\n"},
    {"MATCH (:B)<-[r:R]-(:A) RETURN r.i AS i",
     "i=I64(1)\n"},
    {"MATCH (p:Person)-[:KNOWS]->(q) RETURN p.name AS p, q.name AS q",
     "p=String(\"Ann\"), q=String(\"Bob\")\n"
     "p=String(\"Ann\"), q=String(\"Cid\")\n"
     "p=String(\"Bob\"), q=String(\"Cid\")\n"},
    {"MATCH (a:Person)-[r:KNOWS]->(b) WITH r AS k RETURN k.since AS v",
     "v=I64(2020)\n"
     "v=Null\n"
     "v=I64(2021)\n"},
    {"MATCH (a:Person)-[r:KNOWS]->(b) RETURN b.name AS n, a.age AS z ORDER BY n, z",
     "n=String(\"Bob\"), z=I64(30)\n"
     "n=String(\"Cid\"), z=I64(25)\n"
     "n=String(\"Cid\"), z=I64(30)\n"},
    {"MATCH (x {name: 'a'})-[:T*1..2]->(y) RETURN y.name AS v",
     "v=String(\"b\")\n"
     "v=String(\"c\")\n"},
    {"MATCH (x {name: 'a'})-[:T*0..2]->(y) RETURN y.name AS v",
     "v=String(\"a\")\n"
     "v=String(\"b\")\n"
     "v=String(\"c\")\n"},
    {"MATCH (x {name: 'a'})-[:T*1..2 {w: $w}]->(y) RETURN y.name AS v",
     "v=String(\"b\")\n"
     "v=String(\"c\")\n"},
    {"MATCH (x {name: 'a'})-[r:T]-(y) RETURN r.__src AS src, r.__dst AS dst, y.name AS y",
     "src=I64(8), dst=I64(9), y=String(\"b\")\n"},
    {"MATCH (x {name: 'a'})-[r:T]->(y) RETURN r.k AS k",
     "k=String(\"ab\")\n"},
    {"MATCH (s:S)-[:T*1..2 {w: s.w}]->(y) RETURN y.name AS v",
     "v=String(\"b\")\n"
     "v=String(\"c\")\n"},
    {"MATCH (x)-[*1..1]-(y)-[r:R]-(z) RETURN x.v AS v",
     "v=Null\n"},
    {"MATCH (x)-[r:R]-(y)-[*1..1]-(z) RETURN x.v AS v",
     "v=Null\n"},
    {"MATCH (x {name: 'a'})-[*1..3]-(y)-[*1..3]-(z) RETURN y.name AS y, z.name AS z",
     "y=String(\"b\"), z=String(\"c\")\n"},
    {"MATCH (x:S)-[r:T]-(y)-[*1..2]-(z) RETURN z.name AS v",
     "v=String(\"c\")\n"},
    {"MATCH (x:A) OPTIONAL MATCH (x)-[*1..1]-(y)-[r:R]-(z) RETURN z.v AS v",
     "v=Null\n"},
    {"MATCH (n:Person)-[:KNOWS]->(m) RETURN n.name AS n, count(m) AS c ORDER BY c DESC, n",
     "n=String(\"Ann\"), c=I64(2)\n"
     "n=String(\"Bob\"), c=I64(1)\n"},
    {"MATCH (n:Person) RETURN n.name LIMIT 2",
     "n.name=String(\"Ann\")\n"
     "n.name=String(\"Bob\")\n"},
    {"MATCH (n:Person) RETURN n.name SKIP 1",
     "n.name=String(\"Bob\")\n"
     "n.name=String(\"Cid\")\n"},
    {"MATCH (n:Person) RETURN n.age AS a ORDER BY a SKIP 1 LIMIT 1",
     "a=I64(30)\n"},
    {"RETURN 1 AS b, 2 AS a, 3 AS c",
     "b=I64(1), a=I64(2), c=I64(3)\n"},
    {"RETURN $p AS p",
     "p=String(\"Ann\")\n"},
    {"RETURN 1 AS v UNION RETURN 1.0 AS v",
     "v=I64(1)\n"
     "v=F64(1.0)\n"},
    {"RETURN keys(12345)",
     "error NodeNotFound: node not found: NodeId(12345)"},
    {"UNWIND 5 AS x RETURN x AS v",
     "error Query: SemanticError(Other) at semantic analysis: UNWIND requires a list, got: 5"},
    {"UNWIND [1, 2, 3, 4] AS x RETURN x",
     "x=I64(1)\n"
     "x=I64(2)\n"
     "x=I64(3)\n"
     "x=I64(4)\n"},
    {"UNWIND [1, 2, 3] AS v RETURN v LIMIT 0",
     ""},
    {"UNWIND [1, 2, 3] AS v RETURN v SKIP 1 LIMIT 1",
     "v=I64(2)\n"},
    {"UNWIND [1, 2, 3] AS v RETURN v SKIP 5",
     ""},
    {"UNWIND ['a', null, true] AS x RETURN sum(x) AS v",
     "v=I64(0)\n"},
    {"UNWIND ['b', 'a', 'b'] AS k RETURN k, collect(k) AS l",
     "k=String(\"b\"), l=List([String(\"b\"), String(\"b\")])\n"
     "k=String(\"a\"), l=List([String(\"a\")])\n"},
    {"UNWIND [0, 'x', 5, 1] AS x RETURN x ORDER BY 10 / x DESC",
     "error Query: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `/` to Integer and String"},
    {"UNWIND [1, 'a'] AS x RETURN DISTINCT 1 / x AS y",
     "error Query: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `/` to Integer and String"},
    {"UNWIND [1, 'a'] AS x RETURN count(1 - x) AS v",
     "error Query: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `-` to Integer and String"},
    {"UNWIND [1, 'a'] AS x RETURN sum(1 - x) AS v",
     "error Query: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `-` to Integer and String"},
    {"UNWIND [1, 'a'] AS x WITH 1 / x AS y RETURN y ORDER BY y",
     "error Query: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `/` to Integer and String"},
    {"UNWIND [1, 1, null, 2] AS x RETURN count(DISTINCT x) AS v",
     "v=I64(2)\n"},
    {"UNWIND [1, 1.0, 1] AS k RETURN k, count(*) AS c",
     "k=I64(1), c=I64(2)\n"
     "k=F64(1.0), c=I64(1)\n"},
    {"UNWIND [1, 1.0, 1] AS x RETURN DISTINCT x",
     "x=I64(1)\n"
     "x=F64(1.0)\n"},
    {"UNWIND [1, 1.0, 1] AS x WITH DISTINCT x RETURN x",
     "x=I64(1)\n"
     "x=F64(1.0)\n"},
    {"UNWIND [1, 2, 2] AS x RETURN x, count(*) AS c ORDER BY count(*) DESC",
     "x=I64(2), c=I64(2)\n"
     "x=I64(1), c=I64(1)\n"},
    {"UNWIND [1, 2] AS x RETURN percentileCont(x, 1.5) AS v",
     "error Query: ArgumentError(NumberOutOfRange) at runtime: percentile must be between 0.0 and 1.0, got 1.5"},
    {"UNWIND [1, 2] AS x RETURN percentileDisc(x, '0.5') AS v",
     "error Query: ArgumentError(NumberOutOfRange) at runtime: expected number but got String(\"0.5\")"},
    {"UNWIND [9223372036854775807, 1] AS x RETURN sum(x) AS v",
     "error Query: ArithmeticError(NumberOutOfRange) at runtime: integer overflow: 9223372036854775807 + 1"},
    {"UNWIND [3, 1, 2, 1] AS x WITH x AS k, count(*) AS c ORDER BY k RETURN k, c",
     "k=I64(1), c=I64(2)\n"
     "k=I64(2), c=I64(1)\n"
     "k=I64(3), c=I64(1)\n"},
    {"UNWIND [3, 1, 2] AS x RETURN x * 2 AS y ORDER BY x",
     "y=I64(2)\n"
     "y=I64(4)\n"
     "y=I64(6)\n"},
    {"UNWIND [[1, 'b'], [2, 'a'], [1, 'a']] AS p RETURN p ORDER BY p[0] DESC, p[1]",
     "p=List([I64(2), String(\"a\")])\n"
     "p=List([I64(1), String(\"a\")])\n"
     "p=List([I64(1), String(\"b\")])\n"},
    {"UNWIND [[1, 2], [1, 2], [2, 1], [1, 3]] AS p RETURN DISTINCT p[0] AS a, p[1] AS b",
     "a=I64(1), b=I64(2)\n"
     "a=I64(2), b=I64(1)\n"
     "a=I64(1), b=I64(3)\n"},
    {"UNWIND [[1, 2], [], [3]] AS x UNWIND x AS y RETURN y AS v",
     "v=I64(1)\n"
     "v=I64(2)\n"
     "v=I64(3)\n"},
    {"UNWIND [] AS x RETURN avg(x) AS v",
     "v=Null\n"},
    {"UNWIND [null, 'x', 1.5, [1], {id: 1}] AS s RETURN s",
     "s=Null\n"
     "s=String(\"x\")\n"
     "s=F64(1.5)\n"
     "s=List([I64(1)])\n"
     "s=Map({\"id\": I64(1)})\n"},
    {"UNWIND [{a: 1}, {a: 2}] AS m RETURN m.a AS a",
     "a=I64(1)\n"
     "a=I64(2)\n"},
    {"UNWIND [date('2024-07-05'), null] AS d RETURN d.year AS y, d.month AS m",
     "y=I64(2024), m=I64(7)\n"
     "y=Null, m=Null\n"},
    {"UNWIND [date('2024-07-05')] AS d WITH d AS e RETURN e.day AS v",
     "v=I64(5)\n"},
    {"UNWIND [1] AS x RETURN x.name AS v",
     "error Query: TypeError(InvalidArgumentType) at runtime: property access on Integer"},
    {"UNWIND ['s', true, 1.5, [1]] AS x RETURN x.k AS v",
     "error Query: TypeError(InvalidArgumentType) at runtime: property access on String"},
    {"UNWIND [1] AS x RETURN CASE WHEN false THEN x.name END AS v",
     "v=Null\n"},
    {"UNWIND [date('2024-07-05'), 5] AS d RETURN d.year AS v",
     "error Query: TypeError(InvalidArgumentType) at runtime: property access on Integer"},
    {"UNWIND [duration('PT9223372036854775807S')] AS d RETURN d.seconds AS s, d.milliseconds AS v",
     "error Query: ArithmeticError(NumberOutOfRange) at runtime: integer overflow: duration.milliseconds"},
    {"UNWIND [{a: null, b: 1}] AS m RETURN m.a AS a, m.b AS b, m.c AS c",
     "a=Null, b=I64(1), c=Null\n"},
    {"UNWIND [2, null, 1] AS x RETURN x ORDER BY x DESC",
     "x=Null\n"
     "x=I64(2)\n"
     "x=I64(1)\n"},
    {"MATCH (n:Person) RETURN DISTINCT (n.age - 27) * 0.0 AS z",
     "z=F64(0.0)\n"
     "z=Null\n"},
    {"MATCH (n:Person) RETURN n.name AS v ORDER BY n.age + n.name",
     "error Query: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `+` to Integer and String"},
    {"RETURN [1] + null AS a, null + [1] AS b, [1] + [null] AS c",
     "a=Null, b=Null, c=List([I64(1), Null])\n"},
    {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(c) RETURN a.name AS n, c.name AS m",
     "n=String(\"Ann\"), m=Null\n"
     "n=String(\"Bob\"), m=Null\n"
     "n=String(\"Cid\"), m=Null\n"},
    {"MATCH (p:Person) OPTIONAL MATCH (q:Person) WHERE q.age > p.age RETURN p.name AS n, q.name AS v ORDER BY n",
     "n=String(\"Ann\"), v=Null\n"
     "n=String(\"Bob\"), v=String(\"Ann\")\n"
     "n=String(\"Cid\"), v=Null\n"},
    {"MATCH (p:Person) OPTIONAL MATCH (q:Person) WHERE q.age - q.name > 1 RETURN p.name AS n",
     "error Query: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `-` to Integer and String"},
    {"MATCH (p:Person) WHERE EXISTS { (p)-[:KNOWS]->(:Person) } RETURN p.name AS n",
     "n=String(\"Ann\")\n"
     "n=String(\"Bob\")\n"},
    {"MATCH (p:Person) WHERE NOT EXISTS { (p)-->() } RETURN p.name AS n",
     "n=String(\"Cid\")\n"},
    {"MATCH (p:Person) RETURN p.name AS n, [(p)-[:KNOWS]->(f) | f.name] AS fs ORDER BY n",
     "n=String(\"Ann\"), fs=List([String(\"Bob\"), String(\"Cid\")])\n"
     "n=String(\"Bob\"), fs=List([String(\"Cid\")])\n"
     "n=String(\"Cid\"), fs=List([])\n"},
    {"MATCH (p:Person) RETURN p.name AS n, [x IN [1, 2] WHERE x > p.age % 2 | x * 2] AS l, "
     "all(y IN [p.age] WHERE y > 20) AS old",
     "n=String(\"Ann\"), l=List([I64(2), I64(4)]), old=Bool(true)\n"
     "n=String(\"Bob\"), l=List([I64(4)]), old=Bool(true)\n"
     "n=String(\"Cid\"), l=List([]), old=Null\n"},
    {"MATCH (n:Person) DETACH DELETE n",
     ""},
    {"MATCH (n:Person) SET n.seen = true",
     ""},
    {"MATCH (a:Person {name: 'Ann'}), (b:Person {name: 'Bob'}) CREATE (a)-[:KNOWS]->(b)",
     ""},
    {"CREATE (n:New {k: 1}) RETURN n.k AS k",
     "k=I64(1)\n"},
    {"MATCH (n:Person) CREATE (m:Copy {name: n.name}) RETURN m.name AS name",
     "name=String(\"Ann\")\n"
     "name=String(\"Bob\")\n"
     "name=String(\"Cid\")\n"},
    {"MATCH (n:Person) WITH collect(n) AS ns WITH ns[0] AS a, ns[1] AS b MERGE (a)-[r:M]->(b) "
     "RETURN a.name AS a, b.name AS b",
     "a=String(\"Ann\"), b=String(\"Bob\")\n"},
    // Bare variables and `*` inside count: whole entities, aliases and unwound values.
    {"MATCH (n:Person) RETURN n",
     "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} })\n"
     "n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"
     "n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"},
    {"MATCH (n:Person) RETURN n, n.name AS name ORDER BY name",
     "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), name=String(\"Ann\")\n"
     "n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), name=String(\"Bob\")\n"
     "n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), name=String(\"Cid\")\n"},
    {"MATCH (n:Odd) RETURN n, n.__entity AS e, n.__x AS x, n.k AS k",
     "n=Node(Node { id: NodeId(11), labels: [\"Odd\", \"Zed\"], properties: {\"k\": I64(4)} }), e=I64(2), x=I64(1), k=I64(4)\n"},
    {"MATCH (n:Odd) RETURN properties(n) AS p, keys(n) AS k, labels(n) AS l, n['__entity'] AS e",
     "p=Map({\"k\": I64(4)}), k=List([String(\"__entity\"), String(\"__id\"), String(\"__x\"), String(\"k\")]), l=List([String(\"Odd\"), String(\"Zed\")]), e=I64(2)\n"},
    {"MATCH (n) RETURN count(*) AS c",
     "c=I64(11)\n"},
    {"MATCH (n:Person) RETURN count(n) AS c, collect(n) AS l, count(DISTINCT n) AS d",
     "c=I64(3), l=List([Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })]), d=I64(3)\n"},
    {"MATCH (n:Person) RETURN id(n) AS i, labels(n) AS l ORDER BY i",
     "i=I64(1), l=List([String(\"Person\")])\n"
     "i=I64(2), l=List([String(\"Person\")])\n"
     "i=I64(3), l=List([String(\"Person\")])\n"},
    {"MATCH (n:Person) WITH n.name AS name ORDER BY name DESC RETURN name",
     "name=String(\"Cid\")\n"
     "name=String(\"Bob\")\n"
     "name=String(\"Ann\")\n"},
    {"MATCH (n:Person) RETURN n.name AS name ORDER BY name DESC LIMIT 1",
     "name=String(\"Cid\")\n"},
    {"MATCH (n:Person) WITH n AS m RETURN m",
     "m=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} })\n"
     "m=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"
     "m=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"},
    {"MATCH (n:Person) WITH n AS m WITH m AS k RETURN k.age AS a, k ORDER BY a",
     "a=I64(25), k=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"
     "a=I64(30), k=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} })\n"
     "a=Null, k=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"},
    {"MATCH (n:Person) WITH n RETURN n.name AS v, n",
     "v=String(\"Ann\"), n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} })\n"
     "v=String(\"Bob\"), n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"
     "v=String(\"Cid\"), n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"},
    {"MATCH (a:Person), (b:Person) WHERE a = b RETURN a.name AS v",
     "v=String(\"Ann\")\n"
     "v=String(\"Bob\")\n"
     "v=String(\"Cid\")\n"},
    {"MATCH (a:Person), (b:Person) WHERE a <> b RETURN a, b",
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), b=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), b=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"
     "a=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), b=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} })\n"
     "a=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), b=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"
     "a=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), b=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} })\n"
     "a=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), b=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"},
    {"MATCH (a:Person)-[r:KNOWS]->(b) RETURN r, b ORDER BY b.name",
     "r=Edge(Edge { src: NodeId(1), dst: NodeId(2), label: \"KNOWS\", properties: {\"since\": I64(2020)} }), b=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"
     "r=Edge(Edge { src: NodeId(1), dst: NodeId(3), label: \"KNOWS\", properties: {} }), b=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"
     "r=Edge(Edge { src: NodeId(2), dst: NodeId(3), label: \"KNOWS\", properties: {\"since\": I64(2021)} }), b=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"},
    {"MATCH (a:Person)-[r:KNOWS]->(b) RETURN type(r) AS t, properties(r) AS p, r.since AS s ORDER BY s",
     "t=String(\"KNOWS\"), p=Map({\"since\": I64(2020)}), s=I64(2020)\n"
     "t=String(\"KNOWS\"), p=Map({\"since\": I64(2021)}), s=I64(2021)\n"
     "t=String(\"KNOWS\"), p=Map({}), s=Null\n"},
    {"MATCH ()-[r]->() WITH r AS k RETURN k, k.since AS s",
     "k=Edge(Edge { src: NodeId(1), dst: NodeId(2), label: \"KNOWS\", properties: {\"since\": I64(2020)} }), s=I64(2020)\n"
     "k=Edge(Edge { src: NodeId(1), dst: NodeId(3), label: \"KNOWS\", properties: {} }), s=Null\n"
     "k=Edge(Edge { src: NodeId(2), dst: NodeId(3), label: \"KNOWS\", properties: {\"since\": I64(2021)} }), s=I64(2021)\n"
     "k=Edge(Edge { src: NodeId(6), dst: NodeId(7), label: \"R\", properties: {\"i\": I64(1)} }), s=Null\n"
     "k=Edge(Edge { src: NodeId(8), dst: NodeId(9), label: \"T\", properties: {\"k\": String(\"ab\"), \"w\": I64(1)} }), s=Null\n"
     "k=Edge(Edge { src: NodeId(9), dst: NodeId(10), label: \"T\", properties: {\"k\": String(\"bc\"), \"w\": I64(1)} }), s=Null\n"
     "k=Edge(Edge { src: NodeId(11), dst: NodeId(6), label: \"ODD\", properties: {\"k\": I64(3)} }), s=Null\n"},
    {"MATCH (x:Odd)-[r]->(y) RETURN r, x, y, properties(r) AS p, r.__entity AS e",
     "r=Edge(Edge { src: NodeId(11), dst: NodeId(6), label: \"ODD\", properties: {\"k\": I64(3)} }), x=Node(Node { id: NodeId(11), labels: [\"Odd\", \"Zed\"], properties: {\"k\": I64(4)} }), y=Node(Node { id: NodeId(6), labels: [\"A\"], properties: {\"v\": I64(1), \"wide\": String(\"x\")} }), p=Map({\"k\": I64(3)}), e=Null\n"},
    {"MATCH (n:Person) RETURN DISTINCT n",
     "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} })\n"
     "n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"
     "n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"},
    {"MATCH (n:Twin) RETURN DISTINCT n ORDER BY n.k",
     "n=Node(Node { id: NodeId(4), labels: [\"Twin\"], properties: {\"k\": I64(1)} })\n"
     "n=Node(Node { id: NodeId(5), labels: [\"Twin\"], properties: {\"k\": I64(1)} })\n"},
    {"MATCH (n:Person) WITH n, count(*) AS c RETURN n, c ORDER BY n.name",
     "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), c=I64(1)\n"
     "n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), c=I64(1)\n"
     "n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), c=I64(1)\n"},
    {"MATCH (n:Person) WITH collect(n) AS ns UNWIND ns AS m RETURN m, m.name AS name",
     "m=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), name=String(\"Ann\")\n"
     "m=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), name=String(\"Bob\")\n"
     "m=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), name=String(\"Cid\")\n"},
    {"MATCH (:Person)-[r:KNOWS]->() WITH collect(r) AS rs UNWIND rs AS e RETURN e, e.since AS s",
     "e=Edge(Edge { src: NodeId(1), dst: NodeId(2), label: \"KNOWS\", properties: {\"since\": I64(2020)} }), s=I64(2020)\n"
     "e=Edge(Edge { src: NodeId(1), dst: NodeId(3), label: \"KNOWS\", properties: {} }), s=Null\n"
     "e=Edge(Edge { src: NodeId(2), dst: NodeId(3), label: \"KNOWS\", properties: {\"since\": I64(2021)} }), s=I64(2021)\n"},
    {"MATCH (n:Person) RETURN n ORDER BY n",
     "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} })\n"
     "n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"
     "n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"},
    {"MATCH (n:Person) RETURN n.name AS name, n ORDER BY n.age SKIP 1 LIMIT 1",
     "name=String(\"Ann\"), n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} })\n"},
    {"MATCH (n:Person) SET n.seen = true RETURN n",
     "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\"), \"seen\": Bool(true)} })\n"
     "n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\"), \"seen\": Bool(true)} })\n"
     "n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\"), \"seen\": Bool(true)} })\n"},
    {"MATCH (n:Twin) DELETE n RETURN n",
     "n=Node(Node { id: NodeId(4), labels: [\"Twin\"], properties: {\"k\": I64(1)} })\n"
     "n=Node(Node { id: NodeId(5), labels: [\"Twin\"], properties: {\"k\": I64(1)} })\n"},
    {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(c) RETURN a, c",
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), c=Null\n"
     "a=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), c=Null\n"
     "a=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), c=Null\n"},
    {"MATCH (n:Person) RETURN n['name'] AS v, n['ag' + 'e'] AS a",
     "v=String(\"Ann\"), a=I64(30)\n"
     "v=String(\"Bob\"), a=I64(25)\n"
     "v=String(\"Cid\"), a=Null\n"},
    {"MATCH (n:Person) WHERE n = n RETURN n.name AS v",
     "v=String(\"Ann\")\n"
     "v=String(\"Bob\")\n"
     "v=String(\"Cid\")\n"},
    {"MATCH (n:Person) WITH n, n.age AS a ORDER BY a RETURN n",
     "n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"
     "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} })\n"
     "n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"},
    {"MATCH (n:Person) RETURN [n, n.name] AS l, {node: n} AS m",
     "l=List([Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), String(\"Ann\")]), m=Map({\"node\": Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} })})\n"
     "l=List([Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), String(\"Bob\")]), m=Map({\"node\": Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })})\n"
     "l=List([Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), String(\"Cid\")]), m=Map({\"node\": Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })})\n"},
    {"UNWIND [3, 1, 2] AS x RETURN x ORDER BY x LIMIT 2",
     "x=I64(1)\n"
     "x=I64(2)\n"},
    {"UNWIND [3, 1, 2] AS x WITH x AS y ORDER BY y DESC RETURN y",
     "y=I64(3)\n"
     "y=I64(2)\n"
     "y=I64(1)\n"},
    {"MATCH (n:Person) RETURN count(*) AS c, count(n) AS d, n.name AS k ORDER BY k",
     "c=I64(1), d=I64(1), k=String(\"Ann\")\n"
     "c=I64(1), d=I64(1), k=String(\"Bob\")\n"
     "c=I64(1), d=I64(1), k=String(\"Cid\")\n"},
    {"MATCH (n:Person)-[r]->(m) RETURN DISTINCT r, m ORDER BY m.name",
     "r=Edge(Edge { src: NodeId(1), dst: NodeId(2), label: \"KNOWS\", properties: {\"since\": I64(2020)} }), m=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"
     "r=Edge(Edge { src: NodeId(1), dst: NodeId(3), label: \"KNOWS\", properties: {} }), m=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"
     "r=Edge(Edge { src: NodeId(2), dst: NodeId(3), label: \"KNOWS\", properties: {\"since\": I64(2021)} }), m=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"},
    {"MATCH (x {name: 'a'})-[r:T*1..2]->(y) RETURN r, y, size(r) AS n ORDER BY n",
     "r=List([Edge(Edge { src: NodeId(8), dst: NodeId(9), label: \"T\", properties: {\"k\": String(\"ab\"), \"w\": I64(1)} })]), y=Node(Node { id: NodeId(9), labels: [], properties: {\"name\": String(\"b\")} }), n=I64(1)\n"
     "r=List([Edge(Edge { src: NodeId(8), dst: NodeId(9), label: \"T\", properties: {\"k\": String(\"ab\"), \"w\": I64(1)} }), Edge(Edge { src: NodeId(9), dst: NodeId(10), label: \"T\", properties: {\"k\": String(\"bc\"), \"w\": I64(1)} })]), y=Node(Node { id: NodeId(10), labels: [], properties: {\"name\": String(\"c\")} }), n=I64(2)\n"},
    {"MATCH (a:Person)-[r:KNOWS]->(b) RETURN startNode(r) AS s, endNode(r) AS e, b ORDER BY b.name, s.name",
     "s=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), e=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), b=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"
     "s=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), e=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), b=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"
     "s=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), e=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), b=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"},
    {"MATCH (n:Person) WITH n ORDER BY n.name LIMIT 1 MATCH (n)-[r]->(m) RETURN n, r, m ORDER BY m.name",
     "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), r=Edge(Edge { src: NodeId(1), dst: NodeId(2), label: \"KNOWS\", properties: {\"since\": I64(2020)} }), m=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"
     "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), r=Edge(Edge { src: NodeId(1), dst: NodeId(3), label: \"KNOWS\", properties: {} }), m=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"},
    {"MATCH (a:Person)-[r:KNOWS]->(b) WITH a, collect(b) AS bs RETURN a, bs ORDER BY a.name",
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), bs=List([Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })])\n"
     "a=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), bs=List([Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })])\n"},
    // Aggregation one record at a time: the same errors first (an input error met after a failing key, a
    // failing key after a failing argument) and the same values.
    {"UNWIND ['a', 1] AS x UNWIND CASE x WHEN 1 THEN 5 ELSE [x] END AS y RETURN y - 1 AS k, count(*) AS c",
     "error Query: SemanticError(Other) at semantic analysis: UNWIND requires a list, got: 5"},
    {"UNWIND [1, 'a', 'b'] AS x RETURN CASE x WHEN 'b' THEN x - 1 ELSE 0 END AS k, sum(1 - x) AS s",
     "error Query: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `-` to String and Integer"},
    {"UNWIND [1, 2, 3, 4] AS x RETURN x % 2 AS k, percentileCont(x, x / 4.0) AS p, collect(x) AS l",
     "k=I64(1), p=F64(1.5), l=List([I64(1), I64(3)])\n"
     "k=I64(0), p=F64(3.0), l=List([I64(2), I64(4)])\n"},
    {"UNWIND [1, 2, 2, 3, null] AS x RETURN percentileDisc(DISTINCT x, 0.5) AS p, stDev(x) AS d, stDevP(x) AS e, "
     "avg(x) AS a, min(x) AS lo, max(x) AS hi, count(DISTINCT x) AS c",
     "p=F64(2.0), d=F64(0.816496580927726), e=F64(0.7071067811865476), a=F64(2.0), lo=I64(1), hi=I64(3), c=I64(3)\n"},
    {"UNWIND [] AS x RETURN percentileCont(x, 0.5) AS p, collect(x) AS c, count(*) AS n, sum(x) AS s",
     "p=Null, c=List([]), n=I64(0), s=I64(0)\n"},
    {"MATCH (n:Person) WITH n, n.name RETURN n",
     "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} })\n"
     "n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"
     "n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"},
    {"MATCH (n:Person), (m:Person) SET n.c = coalesce(n.c, 0) + 1 RETURN n, m",
     "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"c\": I64(3), \"name\": String(\"Ann\")} }), m=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"c\": I64(3), \"name\": String(\"Ann\")} })\n"
     "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"c\": I64(3), \"name\": String(\"Ann\")} }), m=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"c\": I64(3), \"name\": String(\"Bob\")} })\n"
     "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"c\": I64(3), \"name\": String(\"Ann\")} }), m=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"c\": I64(3), \"name\": String(\"Cid\")} })\n"
     "n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"c\": I64(3), \"name\": String(\"Bob\")} }), m=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"c\": I64(3), \"name\": String(\"Ann\")} })\n"
     "n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"c\": I64(3), \"name\": String(\"Bob\")} }), m=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"c\": I64(3), \"name\": String(\"Bob\")} })\n"
     "n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"c\": I64(3), \"name\": String(\"Bob\")} }), m=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"c\": I64(3), \"name\": String(\"Cid\")} })\n"
     "n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"c\": I64(3), \"name\": String(\"Cid\")} }), m=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"c\": I64(3), \"name\": String(\"Ann\")} })\n"
     "n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"c\": I64(3), \"name\": String(\"Cid\")} }), m=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"c\": I64(3), \"name\": String(\"Bob\")} })\n"
     "n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"c\": I64(3), \"name\": String(\"Cid\")} }), m=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"c\": I64(3), \"name\": String(\"Cid\")} })\n"},
    {"MATCH (n:Person) DETACH DELETE n RETURN n",
     "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} })\n"
     "n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"
     "n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"},
    // Joins stream their left side; the right side runs per left record with it as the outer row.
    {"MATCH (a:Person) OPTIONAL MATCH (a)-[r:KNOWS]->(b) RETURN a, r, b ORDER BY a.name, b.name",
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), r=Edge(Edge { src: NodeId(1), dst: NodeId(2), label: \"KNOWS\", properties: {\"since\": I64(2020)} }), b=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), r=Edge(Edge { src: NodeId(1), dst: NodeId(3), label: \"KNOWS\", properties: {} }), b=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"
     "a=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), r=Edge(Edge { src: NodeId(2), dst: NodeId(3), label: \"KNOWS\", properties: {\"since\": I64(2021)} }), b=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"
     "a=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), r=Null, b=Null\n"},
    {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) WHERE b.age < a.age RETURN a.name AS n, b AS m",
     "n=String(\"Ann\"), m=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"
     "n=String(\"Bob\"), m=Null\n"
     "n=String(\"Cid\"), m=Null\n"},
    {"MATCH (a:Person) OPTIONAL MATCH (b:Person) WHERE properties(b) = properties(a) RETURN a.name AS n, b.name AS m",
     "n=String(\"Ann\"), m=String(\"Ann\")\n"
     "n=String(\"Bob\"), m=String(\"Bob\")\n"
     "n=String(\"Cid\"), m=String(\"Cid\")\n"},
    {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) OPTIONAL MATCH (b)-[:KNOWS]->(c) RETURN a.name, b.name, c.name",
     "a.name=String(\"Ann\"), b.name=String(\"Bob\"), c.name=String(\"Cid\")\n"
     "a.name=String(\"Ann\"), b.name=String(\"Cid\"), c.name=Null\n"
     "a.name=String(\"Bob\"), b.name=String(\"Cid\"), c.name=Null\n"
     "a.name=String(\"Cid\"), b.name=Null, c.name=Null\n"},
    {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) RETURN a.name AS n LIMIT 2",
     "n=String(\"Ann\")\n"
     "n=String(\"Ann\")\n"},
    {"UNWIND [1, 2] AS i MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) RETURN i, a.name AS n, b.name AS m",
     "i=I64(1), n=String(\"Ann\"), m=String(\"Bob\")\n"
     "i=I64(1), n=String(\"Ann\"), m=String(\"Cid\")\n"
     "i=I64(1), n=String(\"Bob\"), m=String(\"Cid\")\n"
     "i=I64(1), n=String(\"Cid\"), m=Null\n"
     "i=I64(2), n=String(\"Ann\"), m=String(\"Bob\")\n"
     "i=I64(2), n=String(\"Ann\"), m=String(\"Cid\")\n"
     "i=I64(2), n=String(\"Bob\"), m=String(\"Cid\")\n"
     "i=I64(2), n=String(\"Cid\"), m=Null\n"},
    {"MATCH (a:Person) WITH a, a.age AS age OPTIONAL MATCH (a)-->(b) RETURN age, b.name AS m ORDER BY age, m",
     "age=I64(25), m=String(\"Cid\")\n"
     "age=I64(30), m=String(\"Bob\")\n"
     "age=I64(30), m=String(\"Cid\")\n"
     "age=Null, m=Null\n"},
    {"MATCH (a:Person)-[r]->(b) MATCH (b)-[s]->(c) RETURN a.name, r.since, c.name",
     "a.name=String(\"Ann\"), r.since=I64(2020), c.name=String(\"Cid\")\n"},
    {"MATCH (a:Person) MATCH (a)-[r]->(b) WHERE r.since > 2020 RETURN a.name AS n, b",
     "n=String(\"Bob\"), b=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"},
    {"MATCH (p:Person) OPTIONAL MATCH (q:Person) WHERE q.age / 0 > p.name RETURN p.name AS n",
     "n=String(\"Ann\")\n"
     "n=String(\"Bob\")\n"
     "n=String(\"Cid\")\n"},
    // Writes read their whole input on the slot engine before they change anything; each row reads what the rows
    // before it wrote, and the clauses after the write read every row's.
    {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) SET a.seen = b.name RETURN a.name AS n, a.seen AS s",
     "n=String(\"Ann\"), s=String(\"Cid\")\n"
     "n=String(\"Ann\"), s=String(\"Cid\")\n"
     "n=String(\"Bob\"), s=String(\"Cid\")\n"
     "n=String(\"Cid\"), s=Null\n"},
    {"MATCH (a:Person), (b:Person) WHERE a.age > 0 AND b.age > 0 SET b.age = a.age + 1 "
     "RETURN a.name AS n, a.age AS x, b.age AS y",
     "n=String(\"Ann\"), x=I64(33), y=I64(33)\n"
     "n=String(\"Ann\"), x=I64(33), y=I64(33)\n"
     "n=String(\"Bob\"), x=I64(33), y=I64(33)\n"
     "n=String(\"Bob\"), x=I64(33), y=I64(33)\n"},
    {"MATCH (a:Person) SET a += {flag: true} WITH a MATCH (a)-[:KNOWS]->(b) RETURN a, b",
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"flag\": Bool(true), \"name\": String(\"Ann\")} }), b=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"flag\": Bool(true), \"name\": String(\"Bob\")} })\n"
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"flag\": Bool(true), \"name\": String(\"Ann\")} }), b=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"flag\": Bool(true), \"name\": String(\"Cid\")} })\n"
     "a=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"flag\": Bool(true), \"name\": String(\"Bob\")} }), b=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"flag\": Bool(true), \"name\": String(\"Cid\")} })\n"},
    {"MATCH (a:Person) CREATE (a)-[:MADE]->(m:M {from: a.name}) CREATE (m)-[:BACK]->(a) RETURN a.name AS n, m",
     "n=String(\"Ann\"), m=Node(Node { id: NodeId(12), labels: [\"M\"], properties: {\"from\": String(\"Ann\")} })\n"
     "n=String(\"Bob\"), m=Node(Node { id: NodeId(13), labels: [\"M\"], properties: {\"from\": String(\"Bob\")} })\n"
     "n=String(\"Cid\"), m=Node(Node { id: NodeId(14), labels: [\"M\"], properties: {\"from\": String(\"Cid\")} })\n"},
    {"MATCH (a:Person) MERGE (c:City {name: coalesce(a.city, 'x')}) ON CREATE SET c.n = 1 ON MATCH SET c.n = c.n + 1 "
     "RETURN c.name AS c, c.n AS k",
     "c=String(\"x\"), k=I64(3)\n"
     "c=String(\"x\"), k=I64(3)\n"
     "c=String(\"x\"), k=I64(3)\n"},
    // MERGE's records: the whole entities, the path and the values after the items, each row as the clause left it.
    {"MERGE p = (n:Person {name: 'Ann'}) ON MATCH SET n.seen = 1 RETURN p, n",
     "p=Path(PathValue { nodes: [Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), "
     "\"name\": String(\"Ann\"), \"seen\": I64(1)} }], edges: [] }), n=Node(Node { id: NodeId(1), labels: "
     "[\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\"), \"seen\": I64(1)} })\n"},
    {"MATCH (a:Person {name: 'Ann'}), (b:Person {name: 'Bob'}) MERGE q = (a)-[r:KNOWS]->(b) ON MATCH SET r.w = 2 "
     "RETURN r, q",
     "r=Edge(Edge { src: NodeId(1), dst: NodeId(2), label: \"KNOWS\", properties: {\"since\": I64(2020), "
     "\"w\": I64(2)} }), q=Path(PathValue { nodes: [Node { id: NodeId(1), labels: [\"Person\"], properties: "
     "{\"age\": I64(30), \"name\": String(\"Ann\")} }, Node { id: NodeId(2), labels: [\"Person\"], properties: "
     "{\"age\": I64(25), \"name\": String(\"Bob\")} }], edges: [Edge { src: NodeId(1), dst: NodeId(2), label: "
     "\"KNOWS\", properties: {\"since\": I64(2020), \"w\": I64(2)} }] })\n"},
    {"UNWIND ['Ann', 'Zed', 'Zed'] AS m MERGE (p:Person {name: m}) ON CREATE SET p.c = 1 "
     "ON MATCH SET p.c = coalesce(p.c, 0) + 1 RETURN p.name AS n, p.c AS c, p",
     "n=String(\"Ann\"), c=I64(1), p=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": "
     "I64(30), \"c\": I64(1), \"name\": String(\"Ann\")} })\n"
     "n=String(\"Zed\"), c=I64(2), p=Node(Node { id: NodeId(12), labels: [\"Person\"], properties: {\"c\": I64(2), "
     "\"name\": String(\"Zed\")} })\n"
     "n=String(\"Zed\"), c=I64(2), p=Node(Node { id: NodeId(12), labels: [\"Person\"], properties: {\"c\": I64(2), "
     "\"name\": String(\"Zed\")} })\n"},
    {"MATCH (t:Twin) SET t += properties(t) RETURN t",
     "t=Node(Node { id: NodeId(4), labels: [\"Twin\"], properties: {\"k\": I64(1)} })\n"
     "t=Node(Node { id: NodeId(5), labels: [\"Twin\"], properties: {\"k\": I64(1)} })\n"},
    {"MATCH (a:Person)-[r:KNOWS]->(b) DELETE r RETURN a.name AS n, b.name AS m",
     "n=String(\"Ann\"), m=String(\"Bob\")\n"
     "n=String(\"Ann\"), m=String(\"Cid\")\n"
     "n=String(\"Bob\"), m=String(\"Cid\")\n"},
    {"UNWIND [1] AS i CREATE (:N {i: i})<-[:R]-(m) RETURN *",
     "m=Node(Node { id: NodeId(13), labels: [], properties: {} }), i=I64(1)\n"},
    // A later row's write sees what an earlier row wrote, and the clauses after the write read what the last row
    // wrote. Each kind of write hands later clauses what it
    // stored (created entities whole, labels, removed keys, an entity held as a value read afresh) or fails with
    // its own error.
    {"UNWIND [1, 2, 3] AS i MATCH (n:Person {name: 'Ann'}) SET n.c = coalesce(n.c, 0) + i RETURN i, n.c AS c",
     "i=I64(1), c=I64(6)\n"
     "i=I64(2), c=I64(6)\n"
     "i=I64(3), c=I64(6)\n"},
    {"MATCH (a:Person {name: 'Ann'}) CREATE (a)-[r:MET {at: a.age}]->(b:New {k: a.name}) "
     "RETURN r, r.at AS at, b, type(r) AS t, b.k AS k",
     "r=Edge(Edge { src: NodeId(1), dst: NodeId(12), label: \"MET\", properties: {\"at\": I64(30)} }), at=I64(30), b=Node(Node { id: NodeId(12), labels: [\"New\"], properties: {\"k\": String(\"Ann\")} }), t=String(\"MET\"), k=String(\"Ann\")\n"},
    {"CREATE (a:X {k: 1})-[r:Y {w: a.k}]->(b:X {k: a.k + 1}) RETURN a.k AS x, r.w AS w, b.k AS y, r",
     "x=I64(1), w=I64(1), y=I64(2), r=Edge(Edge { src: NodeId(12), dst: NodeId(13), label: \"Y\", properties: {\"w\": I64(1)} })\n"},
    {"MATCH (n:Person {name: 'Bob'}) SET n:Extra REMOVE n.age RETURN labels(n) AS l, n.age AS a, n:Extra AS e",
     "l=List([String(\"Extra\"), String(\"Person\")]), a=Null, e=Bool(true)\n"},
    {"MATCH (n:Person {name: 'Bob'}) REMOVE n:Person SET n.age = n.age + 1 RETURN labels(n) AS l, n.age AS a",
     "l=List([]), a=I64(26)\n"},
    {"MATCH (:Person {name: 'Bob'})-[r:KNOWS]->() SET r.w = r.since + 1 RETURN r.w AS w, r",
     "w=I64(2022), r=Edge(Edge { src: NodeId(2), dst: NodeId(3), label: \"KNOWS\", properties: {\"since\": I64(2021), \"w\": I64(2022)} })\n"},
    {"MATCH (a:A) SET a = {v: 9} RETURN a.v AS v, a.wide AS w",
     "v=I64(9), w=Null\n"},
    {"MATCH (n:Person) WITH n ORDER BY n.name LIMIT 1 WITH collect(n)[0] AS m SET m.z = 1 RETURN m",
     "m=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\"), \"z\": I64(1)} })\n"},
    {"UNWIND [null, 'x'] AS v SET v.p = 1",
     "error Query: TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node or Relationship for `v` but was String"},
    {"MATCH (n:Twin) DELETE n RETURN n.k AS k",
     "error Query: EntityNotFound(Other) at runtime: DeletedEntityAccess: cannot access property `k` on deleted entity `n`"},
    {"MATCH (a:Person {name: 'Ann'}), (b:Person {name: 'Cid'}) DETACH DELETE b WITH a, b CREATE (a)-[:R]->(b)",
     "error NodeNotFound: node not found: NodeId(3)"},
    {"MATCH (a:Person {name: 'Cid'}) OPTIONAL MATCH (a)-[:KNOWS]->(b) CREATE (a)-[:R]->(b)",
     "error Query: SemanticError(Other) at runtime: Failed to create relationship: its end node `b` is null"},
    // Pattern subqueries in every operator that evaluates expressions. A subquery binds the row's variables again
    // and reads them whole: properties the plan names nowhere else, relationships, a walk's list of them.
    {"MATCH (p:Person) WHERE EXISTS { (p)-[:KNOWS]->(f) WHERE f.age < p.age } RETURN p.name AS n",
     "n=String(\"Ann\")\n"},
    {"MATCH (a:Person), (b:Person) WHERE (a)-->(b) RETURN a.name AS a, b.name AS b",
     "a=String(\"Ann\"), b=String(\"Bob\")\n"
     "a=String(\"Ann\"), b=String(\"Cid\")\n"
     "a=String(\"Bob\"), b=String(\"Cid\")\n"},
    {"MATCH (p:Person) RETURN p.name AS n, [(p)-[r]->(f) | [p, r, f, properties(p)]] AS l ORDER BY n",
     "n=String(\"Ann\"), l=List([List([Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), Edge(Edge { src: NodeId(1), dst: NodeId(2), label: \"KNOWS\", properties: {\"since\": I64(2020)} }), Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), Map({\"age\": I64(30), \"name\": String(\"Ann\")})]), List([Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), Edge(Edge { src: NodeId(1), dst: NodeId(3), label: \"KNOWS\", properties: {} }), Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), Map({\"age\": I64(30), \"name\": String(\"Ann\")})])])\n"
     "n=String(\"Bob\"), l=List([List([Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), Edge(Edge { src: NodeId(2), dst: NodeId(3), label: \"KNOWS\", properties: {\"since\": I64(2021)} }), Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), Map({\"age\": I64(25), \"name\": String(\"Bob\")})])])\n"
     "n=String(\"Cid\"), l=List([])\n"},
    {"MATCH (p:Person) RETURN p.name AS n ORDER BY EXISTS { (p)-->() }, n",
     "n=String(\"Cid\")\n"
     "n=String(\"Ann\")\n"
     "n=String(\"Bob\")\n"},
    {"MATCH (p:Person) RETURN size([(p)-->(x) | x]) AS k, collect(p.name) AS c ORDER BY k",
     "k=I64(0), c=List([String(\"Cid\")])\n"
     "k=I64(1), c=List([String(\"Bob\")])\n"
     "k=I64(2), c=List([String(\"Ann\")])\n"},
    {"MATCH (p:Person) RETURN count(EXISTS { (p)-->() }) AS c, collect([(p)-->(x) | x.name]) AS d",
     "c=I64(3), d=List([List([String(\"Bob\"), String(\"Cid\")]), List([String(\"Cid\")]), List([])])\n"},
    {"MATCH (p:Person) UNWIND [(p)-->(x) | x] AS y RETURN p.name AS p, y, y.name AS name",
     "p=String(\"Ann\"), y=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), name=String(\"Bob\")\n"
     "p=String(\"Ann\"), y=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), name=String(\"Cid\")\n"
     "p=String(\"Bob\"), y=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), name=String(\"Cid\")\n"},
    {"MATCH (a:Person)-[r:KNOWS {since: size([(a)-->(x) | x]) + 2018}]->(b) RETURN a.name AS a, b.name AS b",
     "a=String(\"Ann\"), b=String(\"Bob\")\n"},
    {"MATCH (a)-[r:KNOWS]->(b) RETURN a.name AS n, EXISTS { MATCH (x)-[r]->(y) WHERE r.since > 2020 RETURN x } AS v, "
     "[(x)-[r]->(y) | properties(r)] AS p",
     "n=String(\"Ann\"), v=Bool(false), p=List([Map({\"since\": I64(2020)})])\n"
     "n=String(\"Ann\"), v=Bool(false), p=List([Map({})])\n"
     "n=String(\"Bob\"), v=Bool(true), p=List([Map({\"since\": I64(2021)})])\n"},
    {"MATCH (a)-[r:KNOWS]->(b) WITH r AS q, b RETURN b.name AS b, EXISTS { MATCH (x)-[q]->(y) WHERE q.since > 2020 "
     "RETURN x } AS v",
     "b=String(\"Bob\"), v=Bool(false)\n"
     "b=String(\"Cid\"), v=Bool(false)\n"
     "b=String(\"Cid\"), v=Bool(true)\n"},
    {"MATCH (x)-[r:KNOWS*]->(y) RETURN x.name + y.name AS n, EXISTS { (a:Person {name: 'Ann'})-[r*]->() } AS v, "
     "[(a)-[r*]->(q) | q.name] AS w ORDER BY n",
     "n=String(\"AnnBob\"), v=Bool(true), w=List([String(\"Bob\")])\n"
     "n=String(\"AnnCid\"), v=Bool(true), w=List([String(\"Cid\")])\n"
     "n=String(\"AnnCid\"), v=Bool(true), w=List([String(\"Cid\")])\n"
     "n=String(\"BobCid\"), v=Bool(false), w=List([String(\"Cid\")])\n"},
    {"MATCH (x)-[r:KNOWS*]->(y) WHERE EXISTS { MATCH (a:Person {name: 'Ann'})-[r*]->() RETURN a } RETURN y.name AS n",
     "n=String(\"Bob\")\n"
     "n=String(\"Cid\")\n"
     "n=String(\"Cid\")\n"},
    {"MATCH (n:Odd)-[r]->(m) RETURN [(n)-[r]->(x) | r] AS b, [(n)-->(x) | properties(n)] AS d, "
     "EXISTS { MATCH (n)-[r]->(x) WHERE r.k = 3 RETURN x } AS e",
     "b=List([Edge(Edge { src: NodeId(11), dst: NodeId(6), label: \"ODD\", properties: {\"k\": I64(3)} })]), d=List([Map({\"k\": I64(4)})]), e=Bool(true)\n"},
    {"MATCH (p:Person) WITH p AS q WHERE EXISTS { (q)-->(:Person {name: 'Cid'}) } RETURN q.name AS n, "
     "[(q)-->(x) | q] AS l",
     "n=String(\"Ann\"), l=List([Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} })])\n"
     "n=String(\"Bob\"), l=List([Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })])\n"},
    {"UNWIND [1, 2] AS i RETURN i, [(p:Person) WHERE p.age > i * 20 | p.name] AS l",
     "i=I64(1), l=List([String(\"Ann\"), String(\"Bob\")])\n"
     "i=I64(2), l=List([])\n"},
    {"MATCH (a:Person) RETURN [(a)-->(x) | 1 / 0] AS v",
     "v=List([Null, Null])\n"
     "v=List([Null])\n"
     "v=List([])\n"},
    {"MATCH (a:Person) WHERE EXISTS { (a)-->(x) WHERE x.name - 1 > 0 } RETURN a.name AS v",
     "error Query: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `-` to String and Integer"},
    // `*` as an item: entities in name order, then the plain columns; WITH * hands every slot on.
    {"MATCH (a:Person)-[r:KNOWS]->(b) RETURN * ORDER BY r.since",
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), b=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), r=Edge(Edge { src: NodeId(1), dst: NodeId(2), label: \"KNOWS\", properties: {\"since\": I64(2020)} })\n"
     "a=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), b=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), r=Edge(Edge { src: NodeId(2), dst: NodeId(3), label: \"KNOWS\", properties: {\"since\": I64(2021)} })\n"
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), b=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), r=Edge(Edge { src: NodeId(1), dst: NodeId(3), label: \"KNOWS\", properties: {} })\n"},
    {"MATCH (n:Person) WITH n, n.name AS name, 5 AS x RETURN * ORDER BY name",
     "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), name=String(\"Ann\"), x=I64(5)\n"
     "n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), name=String(\"Bob\"), x=I64(5)\n"
     "n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), name=String(\"Cid\"), x=I64(5)\n"},
    {"MATCH (n:Person) RETURN n.name AS name, *, n AS m ORDER BY name",
     "name=String(\"Ann\"), n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), m=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} })\n"
     "name=String(\"Bob\"), n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), m=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"
     "name=String(\"Cid\"), n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), m=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"},
    // An item named like a variable `*` shows would make a second column of that name.
    {"MATCH (n:Person) RETURN *, 1 AS n",
     "error Query: SyntaxError(Other) at parse: Multiple result columns with the same name are not supported: 'n'\n"
     "  hint: give each column a name of its own with AS"},
    {"MATCH (n:Person) WITH * ORDER BY n.age DESC RETURN n, n.name AS name",
     "n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), name=String(\"Cid\")\n"
     "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), name=String(\"Ann\")\n"
     "n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), name=String(\"Bob\")\n"},
    {"MATCH (n:Person) WITH n AS m, n.age AS age WITH * RETURN * ORDER BY age",
     "m=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), age=I64(25)\n"
     "m=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), age=I64(30)\n"
     "m=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), age=Null\n"},
    {"MATCH (n:Person) WITH n.name RETURN *",
     "error Query: SyntaxError(Other) at parse: RETURN * is not allowed when there are no variables in scope"},
    {"UNWIND [{a: 1}] AS m RETURN m.a AS a, *",
     "a=I64(1), m=Map({\"a\": I64(1)})\n"},
    {"MATCH (n:Person) WITH n, 5 AS a UNWIND [1] AS x RETURN *",
     "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), a=I64(5), x=I64(1)\n"
     "n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), a=I64(5), x=I64(1)\n"
     "n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), a=I64(5), x=I64(1)\n"},
    {"MATCH (x {name: 'a'})-[r:T*1..2]->(y) RETURN *",
     "x=Node(Node { id: NodeId(8), labels: [\"S\"], properties: {\"name\": String(\"a\"), \"w\": I64(1)} }), y=Node(Node { id: NodeId(9), labels: [], properties: {\"name\": String(\"b\")} }), r=List([Edge(Edge { src: NodeId(8), dst: NodeId(9), label: \"T\", properties: {\"k\": String(\"ab\"), \"w\": I64(1)} })])\n"
     "x=Node(Node { id: NodeId(8), labels: [\"S\"], properties: {\"name\": String(\"a\"), \"w\": I64(1)} }), y=Node(Node { id: NodeId(10), labels: [], properties: {\"name\": String(\"c\")} }), r=List([Edge(Edge { src: NodeId(8), dst: NodeId(9), label: \"T\", properties: {\"k\": String(\"ab\"), \"w\": I64(1)} }), Edge(Edge { src: NodeId(9), dst: NodeId(10), label: \"T\", properties: {\"k\": String(\"bc\"), \"w\": I64(1)} })])\n"},
    {"MATCH p = shortestPath((a:S)-[:T*]->(c {name: 'c'})) RETURN *",
     "a=Node(Node { id: NodeId(8), labels: [\"S\"], properties: {\"name\": String(\"a\"), \"w\": I64(1)} }), c=Node(Node { id: NodeId(10), labels: [], properties: {\"name\": String(\"c\")} }), p=Path(PathValue { nodes: [Node { id: NodeId(8), labels: [\"S\"], properties: {\"name\": String(\"a\"), \"w\": I64(1)} }, Node { id: NodeId(9), labels: [], properties: {\"name\": String(\"b\")} }, Node { id: NodeId(10), labels: [], properties: {\"name\": String(\"c\")} }], edges: [Edge { src: NodeId(8), dst: NodeId(9), label: \"T\", properties: {\"k\": String(\"ab\"), \"w\": I64(1)} }, Edge { src: NodeId(9), dst: NodeId(10), label: \"T\", properties: {\"k\": String(\"bc\"), \"w\": I64(1)} }] })\n"},
    {"MATCH (n:Odd)-[r]->(m) RETURN *",
     "m=Node(Node { id: NodeId(6), labels: [\"A\"], properties: {\"v\": I64(1), \"wide\": String(\"x\")} }), n=Node(Node { id: NodeId(11), labels: [\"Odd\", \"Zed\"], properties: {\"k\": I64(4)} }), r=Edge(Edge { src: NodeId(11), dst: NodeId(6), label: \"ODD\", properties: {\"k\": I64(3)} })\n"},
    {"MATCH (n:Twin) RETURN DISTINCT *",
     "n=Node(Node { id: NodeId(4), labels: [\"Twin\"], properties: {\"k\": I64(1)} })\n"
     "n=Node(Node { id: NodeId(5), labels: [\"Twin\"], properties: {\"k\": I64(1)} })\n"},
    {"MATCH (a:Person {name: 'Ann'}) RETURN * UNION MATCH (a:Person {name: 'Bob'}) RETURN *",
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} })\n"
     "a=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} })\n"},
    {"MATCH (a:Person)-->() SET a.x = 1 WITH a, 2 AS k RETURN *",
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\"), \"x\": I64(1)} }), k=I64(2)\n"
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\"), \"x\": I64(1)} }), k=I64(2)\n"
     "a=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\"), \"x\": I64(1)} }), k=I64(2)\n"},
    {"MATCH (a:Person {name: 'Ann'}) CALL db.counts() YIELD name RETURN *",
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), name=String(\"A\")\n"
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), name=String(\"B\")\n"
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), name=String(\"Odd\")\n"
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), name=String(\"Person\")\n"
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), name=String(\"S\")\n"
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), name=String(\"Twin\")\n"
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), name=String(\"Zed\")\n"
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), name=String(\"KNOWS\")\n"
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), name=String(\"ODD\")\n"
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), name=String(\"R\")\n"
     "a=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), name=String(\"T\")\n"},
    // A subquery's SKIP reads the statement's parameters when the subquery is planned, row by row.
    {"MATCH (q:Person) WHERE EXISTS { MATCH (q)-[:KNOWS]->(x) RETURN x SKIP $w } RETURN q.name AS n",
     "n=String(\"Ann\")\n"},
};

// One map serves the whole table, so each name is reused for several purposes and a changed value
// touches more than one case. A query that names none of the three gets them anyway, and is
// expected to ignore them.
types::PropertyMap differential_params() {
    types::PropertyMap params;
    // As a String it serves `n.name = $p` and `n.name CONTAINS $p`, comes back as itself from
    // `RETURN $p`, and is the wrong type for `id(n) = $p`. That last lookup is expected to find no
    // node, not to fail.
    params.insert_or_assign("p", Value("Ann"));
    // Lies between the two ages in the graph: `p.age > $min` keeps Ann (30), drops Bob (25), and
    // drops Cid because a comparison with null is not true.
    params.insert_or_assign("min", Value(std::int64_t{26}));
    // Equal to the `w` stored on both T relationships, for the filtered walk, and also used as the
    // row count of `SKIP $w` inside an EXISTS. There it leaves Ann alone: she has two KNOWS
    // neighbours, so one is left after skipping one, while Bob has one and Cid none.
    params.insert_or_assign("w", Value(std::int64_t{1}));
    return params;
}

// Brackets the query with a savepoint so that every case starts from the graph `SetUp` built. This
// is what lets the table mix reads with DELETE, SET and CREATE in any order. Ids are restored too:
// several cases that create nodes each expect the first of them to be NodeId(12), the next after
// the eleven of the graph.
void expect_rows(storage::sqlite::Connection& conn, std::string_view query, std::string_view want,
                 const types::PropertyMap& params,
                 const std::function<Result<Rows>(std::string_view, const types::PropertyMap*)>& run) {
    // Opened on the same connection the query runs on; on another one the rollback would not cover
    // the query's writes. If it fails, the ASSERT leaves this function before the query runs, so
    // no write is made that could not be undone.
    ASSERT_TRUE(conn.execute_batch("SAVEPOINT differential").ok());
    // A failing query comes back as a value, so control still reaches the rollback below and the
    // savepoint is closed on the error cases as well. The result is held as `Rows` and stays
    // usable after the data behind it has been rolled back.
    const Result<Rows> rows = run(query, &params);
    // Both statements are needed. In SQLite, `ROLLBACK TO` undoes the changes but leaves the
    // savepoint open, and `RELEASE` then removes it. Without the release each case would nest one
    // level deeper inside the one before, and the transaction the savepoint began would stay open.
    ASSERT_TRUE(conn.execute_batch("ROLLBACK TO differential; RELEASE differential").ok());
    // The comparison comes after the rollback, so a mismatch cannot leave the savepoint behind.
    // Success and failure take the same route: `rows_text` turns an error into text as well, and a
    // query that fails where rows were recorded shows its message in the difference.
    EXPECT_EQ(rows_text(rows), want);
}

// Row order is checked even where no ORDER BY asks for one. Groups, for example, come in the order
// of their first row: `UNWIND range(1, 40) AS x` grouped by `x % 17` lists the keys 1 to 16 and
// then 0, since 17 is the first value to give 0. As 40 = 2 * 17 + 6, the keys 1 to 6 hold three
// values each and the others two.
TEST_F(DifferentialTest, QueriesGiveTheirRows) {
    // Built once and shared by all cases. It is passed on as a pointer to a const map, so a query
    // can read the parameters but a case cannot change what the next one is given.
    const types::PropertyMap params = differential_params();
    // The write cases need a trace to be understood. With `SET b.age = a.age + 1` over Ann (30)
    // and Bob (25), the four rows run in order: Ann = 30 + 1 = 31, Bob = 31 + 1 = 32, Ann = 32 + 1
    // = 33, Bob = 32 + 1 = 33. Each row reads what earlier rows wrote, and the RETURN runs after
    // the last one, so all four rows show 33 and 33.
    expect_all(kQueries, params);
}

// The row cap bounds the rows a statement returns, not those its operators pass on: a count over more nodes than
// the cap answers.
TEST_F(DifferentialTest, CountIsNotHeldToTheRowCap) {
    // Thirty nodes against a cap of ten: large enough that a cap applied to the scan's output, or
    // to the input of the aggregate, would stop the query long before the count is complete.
    for (int at = 0; at < 30; ++at) node({"Many"}, props({{"i", at}}));
    // Two counts over the same rows: `count(*)` counts rows and `count(n)` counts rows whose `n`
    // is not null. With no null here both must be 30, whether the engine computes them together or
    // apart.
    constexpr std::string_view kQuery = "MATCH (n:Many) RETURN count(*) AS c, count(n) AS d";
    ExecContext ctx;
    ctx.max_result_rows = 10;
    // Called directly, not through `expect_all`, because that helper can set the traversal budget
    // and no other limit. The context is moved in and must not be used after this line.
    Result<Rows> rows = run(kQuery, nullptr, std::move(ctx));
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    // Fatal on purpose of the lines below: `front()` on an empty result would be undefined
    // behaviour, so the size has to be settled before a row is read.
    ASSERT_EQ(rows->size(), 1u);
    // One result row stands for thirty input rows, well within the cap of ten.
    EXPECT_EQ(*rows->front().get("c"), Value(std::int64_t{30}));
    EXPECT_EQ(*rows->front().get("d"), Value(std::int64_t{30}));
}

// True when `kind` occurs anywhere in the plan.
bool plan_has(const ir::LogicalOp& plan, ir::OpKind kind) {
    // A walk with its own stack in place of recursion, so the height of the plan does not use up
    // the call stack. Nodes are taken from the back, which gives no order worth relying on; for a
    // yes-or-no answer none is needed. The pointers are borrowed, and the plan must outlive the
    // call.
    std::vector<const ir::LogicalOp*> pending{&plan};
    while (!pending.empty()) {
        const ir::LogicalOp* op = pending.back();
        pending.pop_back();
        if (op->kind() == kind) return true;
        // Follows the operator inputs and nothing else. An operator that belongs to a subquery
        // inside an expression is not reached, so a case whose lookup sits in an EXISTS has to
        // name an operator of the outer plan; the index cases below name `Filter` for such a
        // query.
        for (const ir::LogicalOp* input : op->inputs()) pending.push_back(input);
    }
    return false;
}

// A recorded result with a demand on the plan. The rows alone could be right for a query that was
// planned another way, and then the operator the case is meant for would go untested without
// notice; `kind` turns such a change of plan into a failure.
struct StreamedCase {
    std::string_view query;
    // Found anywhere in the plan, not necessarily at its root: a `CrossProduct` case usually has a
    // projection above it. For a query with several operators of interest, one is named and the
    // others go unchecked.
    ir::OpKind kind;  // an operator the plan must hold
    std::string_view want;  // rows_text of the result
};

// Lookups, cross products, unions, procedure calls and paths: each plan holds its operator and gives the recorded
// rows in their order, or the recorded error.
constexpr StreamedCase kStreamed[] = {
    {"MATCH (n) WHERE id(n) = 1 RETURN n.name AS v, n.age AS a", ir::OpKind::IdLookup,
     "v=String(\"Ann\"), a=I64(30)\n"},
    {"MATCH (n) WHERE id(n) = 1.0 RETURN n.name AS v", ir::OpKind::IdLookup,
     "v=String(\"Ann\")\n"},
    {"MATCH (n) WHERE id(n) = $p RETURN n.name AS v", ir::OpKind::IdLookup,
     ""},
    {"MATCH (n) WHERE id(n) = 987654 RETURN n.name AS v", ir::OpKind::IdLookup,
     ""},
    {"MATCH (a:Person), (b:Twin) RETURN a.name AS a, b.k AS k", ir::OpKind::CrossProduct,
     "a=String(\"Ann\"), k=I64(1)\n"
     "a=String(\"Bob\"), k=I64(1)\n"
     "a=String(\"Cid\"), k=I64(1)\n"
     "a=String(\"Ann\"), k=I64(1)\n"
     "a=String(\"Bob\"), k=I64(1)\n"
     "a=String(\"Cid\"), k=I64(1)\n"},
    {"MATCH (a:Person), (b:Twin) RETURN a.name AS a LIMIT 3", ir::OpKind::CrossProduct,
     "a=String(\"Ann\")\n"
     "a=String(\"Bob\")\n"
     "a=String(\"Cid\")\n"},
    {"MATCH (a)-[r:KNOWS]->(b), (c)-[s:KNOWS]->(d) RETURN a.name AS a, b.name AS b, c.name AS c, d.name AS d",
     ir::OpKind::CrossProduct,
     "a=String(\"Ann\"), b=String(\"Bob\"), c=String(\"Ann\"), d=String(\"Cid\")\n"
     "a=String(\"Ann\"), b=String(\"Bob\"), c=String(\"Bob\"), d=String(\"Cid\")\n"
     "a=String(\"Ann\"), b=String(\"Cid\"), c=String(\"Ann\"), d=String(\"Bob\")\n"
     "a=String(\"Ann\"), b=String(\"Cid\"), c=String(\"Bob\"), d=String(\"Cid\")\n"
     "a=String(\"Bob\"), b=String(\"Cid\"), c=String(\"Ann\"), d=String(\"Bob\")\n"
     "a=String(\"Bob\"), b=String(\"Cid\"), c=String(\"Ann\"), d=String(\"Cid\")\n"},
    {"MATCH (a)-[r:KNOWS]->(b), (c:Twin) RETURN r.since AS s, c.k AS k", ir::OpKind::CrossProduct,
     "s=I64(2020), k=I64(1)\n"
     "s=Null, k=I64(1)\n"
     "s=I64(2021), k=I64(1)\n"
     "s=I64(2020), k=I64(1)\n"
     "s=Null, k=I64(1)\n"
     "s=I64(2021), k=I64(1)\n"},
    {"MATCH (n:Person) RETURN n.age AS v UNION MATCH (m:Twin) RETURN m.k AS v", ir::OpKind::Union,
     "v=I64(30)\n"
     "v=I64(25)\n"
     "v=Null\n"
     "v=I64(1)\n"},
    {"MATCH (n:Person) RETURN n.age AS v UNION ALL MATCH (m:Twin) RETURN m.k AS v", ir::OpKind::Union,
     "v=I64(30)\n"
     "v=I64(25)\n"
     "v=Null\n"
     "v=I64(1)\n"
     "v=I64(1)\n"},
    {"UNWIND [1, 2, 2] AS x RETURN x AS v UNION UNWIND [2, 3, 1.0] AS x RETURN x AS v", ir::OpKind::Union,
     "v=I64(1)\n"
     "v=I64(2)\n"
     "v=I64(3)\n"
     "v=F64(1.0)\n"},
    {"RETURN 0.0 AS v UNION RETURN -0.0 AS v", ir::OpKind::Union,
     "v=F64(0.0)\n"},
    {"RETURN 1 AS a, 2 AS b UNION ALL RETURN 3 AS a, 4 AS b UNION ALL RETURN 1 AS a, 2 AS b", ir::OpKind::Union,
     "a=I64(1), b=I64(2)\n"
     "a=I64(3), b=I64(4)\n"
     "a=I64(1), b=I64(2)\n"},
    {"RETURN 1 AS a, 2 AS b UNION RETURN 3 AS a, 4 AS b UNION RETURN 1 AS a, 2 AS b", ir::OpKind::Union,
     "a=I64(1), b=I64(2)\n"
     "a=I64(3), b=I64(4)\n"},
    {"MATCH (n:Twin) RETURN n AS v UNION MATCH (m:Twin) RETURN m AS v", ir::OpKind::Union,
     "v=Node(Node { id: NodeId(4), labels: [\"Twin\"], properties: {\"k\": I64(1)} })\n"
     "v=Node(Node { id: NodeId(5), labels: [\"Twin\"], properties: {\"k\": I64(1)} })\n"},
    {"UNWIND [1, 0] AS x RETURN 1 / x AS v UNION RETURN 2 AS v", ir::OpKind::Union,
     "v=I64(1)\n"
     "v=Null\n"
     "v=I64(2)\n"},
    {"CALL db.counts()", ir::OpKind::Call,
     "kind=String(\"label\"), name=String(\"A\"), count=I64(1)\n"
     "kind=String(\"label\"), name=String(\"B\"), count=I64(1)\n"
     "kind=String(\"label\"), name=String(\"Odd\"), count=I64(1)\n"
     "kind=String(\"label\"), name=String(\"Person\"), count=I64(3)\n"
     "kind=String(\"label\"), name=String(\"S\"), count=I64(1)\n"
     "kind=String(\"label\"), name=String(\"Twin\"), count=I64(2)\n"
     "kind=String(\"label\"), name=String(\"Zed\"), count=I64(1)\n"
     "kind=String(\"edge_type\"), name=String(\"KNOWS\"), count=I64(3)\n"
     "kind=String(\"edge_type\"), name=String(\"ODD\"), count=I64(1)\n"
     "kind=String(\"edge_type\"), name=String(\"R\"), count=I64(1)\n"
     "kind=String(\"edge_type\"), name=String(\"T\"), count=I64(2)\n"},
    {"CALL db.counts() YIELD *", ir::OpKind::Call,
     "kind=String(\"label\"), name=String(\"A\"), count=I64(1)\n"
     "kind=String(\"label\"), name=String(\"B\"), count=I64(1)\n"
     "kind=String(\"label\"), name=String(\"Odd\"), count=I64(1)\n"
     "kind=String(\"label\"), name=String(\"Person\"), count=I64(3)\n"
     "kind=String(\"label\"), name=String(\"S\"), count=I64(1)\n"
     "kind=String(\"label\"), name=String(\"Twin\"), count=I64(2)\n"
     "kind=String(\"label\"), name=String(\"Zed\"), count=I64(1)\n"
     "kind=String(\"edge_type\"), name=String(\"KNOWS\"), count=I64(3)\n"
     "kind=String(\"edge_type\"), name=String(\"ODD\"), count=I64(1)\n"
     "kind=String(\"edge_type\"), name=String(\"R\"), count=I64(1)\n"
     "kind=String(\"edge_type\"), name=String(\"T\"), count=I64(2)\n"},
    {"CALL db.counts() YIELD name AS n", ir::OpKind::Call,
     "n=String(\"A\")\n"
     "n=String(\"B\")\n"
     "n=String(\"Odd\")\n"
     "n=String(\"Person\")\n"
     "n=String(\"S\")\n"
     "n=String(\"Twin\")\n"
     "n=String(\"Zed\")\n"
     "n=String(\"KNOWS\")\n"
     "n=String(\"ODD\")\n"
     "n=String(\"R\")\n"
     "n=String(\"T\")\n"},
    {"CALL db.indexes()", ir::OpKind::Call,
     ""},
    {"MATCH (p:Person) CALL db.counts() YIELD count RETURN p.name AS n ORDER BY n", ir::OpKind::Call,
     "n=String(\"Ann\")\n"
     "n=String(\"Ann\")\n"
     "n=String(\"Ann\")\n"
     "n=String(\"Ann\")\n"
     "n=String(\"Ann\")\n"
     "n=String(\"Ann\")\n"
     "n=String(\"Ann\")\n"
     "n=String(\"Ann\")\n"
     "n=String(\"Ann\")\n"
     "n=String(\"Ann\")\n"
     "n=String(\"Ann\")\n"
     "n=String(\"Bob\")\n"
     "n=String(\"Bob\")\n"
     "n=String(\"Bob\")\n"
     "n=String(\"Bob\")\n"
     "n=String(\"Bob\")\n"
     "n=String(\"Bob\")\n"
     "n=String(\"Bob\")\n"
     "n=String(\"Bob\")\n"
     "n=String(\"Bob\")\n"
     "n=String(\"Bob\")\n"
     "n=String(\"Bob\")\n"
     "n=String(\"Cid\")\n"
     "n=String(\"Cid\")\n"
     "n=String(\"Cid\")\n"
     "n=String(\"Cid\")\n"
     "n=String(\"Cid\")\n"
     "n=String(\"Cid\")\n"
     "n=String(\"Cid\")\n"
     "n=String(\"Cid\")\n"
     "n=String(\"Cid\")\n"
     "n=String(\"Cid\")\n"
     "n=String(\"Cid\")\n"},
    {"UNWIND [{k: 1}, {k: 2}] AS m CALL db.counts() YIELD kind RETURN m.k AS v", ir::OpKind::Call,
     "v=I64(1)\n"
     "v=I64(1)\n"
     "v=I64(1)\n"
     "v=I64(1)\n"
     "v=I64(1)\n"
     "v=I64(1)\n"
     "v=I64(1)\n"
     "v=I64(1)\n"
     "v=I64(1)\n"
     "v=I64(1)\n"
     "v=I64(1)\n"
     "v=I64(2)\n"
     "v=I64(2)\n"
     "v=I64(2)\n"
     "v=I64(2)\n"
     "v=I64(2)\n"
     "v=I64(2)\n"
     "v=I64(2)\n"
     "v=I64(2)\n"
     "v=I64(2)\n"
     "v=I64(2)\n"
     "v=I64(2)\n"},
    {"CALL fts.search('Person', 'name', 'ann')", ir::OpKind::Call,
     "error IndexNotFound: index not found: :Person(name)\n"
     "  hint: no fulltext index covers this (label, property)"},
    {"MATCH p = (a:Person)-[r:KNOWS]->(b) RETURN a.name AS a, b.name AS b", ir::OpKind::MaterializePath,
     "a=String(\"Ann\"), b=String(\"Bob\")\n"
     "a=String(\"Ann\"), b=String(\"Cid\")\n"
     "a=String(\"Bob\"), b=String(\"Cid\")\n"},
    {"MATCH p = (x {name: 'a'})-[:T*1..2]->(y) RETURN y.name AS v", ir::OpKind::MaterializePath,
     "v=String(\"b\")\n"
     "v=String(\"c\")\n"},
    {"MATCH p = (x:S)-[:T]->(y)<-[:T]-(z) RETURN z.name AS v", ir::OpKind::MaterializePath,
     ""},
    {"MATCH p = shortestPath((a:S)-[:T*]->(c {name: 'c'})) RETURN c.name AS c", ir::OpKind::ShortestPath,
     "c=String(\"c\")\n"},
    {"MATCH p = allShortestPaths((a:Person {name: 'Ann'})-[:KNOWS*]->(c {name: 'Cid'})) RETURN a.name AS a",
     ir::OpKind::ShortestPath,
     "a=String(\"Ann\")\n"},
    {"MATCH p = shortestPath((a:Person)-[*]-(b:Twin)) RETURN a.name AS a", ir::OpKind::ShortestPath,
     ""},
    {"MATCH p = shortestPath((a:Person {name: 'Ann'})-[*..1]-(c)) RETURN c.name AS c ORDER BY c",
     ir::OpKind::ShortestPath,
     "c=String(\"Ann\")\n"
     "c=String(\"Bob\")\n"
     "c=String(\"Cid\")\n"},
};

// Each case's plan holds its operator and gives the case's rows.
void expect_streamed_rows(storage::sqlite::Connection& conn, std::span<const StreamedCase> cases,
                           const std::function<Result<Rows>(std::string_view, const types::PropertyMap*)>& run) {
    // The same parameters as the main table, handed both to the planner and to the run, so the
    // plan that is inspected and the query that is executed are given the same input.
    const types::PropertyMap params = differential_params();
    for (const StreamedCase& c : cases) {
        SCOPED_TRACE(c.query);
        // This plan is for inspection alone. The rows below come from a separate run of the query
        // text through `run`, not from this object. Holding the `PlanPtr` in a local keeps the
        // plan alive while `plan_has` walks raw pointers into it.
        const plan_cache::PlanPtr plan = quillmere::testing::plan_of(conn, c.query, &params);
        // EXPECT and not ASSERT, so a case planned with another operator still has its rows
        // compared. The two failures together tell a changed plan with right rows from one that
        // also answers wrongly.
        EXPECT_TRUE(plan_has(*plan, c.kind));
        // Goes through the savepoint as the main table does, so a case that writes could be added
        // here without disturbing the ones after it.
        expect_rows(conn, c.query, c.want, params, run);
    }
}

// rows_text of `query`'s plan run on the operators directly.
std::string built_rows(storage::sqlite::Connection& conn, std::string_view query) {
    // Planned without parameters, so a query passed here must not name one. No savepoint is opened
    // either, unlike in `expect_rows`: the function is meant for queries that read, and the effect
    // of a write would stay in the graph for the cases after it.
    const plan_cache::PlanPtr plan = quillmere::testing::plan_of(conn, query);
    const ExecContext ctx;
    // The state is built from the context, so the context is declared first and, as locals are
    // destroyed in reverse order, outlives it. The plan is declared before both and stays alive
    // through the whole run as well.
    QueryState state(ctx);
    // Calls the operator tree itself and so leaves out what the query entry does around it. The
    // rows are copied and turned to text inside this one expression, while plan, context and state
    // still exist; returning the text means nothing that refers to them leaves the function.
    return rows_text(copied_rows(run_tree(conn, *plan, ctx, state)));
}

// Some recorded orders come from the plan and not from the query text. `(a:Person), (b:Twin)`
// lists Ann, Bob, Cid for one Twin and then again for the other, so the Twin side is the outer
// loop: 3 * 2 = 6 rows. Two KNOWS patterns in one MATCH give 3 * 3 = 9 pairs less the 3 that would
// use one relationship twice, which leaves 6.
TEST_F(DifferentialTest, LookupsJoinsUnionsCallsAndPathsGiveTheirRows) {
    // The lambda fixes `run` to its two-argument form, leaving the context at its default. In the
    // table, a call multiplies its input: `db.counts()` has 11 rows here (7 labels, 4 relationship
    // types), so three persons give 33 rows and two unwound maps give 22. UNION compares as
    // DISTINCT does: 0.0 and -0.0 merge into one row, the Integer 1 and the Float 1.0 stay two.
    expect_streamed_rows(conn(), kStreamed,
                          [this](std::string_view query, const types::PropertyMap* given) { return run(query, given); });
}

// Queries whose results need whole entities or paths: their plans built on the operators directly give the rows
// the query entry gives. A path's relationship shows every stored property, also those the plan does not read.
TEST_F(DifferentialTest, PathsAndYieldsBuiltDirectlyGiveTheirRows) {
    // Inside this test the name hides the larger table of the same name at namespace scope, so the
    // loop below runs over these cases alone. None of them uses a parameter, which `built_rows`
    // requires. In the last one the total of 17 is the sum of the label counts (10) and the
    // relationship type counts (7).
    constexpr RowsCase kQueries[] = {
        {"MATCH p = (a:Person)-[r:KNOWS]->(b) RETURN p",
         "p=Path(PathValue { nodes: [Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }, Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }], edges: [Edge { src: NodeId(1), dst: NodeId(2), label: \"KNOWS\", properties: {\"since\": I64(2020)} }] })\n"
         "p=Path(PathValue { nodes: [Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }, Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }], edges: [Edge { src: NodeId(1), dst: NodeId(3), label: \"KNOWS\", properties: {} }] })\n"
         "p=Path(PathValue { nodes: [Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }, Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }], edges: [Edge { src: NodeId(2), dst: NodeId(3), label: \"KNOWS\", properties: {\"since\": I64(2021)} }] })\n"},
        {"MATCH p = (x:S)-[r:T]->(y) RETURN r.k AS k, p",
         "k=String(\"ab\"), p=Path(PathValue { nodes: [Node { id: NodeId(8), labels: [\"S\"], properties: {\"name\": String(\"a\"), \"w\": I64(1)} }, Node { id: NodeId(9), labels: [], properties: {\"name\": String(\"b\")} }], edges: [Edge { src: NodeId(8), dst: NodeId(9), label: \"T\", properties: {\"k\": String(\"ab\"), \"w\": I64(1)} }] })\n"},
        {"MATCH p = (x {name: 'a'})-[:T*1..2]->(y) RETURN p, length(p) AS l",
         "p=Path(PathValue { nodes: [Node { id: NodeId(8), labels: [\"S\"], properties: {\"name\": String(\"a\"), \"w\": I64(1)} }, Node { id: NodeId(9), labels: [], properties: {\"name\": String(\"b\")} }], edges: [Edge { src: NodeId(8), dst: NodeId(9), label: \"T\", properties: {\"k\": String(\"ab\"), \"w\": I64(1)} }] }), l=I64(1)\n"
         "p=Path(PathValue { nodes: [Node { id: NodeId(8), labels: [\"S\"], properties: {\"name\": String(\"a\"), \"w\": I64(1)} }, Node { id: NodeId(9), labels: [], properties: {\"name\": String(\"b\")} }, Node { id: NodeId(10), labels: [], properties: {\"name\": String(\"c\")} }], edges: [Edge { src: NodeId(8), dst: NodeId(9), label: \"T\", properties: {\"k\": String(\"ab\"), \"w\": I64(1)} }, Edge { src: NodeId(9), dst: NodeId(10), label: \"T\", properties: {\"k\": String(\"bc\"), \"w\": I64(1)} }] }), l=I64(2)\n"},
        {"MATCH p = (x:S)-[:T]->(y)-[:T*1..1]->(z) RETURN p, nodes(p) AS ns, relationships(p) AS rs",
         "p=Path(PathValue { nodes: [Node { id: NodeId(8), labels: [\"S\"], properties: {\"name\": String(\"a\"), \"w\": I64(1)} }, Node { id: NodeId(9), labels: [], properties: {\"name\": String(\"b\")} }, Node { id: NodeId(10), labels: [], properties: {\"name\": String(\"c\")} }], edges: [Edge { src: NodeId(8), dst: NodeId(9), label: \"T\", properties: {\"k\": String(\"ab\"), \"w\": I64(1)} }, Edge { src: NodeId(9), dst: NodeId(10), label: \"T\", properties: {\"k\": String(\"bc\"), \"w\": I64(1)} }] }), ns=List([Node(Node { id: NodeId(8), labels: [\"S\"], properties: {\"name\": String(\"a\"), \"w\": I64(1)} }), Node(Node { id: NodeId(9), labels: [], properties: {\"name\": String(\"b\")} }), Node(Node { id: NodeId(10), labels: [], properties: {\"name\": String(\"c\")} })]), rs=List([Edge(Edge { src: NodeId(8), dst: NodeId(9), label: \"T\", properties: {\"k\": String(\"ab\"), \"w\": I64(1)} }), Edge(Edge { src: NodeId(9), dst: NodeId(10), label: \"T\", properties: {\"k\": String(\"bc\"), \"w\": I64(1)} })])\n"},
        {"MATCH p = shortestPath((a:S)-[:T*]->(c {name: 'c'})) RETURN p",
         "p=Path(PathValue { nodes: [Node { id: NodeId(8), labels: [\"S\"], properties: {\"name\": String(\"a\"), \"w\": I64(1)} }, Node { id: NodeId(9), labels: [], properties: {\"name\": String(\"b\")} }, Node { id: NodeId(10), labels: [], properties: {\"name\": String(\"c\")} }], edges: [Edge { src: NodeId(8), dst: NodeId(9), label: \"T\", properties: {\"k\": String(\"ab\"), \"w\": I64(1)} }, Edge { src: NodeId(9), dst: NodeId(10), label: \"T\", properties: {\"k\": String(\"bc\"), \"w\": I64(1)} }] })\n"},
        {"MATCH p = allShortestPaths((a:Person {name: 'Ann'})-[:KNOWS*]->(c {name: 'Cid'})) RETURN p",
         "p=Path(PathValue { nodes: [Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }, Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }], edges: [Edge { src: NodeId(1), dst: NodeId(3), label: \"KNOWS\", properties: {} }] })\n"},
        {"MATCH p = (a:Person)-[r:KNOWS]->(b) RETURN collect(p) AS ps",
         "ps=List([Path(PathValue { nodes: [Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }, Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }], edges: [Edge { src: NodeId(1), dst: NodeId(2), label: \"KNOWS\", properties: {\"since\": I64(2020)} }] }), Path(PathValue { nodes: [Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }, Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }], edges: [Edge { src: NodeId(1), dst: NodeId(3), label: \"KNOWS\", properties: {} }] }), Path(PathValue { nodes: [Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }, Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }], edges: [Edge { src: NodeId(2), dst: NodeId(3), label: \"KNOWS\", properties: {\"since\": I64(2021)} }] })])\n"},
        // Paths only counted are not assembled.
        {"MATCH p = (x {name: 'a'})-[:T*1..2]->(y) RETURN count(p) AS c",
         "c=I64(2)\n"},
        {"MATCH p = (x {name: 'a'})-[:T*0..2]->(y) RETURN count(p) AS c, count(DISTINCT p) AS d",
         "c=I64(3), d=I64(3)\n"},
        {"MATCH p = (x {name: 'a'})-[:T*1..2]-(y) RETURN y.name AS y, count(p) AS c ORDER BY y",
         "y=String(\"b\"), c=I64(1)\n"
         "y=String(\"c\"), c=I64(1)\n"},
        {"MATCH p = (a:Person)-[r:KNOWS]->(b) RETURN a.name AS a, count(p) AS c, collect(p) AS ps",
         "a=String(\"Ann\"), c=I64(2), ps=List([Path(PathValue { nodes: [Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }, Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }], edges: [Edge { src: NodeId(1), dst: NodeId(2), label: \"KNOWS\", properties: {\"since\": I64(2020)} }] }), Path(PathValue { nodes: [Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }, Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }], edges: [Edge { src: NodeId(1), dst: NodeId(3), label: \"KNOWS\", properties: {} }] })])\n"
         "a=String(\"Bob\"), c=I64(1), ps=List([Path(PathValue { nodes: [Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }, Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }], edges: [Edge { src: NodeId(2), dst: NodeId(3), label: \"KNOWS\", properties: {\"since\": I64(2021)} }] })])\n"},
        {"MATCH p = (x:S)-[:T]->(y)-[:T*1..1]->(z) WHERE length(p) > 1 RETURN count(p) AS c",
         "c=I64(1)\n"},
        {"CALL db.counts() YIELD kind, name, count RETURN kind, name, count",
         "kind=String(\"label\"), name=String(\"A\"), count=I64(1)\n"
         "kind=String(\"label\"), name=String(\"B\"), count=I64(1)\n"
         "kind=String(\"label\"), name=String(\"Odd\"), count=I64(1)\n"
         "kind=String(\"label\"), name=String(\"Person\"), count=I64(3)\n"
         "kind=String(\"label\"), name=String(\"S\"), count=I64(1)\n"
         "kind=String(\"label\"), name=String(\"Twin\"), count=I64(2)\n"
         "kind=String(\"label\"), name=String(\"Zed\"), count=I64(1)\n"
         "kind=String(\"edge_type\"), name=String(\"KNOWS\"), count=I64(3)\n"
         "kind=String(\"edge_type\"), name=String(\"ODD\"), count=I64(1)\n"
         "kind=String(\"edge_type\"), name=String(\"R\"), count=I64(1)\n"
         "kind=String(\"edge_type\"), name=String(\"T\"), count=I64(2)\n"},
        {"CALL db.counts() YIELD name AS n, count RETURN collect(n) AS names, sum(count) AS total",
         "names=List([String(\"A\"), String(\"B\"), String(\"Odd\"), String(\"Person\"), String(\"S\"), String(\"Twin\"), String(\"Zed\"), String(\"KNOWS\"), String(\"ODD\"), String(\"R\"), String(\"T\")]), total=I64(17)\n"},
    };
    // Each query runs twice by different routes against one recorded text. If both checks fail
    // alike, the operators have changed; if just one fails, the two routes have come apart, and
    // the line that fails says which.
    for (const RowsCase& c : kQueries) {
        SCOPED_TRACE(c.query);
        // The direct route: plan, then `run_tree`, with no savepoint and no parameters. The cases
        // are reads, so running them here leaves the graph as it is for the check that follows.
        EXPECT_EQ(built_rows(conn(), c.query), c.want);
        // The route a user's statement takes. Whole paths are the point of interest: the
        // relationships in them must print `since`, `k` and `w` although most of these queries
        // name none of those properties.
        EXPECT_EQ(rows_text(run(c.query)), c.want);
    }
}

// With a full-text index on the persons' names, the lookups and their unions run on the engine.
class FullTextDifferentialTest : public DifferentialTest {
  protected:
    // The graph comes first and the index second, so the index is created over names that are
    // already stored. The inherited ids stay as they are, since creating the index adds no node.
    void SetUp() override {
        DifferentialTest::SetUp();
        // An ASSERT that fails in `SetUp` keeps the test body from running, so a missing index
        // shows as this one failure and not as a list of wrong plans. The tokenizer matters to the
        // cases: `nn` and `o` are shorter than a trigram, and the lookups must find Ann and Bob
        // for them all the same.
        ASSERT_TRUE(storage::fts::create_fulltext_index_impl(conn(), "Person", "name",
                                                             storage::fts::FtsTokenizerKind::Trigram)
                        .ok());
    }
};

// The same queries would be planned as filters over a scan without the index, so the demanded kind
// carries much of the weight here. The table covers a term alone, a term with a further condition,
// terms joined by OR (planned as a union of lookups), and the procedure call that reads the same
// index.
TEST_F(FullTextDifferentialTest, LookupsGiveTheirRows) {
    // Matching keeps upper and lower case apart: `ENDS WITH 'ann'` finds nothing although the name
    // is `Ann`. For OR, a node that satisfies both sides must come out once: `STARTS WITH 'An' OR
    // CONTAINS 'nn'` gives a single Ann. A term that is not a String is a type error under the
    // lookup, while the main table, without the index, records no rows for that query.
    const StreamedCase kCases[] = {
        {"MATCH (n:Person) WHERE n.name CONTAINS 'nn' RETURN n.name AS v, n.age AS a", ir::OpKind::FullTextLookup,
         "v=String(\"Ann\"), a=I64(30)\n"},
        {"MATCH (n:Person) WHERE n.name CONTAINS 'o' RETURN n.name AS v", ir::OpKind::FullTextLookup,
         "v=String(\"Bob\")\n"},
        {"MATCH (n:Person) WHERE n.name CONTAINS 'nn' AND n.age > 26 RETURN n.name AS v", ir::OpKind::FullTextLookup,
         "v=String(\"Ann\")\n"},
        {"MATCH (n:Person) WHERE n.name CONTAINS 'nn' RETURN count(*) AS c", ir::OpKind::FullTextLookup,
         "c=I64(1)\n"},
        {"MATCH (n:Person) WHERE n.name ENDS WITH 'ann' RETURN n.name AS v, n.age AS a", ir::OpKind::FullTextLookup,
         ""},
        {"MATCH (n:Person) WHERE n.name CONTAINS 5 RETURN n.name AS v", ir::OpKind::FullTextLookup,
         "error Query: TypeError(Other) at runtime: fulltext predicate on 'name' requires a String term, got Integer"},
        {"MATCH (n:Person) WHERE n.name CONTAINS $p RETURN n.name AS v", ir::OpKind::FullTextLookup,
         "v=String(\"Ann\")\n"},
        {"MATCH (n:Person) WHERE n.name STARTS WITH 'An' OR n.name CONTAINS 'nn' RETURN n.name AS v",
         ir::OpKind::Union,
         "v=String(\"Ann\")\n"},
        {"MATCH (n:Person) WHERE n.name ENDS WITH 'ob' OR n.name CONTAINS 'Ci' RETURN n.name AS v, n.age AS a",
         ir::OpKind::Union,
         "v=String(\"Bob\"), a=I64(25)\n"
         "v=String(\"Cid\"), a=Null\n"},
        // A residual that uses the variable whole sees every property, not only those the plan names.
        {"MATCH (n:Person) WHERE n.name CONTAINS 'nn' AND size(keys(n)) = 2 RETURN n.name AS v",
         ir::OpKind::FullTextLookup,
         "v=String(\"Ann\")\n"},
        {"MATCH (n:Person) WHERE n.name CONTAINS 'o' AND properties(n) = {name: 'Bob', age: 25} RETURN n.age AS v",
         ir::OpKind::FullTextLookup,
         "v=I64(25)\n"},
        {"CALL fts.search('Person', 'name', 'Ann')", ir::OpKind::Call,
         "node=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), score=F64(0.5108256237659907)\n"},
    };
    // The parameters handed over by this helper include `p`, so the case with `CONTAINS $p`
    // searches for `Ann`: the term may become known at run time and still be answered by the
    // lookup.
    expect_streamed_rows(conn(), kCases,
                          [this](std::string_view query, const types::PropertyMap* given) { return run(query, given); });
    // The score column, which score(n) reads, comes through the lookup: a number, not null.
    const std::string_view scored = "MATCH (n:Person) WHERE n.name CONTAINS 'nn' RETURN n.name AS v, score(n) AS s";
    // First the operators without the query entry. The score travels in a column of the lookup
    // beside the node, so a plan that dropped columns the query does not name as properties would
    // make `score(n)` null and break this line. For this term the recorded score is 0.0, a Float,
    // which the text keeps apart from `Null` and from `I64(0)`.
    EXPECT_EQ(built_rows(conn(), scored), "v=String(\"Ann\"), s=F64(0.0)\n");
    // Then the same query through the entry, with the same text expected, so the column must also
    // survive whatever is done between the query text and the operators.
    EXPECT_EQ(rows_text(run(scored)), "v=String(\"Ann\"), s=F64(0.0)\n");
}

// Expressions every operator binds to its input's slots when it is built: projected, sorted, unwound, grouped and
// passed to CALL, over variables that are flattened entities, whole ones, null ones and plain values.
TEST_F(FullTextDifferentialTest, BoundExpressionsGiveTheirRows) {
    // Several cases hang on how often a node occurs. Collecting over the three KNOWS rows gives
    // `ns` as Ann, Ann, Bob, and unwinding it against three relationships gives 9 rows. Six belong
    // to Ann, sorted by `since` as 2020, 2020, 2021, 2021, null, null, so `LIMIT 3` shows 2020
    // twice and 2021 once. Ordering by whole entities puts Bob (2) before Cid (3).
    constexpr RowsCase kCases[] = {
        {"MATCH (n:Person) RETURN n:Person AS p, NOT n.age > 26 AS young, n.age IS NULL AS unknown, "
         "[n.name, n.age + 1] AS l ORDER BY n.name",
         "p=Bool(true), young=Bool(false), unknown=Bool(false), l=List([String(\"Ann\"), I64(31)])\n"
         "p=Bool(true), young=Bool(true), unknown=Bool(false), l=List([String(\"Bob\"), I64(26)])\n"
         "p=Bool(true), young=Null, unknown=Bool(true), l=List([String(\"Cid\"), Null])\n"},
        {"MATCH (n:Person) OPTIONAL MATCH (n)-[r:KNOWS]->(m {name: 'Bob'}) RETURN n.name AS n, r.since AS s, m.age AS a, "
         "m IS NULL AS none, m:Person AS p ORDER BY m.age, n.name",
         "n=String(\"Ann\"), s=I64(2020), a=I64(25), none=Bool(false), p=Bool(true)\n"
         "n=String(\"Bob\"), s=Null, a=Null, none=Bool(true), p=Null\n"
         "n=String(\"Cid\"), s=Null, a=Null, none=Bool(true), p=Null\n"},
        {"MATCH (n:Person)-[r:KNOWS]->(m) WITH n, r, m ORDER BY m, r, n RETURN n.name AS n, r.since AS s, m.name AS m",
         "n=String(\"Ann\"), s=I64(2020), m=String(\"Bob\")\n"
         "n=String(\"Ann\"), s=Null, m=String(\"Cid\")\n"
         "n=String(\"Bob\"), s=I64(2021), m=String(\"Cid\")\n"},
        {"MATCH (n:Person)-[r:KNOWS]->(m) WITH collect(n) AS ns, collect(r) AS rs "
         "UNWIND ns AS x UNWIND rs AS e RETURN x.name AS xn, x:Person AS p, e.since AS s, type(e) AS t, x, e "
         "ORDER BY x.name, e.since LIMIT 3",
         "xn=String(\"Ann\"), p=Bool(true), s=I64(2020), t=String(\"KNOWS\"), x=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), e=Edge(Edge { src: NodeId(1), dst: NodeId(2), label: \"KNOWS\", properties: {\"since\": I64(2020)} })\n"
         "xn=String(\"Ann\"), p=Bool(true), s=I64(2020), t=String(\"KNOWS\"), x=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), e=Edge(Edge { src: NodeId(1), dst: NodeId(2), label: \"KNOWS\", properties: {\"since\": I64(2020)} })\n"
         "xn=String(\"Ann\"), p=Bool(true), s=I64(2021), t=String(\"KNOWS\"), x=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), e=Edge(Edge { src: NodeId(2), dst: NodeId(3), label: \"KNOWS\", properties: {\"since\": I64(2021)} })\n"},
        {"UNWIND [{a: 1, __id: 5}, {a: 2}] AS m RETURN m.a AS a, m.__id AS i, m",
         "a=I64(1), i=I64(5), m=Map({\"__id\": I64(5), \"a\": I64(1)})\n"
         "a=I64(2), i=Null, m=Map({\"a\": I64(2)})\n"},
        {"MATCH (n:Person) RETURN n ORDER BY n.name DESC LIMIT 1",
         "n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} })\n"},
        {"MATCH (n:Person) RETURN n, count(*) AS c ORDER BY n.name",
         "n=Node(Node { id: NodeId(1), labels: [\"Person\"], properties: {\"age\": I64(30), \"name\": String(\"Ann\")} }), c=I64(1)\n"
         "n=Node(Node { id: NodeId(2), labels: [\"Person\"], properties: {\"age\": I64(25), \"name\": String(\"Bob\")} }), c=I64(1)\n"
         "n=Node(Node { id: NodeId(3), labels: [\"Person\"], properties: {\"name\": String(\"Cid\")} }), c=I64(1)\n"},
        {"MATCH (n:Person)-[r]->(m) RETURN r, count(*) AS c ORDER BY r.since",
         "r=Edge(Edge { src: NodeId(1), dst: NodeId(2), label: \"KNOWS\", properties: {\"since\": I64(2020)} }), c=I64(1)\n"
         "r=Edge(Edge { src: NodeId(2), dst: NodeId(3), label: \"KNOWS\", properties: {\"since\": I64(2021)} }), c=I64(1)\n"
         "r=Edge(Edge { src: NodeId(1), dst: NodeId(3), label: \"KNOWS\", properties: {} }), c=I64(1)\n"},
        {"MATCH (n:Person) CALL fts.search('Person', 'name', n.name) YIELD node RETURN n.name AS n, node.age AS a "
         "ORDER BY n",
         "n=String(\"Ann\"), a=I64(30)\n"
         "n=String(\"Bob\"), a=I64(25)\n"
         "n=String(\"Cid\"), a=Null\n"},
        {"MATCH (n:Person) CALL fts.search('Person', 'name', n.age) YIELD node RETURN node",
         "error Query: TypeError(Other) at runtime: fts.search: query must be a string"},
        {"MATCH p = shortestPath((a:Person {name: 'Ann'})-[:KNOWS*]->(b:Person {name: 'Cid'})) "
         "WITH a, b, p RETURN a.name AS a, b.name AS b, length(p) AS l",
         "a=String(\"Ann\"), b=String(\"Cid\"), l=I64(1)\n"},
        {"MATCH p = (a:Person)-[r:KNOWS]->(b) RETURN a.name AS a, length(p) AS l, relationships(p)[0].since AS s "
         "ORDER BY a, s",
         "a=String(\"Ann\"), l=I64(1), s=I64(2020)\n"
         "a=String(\"Ann\"), l=I64(1), s=Null\n"
         "a=String(\"Bob\"), l=I64(1), s=I64(2021)\n"},
        {"MATCH (n:Person) WITH n, n.age AS age DETACH DELETE n RETURN age, n.age AS a",
         "error Query: EntityNotFound(Other) at runtime: DeletedEntityAccess: cannot access property `age` on deleted entity `n`"},
    };
    // No parameters: none of the cases names one. The plain map with a key `__id` in the table
    // checks that such a name is ordinary data there, read back as 5 and printed with the map,
    // while for a missing key the second map gives null.
    expect_all(kCases, types::PropertyMap());
}

// With an index on the persons' names, a lookup's residual (the inline properties the index does not cover) may
// hold pattern subqueries.
class IndexDifferentialTest : public DifferentialTest {
  protected:
    // The graph exists before the index is made, as in the full-text fixture. This index holds
    // exact values of one property, so `{name: ..., age: ...}` is answered in two steps: the
    // lookup by name, and then the remaining test on `age`.
    void SetUp() override {
        DifferentialTest::SetUp();
        // Made by a statement through the query entry, the way a user would, outside any
        // savepoint. It therefore stays in place for all cases of the test, while the writes of
        // single cases are rolled back around it.
        ASSERT_TRUE(run("CREATE INDEX ON :Person(name)").ok());
    }
};

// The remaining test is an expression that itself has to match patterns in the graph, so the
// lookup must be able to run a subquery for the node it has found.
TEST_F(IndexDifferentialTest, ResidualsWithPatternSubqueriesGiveTheirRows) {
    // Both values are computed from the graph. `size([(q:Person) | q]) * 10` is 3 * 10 = 30, Ann's
    // age. In the second case the pattern Ann-->Cid exists, so the CASE gives 25, Bob's age; if
    // the pattern were not found, the CASE would give null and the row would be gone.
    const StreamedCase kCases[] = {
        {"MATCH (p:Person {name: 'Ann', age: size([(q:Person) | q]) * 10}) RETURN p.name AS n", ir::OpKind::IndexLookup,
         "n=String(\"Ann\")\n"},
        {"MATCH (p:Person {name: 'Bob', age: CASE WHEN (:Person {name: 'Ann'})-->(:Person {name: 'Cid'}) THEN 25 END}) "
         "RETURN p.name AS n",
         ir::OpKind::IndexLookup,
         "n=String(\"Bob\")\n"},
    };
    // Checks for `IndexLookup` in the plan as well as for the rows. A scan with a filter would
    // give these rows too, so without the check on the plan the residual of the lookup could go
    // untested.
    expect_streamed_rows(conn(), kCases,
                          [this](std::string_view query, const types::PropertyMap* given) { return run(query, given); });
}

// A later MATCH's lookup keyed by values of the row before it finds, for each such row, what the filter it stands
// for finds: a null key nothing, a key of a type no index entry holds what `=` holds true, a bound variable only
// itself, a key reading an entity's property that property as the left row holds it (also inside an EXISTS
// subquery), and an error of the key's expression comes back as the filter's would.
TEST_F(IndexDifferentialTest, LookupsKeyedByTheOuterRowGiveTheirRows) {
    // Row counts follow from the keys. Of `Cid`, `Nobody`, null and `Ann` two match, in the order
    // they were unwound. The third map has no `b`, so its key for `y` is null and the row is
    // dropped although `x` would match. With `p` already bound to each of three persons and the
    // key `Bob`, one row is left. The error case fails while the key itself is computed, before
    // anything is looked up.
    const StreamedCase kCases[] = {
        {"UNWIND ['Cid', 'Nobody', null, 'Ann'] AS w MATCH (p:Person {name: w}) RETURN w, p.age AS a",
         ir::OpKind::IndexLookup,
         "w=String(\"Cid\"), a=Null\n"
         "w=String(\"Ann\"), a=I64(30)\n"},
        {"UNWIND [{a: 'Ann', b: 'Bob'}, {a: 'Bob', b: 'Cid'}, {a: 'Bob'}] AS r "
         "MATCH (x:Person {name: r.a}), (y:Person {name: r.b}) RETURN x.name AS x, y.name AS y",
         ir::OpKind::IndexLookup,
         "x=String(\"Ann\"), y=String(\"Bob\")\n"
         "x=String(\"Bob\"), y=String(\"Cid\")\n"},
        {"UNWIND [['Ann'], 1, {k: 'Ann'}, 1.5, true] AS w MATCH (p:Person {name: w}) RETURN count(p) AS c",
         ir::OpKind::IndexLookup, "c=I64(0)\n"},
        {"MATCH (:Person {name: 'Ann'})-[:KNOWS]->(b) WITH b MATCH (p:Person {name: b.name}) "
         "RETURN p.name AS n, p.age AS a",
         ir::OpKind::IndexLookup,
         "n=String(\"Bob\"), a=I64(25)\n"
         "n=String(\"Cid\"), a=Null\n"},
        {"MATCH (p:Person) WITH p, 'Bob' AS w MATCH (p:Person {name: w}) RETURN p.age AS a",
         ir::OpKind::IndexLookup, "a=I64(25)\n"},
        {"MATCH (q:Person) WHERE EXISTS { MATCH (x:Person)-[:KNOWS]->(q) WITH x MATCH (p:Person {name: x.name}) "
         "RETURN p } RETURN q.name AS n",
         ir::OpKind::Filter,
         "n=String(\"Bob\")\n"
         "n=String(\"Cid\")\n"},
        {"UNWIND [1] AS w MATCH (p:Person {name: w.k}) RETURN p", ir::OpKind::IndexLookup,
         "error Query: TypeError(InvalidArgumentType) at runtime: property access on Integer"},
    };
    // For the EXISTS case the helper looks for a `Filter`, the operator that holds the subquery,
    // as `plan_has` does not look into expressions. There Bob and Cid pass, since each has someone
    // who KNOWS them and whose name the inner lookup finds again; Ann has nobody and drops out.
    expect_streamed_rows(conn(), kCases,
                          [this](std::string_view query, const types::PropertyMap* given) { return run(query, given); });
}

// Expansion on a graph with parallel edges, a self-loop, a cycle and a pair of opposite edges:
// p1 -[:L {w: 1}]-> p2 twice (the second {w: 5}), p2 -[:L {w: 2}]-> p3, p3 -[:L]-> p1, p2 -[:L {w: 1}]-> p2,
// p3 -[:M {w: 1}]-> p4, p4 -[:M]-> p3, p1 -[:M {w: 1}]-> p4; p4 carries no label.
class ExpandDifferentialTest : public EnginesTest {
  protected:
    // The ids continue from the entry fixture, so p1 to p4 are 3 to 6, and the queries that print
    // `r.__src` show 3 for p1 and 5 for p3. Relationships are numbered in the order they are
    // created below, 1 to 8, which `r.__edge_seq` prints, so moving a line here changes recorded
    // values.
    void SetUp() override {
        // Called past the direct base, which has no `SetUp` of its own. Ann and Bob are therefore
        // in this graph as well, but they carry neither label P nor the relationship types L and
        // M, and the queries start from names or labels that leave them out.
        EntryTest::SetUp();
        const types::NodeId p1 = node({"P"}, props({{"name", "p1"}, {"n", 1}}));
        // The one node with label Q, and the one P node whose `n` is above 1. So `WHERE b:Q` and
        // `WHERE b.n > 1` both single it out, and the lists collected under the second filter hold
        // `p2` and nothing else, once for each walk that ends there.
        const types::NodeId p2 = node({"P", "Q"}, props({{"name", "p2"}, {"n", 2}}));
        // Without `n`, so a filter on `b.n` is null here and drops the row, where a stored low
        // number would drop it for another reason.
        const types::NodeId p3 = node({"P"}, props({{"name", "p3"}}));
        // Reached by typed and untyped hops but refused by `(b:P)`: `(a:P)-->(b:P)` gives five
        // rows for the five L relationships, and the three of type M, each with p4 at one end,
        // fall away.
        const types::NodeId p4 = node({}, props({{"name", "p4"}, {"n", 4}}));
        // First of two relationships with the same ends and type. They count as two: every walk
        // through this step appears once for each, so `(a {name: 'p1'})-[:L]->(b)-[:L]->(c)` gives
        // p2, p3 and then p2, p3 again.
        edge(p1, p2, "L", props({{"w", 1}}));
        // Differs from its twin in `w` alone, so `{w: 5}` selects exactly one of the pair, and
        // rows that print `r.w` show which of the two was taken.
        edge(p1, p2, "L", props({{"w", 5}}));
        edge(p2, p3, "L", props({{"w", 2}}));
        // Closes the cycle p1, p2, p3 and carries no `w`. A walk can thus return to its start
        // without using a relationship twice, and a walk filtered on `w` stops here, because null
        // is not equal to any value.
        edge(p3, p1, "L", props({}));
        // A self-loop leaves and enters p2, yet the undirected hop `(a {name: 'p2'})-[r:L]-(b)`
        // lists it a single time among its four rows. It is also the one match of `(a)-[r:L]->(a)`
        // and, in a walk, an extra step that may be taken once without moving.
        edge(p2, p2, "L", props({{"w", 1}}));
        // With the next line a pair between the same nodes in opposite directions. Read without
        // direction from p3, both lead to p4 and give two rows; the type list `M|L|M`, which names
        // M twice, must not double them, and the recorded result has four rows in all.
        edge(p3, p4, "M", props({{"w", 1}}));
        edge(p4, p3, "M", props({}));
        // A second way from p1 towards p3, through p4. It makes walks of equal length that differ
        // in their types, so a walk held to L and one held to `L|M` give different rows.
        edge(p1, p4, "M", props({{"w", 1}}));
    }
};

// Uniqueness of relationships holds within one MATCH and not between two. `MATCH (a {name:
// 'p2'})-[r]-(b) MATCH (b)-[s]-(c)` has 16 rows: the first hop gives four rows, each end has four
// relationships, and `s` may be the same as `r`. The last two cases check each other: SKIP 3 LIMIT
// 4 gives rows 4 to 7 of what LIMIT 7 gives.
constexpr RowsCase kExpandQueries[] = {
    // Single hops: directions, type lists, parallel edges, the self-loop, relationship properties.
    {"MATCH (a {name: 'p1'})-[r]->(b) RETURN b.name AS b, r.w AS w",
     "b=String(\"p2\"), w=I64(1)\n"
     "b=String(\"p2\"), w=I64(5)\n"
     "b=String(\"p4\"), w=I64(1)\n"},
    {"MATCH (a {name: 'p1'})-[r]-(b) RETURN b.name AS b, r.w AS w, r.__src AS s, r.__edge_seq AS q",
     "b=String(\"p2\"), w=I64(1), s=I64(3), q=I64(1)\n"
     "b=String(\"p2\"), w=I64(5), s=I64(3), q=I64(2)\n"
     "b=String(\"p3\"), w=Null, s=I64(5), q=I64(4)\n"
     "b=String(\"p4\"), w=I64(1), s=I64(3), q=I64(8)\n"},
    {"MATCH (a {name: 'p2'})-[r:L]-(b) RETURN b.name AS b, r.w AS w",
     "b=String(\"p2\"), w=I64(1)\n"
     "b=String(\"p3\"), w=I64(2)\n"
     "b=String(\"p1\"), w=I64(1)\n"
     "b=String(\"p1\"), w=I64(5)\n"},
    {"MATCH (a {name: 'p3'})<-[r:L|M]-(b) RETURN b.name AS b, r.w AS w",
     "b=String(\"p2\"), w=I64(2)\n"
     "b=String(\"p4\"), w=Null\n"},
    {"MATCH (a {name: 'p3'})-[r:M|L|M]-(b) RETURN b.n AS n, r.w AS w",
     "n=I64(4), w=I64(1)\n"
     "n=I64(4), w=Null\n"
     "n=I64(1), w=Null\n"
     "n=I64(2), w=I64(2)\n"},
    {"MATCH (a {name: 'p1'})-[r:L {w: 5}]->(b) RETURN b.name AS b",
     "b=String(\"p2\")\n"},
    {"MATCH (a:P)-->(b:P) RETURN a.name AS a, b.name AS b",
     "a=String(\"p1\"), b=String(\"p2\")\n"
     "a=String(\"p1\"), b=String(\"p2\")\n"
     "a=String(\"p2\"), b=String(\"p2\")\n"
     "a=String(\"p2\"), b=String(\"p3\")\n"
     "a=String(\"p3\"), b=String(\"p1\")\n"},
    // Multi-hop: relationship uniqueness across the hops of one MATCH.
    {"MATCH (a {name: 'p1'})-[:L]->(b)-[:L]->(c) RETURN b.name AS b, c.name AS c",
     "b=String(\"p2\"), c=String(\"p2\")\n"
     "b=String(\"p2\"), c=String(\"p3\")\n"
     "b=String(\"p2\"), c=String(\"p2\")\n"
     "b=String(\"p2\"), c=String(\"p3\")\n"},
    {"MATCH (a {name: 'p1'})-[r1]-(b)-[r2]-(c) RETURN b.name AS b, c.name AS c, r2.w AS w",
     "b=String(\"p2\"), c=String(\"p2\"), w=I64(1)\n"
     "b=String(\"p2\"), c=String(\"p3\"), w=I64(2)\n"
     "b=String(\"p2\"), c=String(\"p1\"), w=I64(5)\n"
     "b=String(\"p2\"), c=String(\"p2\"), w=I64(1)\n"
     "b=String(\"p2\"), c=String(\"p3\"), w=I64(2)\n"
     "b=String(\"p2\"), c=String(\"p1\"), w=I64(1)\n"
     "b=String(\"p3\"), c=String(\"p2\"), w=I64(2)\n"
     "b=String(\"p3\"), c=String(\"p4\"), w=I64(1)\n"
     "b=String(\"p3\"), c=String(\"p4\"), w=Null\n"
     "b=String(\"p4\"), c=String(\"p3\"), w=Null\n"
     "b=String(\"p4\"), c=String(\"p3\"), w=I64(1)\n"},
    {"MATCH (a:P)-[r1:L]->(b)-[r2:L]->(c)-[r3:L]->(d) RETURN a.name AS a, d.name AS d",
     "a=String(\"p1\"), d=String(\"p3\")\n"
     "a=String(\"p1\"), d=String(\"p1\")\n"
     "a=String(\"p1\"), d=String(\"p3\")\n"
     "a=String(\"p1\"), d=String(\"p1\")\n"
     "a=String(\"p2\"), d=String(\"p1\")\n"
     "a=String(\"p2\"), d=String(\"p2\")\n"
     "a=String(\"p2\"), d=String(\"p2\")\n"
     "a=String(\"p3\"), d=String(\"p2\")\n"
     "a=String(\"p3\"), d=String(\"p3\")\n"
     "a=String(\"p3\"), d=String(\"p2\")\n"
     "a=String(\"p3\"), d=String(\"p3\")\n"},
    {"MATCH (a {name: 'p2'})-[r]-(b) MATCH (b)-[s]-(c) RETURN c.name AS c, s.w AS w",
     "c=String(\"p2\"), w=I64(1)\n"
     "c=String(\"p3\"), w=I64(2)\n"
     "c=String(\"p1\"), w=I64(1)\n"
     "c=String(\"p1\"), w=I64(5)\n"
     "c=String(\"p1\"), w=Null\n"
     "c=String(\"p2\"), w=I64(2)\n"
     "c=String(\"p4\"), w=I64(1)\n"
     "c=String(\"p4\"), w=Null\n"
     "c=String(\"p2\"), w=I64(1)\n"
     "c=String(\"p2\"), w=I64(5)\n"
     "c=String(\"p3\"), w=Null\n"
     "c=String(\"p4\"), w=I64(1)\n"
     "c=String(\"p2\"), w=I64(1)\n"
     "c=String(\"p2\"), w=I64(5)\n"
     "c=String(\"p3\"), w=Null\n"
     "c=String(\"p4\"), w=I64(1)\n"},
    // Bound ends and a relationship bound before.
    {"MATCH (a {name: 'p1'}), (b {name: 'p2'}) MATCH (a)-[r]->(b) RETURN r.w AS w",
     "w=I64(1)\n"
     "w=I64(5)\n"},
    {"MATCH (a:P)-[r:L]->(b) MATCH (a)-[r]->(c) RETURN a.name AS a, c.name AS c, r.w AS w",
     "a=String(\"p3\"), c=String(\"p1\"), w=Null\n"
     "a=String(\"p1\"), c=String(\"p2\"), w=I64(1)\n"
     "a=String(\"p1\"), c=String(\"p2\"), w=I64(5)\n"
     "a=String(\"p2\"), c=String(\"p2\"), w=I64(1)\n"
     "a=String(\"p2\"), c=String(\"p3\"), w=I64(2)\n"},
    {"MATCH (a {name: 'p2'})-[r:L]->(a) RETURN r.w AS w",
     "w=I64(1)\n"},
    // Variable length: hop ranges, directions, types, inline properties, bound ends, uniqueness.
    {"MATCH (a {name: 'p1'})-[*1..3]->(b) RETURN b.name AS b",
     "b=String(\"p2\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p4\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p4\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p4\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p4\")\n"
     "b=String(\"p3\")\n"},
    {"MATCH (a {name: 'p1'})-[:L*2..4]-(b) RETURN b.name AS b",
     "b=String(\"p2\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p1\")\n"},
    {"MATCH (a {name: 'p1'})-[*0..2]-(b) RETURN b.name AS b",
     "b=String(\"p1\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p4\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p4\")\n"
     "b=String(\"p4\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p1\")\n"},
    {"MATCH (a {name: 'p3'})<-[:L|M*1..3]-(b) RETURN b.name AS b",
     "b=String(\"p2\")\n"
     "b=String(\"p4\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p2\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p1\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p3\")\n"},
    {"MATCH (a {name: 'p1'})-[:L|M*1..3 {w: 1}]->(b) RETURN b.name AS b",
     "b=String(\"p2\")\n"
     "b=String(\"p4\")\n"
     "b=String(\"p2\")\n"},
    {"MATCH (a {name: 'p1'})-[:L*1..3 {w: a.n}]-(b) RETURN b.name AS b",
     "b=String(\"p2\")\n"
     "b=String(\"p2\")\n"},
    {"MATCH (a {name: 'p1'})-[r*1..2]->(b) UNWIND r AS x RETURN b.name AS b, x.w AS w",
     "b=String(\"p2\"), w=I64(1)\n"
     "b=String(\"p2\"), w=I64(5)\n"
     "b=String(\"p4\"), w=I64(1)\n"
     "b=String(\"p3\"), w=I64(1)\n"
     "b=String(\"p3\"), w=Null\n"
     "b=String(\"p2\"), w=I64(5)\n"
     "b=String(\"p2\"), w=I64(1)\n"
     "b=String(\"p3\"), w=I64(5)\n"
     "b=String(\"p3\"), w=I64(2)\n"
     "b=String(\"p2\"), w=I64(1)\n"
     "b=String(\"p2\"), w=I64(1)\n"
     "b=String(\"p3\"), w=I64(1)\n"
     "b=String(\"p3\"), w=I64(2)\n"},
    {"MATCH (a {name: 'p1'})-[*1..3]-(b) RETURN DISTINCT b.name AS b",
     "b=String(\"p2\")\n"
     "b=String(\"p3\")\n"
     "b=String(\"p4\")\n"
     "b=String(\"p1\")\n"},
    {"MATCH (a)-[*1..2]->(b)-[r:L]->(c) RETURN a.name AS a, c.name AS c, r.w AS w",
     "a=String(\"p3\"), c=String(\"p2\"), w=I64(1)\n"
     "a=String(\"p2\"), c=String(\"p2\"), w=I64(1)\n"
     "a=String(\"p4\"), c=String(\"p2\"), w=I64(1)\n"
     "a=String(\"p3\"), c=String(\"p2\"), w=I64(5)\n"
     "a=String(\"p2\"), c=String(\"p2\"), w=I64(5)\n"
     "a=String(\"p4\"), c=String(\"p2\"), w=I64(5)\n"
     "a=String(\"p1\"), c=String(\"p2\"), w=I64(1)\n"
     "a=String(\"p1\"), c=String(\"p2\"), w=I64(1)\n"
     "a=String(\"p3\"), c=String(\"p2\"), w=I64(1)\n"
     "a=String(\"p3\"), c=String(\"p2\"), w=I64(1)\n"
     "a=String(\"p1\"), c=String(\"p3\"), w=I64(2)\n"
     "a=String(\"p1\"), c=String(\"p3\"), w=I64(2)\n"
     "a=String(\"p2\"), c=String(\"p3\"), w=I64(2)\n"
     "a=String(\"p1\"), c=String(\"p3\"), w=I64(2)\n"
     "a=String(\"p1\"), c=String(\"p3\"), w=I64(2)\n"
     "a=String(\"p3\"), c=String(\"p3\"), w=I64(2)\n"
     "a=String(\"p3\"), c=String(\"p3\"), w=I64(2)\n"
     "a=String(\"p2\"), c=String(\"p1\"), w=Null\n"
     "a=String(\"p4\"), c=String(\"p1\"), w=Null\n"
     "a=String(\"p1\"), c=String(\"p1\"), w=Null\n"
     "a=String(\"p3\"), c=String(\"p1\"), w=Null\n"
     "a=String(\"p1\"), c=String(\"p1\"), w=Null\n"
     "a=String(\"p1\"), c=String(\"p1\"), w=Null\n"
     "a=String(\"p2\"), c=String(\"p1\"), w=Null\n"},
    {"MATCH (a {name: 'p1'})-[r:L]->(b)-[*1..2]-(c) RETURN c.name AS c",
     "c=String(\"p2\")\n"
     "c=String(\"p3\")\n"
     "c=String(\"p1\")\n"
     "c=String(\"p3\")\n"
     "c=String(\"p4\")\n"
     "c=String(\"p1\")\n"
     "c=String(\"p4\")\n"
     "c=String(\"p4\")\n"
     "c=String(\"p3\")\n"
     "c=String(\"p1\")\n"
     "c=String(\"p2\")\n"
     "c=String(\"p3\")\n"
     "c=String(\"p1\")\n"
     "c=String(\"p3\")\n"
     "c=String(\"p4\")\n"
     "c=String(\"p1\")\n"
     "c=String(\"p4\")\n"
     "c=String(\"p4\")\n"
     "c=String(\"p3\")\n"
     "c=String(\"p1\")\n"},
    {"MATCH (a {name: 'p1'})-[r*1..2]->(b) MATCH (a)-[r*1..2]->(c) RETURN c.name AS c",
     "c=String(\"p2\")\n"
     "c=String(\"p2\")\n"
     "c=String(\"p4\")\n"
     "c=String(\"p3\")\n"
     "c=String(\"p2\")\n"
     "c=String(\"p3\")\n"
     "c=String(\"p2\")\n"
     "c=String(\"p3\")\n"},
    {"MATCH (a:P)-[*1..3]-(b:P) WHERE b.n > 1 RETURN a.name AS a, collect(b.name) AS bs",
     "a=String(\"p1\"), bs=List([String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\")])\n"
     "a=String(\"p2\"), bs=List([String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\")])\n"
     "a=String(\"p3\"), bs=List([String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\"), String(\"p2\")])\n"},
    // Limits stop the stream.
    {"MATCH (a {name: 'p1'})-[:L]->(b) RETURN b.name AS b LIMIT 1",
     "b=String(\"p2\")\n"},
    {"MATCH (a:P)-[*1..4]-(b) RETURN a.name AS a, b.name AS b LIMIT 7",
     "a=String(\"p1\"), b=String(\"p2\")\n"
     "a=String(\"p1\"), b=String(\"p2\")\n"
     "a=String(\"p1\"), b=String(\"p3\")\n"
     "a=String(\"p1\"), b=String(\"p4\")\n"
     "a=String(\"p1\"), b=String(\"p3\")\n"
     "a=String(\"p1\"), b=String(\"p3\")\n"
     "a=String(\"p1\"), b=String(\"p1\")\n"},
    {"MATCH (a:P)-[*1..4]-(b) RETURN a.name AS a, b.name AS b SKIP 3 LIMIT 4",
     "a=String(\"p1\"), b=String(\"p4\")\n"
     "a=String(\"p1\"), b=String(\"p3\")\n"
     "a=String(\"p1\"), b=String(\"p3\")\n"
     "a=String(\"p1\"), b=String(\"p1\")\n"},
};

// Counting over expansions: these stream once a projection of aggregated columns does.
constexpr RowsCase kExpandCountQueries[] = {
    {"MATCH (a:P)-->(b) WHERE b:Q RETURN a.name AS a, count(*) AS c",
     "a=String(\"p1\"), c=I64(2)\n"
     "a=String(\"p2\"), c=I64(1)\n"},
    {"MATCH (a {name: 'p1'})-[*1..4]->(a) RETURN count(*) AS c",
     "c=I64(5)\n"},
    {"MATCH (a {name: 'p1'}), (b {name: 'p3'}) MATCH (a)-[*1..3]-(b) RETURN count(*) AS c",
     "c=I64(11)\n"},
    {"MATCH (a:P)-[r*1..3]-(b) RETURN a.name AS a, count(DISTINCT b) AS c, count(*) AS n ORDER BY a",
     "a=String(\"p1\"), c=I64(4), n=I64(42)\n"
     "a=String(\"p2\"), c=I64(4), n=I64(46)\n"
     "a=String(\"p3\"), c=I64(4), n=I64(40)\n"},
    {"MATCH (a {name: 'p1'})-[*2..3]-(b) RETURN count(DISTINCT b) AS c",
     "c=I64(4)\n"},
    {"MATCH (a {name: 'p1'})-[*1..2]-(b)-[*1..2]-(c) RETURN count(*) AS c",
     "c=I64(119)\n"},
};

// Two tables on one graph. In the first each match is a row of its own, so the order in which the
// walks are explored is recorded. In the second the matches are counted, so a lost or doubled
// match shows in a number while most of the order is gone.
TEST_F(ExpandDifferentialTest, QueriesGiveTheirRows) {
    // Empty, since no query of either table names a parameter; filter values such as `a.n` come
    // from the row.
    const types::PropertyMap params;
    // Checks by hand are possible for the filtered walks. From p1, `[:L|M*1..3 {w: 1}]->` can take
    // the first L to p2 or the M to p4; from p2 the self-loop has `w` 1 as well, and from p4 the
    // way on has no `w`. That makes three rows: p2, p4, p2.
    expect_all(kExpandQueries, params);
    // The count of 5 for `(a {name: 'p1'})-[*1..4]->(a)` adds up as follows: p1, p2, p3, p1 by
    // either of the two parallel relationships (2), the same with the self-loop on p2 put in (2),
    // and p1, p4, p3, p1 (1). A further round would need a relationship that is already used.
    expect_all(kExpandCountQueries, params);
}

// A walk that outgrows its work budget fails; one that a LIMIT stops first does not.
TEST_F(ExpandDifferentialTest, WorkBudgetStopsAWalk) {
    // The first two walks have no limit and run into the budget, once from one start node and once
    // from every P node. The third is the first with `LIMIT 2`: it has its two rows before the
    // work adds up to 20, which holds only as long as rows are handed on during the walk and not
    // after it.
    constexpr RowsCase kWalks[] = {
        {"MATCH (a {name: 'p1'})-[*1..6]-(b) RETURN b.name AS b",
         "error LimitExceeded: variable-length traversal work (20) exceeds maximum of 20\n"
         "  hint: narrow the hop range (as in `-[*1..5]->`), add property predicates, or LIMIT the result"},
        {"MATCH (a:P)-[r*1..6]-(b) RETURN a.name AS a, b.n AS n",
         "error LimitExceeded: variable-length traversal work (20) exceeds maximum of 20\n"
         "  hint: narrow the hop range (as in `-[*1..5]->`), add property predicates, or LIMIT the result"},
        {"MATCH (a {name: 'p1'})-[*1..6]-(b) RETURN b.name AS b LIMIT 2",
         "b=String(\"p2\")\n"
         "b=String(\"p2\")\n"},
    };
    const types::PropertyMap params;
    // The third argument gives each query a budget of 20 of its own. The messages recorded above
    // repeat that number, both as the work done and as the maximum, so a change here has to be
    // made there too.
    expect_all(kWalks, params, 20);
    // A second context for one more run, because the helper builds its contexts itself and hands
    // back no result to look at.
    ExecContext ctx;
    ctx.max_traversal_work = 20;
    // Runs the first walk again to look at the error object and not at its text. The parameters
    // are the same empty map as before.
    const Result<Rows> rows = run(kWalks[0].query, &params, std::move(ctx));
    ASSERT_FALSE(rows.ok());
    // Callers branch on this value and not on the wording, so it is checked apart from the
    // recorded message.
    EXPECT_EQ(rows.error().kind(), types::ErrorKind::LimitExceeded);
}

// Counts over chains of single hops, counted by node weights: parallel relationships, self-loops (both hops one
// way and opposite ways), nodes failing filters, several labels, keys shared by two nodes, and shapes just
// outside the counted one. 150 parallel F relationships make a hop from one source read node by node and a hop
// from several read whole tables, so both readings are met.
class PathCountDifferentialTest : public EnginesTest {
  protected:
    // Small enough to count by hand: ten T, three U and the block of F relationships. Written as
    // source to target, T has n1-n2 twice, n1-n1, n2-n3, n3-n1, n2-n2 twice, n3-n4, n4-n1 and
    // n5-n2. The numbers in the table follow from this list, so one more T relationship changes
    // most of them.
    void SetUp() override {
        EntryTest::SetUp();
        // Shares `k` = 1 with n2, as n3 and n4 share 2. Grouping by `b.k` must therefore put two
        // nodes into one group: for T from N nodes, n1 is reached 2 times and n2 5 times, which
        // gives 7 for key 1, and n3 and n4 once each, which gives 2 for key 2.
        const types::NodeId n1 = node({"N"}, props({{"name", "n1"}, {"age", 30}, {"k", 1}}));
        const types::NodeId n2 = node({"N"}, props({{"name", "n2"}, {"age", 60}, {"k", 1}}));
        // Carries two labels. It must be found as N and as X but counted once for each match, not
        // once for each label; `(c:X)` picks it out as the one possible end.
        const types::NodeId n3 = node({"N", "X"}, props({{"name", "n3"}, {"age", 20}, {"k", 2}}));
        // Without the label N, so a label test on either end of a hop has something to drop: of
        // the ten T relationships, n4-n1 fails `(a:N)` and n3-n4 fails `(b:N)`. That leaves 9 with
        // the first test and 8 with both.
        const types::NodeId n4 = node({}, props({{"name", "n4"}, {"age", 40}, {"k", 2}}));
        // Has neither `age` nor `k`, so comparisons on them are null and drop its rows. No T or U
        // relationship ends here: it adds to counts as a source but is never a middle node.
        const types::NodeId n5 = node({"N"}, props({{"name", "n5"}}));
        // This and the next are parallel. Both are counted, and in `(a)-[:T]->(b)<-[:T]-(c)` one
        // may be the way in while the other is the way back, which gives a match with a = c; the
        // same relationship used both ways does not.
        edge(n1, n2, "T");
        edge(n1, n2, "T");
        // A self-loop can serve as either hop of a two-hop chain but not as both. A count made by
        // multiplying the ways in by the ways out holds that pair and has to take it off again:
        // one for this loop and one each for the two on n2.
        edge(n1, n1, "T");
        edge(n2, n3, "T");
        edge(n3, n1, "T");
        // Two self-loops on one node. Going round by one and then by the other is a valid two-hop
        // match, and so is the reverse order, so these must stay in the count while each loop
        // paired with itself is taken out.
        edge(n2, n2, "T");
        edge(n2, n2, "T");
        edge(n3, n4, "T");
        edge(n4, n1, "T");
        edge(n5, n2, "T");
        // The U relationships give a second type to mix with T. For
        // `(a:N)-[:T|U]->(b)-[:U]->(c:X)` with `a.age < 50` and `b.k = 1`, the middle must be n1,
        // from which this one leads to n3. It is reached from n1 itself (30) and n3 (20), while n2
        // (60) fails the test, so the count is 2.
        edge(n1, n3, "U");
        // A self-loop of the second type, for chains whose hops allow different types. In
        // `(a:N)-[:U]->(b)<-[:T|U]-(c)` with `c.k = 2`, it is a valid way back after n1-n3 but not
        // after itself. That gives 1, and n2-n1 followed by n3 or n4 gives 2 more, together 3.
        edge(n3, n3, "U");
        edge(n2, n1, "U");
        // A pair apart from the others: nothing joins f1 and f2 to n1 to n5, so the bulk below
        // leaves the counts over T and U alone.
        const types::NodeId f1 = node({"F"}, props({{"name", "f1"}}));
        const types::NodeId f2 = node({"F"}, props({{"name", "f2"}}));
        // All 150 run between the same two nodes, so the expected count of 150 also shows that
        // parallel relationships are counted one by one at a larger number. `(a {name: 'f1'})` and
        // `(a:F)` give the same answer by different starting points.
        for (int at = 0; at < 150; ++at) edge(f1, f2, "F");
    }
};

// The two-hop count of 21 can be checked by middle node, as ways in from N nodes times ways out:
// n1 2 * 3, n2 5 * 3, n3 1 * 2, n4 1 * 1, together 24. Each of the three self-loops is paired with
// itself once in that product, and 24 - 3 = 21. The chain that goes back, `->(b)<-`, gives 6 + 25
// + 1 + 1 = 33 and loses each of its 9 first hops paired with itself: 24.
constexpr RowsCase kPathCountQueries[] = {
    // One hop: count(*) beside count(v), parallel relationships, a self-loop, a label filter.
    {"MATCH (a:N)-[:T]->(b:N) RETURN count(*) AS c, count(b) AS d, count(a) AS e",
     "c=I64(8), d=I64(8), e=I64(8)\n"},
    {"MATCH (a:N {name: 'n1'})-[:T]->(b:N) RETURN count(*) AS c",
     "c=I64(3)\n"},
    {"MATCH (a {name: 'f1'})-[:F]->(b) RETURN count(*) AS c",
     "c=I64(150)\n"},
    {"MATCH (a:F)-[:F]->(b) RETURN count(*) AS c",
     "c=I64(150)\n"},
    // Keys: two nodes with one key value make one group; groups in the order of their first rows.
    {"MATCH (a:N)-[:T]->(b) RETURN b.k AS k, count(a) AS c",
     "k=I64(1), c=I64(7)\n"
     "k=I64(2), c=I64(2)\n"},
    {"MATCH (a:N)<-[:T]-(b:N) WHERE b.age > 25 RETURN b.name AS name, count(*) AS c",
     "name=String(\"n1\"), c=I64(3)\n"
     "name=String(\"n2\"), c=I64(3)\n"},
    {"MATCH (a:N)-[:T|U]->(b) WHERE b:N RETURN b.name AS name, count(*) AS c ORDER BY c DESC LIMIT 2",
     "name=String(\"n2\"), c=I64(5)\n"
     "name=String(\"n1\"), c=I64(3)\n"},
    {"MATCH (a:N {name: 'n2'})-[:T|U]->(b) RETURN b.name AS name, count(*) AS c",
     "name=String(\"n2\"), c=I64(2)\n"
     "name=String(\"n3\"), c=I64(1)\n"
     "name=String(\"n1\"), c=I64(1)\n"},
    // Two hops: relationship uniqueness over self-loops and over a hop back through the same relationship.
    {"MATCH (a:N)-[:T]->(b)-[:T]->(c) RETURN count(*) AS c",
     "c=I64(21)\n"},
    {"MATCH (a:N {name: 'n1'})-[:T]->(b)-[:T]->(c) RETURN count(*) AS c",
     "c=I64(8)\n"},
    {"MATCH (a:N)-[:T]->(b)<-[:T]-(c) RETURN count(*) AS c",
     "c=I64(24)\n"},
    {"MATCH (a:N {name: 'n2'})-[:T]->(b)<-[:T]-(c) RETURN count(*) AS c",
     "c=I64(8)\n"},
    {"MATCH (a:N)<-[:T]-(b)-[:T]->(c) RETURN count(*) AS c",
     "c=I64(13)\n"},
    {"MATCH (a:N {name: 'n1'})<-[:T]-(b)-[:T]->(c) RETURN count(*) AS c",
     "c=I64(3)\n"},
    {"MATCH (a:N)<-[:T]-(b)<-[:T]-(c) RETURN count(*) AS c",
     "c=I64(23)\n"},
    {"MATCH (a:N)-[:T|U]->(b)-[:U]->(c:X) WHERE a.age < 50 AND b.k = 1 RETURN count(c) AS c",
     "c=I64(2)\n"},
    {"MATCH (a:N)-[:U]->(b)<-[:T|U]-(c) WHERE c.k = 2 RETURN count(*) AS c",
     "c=I64(3)\n"},
    // Keys over two hops: a node's first row may be one a hop back through the same relationship drops.
    {"MATCH (a:N)-[:T]->(b)<-[:T]-(c) RETURN c.name AS name, count(*) AS n",
     "name=String(\"n3\"), n=I64(1)\n"
     "name=String(\"n4\"), n=I64(2)\n"
     "name=String(\"n1\"), n=I64(9)\n"
     "name=String(\"n2\"), n=I64(8)\n"
     "name=String(\"n5\"), n=I64(4)\n"},
    {"MATCH (a:N)-[:T]->(b)-[:T]->(c) RETURN c.name AS name, count(*) AS n",
     "name=String(\"n2\"), n=I64(12)\n"
     "name=String(\"n3\"), n=I64(5)\n"
     "name=String(\"n1\"), n=I64(3)\n"
     "name=String(\"n4\"), n=I64(1)\n"},
    {"MATCH (a:N {name: 'n1'})-[:T]->(b)<-[:T]-(c) RETURN c.name AS name, count(*) AS n",
     "name=String(\"n3\"), n=I64(1)\n"
     "name=String(\"n4\"), n=I64(1)\n"
     "name=String(\"n1\"), n=I64(2)\n"
     "name=String(\"n2\"), n=I64(4)\n"
     "name=String(\"n5\"), n=I64(2)\n"},
    {"MATCH (a:N)<-[:T]-(b)-[:T]->(c) RETURN c.k AS k, count(*) AS n ORDER BY n DESC LIMIT 1",
     "k=I64(1), n=I64(10)\n"},
    {"MATCH (a:N)-[:T]->(b:N)-[:T]->(c:N) WHERE b.age < 50 AND c.age > 25 RETURN count(*) AS c",
     "c=I64(6)\n"},
    {"MATCH (a:N)-->(b)-->(c) RETURN count(*) AS c",
     "c=I64(38)\n"},
    {"MATCH (a:N)-[:T]->(b)-[:T]->(c) WHERE c.nothing = 1 RETURN count(*) AS c",
     "c=I64(0)\n"},
    {"MATCH (a:Nothing)-[:T]->(b) RETURN count(*) AS c",
     "c=I64(0)\n"},
    {"MATCH (a:Nothing)-[:T]->(b) RETURN b.k AS k, count(*) AS c",
     ""},
    // Just outside the counted shape: still their rows.
    {"MATCH (a:N)-[:T]->(b)-[:T]->(c) RETURN c.k AS k, count(*) AS c",
     "k=I64(1), c=I64(15)\n"
     "k=I64(2), c=I64(6)\n"},
    {"MATCH (a:N)-[r:T]->(b) RETURN count(r) AS c",
     "c=I64(9)\n"},
    {"MATCH (a:N)-[:T]-(b) RETURN count(*) AS c",
     "c=I64(15)\n"},
    {"MATCH (a:N)-[:T]->(b) WHERE a.age < b.age RETURN count(*) AS c",
     "c=I64(4)\n"},
    {"MATCH (a:N)-[:T]->(b) RETURN b.name AS name, count(DISTINCT a) AS c",
     "name=String(\"n1\"), c=I64(2)\n"
     "name=String(\"n2\"), c=I64(3)\n"
     "name=String(\"n3\"), c=I64(1)\n"
     "name=String(\"n4\"), c=I64(1)\n"},
    {"MATCH (a:N)-[:T*1..1]->(b) RETURN count(*) AS c",
     "c=I64(9)\n"},
    {"MATCH (a:N)-[:T]->(b)-[:T]->(c)-[:T]->(d) RETURN count(*) AS c",
     "c=I64(45)\n"},
    {"MATCH (a:N)-[:T]->(a) RETURN count(*) AS c",
     "c=I64(3)\n"},
    {"MATCH (a:N)-[:T]->(b) RETURN b.name AS name, sum(b.age) AS s",
     "name=String(\"n1\"), s=I64(60)\n"
     "name=String(\"n2\"), s=I64(300)\n"
     "name=String(\"n3\"), s=I64(20)\n"
     "name=String(\"n4\"), s=I64(40)\n"},
};

// A count without a key and one with a key differ on empty input, and the table has both: from a
// label no node has, `count(*)` alone gives one row with 0, while grouping by `b.k` gives no row.
// Any shortcut that counts by weights must keep that difference, as well as the order of groups.
TEST_F(PathCountDifferentialTest, CountsGiveTheirRows) {
    const types::PropertyMap params;
    // Runs at default limits. The order of the groups is compared too, which is the harder part
    // for a count that does not build the rows: it has to work out which group's first row would
    // have come first.
    expect_all(kPathCountQueries, params);
}

// Inside a write transaction, whose adjacency changes are held in memory until read: the counts see the
// relationships it created and not the one it deleted, by either reading, and agree with the rows the
// expansions give (the second query of each pair reads two nodes in one filter, which is not counted by weights).
TEST_F(PathCountDifferentialTest, CountsSeeTheTransactionsOwnChanges) {
    // An explicit transaction, so both writes stay uncommitted while the counts run. All
    // statements of this test go through `db_` for that reason: they have to belong to the
    // transaction opened here.
    ASSERT_TRUE(db_.begin_write().ok());
    // Two relationships are added and one is taken away. Creating two parallel ones between n5 and
    // n3 checks that pending additions with equal ends are not merged, and deleting the self-loop
    // on n1 checks that a pending removal reaches a node that also has stored relationships left.
    for (const std::string_view write : {"MATCH (a {name: 'n5'}), (b {name: 'n3'}) CREATE (a)-[:T]->(b), (a)-[:T]->(b)",
                                         "MATCH (a {name: 'n1'})-[r:T]->(b {name: 'n1'}) DELETE r"}) {
        const Result<Rows> written = copied_rows(db_.execute_with_params(write, nullptr));
        // Stops the test if a write fails: the comparisons below would otherwise pass on an
        // unchanged graph, as both queries of a pair would agree on the old counts.
        ASSERT_TRUE(written.ok()) << written.error().message();
    }
    // The added condition holds for every row, since ids are not negative, so it changes how the
    // query is run and not what it returns. An OR over two nodes cannot be split into one test for
    // each node, and that is what keeps the second query off the counting by weights. For the
    // first pair both should arrive at 22: 1 * 2 + 5 * 3 + 3 * 2 + 1 * 1 = 24, less the two
    // self-loops left on n2.
    const std::string_view pairs[][2] = {
        {"MATCH (a:N)-[:T]->(b)-[:T]->(c) RETURN count(*) AS c",
         "MATCH (a:N)-[:T]->(b)-[:T]->(c) WHERE id(a) >= 0 OR id(c) >= 0 RETURN count(*) AS c"},
        {"MATCH (a:N {name: 'n5'})-[:T]->(b)<-[:T]-(c) RETURN count(*) AS c",
         "MATCH (a:N {name: 'n5'})-[:T]->(b)<-[:T]-(c) WHERE id(a) >= 0 OR id(c) >= 0 RETURN count(*) AS c"},
        {"MATCH (a:N)-[:T]->(b) RETURN b.name AS name, count(*) AS c",
         "MATCH (a:N)-[:T]->(b) WHERE id(a) >= 0 OR id(b) >= 0 RETURN b.name AS name, count(*) AS c"},
    };
    for (const auto& [counted, enumerated] : pairs) {
        SCOPED_TRACE(counted);
        // The enumerated query supplies the expectation, so no numbers are recorded for the pairs
        // and the graph may change without this list being touched. It runs inside the same
        // transaction and so sees the same pending changes.
        const std::string want = rows_text(copied_rows(db_.execute_with_params(enumerated, nullptr)));
        EXPECT_EQ(rows_text(copied_rows(db_.execute_with_params(counted, nullptr))), want);
        // Two queries that fail alike would compare equal, since an error is turned into text too.
        // This check makes sure the agreement above is one of results.
        EXPECT_EQ(want.find("error"), std::string::npos);
    }
    // One number fixed by hand, to tie the pairs to the truth: 8 matches before, two more from n5
    // to n3 and one fewer for the deleted self-loop on n1, 8 + 2 - 1 = 9. Should both queries of a
    // pair miss the pending changes together, this line would still fail with 8.
    EXPECT_EQ(rows_text(copied_rows(db_.execute_with_params("MATCH (a:N)-[:T]->(b:N) RETURN count(*) AS c", nullptr))),
              "c=I64(9)\n");
    // Ends the transaction opened at the start, so the fixture is taken down without one left
    // open; the writes are dropped with it.
    ASSERT_TRUE(db_.rollback().ok());
}

// The node weights are held while the count runs, charged to the query's memory budget: 3000 nodes reached pass
// a cap of 64 KiB, which the same count over a few nodes stays within.
TEST_F(PathCountDifferentialTest, WeightsAreChargedToTheMemoryBudget) {
    // Each relationship has a source and a target of its own, so 3000 different nodes are reached
    // and each needs a weight. Many relationships to one target would not do. The two `node` calls
    // are arguments of one call, whose order of evaluation C++ leaves open, so nothing here may
    // depend on which of them gets the lower id.
    for (int at = 0; at < 3000; ++at) edge(node({"W"}), node({}), "V");
    const auto capped = [this](std::string_view query) {
        ExecContext ctx;
        // 65536 bytes for 3000 nodes is less than 22 bytes a node, so even a compact table of ids
        // and counts goes over it. The context is made inside the lambda, which gives each call a
        // full budget.
        ctx.max_query_memory = 65536;
        return run(query, nullptr, std::move(ctx));
    };
    const Result<Rows> over = capped("MATCH (a:W)-[:V]->(b) RETURN count(*) AS c");
    ASSERT_FALSE(over.ok());
    // Kind and prefix are checked instead of the whole message, because the number of bytes that
    // follows depends on how the table grows and may differ between builds.
    EXPECT_EQ(over.error().kind(), types::ErrorKind::LimitExceeded);
    EXPECT_TRUE(over.error().message().starts_with("query memory (")) << over.error().message();
    // The same query without the cap succeeds, so the failure above comes from the budget and not
    // from the query or the size of the graph.
    EXPECT_EQ(rows_text(run("MATCH (a:W)-[:V]->(b) RETURN count(*) AS c")), "c=I64(3000)\n");
    // The other half of the proof: the cap leaves room for an ordinary count. Nine matches end at
    // four different nodes here, and the 3000 pairs added above do not weigh in, because they are
    // of another type.
    EXPECT_EQ(rows_text(capped("MATCH (a:N)-[:T]->(b) RETURN count(*) AS c")), "c=I64(9)\n");
}

// A middle node's filter is tested on the rows of both hops, as the Filter it stands for is: a node the first hop
// reaches but no second hop leaves is on no row, so its failure fails nothing, when the hops read whole tables
// (many sources) as when they read node by node (one source); once a second hop leaves one such node, its row
// meets the failure and so does the count.
TEST_F(PathCountDifferentialTest, AFilterFailsTheCountOnlyOnARowThatReachesIt) {
    // Kept in order of creation, so that `middles[i]` is the node reached from the source whose
    // `at` is i. The last part of the test relies on this to give one chosen source its second
    // hop.
    std::vector<types::NodeId> middles;
    for (int at = 0; at < 20; ++at) {
        // `v` is an Integer, so `b.v - 'x'` is a type error for each of these nodes and not null;
        // with no `v` stored, the filter could drop the rows without failing. No label is set, so
        // the middle nodes are found by the hop alone.
        const types::NodeId middle = node({}, props({{"v", 1}}));
        edge(node({"S"}, props({{"at", at}})), middle, "V");
        middles.push_back(middle);
    }
    // Same filter, different start: all 20 sources in the first, one in the second, which leads to
    // the two ways of reading relationships. Both group by `c.name`, so a result without matches
    // is no rows at all and not a single row with 0.
    constexpr std::string_view kQueries[] = {
        "MATCH (a:S)-[:V]->(b)-[:V]->(c) WHERE b.v - 'x' > 0 RETURN c.name AS name, count(*) AS n",
        "MATCH (a:S {at: 3})-[:V]->(b)-[:V]->(c) WHERE b.v - 'x' > 0 RETURN c.name AS name, count(*) AS n",
    };
    for (const std::string_view query : kQueries) {
        SCOPED_TRACE(query);
        // At this point no V relationship leaves a middle node, so there is no complete row. An
        // engine that tested the filter as soon as the first hop reached a node would fail here
        // with the type error.
        EXPECT_EQ(rows_text(run(query)), "");
    }
    // Index 3 belongs to the source with `at: 3`, the one the second query starts from. With any
    // other middle node the second query would still find no row and the checks below would fail
    // for it.
    edge(middles[3], node({}, props({{"name", "end"}})), "V");
    for (const std::string_view query : kQueries) {
        SCOPED_TRACE(query);
        const Result<Rows> rows = run(query);
        // Of 20 middle nodes 19 still have no second hop, so this failure comes from the single
        // row that now exists. ASSERT is needed because `error()` is read next, which has no
        // meaning for a successful result.
        ASSERT_FALSE(rows.ok());
        EXPECT_EQ(rows.error().message(),
                  "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `-` to Integer and String");
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing

namespace quillmere::cypher::executor::testing {
namespace {

// Properties whose names begin with "__" but are not the row's bookkeeping (the fixture's node `__x: 1`, its
// relationship's `__w: 1`) read as stored wherever a query reads a bound variable's property: whole entities leave
// them out, so nothing that rebuilds a variable from its entity may lose them.
TEST_F(DifferentialTest, UnderscorePropertiesReadAsStored) {
    // Expected values come from the Odd node (id 11), its one relationship and the A node at the
    // other end: `x.__x` and `r.__w` are 1, `z.v` and `y.v` are 1, `r.k` is 3. The cases go from
    // plain reads through filter, sort, grouping and alias to subqueries and collected values.
    // `r.__v` was never stored and must read null, and `r.__src = 11` still means the source
    // node's id.
    constexpr RowsCase kCases[] = {
        {"MATCH (x:Odd)-[r]->(y) RETURN r.__w AS w, x.__x AS x, r['__w'] AS iw, x['__x'] AS ix",
         "w=I64(1), x=I64(1), iw=I64(1), ix=I64(1)\n"},
        {"MATCH (x:Odd)-[r]->(y) WHERE r.__w = 1 AND x.__x = 1 RETURN y.v AS v", "v=I64(1)\n"},
        {"MATCH (x:Odd)-[r]->(y) RETURN y.v AS v ORDER BY r.__w, x.__x", "v=I64(1)\n"},
        {"MATCH (x:Odd)-[r]->(y) RETURN r.__w AS w, count(*) AS c, sum(x.__x) AS s", "w=I64(1), c=I64(1), s=I64(1)\n"},
        {"MATCH (x:Odd)-[r]->(y) WITH r AS q, x RETURN q.__w AS w, x.__x AS x", "w=I64(1), x=I64(1)\n"},
        {"MATCH (x:Odd)-[r]->(y) RETURN r, [(x)-[r]->(z) | r.__w] AS w, [(x)-[r]->(z) WHERE x.__x = 1 | z.v] AS v",
         "r=Edge(Edge { src: NodeId(11), dst: NodeId(6), label: \"ODD\", properties: {\"k\": I64(3)} }), "
         "w=List([I64(1)]), v=List([I64(1)])\n"},
        {"MATCH (x:Odd)-[r]->(y) WHERE EXISTS { (x)-[r]->(y) WHERE r.__w = 1 AND x.__x = 1 } RETURN y.v AS v",
         "v=I64(1)\n"},
        // A full subquery is planned only when it runs: the row handed to it holds r whole, without `__w`.
        {"MATCH (x:Odd)-[r]->(y) WHERE EXISTS { MATCH (x)-[r]->(y) WHERE r.__w = 1 AND x.__x = 1 } RETURN r.k AS k",
         "k=I64(3)\n"},
        {"MATCH (x:Odd)-[r]->(y) WHERE EXISTS { MATCH (y)<-[r]-(z) WHERE r.__w = 1 RETURN 1 } RETURN y.v AS v",
         "v=I64(1)\n"},
        {"MATCH (x:Odd)-[r]->(y) WITH r, x RETURN EXISTS { MATCH (x)-[r]->() WHERE r.__w = 1 } AS a", "a=Bool(true)\n"},
        // Entity values (grouped, collected, unwound, in a path or a list) leave them out: they are read from
        // storage.
        {"MATCH (x:Odd)-[r]->(y) WITH r, x, count(*) AS c RETURN r.__w AS w, x.__x AS x", "w=I64(1), x=I64(1)\n"},
        {"MATCH (x:Odd)-[r]->(y) WITH collect(r) AS rs, collect(x) AS xs "
         "RETURN rs[0].__w AS w, xs[0].__x AS x, rs[0]['__w'] AS iw, [e IN rs | e.__w] AS l",
         "w=I64(1), x=I64(1), iw=I64(1), l=List([I64(1)])\n"},
        {"MATCH (x:Odd)-[r]->(y) WITH collect(r) AS rs, collect(x) AS xs UNWIND rs AS e UNWIND xs AS n "
         "RETURN e.__w AS w, n.__x AS x",
         "w=I64(1), x=I64(1)\n"},
        {"MATCH p = (x:Odd)-[r]->(y) RETURN relationships(p)[0].__w AS w, nodes(p)[0].__x AS x",
         "w=I64(1), x=I64(1)\n"},
        // A missing one reads null; bookkeeping names keep reading the bookkeeping, or null on a value.
        {"MATCH (x:Odd)-[r]->(y) WITH collect(r) AS rs RETURN rs[0].__v AS v, rs[0].__entity AS e",
         "v=Null, e=Null\n"},
        {"MATCH (x:Odd)-[r]->(y) RETURN EXISTS { MATCH (x)-[r]->(y) WHERE r.__v IS NULL AND r.__src = 11 } AS a",
         "a=Bool(true)\n"},
    };
    // Runs on the graph as `SetUp` made it, with no parameters. Because `expect_all` compares the
    // whole text, the case that returns `r` beside `r.__w` fixes both sides at once: the printed
    // relationship holds `k` alone, while the property read from it is still 1.
    expect_all(kCases, types::PropertyMap());
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing

