// The passes over a built plan: each is found by its name and can be switched off alone, and each changes the plan
// it names and nothing else.
#include "cypher/planner/passes.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/eval/column_name.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "pattern_support.h"

namespace quillmere::cypher::planner {

namespace {

using quillmere::testing::take;
using testing::numbered_anonymous;
using testing::plan_text;

struct PassCase {
    std::string_view pass;
    std::string_view query;
    std::string_view with_pass;
    std::string_view without_pass;  // empty: any other plan
};

class PassesTest : public testing::PlannerTest {
  protected:
    std::string text_of(std::string_view query, const passes::PassSwitches& switches) {
        const ast::Statement statement = take(parser::parse(query));
        // Anonymous names by their place in the plan, so that the text does not hang on the statements planned
        // before.
        return numbered_anonymous(plan_text(*take(plan_with_procedures(conn(), statement, procedure::ProcedureRegistry{},
                                                                       nullptr, nullptr, switches))));
    }

    // Each case's plan with all passes, and without its pass.
    void expect_plans(std::span<const PassCase> cases) {
        for (const PassCase& c : cases) {
            SCOPED_TRACE(c.query);
            passes::PassSwitches off;
            off.turn_off(*passes::pass_named(c.pass));
            EXPECT_EQ(text_of(c.query, {}), c.with_pass);
            if (c.without_pass.empty()) {
                EXPECT_NE(text_of(c.query, off), c.with_pass);
            } else {
                EXPECT_EQ(text_of(c.query, off), c.without_pass);
            }
        }
    }
};

TEST(PassNames, EveryPassIsFoundByItsNameAndNoOtherNameFindsOne) {
    for (std::size_t at = 0; at < passes::kPassCount; ++at) {
        EXPECT_EQ(passes::pass_named(passes::kPassNames[at]), static_cast<passes::Pass>(at));
    }
    EXPECT_FALSE(passes::pass_named("").has_value());
    EXPECT_FALSE(passes::pass_named("Id_Seek").has_value());
}

TEST_F(PassesTest, EachPassAloneMakesItsChange) {
    const PassCase cases[] = {
        {"predicate_normal_form", "UNWIND $xs AS x WITH x WHERE NOT NOT 3 < x AND x IN [$v] RETURN x",
         "Project return x\n  Filter (x > 3) AND (x = $v)\n    Unwind $xs AS x\n      SingleRow",
         "Project return x\n  Filter NOT NOT (3 < x) AND (x IN [$v])\n    Unwind $xs AS x\n      SingleRow"},
        {"predicate_normal_form", "MATCH (n) WITH n WHERE any(x IN $xs WHERE n.k = x) RETURN n",
         "Project return n\n  Filter (n.k IN $xs)\n    Scan : AS n", ""},
        {"aggregate_normal_form", "MATCH (a)-->(b) RETURN size(collect(DISTINCT b.k))",
         "Project return `collect(DISTINCT b.k)` AS size(collect(DISTINCT b.k))\n"
         "  Aggregate keys [] aggs [collect(DISTINCT b.k)]\n    Expand (a)-[_anon_rel_#1]-(b) Outgoing\n      Scan : AS a",
         "Project return size(collect(DISTINCT b.k))\n  Aggregate keys [] aggs [collect(DISTINCT b.k)]\n"
         "    Expand (a)-[_anon_rel_#1]-(b) Outgoing\n      Scan : AS a"},
        {"id_seek", "MATCH (n) WHERE id(n) = 5 RETURN n", "Project return n\n  IdLookup n = 5",
         "Project return n\n  Filter (id(n) = 5)\n    Scan : AS n"},
        // The optional side only tested for a match: the usual NOT pattern test over the left side.
        {"optional_as_anti_join", "MATCH (p) OPTIONAL MATCH (p)<-[:R]-(f) WITH p, f WHERE f IS NULL RETURN count(p)",
         "Project return count(p)\n  Aggregate keys [] aggs [count(p)]\n    Filter NOT (p)<--(f)\n      Scan : AS p",
         "Project return count(p)\n  Aggregate keys [] aggs [count(p)]\n    Filter f IS NULL\n"
         "      LeftOuterJoin optional [f]\n        Scan : AS p\n        Expand (p)-[_anon_rel_#1:R]-(f) Incoming\n"
         "          Scan : AS p"},
        {"optional_as_anti_join",
         "MATCH (p) OPTIONAL MATCH (p)<-[:R]-(f) WITH p, count(f) AS c WHERE c = 0 RETURN p.k",
         "Project return p.k\n  Filter NOT (p)<--(f)\n    Scan : AS p", ""},
        // Kept once per match, then folded by DISTINCT: the pattern test.
        {"optional_as_anti_join",
         "MATCH (p)-->(q) OPTIONAL MATCH (p)-[r:R]->(q) WITH p, r WHERE r IS NOT NULL RETURN DISTINCT p",
         "Distinct\n  Project return p\n    Project p\n      Filter (p)-[r]->(q)\n"
         "        Expand (p)-[_anon_rel_#1]-(q) Outgoing\n          Scan : AS p", ""},
        // One node under two names: the scan of b goes, a is handed on as b.
        {"entity_equality", "MATCH (a), (b) WHERE a = b AND a.k = 1 RETURN b",
         "Project return b\n  Project a AS b, *\n    Filter (a.k = 1)\n      Scan : AS a",
         "Project return b\n  Filter (a = b)\n    CrossProduct unique\n      Filter (a.k = 1)\n        Scan : AS a\n"
         "      Scan : AS b"},
        // The node found before, handed on under the later MATCH's name.
        {"entity_equality", "MATCH (a)-->(b) WITH b AS c MATCH (d) WHERE d = c RETURN d",
         "Project return d\n  Project b AS d, *\n    Expand (a)-[_anon_rel_#1]-(b) Outgoing\n      Scan : AS a", ""},
        // Each row binds its own node: a grouping without aggregates is the projection of its keys.
        {"redundant_distinct", "MATCH (p) OPTIONAL MATCH (p)<-[:R]-(f) WITH p, count(f) AS c WHERE c = 0 RETURN p.k",
         "Project return p.k\n  Filter NOT (p)<--(f)\n    Scan : AS p",
         "Project return p.k\n  Aggregate keys [p] aggs []\n    Filter NOT (p)<--(f)\n      Scan : AS p"},
        // Each row binds its own node: the DISTINCT, through a renaming and an ordering, goes.
        {"redundant_distinct", "MATCH (p) WHERE p.k > 1 WITH p AS q ORDER BY q.k WITH DISTINCT q.k AS k, q RETURN k",
         "Project return k\n  Project p.k AS k, p AS q\n    Sort p.k\n      Filter (p.k > 1)\n        Scan : AS p",
         "Project return k\n  Distinct\n    Project q.k AS k, q\n      Project p AS q\n        Sort p.k\n"
         "          Filter (p.k > 1)\n            Scan : AS p"},
        // A count renamed by a WITH is ordered where the Aggregate makes it: a LIMIT then finds the top counts.
        {"sort_below_projection",
         "MATCH (a)-[:T]->(b) WITH b.k AS k, count(a) AS n WITH k AS key, n AS c RETURN key, c ORDER BY c DESC LIMIT 3",
         "Limit 3\n  Project return k AS key, n AS c\n    Project b.k AS k, count(a) AS n\n      Sort n DESC\n"
         "        Aggregate keys [b.k] aggs [n]\n          Expand (a)-[_anon_rel_#1:T]-(b) Outgoing\n            Scan : AS a",
         "Limit 3\n  Project return k AS key, n AS c\n    Sort n DESC\n      Project b.k AS k, count(a) AS n\n"
         "        Aggregate keys [b.k] aggs [n]\n          Expand (a)-[_anon_rel_#1:T]-(b) Outgoing\n            Scan : AS a"},
        {"correlated_hop", "MATCH (a)-->(m) WITH DISTINCT m MATCH (m:L)-->(x) RETURN x",
         "Project return x\n  Expand (m)-[_anon_rel_#1]-(x) Outgoing\n    Filter ('L' IN m.__labels)\n      Distinct\n"
         "        Project m\n          Expand (a)-[_anon_rel_#2]-(m) Outgoing\n            Scan : AS a",
         ""},
        // A chain of hops, a labelled node and a filter between them, from a node handed on beside a value.
        {"correlated_hop", "MATCH (a)-->(m) WITH m, 1 AS one MATCH (m)-->(n:L)-->(x) WHERE n.k > one RETURN x",
         "Project return x\n  Expand (n)-[_anon_rel_#1]-(x) Outgoing\n"
         "    Filter ('L' IN n.__labels) AND (n.k > one)\n      Expand (m)-[_anon_rel_#2]-(n) Outgoing\n"
         "        Project m, 1 AS one\n          Expand (a)-[_anon_rel_#3]-(m) Outgoing\n            Scan : AS a",
         ""},
        // A chain from a node the rows may hold as null: the null gives no row, as its read gave none.
        {"correlated_hop", "MATCH (a) OPTIONAL MATCH (a)-->(b) WITH a, b, 1 AS one MATCH (b)-->()-->(c) RETURN c",
         "Project return c\n  Expand (_anon_#1)-[_anon_rel_#2]-(c) Outgoing\n"
         "    Expand (b)-[_anon_rel_#3]-(_anon_#1) Outgoing\n      Filter b IS NOT NULL\n"
         "        Project a, b, 1 AS one\n          LeftOuterJoin optional [b]\n            Scan : AS a\n"
         "            Expand (a)-[_anon_rel_#4]-(b) Outgoing\n              Scan : AS a",
         ""},
    };
    expect_plans(cases);
}

// The pushdown and the seeks it leads to, each case planned with all passes and with `pass` switched off.
TEST_F(PassesTest, FiltersMoveDownToTheScansTheyTestAndSeekThere) {
    add_index("Person", {"id"});
    add_index("EMP", {"DEPTNO"});
    const PassCase cases[] = {
        // Through a projection that computes the name the filter reads.
        {"filter_pushdown", "MATCH (p:Person) WITH p, p.id AS i WHERE i = $id RETURN p.name",
         "Project return p.name\n  Project p, p.id AS i\n    IndexLookup :Person(id) [id = $id] AS p",
         "Project return p.name\n  Filter (i = $id)\n    Project p, p.id AS i\n      Scan :Person AS p"},
        // A name the projection gives again reads its new expression below it.
        {"filter_pushdown", "UNWIND $xs AS x WITH x AS y, [x] AS x WHERE x = [1] RETURN y",
         "Project return y\n  Project x AS y, [x] AS x\n    Filter ([x] = [1])\n      Unwind $xs AS x\n        SingleRow",
         "Project return y\n  Filter (x = [1])\n    Project x AS y, [x] AS x\n      Unwind $xs AS x\n        SingleRow"},
        // Into the side of a correlated join that binds what it tests; its list comes from the left row.
        {"filter_pushdown", "WITH $ids AS ids MATCH (p:Person) WHERE p.id IN ids RETURN p.name",
         "Project return p.name\n  CorrelatedJoin\n    Project $ids AS ids\n      SingleRow\n"
         "    IndexLookup :Person(id) [id = ids] AS p",
         "Project return p.name\n  Filter (p.id IN ids)\n    CorrelatedJoin\n      Project $ids AS ids\n"
         "        SingleRow\n      Scan :Person AS p"},
        // A comparison of both sides of a cross product, where the right side can seek by the left one's value.
        {"filter_pushdown", "MATCH (a:EMP), (b:EMP) WHERE a.DEPTNO = b.DEPTNO RETURN count(*)",
         "Project return count(*)\n  Aggregate keys [] aggs [count(*)]\n    CorrelatedJoin unique\n"
         "      Scan :EMP AS a\n      IndexLookup :EMP(DEPTNO) [DEPTNO = a.DEPTNO] AS b",
         "Project return count(*)\n  Aggregate keys [] aggs [count(*)]\n    Filter (a.DEPTNO = b.DEPTNO)\n"
         "      CrossProduct unique\n        Scan :EMP AS a\n        Scan :EMP AS b"},
        // The side that seeks by id stands first: it becomes the side run per row of the other.
        {"filter_pushdown", "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f), (g:Person) WHERE id(g) = f.next RETURN g",
         "Project return g\n  CorrelatedJoin unique\n    Expand (p)-[_anon_rel_#1:FOLLOWS]-(f) Outgoing\n"
         "      IndexLookup :Person(id) [id = $id] AS p\n    Filter ('Person' IN g.__labels)\n      IdLookup g = f.next",
         "Project return g\n  Filter (id(g) = f.next)\n    CrossProduct unique\n"
         "      Expand (p)-[_anon_rel_#1:FOLLOWS]-(f) Outgoing\n        IndexLookup :Person(id) [id = $id] AS p\n"
         "      Scan :Person AS g"},
        // Past the projection over an OPTIONAL MATCH, to the join, never into its optional side.
        {"filter_pushdown",
         "MATCH (p:Person) OPTIONAL MATCH (p)-[:FOLLOWS]->(f) WITH p, f, 1 AS one WHERE f.id IS NULL RETURN p",
         "Project return p\n  Project p, f, 1 AS one\n    Filter f.id IS NULL\n      LeftOuterJoin optional [f]\n"
         "        Scan :Person AS p\n        Expand (p)-[_anon_rel_#1:FOLLOWS]-(f) Outgoing\n          Scan : AS p",
         "Project return p\n  Filter f.id IS NULL\n    Project p, f, 1 AS one\n      LeftOuterJoin optional [f]\n"
         "        Scan :Person AS p\n        Expand (p)-[_anon_rel_#1:FOLLOWS]-(f) Outgoing\n          Scan : AS p"},
        // The seek takes its key from the filter, the other test of the node alone becomes its residual.
        {"index_seek", "MATCH (p:Person) WITH p, p.id AS i WHERE i = $id AND p.name = 'a' RETURN p",
         "Project return p\n  Project p, p.id AS i\n    IndexLookup :Person(id) [id = $id] AS p residual (p.name = 'a')",
         "Project return p\n  Project p, p.id AS i\n    Filter (p.id = $id) AND (p.name = 'a')\n"
         "      Scan :Person AS p"},
        {"index_seek", "MATCH (a:Person {id: $id}) MATCH (b:Person) WHERE b.id IN a.friends RETURN b",
         "Project return b\n  CorrelatedJoin\n    IndexLookup :Person(id) [id = $id] AS a\n"
         "    IndexLookup :Person(id) [id = a.friends] AS b",
         "Project return b\n  CorrelatedJoin\n    IndexLookup :Person(id) [id = $id] AS a\n"
         "    Filter (b.id IN a.friends)\n      Scan :Person AS b"},
    };
    expect_plans(cases);
}

// Filters whose meaning or errors would change below what they stand over plan as they do without the pushdown.
TEST_F(PassesTest, FiltersStayOverWhatChangesTheirMeaning) {
    add_index("Person", {"id"});
    const std::string_view queries[] = {
        // Over an aggregation and a LIMIT.
        "MATCH (p:Person) WITH p.name AS n, count(*) AS c WHERE c > 1 RETURN n",
        "MATCH (p:Person) WITH p LIMIT 2 WHERE p.id = 3 RETURN p",
        // A computed name that is drawn afresh at each evaluation.
        "UNWIND $xs AS k WITH k, rand() AS r WHERE r < 0.5 RETURN r",
        // A cross product without a seek to gain: it reads its right side once.
        "MATCH (a:Person), (b:Person) WHERE a.name = b.name RETURN count(*)",
        // A conjunct that can fail meets only rows that reach it: not those the second hop would drop.
        "MATCH (a)-[:T]->(b)-[:T]->(c) WHERE b.v - 'x' > 0 RETURN c",
        // Nor does a test that cannot fail drop rows before a projection that can.
        "MATCH (p:Person) WITH p, 10 / p.age AS r WHERE p.id = 1 RETURN r",
        // Two conjuncts that can fail, one per hop: each must meet the rows the other meets.
        "MATCH (a)-[:T]->(b) WHERE a.v - 1 > 0 AND b.v - 1 > 0 RETURN b",
    };
    passes::PassSwitches off;
    off.turn_off(passes::Pass::FilterPushdown);
    for (std::string_view query : queries) {
        SCOPED_TRACE(query);
        EXPECT_EQ(testing::numbered_anonymous(text_of(query, {})), testing::numbered_anonymous(text_of(query, off)));
    }
}

// A chain walked from the node the filters over its hops find cheapest: by an index, by its id, or bound by the
// rows before; the hops turned, each keeping its relationship's name, types and direction.
TEST_F(PassesTest, AChainStartsAtTheNodeItsFiltersFindCheapest) {
    add_index("Person", {"id"});
    const PassCase cases[] = {
        // A filter over the far end of a hop, arriving through a renaming WITH.
        {"chain_start", "MATCH (f)<-[:FOLLOWS]-(p) WITH f, p AS q WHERE q.id = $id AND q:Person RETURN f.k",
         "Project return f.k\n  Expand (p)-[_anon_rel_#1:FOLLOWS]-(f) Outgoing\n"
         "    IndexLookup :Person(id) [id = $id] AS p", ""},
        {"chain_start", "MATCH (a)-[r:R]->(b) WITH a, r, b AS c WHERE id(c) = 5 RETURN a.k, r.w",
         "Project return a.k, r.w\n  Expand (b)-[r:R]-(a) Incoming\n    IdLookup b = 5", ""},
        // Two hops from the far end; the middle node's test stands where it is bound.
        {"chain_start",
         "MATCH (a)-[:R]->(b)-[:S]-(c) WITH a, b, c AS d WHERE d:Person AND d.id = 1 AND b.k > 2 RETURN a.k",
         "Project return a.k\n  Expand (b)-[_anon_rel_#1:R]-(a) Incoming\n    Filter (b.k > 2)\n"
         "      Expand (c)-[_anon_rel_#2:S]-(b) Undirected\n        IndexLookup :Person(id) [id = 1] AS c", ""},
    };
    expect_plans(cases);
    // Chains the pass leaves: a filter that may fail (it would meet rows the other hops drop), a walk of
    // several hops, a start already a seek.
    const std::string_view kept[] = {
        "MATCH (f)<-[:FOLLOWS]-(p) WITH f, p AS q WHERE q.id = $id AND q:Person AND q.v - 1 > 0 RETURN f.k",
        "MATCH (f)<-[:FOLLOWS*1..2]-(p) WITH f, p AS q WHERE q.id = $id AND q:Person RETURN f.k",
        "MATCH (f:Person)<-[:FOLLOWS]-(p) WITH f, p AS q WHERE f.id = 2 AND q.id = $id AND q:Person RETURN f.k",
    };
    passes::PassSwitches off;
    off.turn_off(passes::Pass::ChainStart);
    for (std::string_view query : kept) {
        SCOPED_TRACE(query);
        EXPECT_EQ(text_of(query, {}), text_of(query, off));
    }
}

// Statements each pass must leave as they are: the plan is the same with and without it.
struct KeptCase {
    std::string_view pass;
    std::string_view query;
};

TEST_F(PassesTest, EachPassLeavesWhatItCannotProveEqual) {
    const KeptCase cases[] = {
        // The optional side read otherwise than tested for a match: a property of it, returned, handed on with
        // another of its variables, or tested together with another name.
        {"optional_as_anti_join", "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f WHERE f.k IS NULL RETURN count(p)"},
        {"optional_as_anti_join", "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f WHERE f IS NULL RETURN p, f"},
        {"optional_as_anti_join",
         "MATCH (p) OPTIONAL MATCH (p)-[r]->(f) WITH p, r, f WHERE r IS NULL RETURN p, f.k"},
        {"optional_as_anti_join", "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f WHERE f IS NULL OR p.k = 1 RETURN p"},
        // Counts other than none or some, and groups that do not hold every variable the pattern reads.
        {"optional_as_anti_join", "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, count(f) AS c WHERE c = 1 RETURN p"},
        {"optional_as_anti_join", "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH count(f) AS c WHERE c = 0 RETURN c"},
        {"optional_as_anti_join",
         "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p.k AS k, count(f) AS c WHERE c = 0 RETURN k"},
        {"optional_as_anti_join",
         "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, count(f) AS c WHERE c = 0 RETURN p, c"},
        // A match kept once per match where nothing folds the repeats, or where another count sees them.
        {"optional_as_anti_join", "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f WHERE f IS NOT NULL RETURN p"},
        {"optional_as_anti_join",
         "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f WHERE f IS NOT NULL WITH p LIMIT 1 RETURN DISTINCT p"},
        {"optional_as_anti_join",
         "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, count(f) AS c, count(*) AS n WHERE c > 0 RETURN p, n"},
        // A mapping that may fail, or a comprehension whose size is not taken.
        {"comprehension_size_as_count", "MATCH (p) RETURN size([(p)-->(f) | f.k / 0]) AS d"},
        {"comprehension_size_as_count", "MATCH (p) WITH p, {k: 1} AS m RETURN size([(p)-->(f) | m.k]) AS d"},
        {"comprehension_size_as_count", "MATCH (p) RETURN [(p)-->(f) | f.k] AS d"},
        // A size compared with a bound telling more than none from some, something evaluated per match that may
        // fail on a match after the first that passes, a named path.
        {"comprehension_size_as_count", "MATCH (p) WHERE size([(p)-->(f) | 1]) = 1 RETURN p"},
        {"comprehension_size_as_count", "MATCH (p) WHERE size([(p)-->(f) | 1]) > 1 RETURN p"},
        {"comprehension_size_as_count", "MATCH (p) WHERE size([(p)-->(f) WHERE f.k[0] = 1 | 1]) = 0 RETURN p"},
        {"comprehension_size_as_count", "MATCH (p) WHERE size([(p)-->(f) WHERE f.k = 1 OR f.j | 1]) = 0 RETURN p"},
        {"comprehension_size_as_count",
         "WITH 1 AS x MATCH (p) WHERE size([(p)-->(f) WHERE f.k = 1 OR x:A | 1]) = 0 RETURN p"},
        {"comprehension_size_as_count", "MATCH (p) WHERE size([(p)-->(f {k: p.k[0]}) | 1]) > 0 RETURN p"},
        {"comprehension_size_as_count", "MATCH (p) WHERE size([(p)-->(f) | f.k[0]]) > 0 RETURN p"},
        {"comprehension_size_as_count", "MATCH (p) WHERE size([w = (p)-->(f) | 1]) > 0 RETURN p"},
        // Rows that may repeat a node: a hop's end, a cross product, an UNWIND, an optional side; a column
        // computed under the name.
        {"redundant_distinct", "MATCH (a)-->(m) WITH DISTINCT m RETURN m"},
        {"redundant_distinct", "MATCH (p), (q) WITH DISTINCT p RETURN p"},
        {"redundant_distinct", "UNWIND [1, 1] AS i MATCH (p) WITH DISTINCT p RETURN p"},
        {"redundant_distinct", "MATCH (p) OPTIONAL MATCH (p)-->(q) WITH DISTINCT q RETURN q"},
        {"redundant_distinct", "MATCH (p) WITH p.k AS p WITH DISTINCT p RETURN p"},
        {"redundant_distinct", "MATCH (p) WITH DISTINCT p.k AS k RETURN k"},
        {"redundant_distinct", "MATCH (a)-->(m) OPTIONAL MATCH (m)-->(f) WITH m, count(f) AS c WHERE c = 0 RETURN m"},
        {"redundant_distinct", "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p.k AS k, count(f) AS c WHERE c = 0 RETURN k"},
        // A node and a relationship, two relationships (id() gives null for one), relationship lists, a name any
        // value may hold.
        {"entity_equality", "MATCH (a)-[r]->(b) WHERE a = r RETURN a"},
        {"entity_equality", "MATCH ()-[r]->() WITH r AS s MATCH ()-[t]->() WHERE s = t RETURN t"},
        {"entity_equality", "MATCH (a)-[r*1..2]->(b), (c)-[s*1..2]->(d) WHERE r = s RETURN a"},
        {"entity_equality", "MATCH (a) WITH a, head([a]) AS b WHERE a = b RETURN a"},
        {"entity_equality", "UNWIND [1] AS x MATCH (a) WHERE a = x RETURN a"},
        // Two relationships of one MATCH are never the same one.
        {"entity_equality", "MATCH (a)-[r]->(b), (c)-[s]->(d) WHERE r = s RETURN a"},
        // A member that may be null or is no node, a mapped node bound outside the pattern, a named path.
        {"membership_as_pattern_test", "MATCH (p) OPTIONAL MATCH (p)-->(l) RETURN l IN [(p)-->(q) | q] AS t"},
        {"membership_as_pattern_test", "MATCH (p) RETURN p.k IN [(p)-->(q) | q] AS t"},
        {"membership_as_pattern_test", "MATCH (p)-->(q) RETURN p IN [(q)-->(q) | q] AS t"},
        {"membership_as_pattern_test", "MATCH (p) RETURN p IN [w = (p)-->(q) | q] AS t"},
        // A pattern from a node that may be null, or sharing a relationship with the rows.
        {"unwound_comprehension_as_match", "MATCH (p) OPTIONAL MATCH (p)-->(l) UNWIND [(l)-->(x) | x] AS y RETURN y"},
        {"unwound_comprehension_as_match", "MATCH (p)-[r]->() UNWIND [(p)-[r]->(x) | x] AS y RETURN y"},
        // A list read whole, by a bound not written, from its end; grouped, or beside another aggregate.
        {"sliced_collect_as_limit", "MATCH (p) WITH collect(p.k) AS ks RETURN ks[0..2] AS a, size(ks) AS n"},
        {"sliced_collect_as_limit", "MATCH (p) WITH collect(p.k) AS ks RETURN ks[0..$n] AS a"},
        {"sliced_collect_as_limit", "MATCH (p) WITH collect(p.k) AS ks RETURN ks[-2..] AS a"},
        {"sliced_collect_as_limit", "MATCH (p) WITH p.g AS g, collect(p.k) AS ks RETURN ks[0..2] AS a"},
        {"sliced_collect_as_limit", "MATCH (p) WITH collect(p.k) AS ks, count(*) AS n RETURN ks[0..2] AS a, n"},
        // A collected list also read whole, by another item of the same call, or unwound; a sum of other values
        // than 1 and 0 (0.0 makes the sum a float), or of DISTINCT ones; a counted CASE whose condition is no
        // Boolean by its kind or whose value may be null: each keeps its aggregate.
        {"aggregate_normal_form", "MATCH (a)-->(b) WITH collect(b) AS bs RETURN size(bs) AS n, bs[0] AS f"},
        {"aggregate_normal_form", "MATCH (a)-->(b) RETURN size(collect(b.k)) AS n, collect(b.k) AS ks"},
        {"aggregate_normal_form", "MATCH (a)-->(b) WITH collect(b) AS bs UNWIND bs AS c RETURN size(bs) AS n"},
        {"aggregate_normal_form", "MATCH (a)-->(b) RETURN sum(CASE WHEN b:L THEN 2 ELSE 0 END) AS n"},
        {"aggregate_normal_form", "MATCH (a)-->(b) RETURN sum(CASE WHEN b:L THEN 1 ELSE 0.0 END) AS n"},
        {"aggregate_normal_form", "MATCH (a)-->(b) RETURN sum(DISTINCT CASE WHEN b:L THEN 1 ELSE 0 END) AS n"},
        {"aggregate_normal_form", "MATCH (a)-->(b) RETURN count(CASE WHEN b.k THEN 1 END) AS n"},
        {"aggregate_normal_form", "MATCH (a)-->(b) RETURN count(CASE WHEN b:L THEN b.k END) AS n"},
        // A projection that can fail on some row.
        {"sort_below_projection", "MATCH (p) WITH p.k / 2 AS d ORDER BY d RETURN d LIMIT 1"},
        {"sort_below_projection", "MATCH (p) WITH p, toUpper(p.k) AS u ORDER BY u RETURN u LIMIT 2"},
    };
    for (const KeptCase& c : cases) {
        SCOPED_TRACE(c.query);
        passes::PassSwitches off;
        off.turn_off(*passes::pass_named(c.pass));
        EXPECT_EQ(text_of(c.query, {}), text_of(c.query, off));
    }
}

// The aggregates of the statement's first Aggregate as counted: the function, DISTINCT and the argument (a CASE as
// "CASE"), and whether the rows are filtered right below it.
std::string aggregates_text(const ir::LogicalOp& plan) {
    const ir::Aggregate* aggregate = nullptr;
    ir::for_each_operator(plan, [&](const ir::LogicalOp& op) {
        if (aggregate == nullptr) aggregate = op.get_if<ir::Aggregate>();
    });
    if (aggregate == nullptr) return "no aggregate";
    std::vector<std::string> each;
    for (const ir::AggregateExpr& counted : aggregate->aggregates) {
        const std::string arg = counted.arg.kind.is<ast::ExprKind::Star>()   ? "*"
                                : counted.arg.kind.is<ast::ExprKind::Case>() ? "CASE"
                                                                             : testing::expr_text(counted.arg);
        each.push_back(fmt::format("{}({}{})", ir::column_text(counted.function), counted.distinct ? "DISTINCT " : "",
                                   arg));
    }
    const bool filtered = aggregate->input->get_if<ir::Filter>() != nullptr;
    return fmt::format("{}{}", fmt::join(each, ", "), filtered ? " of filtered rows" : "");
}

struct AggregateCase {
    std::string_view query;
    std::string_view counted;
};

// A list collected only to be measured is the count of its values; a sum of a 1/0 CASE is the count of the rows
// where its condition holds: of a CASE giving 1 or null, or of filtered rows where it is the only aggregate over all
// rows.
TEST_F(PassesTest, AnAggregateReadOnlyAsACountCounts) {
    const AggregateCase cases[] = {
        {"MATCH (a)-->(b) RETURN size(collect(b)) AS n", "count(*)"},
        // Nulls are collected by neither: a value that may be null, or a node of the optional side, stays counted.
        {"MATCH (a)-->(b) WITH collect(b.k) AS ks RETURN size(ks) AS n", "count(b.k)"},
        {"MATCH (a) OPTIONAL MATCH (a)-->(b) RETURN a, size(collect(b)) AS n", "count(b)"},
        // Through renames, a filter and grouping; several in one projection.
        {"MATCH (a)-->(b) WITH a, collect(b) AS bs WITH a AS c, bs AS cs WHERE size(cs) > 1 RETURN c, size(cs) AS n",
         "count(*)"},
        {"MATCH (a)-->(b) RETURN size(collect(b.k)) AS n, size(collect(DISTINCT b.k)) AS d",
         "count(b.k), count(DISTINCT b.k)"},
        // One call written twice: both aggregates hold one column, and change together.
        {"MATCH (a)-->(b) RETURN size(collect(b)) AS n, size(collect(b)) AS m", "count(*), count(*)"},
        // Per group, or beside another aggregate, filtering would drop the rows (or groups) the others see.
        {"MATCH (a)-->(b) RETURN a.k AS k, sum(CASE WHEN b:L THEN 1 ELSE 0 END) AS n", "count(CASE)"},
        {"MATCH (a)-->(b) RETURN sum(CASE WHEN b:L THEN 1 END) AS n, count(*) AS m", "count(CASE), count(*)"},
        {"MATCH (a)-->(b) RETURN sum(CASE WHEN b:L THEN 1 ELSE 0 END) AS n", "count(*) of filtered rows"},
        {"MATCH (a)-->(b) RETURN count(CASE WHEN b.k > 1 THEN 'x' ELSE null END) AS n", "count(*) of filtered rows"},
    };
    // A chain started at the node a filtered label names tests that label by its scan: planned without that
    // pass, the count stands right over the filter the CASE became.
    passes::PassSwitches off;
    off.turn_off(passes::Pass::ChainStart);
    for (const AggregateCase& c : cases) {
        SCOPED_TRACE(c.query);
        const ast::Statement statement = take(parser::parse(c.query));
        const ir::OpPtr plan = take(
            plan_with_procedures(conn(), statement, procedure::ProcedureRegistry{}, nullptr, nullptr, off));
        EXPECT_EQ(aggregates_text(*plan), c.counted);
    }
}

// A node equated with one the rows bind, read alone beside them: the read goes, the node is handed on under its
// name, and what the read tested (its label, its keys) tests it there.
TEST_F(PassesTest, ANodeEqualToABoundOneIsThatNode) {
    add_index("Person", {"id"});
    const PassCase cases[] = {
        // The equality in the later MATCH's own WHERE, the join run per row of the earlier one.
        {"entity_equality", "MATCH (a)-->(b) MATCH (c:L) WHERE c = b RETURN c.k",
         "Project return c.k\n  Project b AS c, *\n    Expand (b)-[_anon_rel_#1]-(a) Incoming\n      Scan :L AS b",
         "Project return c.k\n  CorrelatedJoin\n    Expand (a)-[_anon_rel_#1]-(b) Outgoing\n      Scan : AS a\n"
         "    Filter (c = b)\n      Scan :L AS c"},
        // Read before the MATCH whose WHERE equates it with a node of its own: the read's rows are that MATCH's.
        {"entity_equality", "MATCH (a:L) MATCH (b)-->(c) WHERE a = c RETURN a",
         "Project return a\n  Project c AS a, *\n    Expand (c)-[_anon_rel_#1]-(b) Incoming\n      Scan :L AS c",
         "Project return a\n  CorrelatedJoin\n    Scan :L AS a\n    Filter (a = c)\n"
         "      Expand (b)-[_anon_rel_#1]-(c) Outgoing\n        Scan : AS b"},
        // Of two reads, the wider one goes.
        {"entity_equality", "MATCH (a:L), (b) WHERE b = a RETURN b", "Project return b\n  Project a AS b, *\n    Scan :L AS a",
         "Project return b\n  Filter (b = a)\n    CrossProduct unique\n      Scan :L AS a\n      Scan : AS b"},
        {"entity_equality", "MATCH (a)-->(b), (c:Person {id: 1}) WHERE id(b) = id(c) RETURN c",
         "Project return c\n  Project b AS c, *\n    Expand (b)-[_anon_rel_#1]-(a) Incoming\n"
         "      IndexLookup :Person(id) [id = 1] AS b",
         "Project return c\n  Filter (id(b) = id(c))\n    CrossProduct unique\n      IndexLookup :Person(id) [id = 1] AS c\n"
         "      Expand (a)-[_anon_rel_#1]-(b) Outgoing\n        Scan : AS a"},
        // The optional side reads the left row's node and tests it: a node that fails gives the null row.
        {"entity_equality", "MATCH (a) OPTIONAL MATCH (b:L) WHERE b = a RETURN b",
         "Project return b\n  LeftOuterJoin optional [b]\n    Scan : AS a\n    Project a AS b, *\n"
         "      Filter ('L' IN a.__labels)\n        Scan : AS a",
         "Project return b\n  LeftOuterJoin optional [b] on (b = a)\n    Scan : AS a\n    Scan :L AS b"},
        // The rows where the node of an optional side is null still go.
        {"entity_equality", "MATCH (a) OPTIONAL MATCH (a)-->(b) WITH a, b LIMIT 5 MATCH (c) WHERE c = b RETURN c",
         "Project return c\n  Project b AS c, *\n    Filter (id(b) = id(b))\n      Limit 5\n"
         "        LeftOuterJoin optional [b]\n          Scan : AS a\n"
         "          Expand (a)-[_anon_rel_#1]-(b) Outgoing\n            Scan : AS a",
         "Project return c\n  CorrelatedJoin\n    Limit 5\n      LeftOuterJoin optional [b]\n        Scan : AS a\n"
         "        Expand (a)-[_anon_rel_#1]-(b) Outgoing\n          Scan : AS a\n"
         "    Filter (c = b)\n      Scan : AS c"},
    };
    expect_plans(cases);
}

// An OPTIONAL MATCH whose rows a filter above keeps only where it matched plans as the MATCH of its patterns: each
// spelling's plan is its MATCH form's, which the optional form keeps without the pass.
TEST_F(PassesTest, AnOptionalMatchKeptOnlyWhereItMatchedIsAMatch) {
    const std::string_view cases[][2] = {
        // Tested for not null through a projection; the aggregate above sees only matched rows either way.
        {"MATCH (p) OPTIONAL MATCH (p)-[:R]->(f) WITH p, f WHERE f IS NOT NULL RETURN count(f.k) AS n",
         "MATCH (p) MATCH (p)-[:R]->(f) WITH p, f WHERE f IS NOT NULL RETURN count(f.k) AS n"},
        // A property compared, a pattern test, IN, an OR of two, each null or false on a null node.
        {"MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f WHERE f.k > 1 RETURN p, f",
         "MATCH (p) MATCH (p)-->(f) WITH p, f WHERE f.k > 1 RETURN p, f"},
        {"MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f WHERE (f)-->(p) RETURN f",
         "MATCH (p) MATCH (p)-->(f) WITH p, f WHERE (f)-->(p) RETURN f"},
        {"MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f WHERE f.k IN [1, 2] AND p.k = 0 RETURN f",
         "MATCH (p) MATCH (p)-->(f) WITH p, f WHERE f.k IN [1, 2] AND p.k = 0 RETURN f"},
        {"MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f WHERE f.k = 1 OR f.j = 2 RETURN f",
         "MATCH (p) MATCH (p)-->(f) WITH p, f WHERE f.k = 1 OR f.j = 2 RETURN f"},
        // Handed on under another name, or as a property under a name of its own.
        {"MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f AS g WHERE g.k = 1 RETURN g",
         "MATCH (p) MATCH (p)-->(f) WITH p, f AS g WHERE g.k = 1 RETURN g"},
        {"MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f.k AS k WHERE k > 1 RETURN p, k",
         "MATCH (p) MATCH (p)-->(f) WITH p, f.k AS k WHERE k > 1 RETURN p, k"},
        // The relationship of two new names tested; the clause's WHERE kept as a filter of the matches.
        {"MATCH (p) OPTIONAL MATCH (p)-[r:R]->(f) WHERE f.k = 2 WITH p, r, f WHERE r.w > 1 RETURN f",
         "MATCH (p) MATCH (p)-[r:R]->(f) WITH p, r, f WHERE r.w > 1 AND f.k = 2 RETURN f"},
    };
    passes::PassSwitches off;
    off.turn_off(passes::Pass::OptionalAsMatch);
    for (const auto& [optional, match] : cases) {
        SCOPED_TRACE(optional);
        EXPECT_EQ(testing::numbered_anonymous(text_of(optional, {})), testing::numbered_anonymous(text_of(match, {})));
        EXPECT_NE(text_of(optional, off).find("LeftOuterJoin"), std::string::npos);
    }
    // Two clauses, each tested by one filter over both: each a MATCH, the later one's hop walked over the rows of
    // the earlier.
    EXPECT_EQ(testing::numbered_anonymous(text_of("MATCH (p) OPTIONAL MATCH (p)-->(f) OPTIONAL MATCH (p)<--(g) "
                                                  "WITH p, f, g WHERE f.k = 1 AND g.k = 2 RETURN p",
                                                  {})),
              "Project return p\n  Filter (g.k = 2)\n    Expand (p)-[_anon_rel_#1]-(g) Incoming\n"
              "      Filter (f.k = 1)\n        Expand (p)-[_anon_rel_#2]-(f) Outgoing\n          Scan : AS p");
}

// An OPTIONAL MATCH whose padded rows may pass, or reach something that sees them as rows, stays one.
TEST_F(PassesTest, AnOptionalMatchWhosePaddedRowsCountStaysOne) {
    const std::string_view queries[] = {
        // True on a null node: a null test, an OR with another name, a default, NOT of a label test.
        "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f WHERE f IS NULL RETURN p, f",
        "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f WHERE f.k = 1 OR p.k = 1 RETURN p, f",
        "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f WHERE coalesce(f.k, 1) = 1 RETURN p, f",
        "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f WHERE NOT f:L RETURN p, f",
        "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f WHERE f.k IS NULL RETURN p, f",
        "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f WHERE NOT (f)-->() RETURN p, f",
        // Something between that counts the padded rows: an aggregation, a LIMIT.
        "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, collect(f) AS fs WHERE size(fs) > 0 RETURN p",
        "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f LIMIT 2 WHERE f.k = 1 RETURN p, f",
        // Something between that may fail on a padded row, or a filter that may.
        "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f, 10 / p.k AS r WHERE f.k = 1 RETURN r",
        "MATCH (p) OPTIONAL MATCH (p)-->(f) WITH p, f WHERE f.k = 1 AND p.k - 1 > 0 RETURN p, f",
        // Tested by the optional side's own WHERE only.
        "MATCH (p) OPTIONAL MATCH (p)-->(f) WHERE f.k = 1 RETURN p, f",
    };
    passes::PassSwitches off;
    off.turn_off(passes::Pass::OptionalAsMatch);
    for (std::string_view query : queries) {
        SCOPED_TRACE(query);
        EXPECT_EQ(text_of(query, {}), text_of(query, off));
        EXPECT_NE(text_of(query, {}).find("LeftOuterJoin"), std::string::npos);
    }
}

// Equalities whose nodes stay two: one not holding on every row (under OR), one whose node is read before it holds
// (by the pattern it equates it with), or holding only after a LIMIT that counts the rows before it.
TEST_F(PassesTest, NodesEqualOnlyOnSomeRowsStayTwo) {
    const std::string_view cases[][2] = {
        {"MATCH (a), (b:L) WHERE a = b OR a.k = 1 RETURN b",
         "Project return b\n  Filter ((id(a) = id(b)) OR (a.k = 1))\n    CrossProduct unique\n      Scan : AS a\n"
         "      Scan :L AS b"},
        {"MATCH (a:L) MATCH (b {k: a.k})-->(c) WHERE a = c RETURN a",
         "Project return a\n  CorrelatedJoin\n    Scan :L AS a\n    Filter (id(a) = id(c))\n"
         "      Expand (b)-[_anon_rel_#1]-(c) Outgoing\n        Filter (b.k = a.k)\n          Scan : AS b"},
        {"MATCH (a), (b:L) WITH a, b LIMIT 3 WHERE a = b RETURN b",
         "Project return b\n  Filter (id(a) = id(b))\n    Limit 3\n      CrossProduct unique\n"
         "        Scan : AS a\n        Scan :L AS b"},
    };
    for (const auto& [query, text] : cases) {
        SCOPED_TRACE(query);
        EXPECT_EQ(testing::numbered_anonymous(text_of(query, {})), text);
    }
}

// The mapping of each sized pattern comprehension of the statement's result, as the plan holds it.
std::vector<std::string> sized_mappings(const ir::LogicalOp& plan) {
    std::vector<std::string> mappings;
    ir::for_each_operator(plan, [&](const ir::LogicalOp& op) {
        const auto* project = op.get_if<ir::Project>();
        if (project == nullptr || !project->is_return) return;
        for (const ast::ReturnItem& item : project->items) {
            const auto* call = item.expr.kind.get_if<ast::ExprKind::FunctionCall>();
            if (call == nullptr || call->args.size() != 1) continue;
            if (const auto* comprehension = call->args[0].kind.get_if<ast::ExprKind::PatternComprehension>()) {
                mappings.push_back(testing::expr_text(*comprehension->map_expr));
            }
        }
    });
    return mappings;
}

TEST_F(PassesTest, TheSizeOfAPatternComprehensionCountsWithoutMappingEachMatch) {
    const PassCase cases[] = {
        {"comprehension_size_as_count", "MATCH (p) RETURN size([(p)<-[:R]-(f) WHERE f.k > 1 | f.k]) AS d", "1",
         "f.k"},
        {"comprehension_size_as_count", "MATCH (p) RETURN size([(p)-[r]->(f) | r]) AS d", "1", "r"},
        {"comprehension_size_as_count", "MATCH (p) RETURN size([(p)-->(f:A) | p]) AS d", "1", "p"},
        {"comprehension_size_as_count", "MATCH (p) RETURN size([(p)-->(f) | $x]), size([(p)-->(f) | f.k + 1])",
         "1 | (f.k + 1)", "$x | (f.k + 1)"},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.query);
        passes::PassSwitches off;
        off.turn_off(*passes::pass_named(c.pass));
        const ast::Statement statement = take(parser::parse(c.query));
        const auto mappings = [&](const passes::PassSwitches& switches) {
            const ir::OpPtr plan = take(plan_with_procedures(conn(), statement, procedure::ProcedureRegistry{},
                                                             nullptr, nullptr, switches));
            const std::vector<std::string> each = sized_mappings(*plan);
            return fmt::format("{}", fmt::join(each, " | "));
        };
        EXPECT_EQ(mappings({}), c.with_pass);
        EXPECT_EQ(mappings(off), c.without_pass);
    }
}

struct CountCase {
    std::string_view query;
    bool counts_rows;
};

TEST_F(PassesTest, ACountOfAVariableNoRowHoldsNullInCountsTheRows) {
    const CountCase cases[] = {
        {"MATCH (a)-[r]->(b) RETURN a, count(r)", true},
        {"MATCH (a)-[r*1..2]->(b) RETURN count(r)", true},
        {"MATCH p = (a)-->(b) RETURN count(p)", true},
        {"MATCH (a)-[r]->(b) WITH a, r AS s RETURN a, count(s)", true},
        {"MATCH (a) MATCH (a)-->(b) RETURN count(b)", true},
        // The optional side, a value and a name a projection computes may be null.
        {"MATCH (a) OPTIONAL MATCH (a)-->(b) RETURN a, count(b)", false},
        {"UNWIND [1, null] AS x RETURN count(x)", false},
        {"MATCH (a) WITH a, a.k AS k RETURN count(k)", false},
        {"MATCH (a) WITH a, null AS b RETURN count(b)", false},
        // DISTINCT counts values, not rows.
        {"MATCH (a)-->(b) RETURN count(DISTINCT b)", false},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.query);
        const ast::Statement statement = take(parser::parse(c.query));
        const ir::OpPtr plan = take(plan_with_procedures(conn(), statement, procedure::ProcedureRegistry{}, nullptr));
        const ir::Aggregate* aggregate = nullptr;
        ir::for_each_operator(*plan, [&](const ir::LogicalOp& op) {
            if (aggregate == nullptr) aggregate = op.get_if<ir::Aggregate>();
        });
        ASSERT_NE(aggregate, nullptr);
        ASSERT_EQ(aggregate->aggregates.size(), 1u);
        EXPECT_EQ(aggregate->aggregates.front().arg.kind.is<ast::ExprKind::Star>(), c.counts_rows);
    }
}

