// The two engines side by side: every query runs on the same graph with the interpreter forced and on the slot
// engine, and must give the same rows, columns in the same order, or the same error.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/plan_of.h"
#include "storage/fts/fts.h"
#include "entry_fixture.h"

namespace quillmere::cypher::executor::testing {
namespace {

using types::Value;

// Runs `query` on the slot engine and with the interpreter forced, each on the same graph (writes are rolled
// back), and compares the two.
void compare_engines(storage::sqlite::Connection& conn, std::string_view query, const types::PropertyMap& params,
                     const std::function<Result<Rows>(std::string_view, const types::PropertyMap*)>& run);

class EnginesTest : public EntryTest {
  protected:
    // Compares every query of `queries` as compare_engines does, under a work budget of `traversal_work` (0: the
    // default).
    void compare_all(std::span<const std::string_view> queries, const types::PropertyMap& params,
                     std::uint64_t traversal_work = 0) {
        const auto runner = [&](std::string_view query, const types::PropertyMap* given) {
            ExecContext ctx;
            if (traversal_work != 0) ctx.max_traversal_work = traversal_work;
            return run(query, given, std::move(ctx));
        };
        for (std::string_view query : queries) {
            SCOPED_TRACE(query);
            compare_engines(conn(), query, params, runner);
        }
    }
};

// Ann (30) -[:KNOWS {since: 2020}]-> Bob (25) -[:KNOWS {since: 2021}]-> Cid (no age); Ann -[:KNOWS]-> Cid;
// Twin nodes with equal k; A -[:R {i: 1}]-> B; a chain a -[:T {w: 1}]-> b -[:T {w: 1}]-> c.
class DifferentialTest : public EnginesTest {
  protected:
    void SetUp() override {
        EntryTest::SetUp();
        const types::NodeId cid = node({"Person"}, props({{"name", "Cid"}}));
        edge(bob_, cid, "KNOWS", props({{"since", 2021}}));
        edge(ann_, cid, "KNOWS", props({}));
        node({"Twin"}, props({{"k", 1}}));
        node({"Twin"}, props({{"k", 1}}));
        const types::NodeId a = node({"A"}, props({{"v", 1}, {"wide", "x"}}));
        const types::NodeId b = node({"B"}, props({{"y", 2.5}}));
        edge(a, b, "R", props({{"i", 1}}));
        const types::NodeId ta = node({"S"}, props({{"name", "a"}, {"w", 1}}));
        const types::NodeId tb = node({}, props({{"name", "b"}}));
        const types::NodeId tc = node({}, props({{"name", "c"}}));
        edge(ta, tb, "T", props({{"w", 1}, {"k", "ab"}}));
        edge(tb, tc, "T", props({{"w", 1}, {"k", "bc"}}));
        // Properties named like row bookkeeping must come out of a whole entity as the interpreter's rows rebuild
        // them; two labels keep their order.
        const types::NodeId odd = node({"Zed", "Odd"}, props({{"__x", 1}, {"__entity", 2}, {"__id", 3}, {"k", 4}}));
        edge(odd, a, "ODD", props({{"__w", 1}, {"__entity", 2}, {"k", 3}}));
    }
};

// Queries of the engine's query tests and of the Python tests.
constexpr std::string_view kQueries[] = {
    "MATCH (n:Person) RETURN n.name",
    "MATCH (n:Person) RETURN n.name AS v",
    "MATCH (n) RETURN n.name AS v",
    "MATCH (n) WHERE n.age > 26 RETURN n.name AS v",
    "MATCH (n) WHERE n.age > 20 OR n.name = 'Cup' RETURN n.name AS v",
    "MATCH (n) WHERE n.age RETURN n.name AS v",
    "MATCH (n) WHERE null RETURN n.name AS v",
    "MATCH (n:Nothing) RETURN n.name AS v",
    "MATCH (n:Person) WHERE n.name = $p RETURN n.age AS v",
    "MATCH (n:Person) WHERE n.name CONTAINS $p RETURN n.name AS v",
    "MATCH (n:Person) WHERE n.name CONTAINS 5 RETURN n.name AS v",
    "MATCH (p:Person) RETURN p.age AS v, p.name AS w, p.name AS v",
    "MATCH (p:Person) RETURN p.age AS z, p.name AS a, p.age",
    "MATCH (p:Person) WHERE p.age > $min RETURN p.name AS name",
    "MATCH (n:Person) RETURN collect(n.name)[0] AS f",
    "MATCH (n:Person) RETURN n.name AS name, n.age AS a ORDER BY a IS NULL DESC, name",
    "MATCH (n:Person) RETURN toUpper(n.name) AS u, count(*) AS c ORDER BY u",
    "MATCH (n:Person) UNWIND [1, 2] AS x RETURN n.name AS v",
    "MATCH (n:Person) WITH * RETURN n.name AS v",
    "MATCH (n:Person) WITH n AS m RETURN m.name AS v",
    "MATCH (n:Person) WITH n AS m WHERE m.age > 26 RETURN m.name AS v",
    "MATCH (n:Person) WITH n ORDER BY n.age DESC LIMIT 1 WHERE n.age > 10 RETURN n.name",
    "MATCH (n:Person) WITH n, count(*) AS c RETURN n.name AS name, c",
    "MATCH (n:Person) WITH n.name AS name WITH name AS v RETURN v",
    "MATCH (n:Person) RETURN n.age AS a, count(*) AS c, sum(n.age) AS s, avg(n.age) AS m",
    "MATCH (n:Twin) RETURN DISTINCT n.k AS k",
    "MATCH (n:Twin) WITH DISTINCT n RETURN n.k AS k",
    "MATCH (n:Nope) RETURN count(*) AS c",
    "MATCH (n:Nope) RETURN n.k AS k, count(*) AS c",
    "MATCH (a:Person) OPTIONAL MATCH (a)-[r:KNOWS]->(b) "
    "RETURN a.name AS n, count(b) AS c, count(r) AS d, sum(b.age) AS s, collect(b.age + 1) AS l ORDER BY n",
    "MATCH (n) RETURN n.age AS a, 1 AS one, $p AS q, count(n) AS c, max(n.name) AS m ORDER BY a",
    "MATCH (n:Person) WITH n, n.age AS a RETURN a, count(n) AS c, count(DISTINCT n.age) AS d ORDER BY a",
    "UNWIND [1, null, 2, null] AS x RETURN count(x) AS c, count(null) AS d",
    "UNWIND range(1, 40) AS x RETURN x % 17 AS k, count(*) AS c, collect(x) AS l",
    "UNWIND [0.0, -0.0, 1, 1.0] AS x RETURN x AS k, count(*) AS c",
    "MATCH (n:Nope) RETURN sum(n.age) AS s, collect(n) AS l",
    "MATCH (a:Person), (b:Person) RETURN a.name + b.name AS v",
    "MATCH (a:Person), (b:Person) RETURN a.name, b.name",
    "MATCH (a:Nothing), (b:Person) RETURN b.name AS v",
    "MATCH (a:Person {name: 'Bob'}) RETURN id(a) AS i",
    "MATCH (b:B) RETURN b.y AS y",
    "MATCH (:A)-[r:R]->(:B) RETURN r.i AS i",
    "MATCH (:B)<-[r:R]-(:A) RETURN r.i AS i",
    "MATCH (p:Person)-[:KNOWS]->(q) RETURN p.name AS p, q.name AS q",
    "MATCH (a:Person)-[r:KNOWS]->(b) WITH r AS k RETURN k.since AS v",
    "MATCH (a:Person)-[r:KNOWS]->(b) RETURN b.name AS n, a.age AS z ORDER BY n, z",
    "MATCH (x {name: 'a'})-[:T*1..2]->(y) RETURN y.name AS v",
    "MATCH (x {name: 'a'})-[:T*0..2]->(y) RETURN y.name AS v",
    "MATCH (x {name: 'a'})-[:T*1..2 {w: $w}]->(y) RETURN y.name AS v",
    "MATCH (x {name: 'a'})-[r:T]-(y) RETURN r.__src AS src, r.__dst AS dst, y.name AS y",
    "MATCH (x {name: 'a'})-[r:T]->(y) RETURN r.k AS k",
    "MATCH (s:S)-[:T*1..2 {w: s.w}]->(y) RETURN y.name AS v",
    "MATCH (x)-[*1..1]-(y)-[r:R]-(z) RETURN x.v AS v",
    "MATCH (x)-[r:R]-(y)-[*1..1]-(z) RETURN x.v AS v",
    "MATCH (x {name: 'a'})-[*1..3]-(y)-[*1..3]-(z) RETURN y.name AS y, z.name AS z",
    "MATCH (x:S)-[r:T]-(y)-[*1..2]-(z) RETURN z.name AS v",
    "MATCH (x:A) OPTIONAL MATCH (x)-[*1..1]-(y)-[r:R]-(z) RETURN z.v AS v",
    "MATCH (n:Person)-[:KNOWS]->(m) RETURN n.name AS n, count(m) AS c ORDER BY c DESC, n",
    "MATCH (n:Person) RETURN n.name LIMIT 2",
    "MATCH (n:Person) RETURN n.name SKIP 1",
    "MATCH (n:Person) RETURN n.age AS a ORDER BY a SKIP 1 LIMIT 1",
    "RETURN 1 AS b, 2 AS a, 3 AS c",
    "RETURN $p AS p",
    "RETURN 1 AS v UNION RETURN 1.0 AS v",
    "RETURN keys(12345)",
    "UNWIND 5 AS x RETURN x AS v",
    "UNWIND [1, 2, 3, 4] AS x RETURN x",
    "UNWIND [1, 2, 3] AS v RETURN v LIMIT 0",
    "UNWIND [1, 2, 3] AS v RETURN v SKIP 1 LIMIT 1",
    "UNWIND [1, 2, 3] AS v RETURN v SKIP 5",
    "UNWIND ['a', null, true] AS x RETURN sum(x) AS v",
    "UNWIND ['b', 'a', 'b'] AS k RETURN k, collect(k) AS l",
    "UNWIND [0, 'x', 5, 1] AS x RETURN x ORDER BY 10 / x DESC",
    "UNWIND [1, 'a'] AS x RETURN DISTINCT 1 / x AS y",
    "UNWIND [1, 'a'] AS x RETURN count(1 - x) AS v",
    "UNWIND [1, 'a'] AS x RETURN sum(1 - x) AS v",
    "UNWIND [1, 'a'] AS x WITH 1 / x AS y RETURN y ORDER BY y",
    "UNWIND [1, 1, null, 2] AS x RETURN count(DISTINCT x) AS v",
    "UNWIND [1, 1.0, 1] AS k RETURN k, count(*) AS c",
    "UNWIND [1, 1.0, 1] AS x RETURN DISTINCT x",
    "UNWIND [1, 1.0, 1] AS x WITH DISTINCT x RETURN x",
    "UNWIND [1, 2, 2] AS x RETURN x, count(*) AS c ORDER BY count(*) DESC",
    "UNWIND [1, 2] AS x RETURN percentileCont(x, 1.5) AS v",
    "UNWIND [1, 2] AS x RETURN percentileDisc(x, '0.5') AS v",
    "UNWIND [9223372036854775807, 1] AS x RETURN sum(x) AS v",
    "UNWIND [3, 1, 2, 1] AS x WITH x AS k, count(*) AS c ORDER BY k RETURN k, c",
    "UNWIND [3, 1, 2] AS x RETURN x * 2 AS y ORDER BY x",
    "UNWIND [[1, 'b'], [2, 'a'], [1, 'a']] AS p RETURN p ORDER BY p[0] DESC, p[1]",
    "UNWIND [[1, 2], [1, 2], [2, 1], [1, 3]] AS p RETURN DISTINCT p[0] AS a, p[1] AS b",
    "UNWIND [[1, 2], [], [3]] AS x UNWIND x AS y RETURN y AS v",
    "UNWIND [] AS x RETURN avg(x) AS v",
    "UNWIND [null, 'x', 1.5, [1], {id: 1}] AS s RETURN s",
    "UNWIND [{a: 1}, {a: 2}] AS m RETURN m.a AS a",
    "UNWIND [date('2024-07-05'), null] AS d RETURN d.year AS y, d.month AS m",
    "UNWIND [date('2024-07-05')] AS d WITH d AS e RETURN e.day AS v",
    "UNWIND [1] AS x RETURN x.name AS v",
    "UNWIND ['s', true, 1.5, [1]] AS x RETURN x.k AS v",
    "UNWIND [1] AS x RETURN CASE WHEN false THEN x.name END AS v",
    "UNWIND [date('2024-07-05'), 5] AS d RETURN d.year AS v",
    "UNWIND [duration('PT9223372036854775807S')] AS d RETURN d.seconds AS s, d.milliseconds AS v",
    "UNWIND [{a: null, b: 1}] AS m RETURN m.a AS a, m.b AS b, m.c AS c",
    "UNWIND [2, null, 1] AS x RETURN x ORDER BY x DESC",
    "MATCH (n:Person) RETURN DISTINCT (n.age - 27) * 0.0 AS z",
    "MATCH (n:Person) RETURN n.name AS v ORDER BY n.age + n.name",
    "RETURN [1] + null AS a, null + [1] AS b, [1] + [null] AS c",
    "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(c) RETURN a.name AS n, c.name AS m",
    "MATCH (p:Person) OPTIONAL MATCH (q:Person) WHERE q.age > p.age RETURN p.name AS n, q.name AS v ORDER BY n",
    "MATCH (p:Person) OPTIONAL MATCH (q:Person) WHERE q.age - q.name > 1 RETURN p.name AS n",
    "MATCH (p:Person) WHERE EXISTS { (p)-[:KNOWS]->(:Person) } RETURN p.name AS n",
    "MATCH (p:Person) WHERE NOT EXISTS { (p)-->() } RETURN p.name AS n",
    "MATCH (p:Person) RETURN p.name AS n, [(p)-[:KNOWS]->(f) | f.name] AS fs ORDER BY n",
    "MATCH (p:Person) RETURN p.name AS n, [x IN [1, 2] WHERE x > p.age % 2 | x * 2] AS l, "
    "all(y IN [p.age] WHERE y > 20) AS old",
    "MATCH (n:Person) DETACH DELETE n",
    "MATCH (n:Person) SET n.seen = true",
    "MATCH (a:Person {name: 'Ann'}), (b:Person {name: 'Bob'}) CREATE (a)-[:KNOWS]->(b)",
    "CREATE (n:New {k: 1}) RETURN n.k AS k",
    "MATCH (n:Person) CREATE (m:Copy {name: n.name}) RETURN m.name AS name",
    "MATCH (n:Person) WITH collect(n) AS ns WITH ns[0] AS a, ns[1] AS b MERGE (a)-[r:M]->(b) "
    "RETURN a.name AS a, b.name AS b",
    // Bare variables and `*` inside count: whole entities, aliases and unwound values.
    "MATCH (n:Person) RETURN n",
    "MATCH (n:Person) RETURN n, n.name AS name ORDER BY name",
    "MATCH (n:Odd) RETURN n, n.__entity AS e, n.__x AS x, n.k AS k",
    "MATCH (n:Odd) RETURN properties(n) AS p, keys(n) AS k, labels(n) AS l, n['__entity'] AS e",
    "MATCH (n) RETURN count(*) AS c",
    "MATCH (n:Person) RETURN count(n) AS c, collect(n) AS l, count(DISTINCT n) AS d",
    "MATCH (n:Person) RETURN id(n) AS i, labels(n) AS l ORDER BY i",
    "MATCH (n:Person) WITH n.name AS name ORDER BY name DESC RETURN name",
    "MATCH (n:Person) RETURN n.name AS name ORDER BY name DESC LIMIT 1",
    "MATCH (n:Person) WITH n AS m RETURN m",
    "MATCH (n:Person) WITH n AS m WITH m AS k RETURN k.age AS a, k ORDER BY a",
    "MATCH (n:Person) WITH n RETURN n.name AS v, n",
    "MATCH (a:Person), (b:Person) WHERE a = b RETURN a.name AS v",
    "MATCH (a:Person), (b:Person) WHERE a <> b RETURN a, b",
    "MATCH (a:Person)-[r:KNOWS]->(b) RETURN r, b ORDER BY b.name",
    "MATCH (a:Person)-[r:KNOWS]->(b) RETURN type(r) AS t, properties(r) AS p, r.since AS s ORDER BY s",
    "MATCH ()-[r]->() WITH r AS k RETURN k, k.since AS s",
    "MATCH (x:Odd)-[r]->(y) RETURN r, x, y, properties(r) AS p, r.__entity AS e",
    "MATCH (n:Person) RETURN DISTINCT n",
    "MATCH (n:Twin) RETURN DISTINCT n ORDER BY n.k",
    "MATCH (n:Person) WITH n, count(*) AS c RETURN n, c ORDER BY n.name",
    "MATCH (n:Person) WITH collect(n) AS ns UNWIND ns AS m RETURN m, m.name AS name",
    "MATCH (:Person)-[r:KNOWS]->() WITH collect(r) AS rs UNWIND rs AS e RETURN e, e.since AS s",
    "MATCH (n:Person) RETURN n ORDER BY n",
    "MATCH (n:Person) RETURN n.name AS name, n ORDER BY n.age SKIP 1 LIMIT 1",
    "MATCH (n:Person) SET n.seen = true RETURN n",
    "MATCH (n:Twin) DELETE n RETURN n",
    "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(c) RETURN a, c",
    "MATCH (n:Person) RETURN n['name'] AS v, n['ag' + 'e'] AS a",
    "MATCH (n:Person) WHERE n = n RETURN n.name AS v",
    "MATCH (n:Person) WITH n, n.age AS a ORDER BY a RETURN n",
    "MATCH (n:Person) RETURN [n, n.name] AS l, {node: n} AS m",
    "UNWIND [3, 1, 2] AS x RETURN x ORDER BY x LIMIT 2",
    "UNWIND [3, 1, 2] AS x WITH x AS y ORDER BY y DESC RETURN y",
    "MATCH (n:Person) RETURN count(*) AS c, count(n) AS d, n.name AS k ORDER BY k",
    "MATCH (n:Person)-[r]->(m) RETURN DISTINCT r, m ORDER BY m.name",
    "MATCH (x {name: 'a'})-[r:T*1..2]->(y) RETURN r, y, size(r) AS n ORDER BY n",
    "MATCH (a:Person)-[r:KNOWS]->(b) RETURN startNode(r) AS s, endNode(r) AS e, b ORDER BY b.name, s.name",
    "MATCH (n:Person) WITH n ORDER BY n.name LIMIT 1 MATCH (n)-[r]->(m) RETURN n, r, m ORDER BY m.name",
    "MATCH (a:Person)-[r:KNOWS]->(b) WITH a, collect(b) AS bs RETURN a, bs ORDER BY a.name",
    // Aggregation one record at a time: the same errors first (an input error met after a failing key, a
    // failing key after a failing argument) and the same values.
    "UNWIND ['a', 1] AS x UNWIND CASE x WHEN 1 THEN 5 ELSE [x] END AS y RETURN y - 1 AS k, count(*) AS c",
    "UNWIND [1, 'a', 'b'] AS x RETURN CASE x WHEN 'b' THEN x - 1 ELSE 0 END AS k, sum(1 - x) AS s",
    "UNWIND [1, 2, 3, 4] AS x RETURN x % 2 AS k, percentileCont(x, x / 4.0) AS p, collect(x) AS l",
    "UNWIND [1, 2, 2, 3, null] AS x RETURN percentileDisc(DISTINCT x, 0.5) AS p, stDev(x) AS d, stDevP(x) AS e, "
    "avg(x) AS a, min(x) AS lo, max(x) AS hi, count(DISTINCT x) AS c",
    "UNWIND [] AS x RETURN percentileCont(x, 0.5) AS p, collect(x) AS c, count(*) AS n, sum(x) AS s",
    "MATCH (n:Person) WITH n, n.name RETURN n",
    "MATCH (n:Person), (m:Person) SET n.c = coalesce(n.c, 0) + 1 RETURN n, m",
    "MATCH (n:Person) DETACH DELETE n RETURN n",
    // Joins stream their left side; the right side runs per left record with it as the outer row.
    "MATCH (a:Person) OPTIONAL MATCH (a)-[r:KNOWS]->(b) RETURN a, r, b ORDER BY a.name, b.name",
    "MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) WHERE b.age < a.age RETURN a.name AS n, b AS m",
    "MATCH (a:Person) OPTIONAL MATCH (b:Person) WHERE properties(b) = properties(a) RETURN a.name AS n, b.name AS m",
    "MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) OPTIONAL MATCH (b)-[:KNOWS]->(c) RETURN a.name, b.name, c.name",
    "MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) RETURN a.name AS n LIMIT 2",
    "UNWIND [1, 2] AS i MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) RETURN i, a.name AS n, b.name AS m",
    "MATCH (a:Person) WITH a, a.age AS age OPTIONAL MATCH (a)-->(b) RETURN age, b.name AS m ORDER BY age, m",
    "MATCH (a:Person)-[r]->(b) MATCH (b)-[s]->(c) RETURN a.name, r.since, c.name",
    "MATCH (a:Person) MATCH (a)-[r]->(b) WHERE r.since > 2020 RETURN a.name AS n, b",
    "MATCH (p:Person) OPTIONAL MATCH (q:Person) WHERE q.age / 0 > p.name RETURN p.name AS n",
    // Writes read their whole input on the slot engine before they change anything.
    "MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) SET a.seen = b.name RETURN a.name AS n, a.seen AS s",
    "MATCH (a:Person), (b:Person) WHERE a.age > 0 AND b.age > 0 SET b.age = a.age + 1 "
    "RETURN a.name AS n, a.age AS x, b.age AS y",
    "MATCH (a:Person) SET a += {flag: true} WITH a MATCH (a)-[:KNOWS]->(b) RETURN a, b",
    "MATCH (a:Person) CREATE (a)-[:MADE]->(m:M {from: a.name}) CREATE (m)-[:BACK]->(a) RETURN a.name AS n, m",
    "MATCH (a:Person) MERGE (c:City {name: coalesce(a.city, 'x')}) ON CREATE SET c.n = 1 ON MATCH SET c.n = c.n + 1 "
    "RETURN c.name AS c, c.n AS k",
    "MATCH (t:Twin) SET t += properties(t) RETURN t",
    "MATCH (a:Person)-[r:KNOWS]->(b) DELETE r RETURN a.name AS n, b.name AS m",
    "UNWIND [1] AS i CREATE (:N {i: i})<-[:R]-(m) RETURN *",
    // Pattern subqueries in every operator that evaluates expressions. A subquery binds the row's variables again
    // and reads them whole: properties the plan names nowhere else, relationships, a walk's list of them.
    "MATCH (p:Person) WHERE EXISTS { (p)-[:KNOWS]->(f) WHERE f.age < p.age } RETURN p.name AS n",
    "MATCH (a:Person), (b:Person) WHERE (a)-->(b) RETURN a.name AS a, b.name AS b",
    "MATCH (p:Person) RETURN p.name AS n, [(p)-[r]->(f) | [p, r, f, properties(p)]] AS l ORDER BY n",
    "MATCH (p:Person) RETURN p.name AS n ORDER BY EXISTS { (p)-->() }, n",
    "MATCH (p:Person) RETURN size([(p)-->(x) | x]) AS k, collect(p.name) AS c ORDER BY k",
    "MATCH (p:Person) RETURN count(EXISTS { (p)-->() }) AS c, collect([(p)-->(x) | x.name]) AS d",
    "MATCH (p:Person) UNWIND [(p)-->(x) | x] AS y RETURN p.name AS p, y, y.name AS name",
    "MATCH (a:Person)-[r:KNOWS {since: size([(a)-->(x) | x]) + 2018}]->(b) RETURN a.name AS a, b.name AS b",
    "MATCH (a)-[r:KNOWS]->(b) RETURN a.name AS n, EXISTS { MATCH (x)-[r]->(y) WHERE r.since > 2020 RETURN x } AS v, "
    "[(x)-[r]->(y) | properties(r)] AS p",
    "MATCH (a)-[r:KNOWS]->(b) WITH r AS q, b RETURN b.name AS b, EXISTS { MATCH (x)-[q]->(y) WHERE q.since > 2020 "
    "RETURN x } AS v",
    "MATCH (x)-[r:KNOWS*]->(y) RETURN x.name + y.name AS n, EXISTS { (a:Person {name: 'Ann'})-[r*]->() } AS v, "
    "[(a)-[r*]->(q) | q.name] AS w ORDER BY n",
    "MATCH (x)-[r:KNOWS*]->(y) WHERE EXISTS { MATCH (a:Person {name: 'Ann'})-[r*]->() RETURN a } RETURN y.name AS n",
    "MATCH (n:Odd)-[r]->(m) RETURN [(n)-[r]->(x) | r] AS b, [(n)-->(x) | properties(n)] AS d, "
    "EXISTS { MATCH (n)-[r]->(x) WHERE r.k = 3 RETURN x } AS e",
    "MATCH (p:Person) WITH p AS q WHERE EXISTS { (q)-->(:Person {name: 'Cid'}) } RETURN q.name AS n, "
    "[(q)-->(x) | q] AS l",
    "UNWIND [1, 2] AS i RETURN i, [(p:Person) WHERE p.age > i * 20 | p.name] AS l",
    "MATCH (a:Person) RETURN [(a)-->(x) | 1 / 0] AS v",
    "MATCH (a:Person) WHERE EXISTS { (a)-->(x) WHERE x.name - 1 > 0 } RETURN a.name AS v",
    // `*` as an item: entities in name order, then the plain columns; WITH * hands every slot on.
    "MATCH (a:Person)-[r:KNOWS]->(b) RETURN * ORDER BY r.since",
    "MATCH (n:Person) WITH n, n.name AS name, 5 AS x RETURN * ORDER BY name",
    "MATCH (n:Person) RETURN n.name AS name, *, n AS m ORDER BY name",
    "MATCH (n:Person) RETURN *, 1 AS n",
    "MATCH (n:Person) WITH * ORDER BY n.age DESC RETURN n, n.name AS name",
    "MATCH (n:Person) WITH n AS m, n.age AS age WITH * RETURN * ORDER BY age",
    "MATCH (n:Person) WITH n.name RETURN *",
    "UNWIND [{a: 1}] AS m RETURN m.a AS a, *",
    "MATCH (n:Person) WITH n, 5 AS a UNWIND [1] AS x RETURN *",
    "MATCH (x {name: 'a'})-[r:T*1..2]->(y) RETURN *",
    "MATCH p = shortestPath((a:S)-[:T*]->(c {name: 'c'})) RETURN *",
    "MATCH (n:Odd)-[r]->(m) RETURN *",
    "MATCH (n:Twin) RETURN DISTINCT *",
    "MATCH (a:Person {name: 'Ann'}) RETURN * UNION MATCH (a:Person {name: 'Bob'}) RETURN *",
    "MATCH (a:Person)-->() SET a.x = 1 WITH a, 2 AS k RETURN *",
    "MATCH (a:Person {name: 'Ann'}) CALL db.counts() YIELD name RETURN *",
};

struct Outcome {
    bool ok = false;
    std::vector<std::vector<record::NamedRecord::Field>> rows;
    std::string error;
};

Outcome outcome_of(const Result<Rows>& rows) {
    Outcome outcome;
    outcome.ok = rows.ok();
    if (!rows.ok()) {
        outcome.error = rows.error().message();
        return outcome;
    }
    for (const record::NamedRecord& row : *rows) outcome.rows.push_back(row.fields());
    return outcome;
}

void expect_same(const Outcome& chosen, const Outcome& forced) {
    EXPECT_EQ(chosen.ok, forced.ok);
    EXPECT_EQ(chosen.error, forced.error);
    EXPECT_EQ(chosen.rows, forced.rows);
}

types::PropertyMap differential_params() {
    types::PropertyMap params;
    params.insert_or_assign("p", Value("Ann"));
    params.insert_or_assign("min", Value(std::int64_t{26}));
    params.insert_or_assign("w", Value(std::int64_t{1}));
    return params;
}

void compare_engines(storage::sqlite::Connection& conn, std::string_view query, const types::PropertyMap& params,
                     const std::function<Result<Rows>(std::string_view, const types::PropertyMap*)>& run) {
    Outcome outcomes[2];
    for (int forced = 0; forced < 2; ++forced) {
        ASSERT_TRUE(conn.execute_batch("SAVEPOINT differential").ok());
        Result<Rows> rows = [&] {
            const ForceInterpreterScope scope(forced == 1);
            return run(query, &params);
        }();
        ASSERT_TRUE(conn.execute_batch("ROLLBACK TO differential; RELEASE differential").ok());
        outcomes[forced] = outcome_of(rows);
    }
    expect_same(outcomes[0], outcomes[1]);
}

TEST_F(DifferentialTest, EnginesAgree) {
    const types::PropertyMap params = differential_params();
    compare_all(kQueries, params);
}

// The row cap bounds the rows a statement returns, not those its operators pass on: a count over more nodes than
// the cap answers on both engines.
TEST_F(DifferentialTest, CountIsNotHeldToTheRowCap) {
    for (int at = 0; at < 30; ++at) node({"Many"}, props({{"i", at}}));
    constexpr std::string_view kQuery = "MATCH (n:Many) RETURN count(*) AS c, count(n) AS d";
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced);
        const ForceInterpreterScope scope(forced);
        ExecContext ctx;
        ctx.max_result_rows = 10;
        Result<Rows> rows = run(kQuery, nullptr, std::move(ctx));
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(*rows->front().get("c"), Value(std::int64_t{30}));
        EXPECT_EQ(*rows->front().get("d"), Value(std::int64_t{30}));
    }
}

// True when `kind` occurs anywhere in the plan.
bool plan_has(const ir::LogicalOp& plan, ir::OpKind kind) {
    std::vector<const ir::LogicalOp*> pending{&plan};
    while (!pending.empty()) {
        const ir::LogicalOp* op = pending.back();
        pending.pop_back();
        if (op->kind() == kind) return true;
        for (const ir::LogicalOp* input : op->inputs()) pending.push_back(input);
    }
    return false;
}

struct StreamedCase {
    std::string_view query;
    ir::OpKind kind;  // an operator the plan must hold
};

// Lookups, cross products, unions, procedure calls and paths that the streaming engine runs itself: each plan is
// taken by it, and both engines give the same rows in the same order, or the same error.
constexpr StreamedCase kStreamed[] = {
    {"MATCH (n) WHERE id(n) = 1 RETURN n.name AS v, n.age AS a", ir::OpKind::IdLookup},
    {"MATCH (n) WHERE id(n) = 1.0 RETURN n.name AS v", ir::OpKind::IdLookup},
    {"MATCH (n) WHERE id(n) = $p RETURN n.name AS v", ir::OpKind::IdLookup},
    {"MATCH (n) WHERE id(n) = 987654 RETURN n.name AS v", ir::OpKind::IdLookup},
    {"MATCH (a:Person), (b:Twin) RETURN a.name AS a, b.k AS k", ir::OpKind::CrossProduct},
    {"MATCH (a:Person), (b:Twin) RETURN a.name AS a LIMIT 3", ir::OpKind::CrossProduct},
    {"MATCH (a)-[r:KNOWS]->(b), (c)-[s:KNOWS]->(d) RETURN a.name AS a, b.name AS b, c.name AS c, d.name AS d",
     ir::OpKind::CrossProduct},
    {"MATCH (a)-[r:KNOWS]->(b), (c:Twin) RETURN r.since AS s, c.k AS k", ir::OpKind::CrossProduct},
    {"MATCH (n:Person) RETURN n.age AS v UNION MATCH (m:Twin) RETURN m.k AS v", ir::OpKind::Union},
    {"MATCH (n:Person) RETURN n.age AS v UNION ALL MATCH (m:Twin) RETURN m.k AS v", ir::OpKind::Union},
    {"UNWIND [1, 2, 2] AS x RETURN x AS v UNION UNWIND [2, 3, 1.0] AS x RETURN x AS v", ir::OpKind::Union},
    {"RETURN 0.0 AS v UNION RETURN -0.0 AS v", ir::OpKind::Union},
    {"RETURN 1 AS a, 2 AS b UNION ALL RETURN 3 AS a, 4 AS b UNION ALL RETURN 1 AS a, 2 AS b", ir::OpKind::Union},
    {"RETURN 1 AS a, 2 AS b UNION RETURN 3 AS a, 4 AS b UNION RETURN 1 AS a, 2 AS b", ir::OpKind::Union},
    {"MATCH (n:Twin) RETURN n AS v UNION MATCH (m:Twin) RETURN m AS v", ir::OpKind::Union},
    {"UNWIND [1, 0] AS x RETURN 1 / x AS v UNION RETURN 2 AS v", ir::OpKind::Union},
    {"CALL db.counts()", ir::OpKind::Call},
    {"CALL db.counts() YIELD *", ir::OpKind::Call},
    {"CALL db.counts() YIELD name AS n", ir::OpKind::Call},
    {"CALL db.indexes()", ir::OpKind::Call},
    {"MATCH (p:Person) CALL db.counts() YIELD count RETURN p.name AS n ORDER BY n", ir::OpKind::Call},
    {"UNWIND [{k: 1}, {k: 2}] AS m CALL db.counts() YIELD kind RETURN m.k AS v", ir::OpKind::Call},
    {"CALL fts.search('Person', 'name', 'ann')", ir::OpKind::Call},
    {"MATCH p = (a:Person)-[r:KNOWS]->(b) RETURN a.name AS a, b.name AS b", ir::OpKind::MaterializePath},
    {"MATCH p = (x {name: 'a'})-[:T*1..2]->(y) RETURN y.name AS v", ir::OpKind::MaterializePath},
    {"MATCH p = (x:S)-[:T]->(y)<-[:T]-(z) RETURN z.name AS v", ir::OpKind::MaterializePath},
    {"MATCH p = shortestPath((a:S)-[:T*]->(c {name: 'c'})) RETURN c.name AS c", ir::OpKind::ShortestPath},
    {"MATCH p = allShortestPaths((a:Person {name: 'Ann'})-[:KNOWS*]->(c {name: 'Cid'})) RETURN a.name AS a",
     ir::OpKind::ShortestPath},
    {"MATCH p = shortestPath((a:Person)-[*]-(b:Twin)) RETURN a.name AS a", ir::OpKind::ShortestPath},
    {"MATCH p = shortestPath((a:Person {name: 'Ann'})-[*..1]-(c)) RETURN c.name AS c ORDER BY c",
     ir::OpKind::ShortestPath},
};