struct SameAsCase {
    std::string_view query;
    std::string_view same_as;  // the statement it plans as; empty: the pass leaves its plan as it is
};

// Counting the rows of a WITH DISTINCT of one node or relationship counts its distinct values, each column keeping
// its name; any other DISTINCT keeps its rows.
TEST_F(PassesTest, ACountOfTheDistinctRowsOfAnEntityCountsItsDistinctValues) {
    const SameAsCase cases[] = {
        {"MATCH (p)-->()-->(x) WITH DISTINCT x RETURN count(*)",
         "MATCH (p)-->()-->(x) RETURN count(DISTINCT x) AS `count(*)`"},
        {"MATCH (p)-[r]->(x) WITH DISTINCT r RETURN count(*) AS n, count(r) AS m",
         "MATCH (p)-[r]->(x) RETURN count(DISTINCT r) AS n, count(DISTINCT r) AS m"},
        {"MATCH (p) MATCH (p)-[:T*1..3]->(x) WITH DISTINCT x RETURN count(*) AS n",
         "MATCH (p) MATCH (p)-[:T*1..3]->(x) RETURN count(DISTINCT x) AS n"},
        {"MATCH (p)-->(x) WITH x AS y WITH DISTINCT y RETURN count(*) AS n",
         "MATCH (p)-->(x) WITH x AS y RETURN count(DISTINCT y) AS n"},
        {"MATCH (p)-->(x) WITH DISTINCT x AS y RETURN count(y) AS n", "MATCH (p)-->(x) RETURN count(DISTINCT x) AS n"},
        // x may be null, or is no node or relationship: a WITH DISTINCT keeps one null row, a count skips it.
        {"MATCH (p) OPTIONAL MATCH (p)-->(x) WITH DISTINCT x RETURN count(*)", ""},
        {"MATCH (p)-[r*]->(x) WITH DISTINCT r RETURN count(*)", ""},
        {"MATCH (p) WITH p.k AS x WITH DISTINCT x RETURN count(*)", ""},
        {"MATCH q = (p)-->() WITH DISTINCT q RETURN count(*)", ""},
        // Anything more on the WITH or the RETURN.
        {"MATCH (p)-->(x) WITH DISTINCT x, p RETURN count(*)", ""},
        {"MATCH (p)-->(x) WITH DISTINCT x LIMIT 2 RETURN count(*)", ""},
        // A filter of x alone that cannot fail filters the rows before the DISTINCT; one that may fail stays.
        {"MATCH (p)-->(x) WITH DISTINCT x AS y WITH y WHERE y.k > 1 RETURN count(*) AS n",
         "MATCH (p)-->(x) WHERE x.k > 1 RETURN count(DISTINCT x) AS n"},
        {"MATCH (p)-->(x) WITH DISTINCT x WHERE x.k + 1 > 1 RETURN count(*)", ""},
        {"MATCH (p)-->(x) WITH DISTINCT x RETURN count(*), x", ""},
        {"MATCH (p)-->(x) WITH DISTINCT x RETURN sum(1)", ""},
        {"MATCH (p)-->(x) WITH DISTINCT x RETURN count(DISTINCT x.k)", ""},
        {"MATCH (p)-->(x) SET p.k = 1 WITH DISTINCT x RETURN count(*)", ""},
    };
    passes::PassSwitches off;
    off.turn_off(passes::Pass::AggregateNormalForm);
    // The first Aggregate's counts (column, DISTINCT, argument) and the plan below it: the RETURN above reads the
    // counts by column name.
    const auto counted = [&](std::string_view query, const passes::PassSwitches& switches) {
        const ast::Statement statement = take(parser::parse(query));
        const ir::OpPtr plan = take(plan_with_procedures(conn(), statement, procedure::ProcedureRegistry{}, nullptr,
                                                         nullptr, switches));
        const ir::Aggregate* aggregate = nullptr;
        ir::for_each_operator(*plan, [&](const ir::LogicalOp& op) {
            if (aggregate == nullptr) aggregate = op.get_if<ir::Aggregate>();
        });
        if (aggregate == nullptr) return std::string("no aggregate");
        std::string out;
        for (const ir::AggregateExpr& each : aggregate->aggregates) {
            out += fmt::format("{} = {}({}{}) ", ir::agg_col_name(each), static_cast<int>(each.function),
                               each.distinct ? "DISTINCT " : "",
                               eval::column_name::expr_to_column_name(each.arg));
        }
        return out + "over\n" + numbered_anonymous(plan_text(*aggregate->input));
    };
    for (const SameAsCase& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string with_pass = counted(c.query, {});
        if (c.same_as.empty()) {
            EXPECT_EQ(with_pass, counted(c.query, off));
        } else {
            EXPECT_EQ(with_pass, counted(c.same_as, {}));
            EXPECT_NE(counted(c.query, off), with_pass);
        }
    }
}