// Each case's plan holds its operator, and both engines agree on it.
void expect_streamed_agree(storage::sqlite::Connection& conn, std::span<const StreamedCase> cases,
                           const std::function<Result<Rows>(std::string_view, const types::PropertyMap*)>& run) {
    const types::PropertyMap params = differential_params();
    for (const StreamedCase& c : cases) {
        SCOPED_TRACE(c.query);
        const plan_cache::PlanPtr plan = quillmere::testing::plan_of(conn, c.query, &params);
        EXPECT_TRUE(plan_has(*plan, c.kind));
        compare_engines(conn, c.query, params, run);
    }
}

// The outcome of `query`'s plan run on slot iterators.
Outcome built_outcome(storage::sqlite::Connection& conn, std::string_view query) {
    const plan_cache::PlanPtr plan = quillmere::testing::plan_of(conn, query);
    ExecContext ctx;
    const QuerySlots slots(nullptr, &ctx.regex_cache);
    return outcome_of(run_on_slot_iterators(conn, *plan, ctx));
}

TEST_F(DifferentialTest, OperatorsTheEngineRunsItselfAgree) {
    expect_streamed_agree(conn(), kStreamed,
                          [this](std::string_view query, const types::PropertyMap* given) { return run(query, given); });
}

// Queries whose results need whole entities or paths: their plans built on slot iterators directly give the
// interpreter's rows. A path's relationship shows every stored property, also those the plan does not read.
TEST_F(DifferentialTest, PathsAndYieldsBuiltDirectlyAgree) {
    constexpr std::string_view kQueries[] = {
        "MATCH p = (a:Person)-[r:KNOWS]->(b) RETURN p",
        "MATCH p = (x:S)-[r:T]->(y) RETURN r.k AS k, p",
        "MATCH p = (x {name: 'a'})-[:T*1..2]->(y) RETURN p, length(p) AS l",
        "MATCH p = (x:S)-[:T]->(y)-[:T*1..1]->(z) RETURN p, nodes(p) AS ns, relationships(p) AS rs",
        "MATCH p = shortestPath((a:S)-[:T*]->(c {name: 'c'})) RETURN p",
        "MATCH p = allShortestPaths((a:Person {name: 'Ann'})-[:KNOWS*]->(c {name: 'Cid'})) RETURN p",
        "MATCH p = (a:Person)-[r:KNOWS]->(b) RETURN collect(p) AS ps",
        // Paths only counted are not assembled.
        "MATCH p = (x {name: 'a'})-[:T*1..2]->(y) RETURN count(p) AS c",
        "MATCH p = (x {name: 'a'})-[:T*0..2]->(y) RETURN count(p) AS c, count(DISTINCT p) AS d",
        "MATCH p = (x {name: 'a'})-[:T*1..2]-(y) RETURN y.name AS y, count(p) AS c ORDER BY y",
        "MATCH p = (a:Person)-[r:KNOWS]->(b) RETURN a.name AS a, count(p) AS c, collect(p) AS ps",
        "MATCH p = (x:S)-[:T]->(y)-[:T*1..1]->(z) WHERE length(p) > 1 RETURN count(p) AS c",
        "CALL db.counts() YIELD kind, name, count RETURN kind, name, count",
        "CALL db.counts() YIELD name AS n, count RETURN collect(n) AS names, sum(count) AS total",
    };
    for (std::string_view query : kQueries) {
        SCOPED_TRACE(query);
        const Outcome built = built_outcome(conn(), query);
        const ForceInterpreterScope forced(true);
        expect_same(built, outcome_of(run(query)));
    }
}

// With a full-text index on the persons' names, the lookups and their unions run on the engine.
class FullTextDifferentialTest : public DifferentialTest {
  protected:
    void SetUp() override {
        DifferentialTest::SetUp();
        ASSERT_TRUE(storage::fts::create_fulltext_index_impl(conn(), "Person", "name",
                                                             storage::fts::FtsTokenizerKind::Trigram)
                        .ok());
    }
};

TEST_F(FullTextDifferentialTest, LookupsAgree) {
    const StreamedCase kCases[] = {
        {"MATCH (n:Person) WHERE n.name CONTAINS 'nn' RETURN n.name AS v, n.age AS a", ir::OpKind::FullTextLookup},
        {"MATCH (n:Person) WHERE n.name CONTAINS 'o' RETURN n.name AS v", ir::OpKind::FullTextLookup},
        {"MATCH (n:Person) WHERE n.name CONTAINS 'nn' AND n.age > 26 RETURN n.name AS v", ir::OpKind::FullTextLookup},
        {"MATCH (n:Person) WHERE n.name CONTAINS 'nn' RETURN count(*) AS c", ir::OpKind::FullTextLookup},
        {"MATCH (n:Person) WHERE n.name ENDS WITH 'ann' RETURN n.name AS v, n.age AS a", ir::OpKind::FullTextLookup},
        {"MATCH (n:Person) WHERE n.name CONTAINS 5 RETURN n.name AS v", ir::OpKind::FullTextLookup},
        {"MATCH (n:Person) WHERE n.name CONTAINS $p RETURN n.name AS v", ir::OpKind::FullTextLookup},
        {"MATCH (n:Person) WHERE n.name STARTS WITH 'An' OR n.name CONTAINS 'nn' RETURN n.name AS v",
         ir::OpKind::Union},
        {"MATCH (n:Person) WHERE n.name ENDS WITH 'ob' OR n.name CONTAINS 'Ci' RETURN n.name AS v, n.age AS a",
         ir::OpKind::Union},
        // A residual that uses the variable whole sees every property, not only those the plan names.
        {"MATCH (n:Person) WHERE n.name CONTAINS 'nn' AND size(keys(n)) = 2 RETURN n.name AS v",
         ir::OpKind::FullTextLookup},
        {"MATCH (n:Person) WHERE n.name CONTAINS 'o' AND properties(n) = {name: 'Bob', age: 25} RETURN n.age AS v",
         ir::OpKind::FullTextLookup},
        {"CALL fts.search('Person', 'name', 'Ann')", ir::OpKind::Call},
    };
    expect_streamed_agree(conn(), kCases,
                          [this](std::string_view query, const types::PropertyMap* given) { return run(query, given); });
    // The score column, which score(n) reads, comes through the engine's lookup as the interpreter's.
    const std::string_view scored = "MATCH (n:Person) WHERE n.name CONTAINS 'nn' RETURN n.name AS v, score(n) AS s";
    const Outcome built = built_outcome(conn(), scored);
    const ForceInterpreterScope forced(true);
    const Outcome interpreted = outcome_of(run(scored));
    expect_same(built, interpreted);
    ASSERT_EQ(interpreted.rows.size(), 1u);
    EXPECT_NE(interpreted.rows[0][1].second, Value());
}