// A WITH that only hands variables on goes from the plan where nothing after it reads or binds a name it drops or
// a new name it gives: its WHERE then plans as the MATCH's own, and the plan is that of the statement written so.
TEST_F(PassesTest, AWithOfVariablesGoesWhereNothingAfterItMeetsANameItDrops) {
    const SameAsCase cases[] = {
        {"MATCH (p:Person) WITH p WHERE p.id = $id RETURN p.name", "MATCH (p:Person) WHERE p.id = $id RETURN p.name"},
        {"MATCH (a)-->(b) WHERE a.x = 1 WITH a, b WHERE b.y = 2 OR b.z IS NULL RETURN a",
         "MATCH (a)-->(b) WHERE a.x = 1 AND (b.y = 2 OR b.z IS NULL) RETURN a"},
        {"MATCH (a)-->(b) WITH a WHERE a.k = 1 RETURN count(*)", "MATCH (a)-->(b) WHERE a.k = 1 RETURN count(*)"},
        {"MATCH (a) WITH a MATCH (a)-->(b) WITH b WHERE b.k = 1 RETURN b",
         "MATCH (a) MATCH (a)-->(b) WHERE b.k = 1 RETURN b"},
        {"MATCH (a) WITH a WHERE a.k = 1 SET a.j = 2", "MATCH (a) WHERE a.k = 1 SET a.j = 2"},
        {"MATCH (a)-[:KNOWS]->(b) WITH * WHERE a.id = $id RETURN b.name AS n",
         "MATCH (a)-[:KNOWS]->(b) WHERE a.id = $id RETURN b.name AS n"},
        {"MATCH (p:Person) WITH p AS q WHERE q.age > 25 RETURN count(*) AS n",
         "MATCH (p:Person) WHERE p.age > 25 RETURN count(*) AS n"},
        {"MATCH (a)-[r]->(b) WITH a, b, r RETURN count(*)", "MATCH (a)-[r]->(b) RETURN count(*)"},
        {"MATCH (p)-->(m) WITH m MATCH (m)-->(x) RETURN count(DISTINCT x)",
         "MATCH (p)-->(m) MATCH (m)-->(x) RETURN count(DISTINCT x)"},
        // A new name the operators after the WITH read is read as the name it renames; each column keeps its name.
        {"MATCH (a) WITH a AS c WHERE c.k = 1 RETURN c.j", "MATCH (a) WHERE a.k = 1 RETURN a.j AS `c.j`"},
        {"MATCH (p) WITH p AS q RETURN q, q.name, q.k + 1 AS j ORDER BY q.name",
         "MATCH (p) RETURN p AS q, p.name AS `q.name`, p.k + 1 AS j ORDER BY q.name"},
        {"MATCH (p) WITH p AS q RETURN q.k AS q ORDER BY q", "MATCH (p) RETURN p.k AS q ORDER BY q"},
        {"MATCH (p) WITH p AS q MATCH (q)-[r]->(x {k: q.k}) WHERE x.j = q.j RETURN x",
         "MATCH (p) MATCH (p)-[r]->(x {k: p.k}) WHERE x.j = p.j RETURN x"},
        {"MATCH (p) WITH p AS q WITH q, 1 AS one ORDER BY q.k RETURN q",
         "MATCH (p) WITH p AS q, 1 AS one ORDER BY q.k RETURN q"},
        {"MATCH (p) OPTIONAL MATCH (p)-->(x) WITH p AS q, x RETURN q.name, count(x)",
         "MATCH (p) OPTIONAL MATCH (p)-->(x) RETURN p.name AS `q.name`, count(x)"},
        {"MATCH (a)-->(b) WITH a, b WITH b AS c RETURN c", "MATCH (a)-->(b) RETURN b AS c"},
        {"MATCH (p) WITH p AS q OPTIONAL MATCH (q)-->(x) RETURN q.k, x",
         "MATCH (p) OPTIONAL MATCH (p)-->(x) RETURN p.k AS `q.k`, x"},
        {"MATCH (p) WITH p AS q MATCH path = (q)-->(y) RETURN length(path)",
         "MATCH (p) MATCH path = (p)-->(y) RETURN length(path)"},
        // A rename a comprehension's own variable would catch, or that two names swap.
        {"MATCH (p) WITH p, p AS q RETURN [p IN [1] | q.k] AS l", ""},
        {"MATCH (p), (x) WITH p AS q, x RETURN [p IN q.l | p] AS l", ""},
        {"MATCH (a)-->(b) WITH a AS b, b AS a RETURN a", ""},
        // A subquery is planned from its text, which names the new name.
        {"MATCH (a) WITH a AS c RETURN EXISTS { MATCH (c)-->() } AS e", ""},
        // A `*` of the result shows the names of the rows it meets.
        {"MATCH (a) WITH a AS c RETURN *", ""},
        // A dropped name bound again after the WITH is a new variable there.
        {"MATCH (a)-->(b) WITH a MATCH (b) RETURN count(*)", ""},
        {"MATCH (a), (b) WITH a UNWIND [1] AS b RETURN b", ""},
        {"MATCH (a)-->(b) WITH a OPTIONAL MATCH (a)-->(b) RETURN b", ""},
        {"MATCH (a)-->(b) WITH a WHERE (a)-->(b) RETURN a", ""},
        {"MATCH (a)-->(b) WITH a RETURN [(a)-->(b) | b] AS l", ""},
        {"MATCH (a)-->(b) WITH a WHERE EXISTS { MATCH (b) } RETURN a", ""},
        {"MATCH (a)-->(b) WITH a CREATE (b) RETURN count(*)", ""},
        // A DISTINCT over the WITH compares the rows it gives, not those under it.
        {"MATCH (a)-->(b) WITH DISTINCT a RETURN count(*)", ""},
    };
    passes::PassSwitches off;
    off.turn_off(passes::Pass::PassThroughProjection);
    for (const SameAsCase& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string with_pass = text_of(c.query, {});
        if (c.same_as.empty()) {
            EXPECT_EQ(with_pass, text_of(c.query, off));
        } else {
            EXPECT_EQ(with_pass, text_of(c.same_as, {}));
            EXPECT_NE(text_of(c.query, off), with_pass);
        }
    }
}

}  // namespace

}  // namespace quillmere::cypher::planner