// With an index on the persons' names, a lookup's residual (the inline properties the index does not cover) may
// hold pattern subqueries.
class IndexDifferentialTest : public DifferentialTest {
  protected:
    void SetUp() override {
        DifferentialTest::SetUp();
        ASSERT_TRUE(run("CREATE INDEX ON :Person(name)").ok());
    }
};

TEST_F(IndexDifferentialTest, ResidualsWithPatternSubqueriesAgree) {
    const StreamedCase kCases[] = {
        {"MATCH (p:Person {name: 'Ann', age: size([(q:Person) | q]) * 10}) RETURN p.name AS n", ir::OpKind::IndexLookup},
        {"MATCH (p:Person {name: 'Bob', age: CASE WHEN (:Person {name: 'Ann'})-->(:Person {name: 'Cid'}) THEN 25 END}) "
         "RETURN p.name AS n",
         ir::OpKind::IndexLookup},
    };
    expect_streamed_agree(conn(), kCases,
                          [this](std::string_view query, const types::PropertyMap* given) { return run(query, given); });
}

// Expansion on a graph with parallel edges, a self-loop, a cycle and a pair of opposite edges:
// p1 -[:L {w: 1}]-> p2 twice (the second {w: 5}), p2 -[:L {w: 2}]-> p3, p3 -[:L]-> p1, p2 -[:L {w: 1}]-> p2,
// p3 -[:M {w: 1}]-> p4, p4 -[:M]-> p3, p1 -[:M {w: 1}]-> p4; p4 carries no label.
class ExpandDifferentialTest : public EnginesTest {
  protected:
    void SetUp() override {
        EntryTest::SetUp();
        const types::NodeId p1 = node({"P"}, props({{"name", "p1"}, {"n", 1}}));
        const types::NodeId p2 = node({"P", "Q"}, props({{"name", "p2"}, {"n", 2}}));
        const types::NodeId p3 = node({"P"}, props({{"name", "p3"}}));
        const types::NodeId p4 = node({}, props({{"name", "p4"}, {"n", 4}}));
        edge(p1, p2, "L", props({{"w", 1}}));
        edge(p1, p2, "L", props({{"w", 5}}));
        edge(p2, p3, "L", props({{"w", 2}}));
        edge(p3, p1, "L", props({}));
        edge(p2, p2, "L", props({{"w", 1}}));
        edge(p3, p4, "M", props({{"w", 1}}));
        edge(p4, p3, "M", props({}));
        edge(p1, p4, "M", props({{"w", 1}}));
    }
};

constexpr std::string_view kExpandQueries[] = {
    // Single hops: directions, type lists, parallel edges, the self-loop, relationship properties.
    "MATCH (a {name: 'p1'})-[r]->(b) RETURN b.name AS b, r.w AS w",
    "MATCH (a {name: 'p1'})-[r]-(b) RETURN b.name AS b, r.w AS w, r.__src AS s, r.__edge_seq AS q",
    "MATCH (a {name: 'p2'})-[r:L]-(b) RETURN b.name AS b, r.w AS w",
    "MATCH (a {name: 'p3'})<-[r:L|M]-(b) RETURN b.name AS b, r.w AS w",
    "MATCH (a {name: 'p3'})-[r:M|L|M]-(b) RETURN b.n AS n, r.w AS w",
    "MATCH (a {name: 'p1'})-[r:L {w: 5}]->(b) RETURN b.name AS b",
    "MATCH (a:P)-->(b:P) RETURN a.name AS a, b.name AS b",
    // Multi-hop: relationship uniqueness across the hops of one MATCH.
    "MATCH (a {name: 'p1'})-[:L]->(b)-[:L]->(c) RETURN b.name AS b, c.name AS c",
    "MATCH (a {name: 'p1'})-[r1]-(b)-[r2]-(c) RETURN b.name AS b, c.name AS c, r2.w AS w",
    "MATCH (a:P)-[r1:L]->(b)-[r2:L]->(c)-[r3:L]->(d) RETURN a.name AS a, d.name AS d",
    "MATCH (a {name: 'p2'})-[r]-(b) MATCH (b)-[s]-(c) RETURN c.name AS c, s.w AS w",
    // Bound ends and a relationship bound before.
    "MATCH (a {name: 'p1'}), (b {name: 'p2'}) MATCH (a)-[r]->(b) RETURN r.w AS w",
    "MATCH (a:P)-[r:L]->(b) MATCH (a)-[r]->(c) RETURN a.name AS a, c.name AS c, r.w AS w",
    "MATCH (a {name: 'p2'})-[r:L]->(a) RETURN r.w AS w",
    // Variable length: hop ranges, directions, types, inline properties, bound ends, uniqueness.
    "MATCH (a {name: 'p1'})-[*1..3]->(b) RETURN b.name AS b",
    "MATCH (a {name: 'p1'})-[:L*2..4]-(b) RETURN b.name AS b",
    "MATCH (a {name: 'p1'})-[*0..2]-(b) RETURN b.name AS b",
    "MATCH (a {name: 'p3'})<-[:L|M*1..3]-(b) RETURN b.name AS b",
    "MATCH (a {name: 'p1'})-[:L|M*1..3 {w: 1}]->(b) RETURN b.name AS b",
    "MATCH (a {name: 'p1'})-[:L*1..3 {w: a.n}]-(b) RETURN b.name AS b",
    "MATCH (a {name: 'p1'})-[r*1..2]->(b) UNWIND r AS x RETURN b.name AS b, x.w AS w",
    "MATCH (a {name: 'p1'})-[*1..3]-(b) RETURN DISTINCT b.name AS b",
    "MATCH (a)-[*1..2]->(b)-[r:L]->(c) RETURN a.name AS a, c.name AS c, r.w AS w",
    "MATCH (a {name: 'p1'})-[r:L]->(b)-[*1..2]-(c) RETURN c.name AS c",
    "MATCH (a {name: 'p1'})-[r*1..2]->(b) MATCH (a)-[r*1..2]->(c) RETURN c.name AS c",
    "MATCH (a:P)-[*1..3]-(b:P) WHERE b.n > 1 RETURN a.name AS a, collect(b.name) AS bs",
    // Limits stop the stream.
    "MATCH (a {name: 'p1'})-[:L]->(b) RETURN b.name AS b LIMIT 1",
    "MATCH (a:P)-[*1..4]-(b) RETURN a.name AS a, b.name AS b LIMIT 7",
    "MATCH (a:P)-[*1..4]-(b) RETURN a.name AS a, b.name AS b SKIP 3 LIMIT 4",
};

// Counting over expansions: these stream once a projection of aggregated columns does.
constexpr std::string_view kExpandCountQueries[] = {
    "MATCH (a:P)-->(b) WHERE b:Q RETURN a.name AS a, count(*) AS c",
    "MATCH (a {name: 'p1'})-[*1..4]->(a) RETURN count(*) AS c",
    "MATCH (a {name: 'p1'}), (b {name: 'p3'}) MATCH (a)-[*1..3]-(b) RETURN count(*) AS c",
    "MATCH (a:P)-[r*1..3]-(b) RETURN a.name AS a, count(DISTINCT b) AS c, count(*) AS n ORDER BY a",
    "MATCH (a {name: 'p1'})-[*2..3]-(b) RETURN count(DISTINCT b) AS c",
    "MATCH (a {name: 'p1'})-[*1..2]-(b)-[*1..2]-(c) RETURN count(*) AS c",
};

TEST_F(ExpandDifferentialTest, EnginesAgree) {
    const types::PropertyMap params;
    compare_all(kExpandQueries, params);
    compare_all(kExpandCountQueries, params);
}

// A walk that outgrows its work budget fails alike on both engines.
TEST_F(ExpandDifferentialTest, WorkBudgetFailsAlike) {
    constexpr std::string_view kWalks[] = {
        "MATCH (a {name: 'p1'})-[*1..6]-(b) RETURN b.name AS b",
        "MATCH (a:P)-[r*1..6]-(b) RETURN a.name AS a, b.n AS n",
        "MATCH (a {name: 'p1'})-[*1..6]-(b) RETURN b.name AS b LIMIT 2",
    };
    const types::PropertyMap params;
    compare_all(kWalks, params, 20);
    ExecContext ctx;
    ctx.max_traversal_work = 20;
    const Result<Rows> rows = run(kWalks[0], &params, std::move(ctx));
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().kind(), types::ErrorKind::LimitExceeded);
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
