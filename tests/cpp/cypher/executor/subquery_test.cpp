// Comprehensions, quantifiers and EXISTS run through whole queries: the three-valued quantifier table, element
// rows that shadow an outer entity, EXISTS patterns tested against the current row (seeds, WHERE, bound ends,
// mixed-type walks), EXISTS subqueries and pattern comprehensions run correlated, and their errors.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "entry_fixture.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/subquery.h"
#include "cypher/parser/mod.h"
#include "cypher/physical/plan.h"
#include "cypher/planner/mod.h"
#include "cypher/record/slot_record.h"
#include "storage/index/index.h"
#include "storage/node/node.h"
#include "types/text.h"

namespace quillmere::cypher::executor::testing {
namespace {

using types::List;
using types::NodeId;
using types::Value;


class SubqueryTest : public EntryTest {
  protected:
    // The one value of `RETURN <expr> AS v` over the fixture's Ann, or the error text.
    std::string ann_value(std::string_view expr) {
        const std::string query = "MATCH (n:Person {name: 'Ann'}) RETURN " + std::string(expr) + " AS v";
        Result<Rows> rows = run(query);
        if (!rows.ok()) return rows.error().message();
        if (rows->size() != 1) return "rows: " + std::to_string(rows->size());
        const Value* value = rows->front().get("v");
        return value != nullptr ? types::to_string(*value) : "missing";
    }

    // "name=value" per row of a query returning the columns n and v, in row order.
    std::vector<std::string> pairs(std::string_view query, ExecContext ctx = {}) {
        std::vector<std::string> out;
        Result<Rows> rows = run(query, nullptr, std::move(ctx));
        if (!rows.ok()) return {rows.error().message()};
        for (const quillmere::testing::Row& row : *rows) {
            const Value* name = row.get("n");
            const Value* value = row.get("v");
            out.push_back((name != nullptr ? types::to_string(*name) : "?") + "=" +
                          (value != nullptr ? types::to_string(*value) : "?"));
        }
        return out;
    }
};

struct ExprCase {
    std::string_view expr;
    std::string_view want;  // the value's text, or the error's display text
};

TEST_F(SubqueryTest, ListComprehensionsAndQuantifiers) {
    const std::string kNotList = "SemanticError(Other) at semantic analysis: list comprehension requires a list input";
    const std::string kQuantifierNotList =
        "SemanticError(Other) at semantic analysis: quantifier requires a list input";
    const ExprCase cases[] = {
        {"[x IN null | x]", "[]"},
        {"all(x IN null WHERE x > 0)", "null"},
        {"[x IN 5 | x]", kNotList},
        {"any(x IN 'a' WHERE true)", kQuantifierNotList},
        {"[x IN [1, 2, 3] WHERE x > 1 | x * 10]", "[20, 30]"},
        {"[x IN [1, null, 3] WHERE x > 1]", "[3]"},
        {"[x IN [1, 2]]", "[1, 2]"},
        {"all(x IN [] WHERE false)", "true"},
        {"any(x IN [] WHERE true)", "false"},
        {"none(x IN [] WHERE true)", "true"},
        {"single(x IN [] WHERE true)", "false"},
        {"all(x IN [1, null] WHERE x > 0)", "null"},
        {"all(x IN [1, null, -1] WHERE x > 0)", "false"},
        {"any(x IN [null, 2] WHERE x > 1)", "true"},
        {"any(x IN [null, 1] WHERE x > 1)", "null"},
        {"none(x IN [null, 1] WHERE x > 1)", "null"},
        {"none(x IN [3, null] WHERE x > 1)", "false"},
        {"single(x IN [1, 2, null] WHERE x > 0)", "false"},
        {"single(x IN [1, null] WHERE x > 0)", "null"},
        {"single(x IN [1, 5] WHERE x > 2)", "true"},
        {"all(x IN [1, 2] WHERE x)", "null"},
        // The outer row stays visible inside; the variable shadows an outer column of the same name.
        {"[x IN [1, 2] | x + n.age]", "[31, 32]"},
        {"[n IN [{name: 'a'}] | n.name]", "[\"a\"]"},
        {"[n IN [1, 2] WHERE n > 1 | n]", "[2]"},
        {"any(n IN [{age: 1}] WHERE n.age = 30)", "false"},
        // A failure on the last element fails the quantifier although the first one decided it.
        {"any(x IN [1, 'a'] WHERE x + 1 > 0)", ""},
    };
    for (const ExprCase& c : cases) {
        SCOPED_TRACE(c.expr);
        const std::string got = ann_value(c.expr);
        if (c.want.empty()) {
            EXPECT_NE(got.find("Error"), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, c.want);
        }
    }
}

TEST_F(SubqueryTest, PatternComprehensionsRunPerRowWithoutTheRowCap) {
    const NodeId cy = node({"Person"}, props({{"name", "Cy"}}));
    edge(ann_, cy, "KNOWS");
    EXPECT_EQ(pairs("MATCH (p:Person) RETURN p.name AS n, [(p)-[:KNOWS]->(f) | f.name] AS v ORDER BY n"),
              (std::vector<std::string>{"\"Ann\"=[\"Bob\", \"Cy\"]", "\"Bob\"=[]", "\"Cy\"=[]"}));
    // The WHERE and the map see the current row; a path variable is bound.
    EXPECT_EQ(pairs("MATCH (p:Person {name: 'Ann'}) RETURN p.name AS n, "
                    "[(p)-[r:KNOWS]->(f) WHERE f.name <> p.name AND r.since = 2020 | f.name + '<' + p.name] AS v"),
              (std::vector<std::string>{"\"Ann\"=[\"Bob<Ann\"]"}));
    EXPECT_EQ(pairs("MATCH (p:Person {name: 'Ann'}) RETURN p.name AS n, "
                    "[q = (p)-[:KNOWS]->(:Person) | length(q)] AS v"),
              (std::vector<std::string>{"\"Ann\"=[1, 1]"}));
    ExecContext capped;
    capped.max_result_rows = 1;
    const std::string by_id = "MATCH (p) WHERE id(p) = " + std::to_string(ann_.value) +
                              " RETURN p.name AS n, [(p)-->(f) | f.name] AS v";
    EXPECT_EQ(pairs(by_id, std::move(capped)),
              (std::vector<std::string>{"\"Ann\"=[\"Bob\", \"Cy\"]"}));
}

TEST_F(SubqueryTest, ExistsPatternsAgreeWithTheCurrentRow) {
    // Carl loops on himself; Dee walks to Ann through one A and one B hop; Ann and Bob have no loop.
    const NodeId carl = node({"Person"}, props({{"name", "Carl"}, {"age", 40}}));
    const NodeId dee = node({"Person"}, props({{"name", "Dee"}, {"age", 20}}));
    const NodeId hub = node({"Hub"});
    edge(carl, carl, "KNOWS");
    edge(dee, hub, "A");
    edge(hub, dee, "B");
    struct Case {
        std::string_view predicate;
        std::vector<std::string> want;  // n=v in name order
    };
    const Case cases[] = {
        {"EXISTS { (p)-[:KNOWS]->(:Person) }", {"\"Ann\"=true", "\"Bob\"=false", "\"Carl\"=true", "\"Dee\"=false"}},
        {"EXISTS { (p)<-[:KNOWS]-() }", {"\"Ann\"=false", "\"Bob\"=true", "\"Carl\"=true", "\"Dee\"=false"}},
        // A destination bound in the current row is compared, never overwritten.
        {"EXISTS { (p)-->(p) }", {"\"Ann\"=false", "\"Bob\"=false", "\"Carl\"=true", "\"Dee\"=false"}},
        // A walk over several types mixes them, and may come back to its start.
        {"EXISTS { (p)-[:A|B*2]->(p) }", {"\"Ann\"=false", "\"Bob\"=false", "\"Carl\"=false", "\"Dee\"=true"}},
        {"EXISTS { (p)-[*2]->(:Person) }", {"\"Ann\"=false", "\"Bob\"=false", "\"Carl\"=false", "\"Dee\"=true"}},
        // The WHERE sees the current row's columns that the pattern does not bind.
        {"EXISTS { (p)-[:KNOWS]->(f) WHERE f.age < p.age }", {"\"Ann\"=true", "\"Bob\"=false", "\"Carl\"=false",
                                                               "\"Dee\"=false"}},
        {"EXISTS { (p)-->(f) WHERE f.age = other.age }", {"\"Ann\"=true", "\"Bob\"=false", "\"Carl\"=false",
                                                          "\"Dee\"=false"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.predicate);
        EXPECT_EQ(pairs("MATCH (p:Person), (other:Person {name: 'Bob'}) RETURN p.name AS n, " +
                        std::string(c.predicate) + " AS v ORDER BY n"),
                  c.want);
    }
    // A bare pattern in a WHERE is the same test.
    EXPECT_EQ(pairs("MATCH (p:Person) WHERE (p)-[:KNOWS]->(p) RETURN p.name AS n, true AS v"),
              (std::vector<std::string>{"\"Carl\"=true"}));
}

TEST_F(SubqueryTest, ExistsOverAnIndexTestsTheSeededNodeAgainstTheKeys) {
    node({"Person"}, props({{"name", 7.0}}));
    const std::string properties[] = {"name"};
    quillmere::testing::must(storage::index::create_composite_index(conn(), "Person", properties));
    db_.index_generation().raise_for_index_change();
    // Ann is seeded, but the index keys name Bob (or the number 7, stored as 7.0): only the node they find counts.
    EXPECT_EQ(pairs("MATCH (p:Person) RETURN p.name AS n, EXISTS { (p:Person {name: 'Bob'})-[:KNOWS]->() } AS v "
                    "ORDER BY n"),
              (std::vector<std::string>{"\"Ann\"=false", "\"Bob\"=false", "7=false"}));
    EXPECT_EQ(pairs("MATCH (p:Person) RETURN p.name AS n, EXISTS { (p:Person {name: 'Ann'})-[:KNOWS]->() } AS v "
                    "ORDER BY n"),
              (std::vector<std::string>{"\"Ann\"=true", "\"Bob\"=false", "7=false"}));
    EXPECT_EQ(pairs("MATCH (p:Person) RETURN p.name AS n, EXISTS { (p:Person {name: 7}) } AS v ORDER BY n"),
              (std::vector<std::string>{"\"Ann\"=false", "\"Bob\"=false", "7=true"}));
}

TEST_F(SubqueryTest, ExistsFollowsARelationshipTheRowBinds) {
    // Ann -> Bob -> Cy, all KNOWS: only the first relationship leaves Ann, though both have the type.
    const NodeId cy = node({"Person"}, props({{"name", "Cy"}}));
    edge(bob_, cy, "KNOWS");
    EXPECT_EQ(pairs("MATCH ()-[r:KNOWS]->(y) RETURN y.name AS n, "
                    "EXISTS { (a:Person {name: 'Ann'})-[r]->() } AS v ORDER BY n"),
              (std::vector<std::string>{"\"Bob\"=true", "\"Cy\"=false"}));
    EXPECT_EQ(pairs("MATCH (x)-[rs:KNOWS*]->(y) RETURN x.name + y.name AS n, "
                    "EXISTS { (a:Person {name: 'Ann'})-[rs*]->() } AS v ORDER BY n"),
              (std::vector<std::string>{"\"AnnBob\"=true", "\"AnnCy\"=true", "\"BobCy\"=false"}));
}

TEST_F(SubqueryTest, ExistsSeedsThatBindNothingOrNull) {
    // A row variable the pattern does not mention constrains nothing; a null one matches no row binding it.
    EXPECT_EQ(pairs("WITH 7 AS unrelated MATCH (p:Person) WHERE EXISTS { (p)-->() } RETURN p.name AS n, "
                    "unrelated AS v"),
              (std::vector<std::string>{"\"Ann\"=7"}));
    EXPECT_EQ(pairs("OPTIONAL MATCH (p:Nobody) RETURN 1 AS n, EXISTS { (p)-->() } AS v"),
              (std::vector<std::string>{"1=false"}));
    EXPECT_EQ(pairs("RETURN 1 AS n, EXISTS { (:Nobody)-->() } AS v"), (std::vector<std::string>{"1=false"}));
    EXPECT_EQ(pairs("RETURN 1 AS n, EXISTS { (:Person)-[:KNOWS]->() } AS v"), (std::vector<std::string>{"1=true"}));
}

TEST_F(SubqueryTest, ExistsSubqueriesRunCorrelated) {
    // Ann -> Bob -> Cy. Row operators inside the subquery run for the current row, not over every match.
    const NodeId cy = node({"Person"}, props({{"name", "Cy"}}));
    edge(bob_, cy, "KNOWS");
    struct Case {
        std::string_view subquery;
        std::vector<std::string> want;  // n=v in name order
    };
    const Case cases[] = {
        {"EXISTS { MATCH (p)-[:KNOWS]->(f) RETURN f }", {"\"Ann\"=true", "\"Bob\"=true", "\"Cy\"=false"}},
        {"EXISTS { MATCH (p)-[:KNOWS]->(f) RETURN f LIMIT 1 }", {"\"Ann\"=true", "\"Bob\"=true", "\"Cy\"=false"}},
        {"EXISTS { MATCH (p)-[:KNOWS]->(f) WHERE f.name = 'Cy' RETURN f }",
         {"\"Ann\"=false", "\"Bob\"=true", "\"Cy\"=false"}},
        {"EXISTS { MATCH (p)<-[:KNOWS]-(f) RETURN f ORDER BY f.name SKIP 1 }",
         {"\"Ann\"=false", "\"Bob\"=false", "\"Cy\"=false"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subquery);
        EXPECT_EQ(pairs("MATCH (p:Person) RETURN p.name AS n, " + std::string(c.subquery) + " AS v ORDER BY n"),
                  c.want);
    }
}

// Every name in scope around an EXISTS is readable inside it, in the WHERE of the short form and in every clause
// of the full one, as a pattern comprehension reads it.
TEST_F(SubqueryTest, ExistsSubqueriesReadTheOuterScope) {
    // Ann (30) -> Bob (25) -> Cy (20).
    const NodeId cy = node({"Person"}, props({{"name", "Cy"}, {"age", 20}}));
    edge(bob_, cy, "KNOWS");
    const std::vector<std::string> younger_friend{"26=\"Ann\"", "26=\"Bob\""};
    struct Case {
        std::string_view predicate;
        std::vector<std::string> want;  // k=name in order
    };
    const Case cases[] = {
        {"[(p)-->(f) WHERE f.age < k | f] <> []", younger_friend},
        {"EXISTS { (p)-->(f) WHERE f.age < k }", younger_friend},
        {"EXISTS { MATCH (p)-->(f) WHERE f.age < k }", younger_friend},
        {"EXISTS { MATCH (p)-->(f) WHERE f.age < k RETURN f }", younger_friend},
        {"EXISTS { MATCH (p)-->(f) WITH f, k AS bound WHERE f.age < bound RETURN f }", younger_friend},
        {"EXISTS { MATCH (p)-->(f) WITH * WHERE f.age < k RETURN f.name AS name }", younger_friend},
        {"EXISTS { MATCH (p)-->(f) WITH f WHERE f.age < 26 RETURN f }",
         {"20=\"Ann\"", "20=\"Bob\"", "26=\"Ann\"", "26=\"Bob\""}},
        {"EXISTS { MATCH (f:Person) WHERE f.age < k AND f.age > p.age RETURN f }", {"26=\"Cy\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.predicate);
        const std::string query = "UNWIND [20, 26] AS k MATCH (p:Person) WHERE " + std::string(c.predicate) +
                                  " RETURN k AS n, p.name AS v ORDER BY n, v";
        EXPECT_EQ(pairs(query), c.want);
    }
    // A name bound nowhere stays unknown, with the outer names among those suggested.
    EXPECT_EQ(error_text(run("UNWIND [20, 26] AS k MATCH (p:Person) WHERE EXISTS { MATCH (p)-->(f) WHERE f.age < kk } "
                             "RETURN p")),
              "SyntaxError(UndefinedVariable) at line 1:84: kk\n  hint: did you mean `k`?");
}

TEST_F(SubqueryTest, ErrorsInsideFailTheQuery) {
    const std::string_view queries[] = {
        "MATCH (p:Person) WHERE EXISTS { (p)-->(f) WHERE [f.age][0.5] = 1 } RETURN p",
        "MATCH (p:Person) RETURN [(p)-->(f) | [f.age][0.5]] AS v",
        "MATCH (p:Person) RETURN EXISTS { MATCH (p)-->(f) WHERE [f.age][0.5] = 1 RETURN f } AS v",
        "MATCH (p:Person) RETURN [x IN [p.age] | [x][0.5]] AS v",
    };
    for (const std::string_view query : queries) {
        SCOPED_TRACE(query);
        EXPECT_EQ(error_text(run(query)), "TypeError(InvalidArgumentType) at runtime: list index must be an integer");
    }
}

// EXPLAIN shows each subquery's plan under the operator that runs it: the apply (SemiApply for EXISTS and pattern
// predicates, RollUpApply for pattern comprehensions) with the outer variables its argument row takes, then its
// physical plan as it runs (a source of a variable the argument binds reads that node, one row: SeededScan). A comprehension's variable around the subquery is an argument; a subquery nested in another shows under
// the operator of the outer subplan; an aggregate call read back above its Aggregate shows its subquery once,
// under the Aggregate; a subquery that cannot be planned says why.
TEST_F(SubqueryTest, ExplainShowsEachSubplanUnderItsOperator) {
    struct Case {
        std::string_view query;
        std::string_view want;
    };
    const Case cases[] = {
        {"MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:KNOWS]->(q:Person) } RETURN count(*) AS n",
         "Project (est. 1 rows)\n"
         "  Aggregate (keys=0, aggs=1) (est. 1 rows)\n"
         "    Filter (est. 1 rows)\n"
         "      SemiApply (arguments: p)\n"
         "        Project (est. 0 rows)\n"
         "          Filter (est. 0 rows)\n"
         "            Expand (p)-[:KNOWS*1..1]->(q) (neighbour read, no relationship, hands on no input) (est. 0 rows)\n"
         "              SeededScan : AS p (est. 1 rows)\n"
         "      Scan :Person AS p (est. 2 rows)"},
        {"MATCH (p:Person) RETURN [(p)-[:KNOWS]->(f) | f.name] AS v",
         "Project (est. 2 rows)\n"
         "  RollUpApply (arguments: p)\n"
         "    Project (est. 0 rows)\n"
         "      Expand (p)-[:KNOWS*1..1]->(f) (adjacency read, no labels, no relationship, hands on no input) (est. 0 rows)\n"
         "        SeededScan : AS p (est. 1 rows)\n"
         "  Scan :Person AS p (est. 2 rows)"},
        {"MATCH (p:Person) WHERE any(x IN [1, 2] WHERE (p)-[:KNOWS]->(f {age: x})) RETURN p",
         "Project (est. 1 rows)\n"
         "  Filter (est. 1 rows)\n"
         "    SemiApply (arguments: p, x)\n"
         "      Filter (est. 0 rows)\n"
         "        Expand (p)-[:KNOWS*1..1]->(f) (neighbour read, no labels, no relationship, hands on x) (est. 0 rows)\n"
         "          SeededScan : AS p (est. 1 rows)\n"
         "    Scan :Person AS p (est. 2 rows)"},
        {"MATCH (p:Person) WHERE EXISTS { (p)-[:KNOWS]->(f) WHERE EXISTS { (f)-[:KNOWS]->(p) } } RETURN p",
         "Project (est. 1 rows)\n"
         "  Filter (est. 1 rows)\n"
         "    SemiApply (arguments: p)\n"
         "      Filter (est. 0 rows)\n"
         "        SemiApply (arguments: f, p)\n"
         "          Expand (f)-[:KNOWS*1..1]->(p) (into p, neighbour read, no labels, no relationship, hands on no input) "
         "(est. 0 rows)\n"
         "            SeededScan : AS f (est. 1 rows)\n"
         "        Expand (p)-[:KNOWS*1..1]->(f) (key-range read) (est. 0 rows)\n"
         "          SeededScan : AS p (est. 1 rows)\n"
         "    Scan :Person AS p (est. 2 rows)"},
        {"MATCH (p:Person) RETURN sum(size([(p)-[:KNOWS]->(f) | f.age])) AS n",
         "Project (est. 1 rows)\n"
         "  Aggregate (keys=0, aggs=1) (est. 1 rows)\n"
         "    RollUpApply (arguments: p)\n"
         "      Project (est. 0 rows)\n"
         "        Expand (p)-[:KNOWS*1..1]->(f) (adjacency read, no labels, no relationship, hands on no input) (est. 0 rows)\n"
         "          SeededScan : AS p (est. 1 rows)\n"
         "    Scan :Person AS p (est. 2 rows)"},
        {"MATCH (p:Person) CREATE (c:C {k: EXISTS { (p)-[:KNOWS]->(f) }}) RETURN c.k AS k",
         "Project (est. 1 rows)\n"
         "  Create (est. 1 rows)\n"
         "    SemiApply (arguments: p)\n"
         "      Expand (p)-[:KNOWS*1..1]->(f) (neighbour read, no labels, no relationship, hands on no input) (est. 0 rows)\n"
         "        SeededScan : AS p (est. 1 rows)\n"
         "    Eager (est. 2 rows)\n"
         "      Scan :Person AS p (est. 2 rows)"},
        {"UNWIND [1] AS k MATCH (p:Person) WHERE false AND EXISTS { MATCH (p)-->(f) WHERE count(*) > k } RETURN p",
         "Project (est. 2 rows)\n"
         "  Filter (est. 2 rows)\n"
         "    SemiApply (arguments: k, p) not planned: SyntaxError(InvalidAggregation) at parse: aggregation "
         "functions are not allowed in WHERE\n"
         "    CorrelatedJoin (est. 6 rows)\n"
         "      Unwind AS k (est. 3 rows)\n"
         "        SingleRow (est. 1 rows)\n"
         "      Scan :Person AS p (est. 2 rows)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Result<Rows> rows = run("EXPLAIN " + std::string(c.query));
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        const Value* plan = rows->front().get("plan");
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(*plan->if_string(), c.want);
    }
    // The subquery that could not be planned fails where it is evaluated, and only there: not in a CASE branch
    // never taken.
    EXPECT_EQ(pairs("UNWIND [1] AS k MATCH (p:Person {name: 'Ann'}) RETURN k AS n, "
                    "CASE WHEN k > 1 THEN EXISTS { MATCH (p)-->(f) WHERE count(*) > k } ELSE 0 END AS v"),
              std::vector<std::string>{"1=0"});
    EXPECT_EQ(pairs("UNWIND [2] AS k MATCH (p:Person {name: 'Ann'}) RETURN k AS n, "
                    "CASE WHEN k > 1 THEN EXISTS { MATCH (p)-->(f) WHERE count(*) > k } ELSE 0 END AS v"),
              std::vector<std::string>{"SyntaxError(InvalidAggregation) at parse: aggregation functions are not "
                                       "allowed in WHERE"});
    // A name nothing binds is no such fault: the statement is refused before any row, in a branch never taken too.
    EXPECT_EQ(pairs("UNWIND [1] AS k MATCH (p:Person {name: 'Ann'}) RETURN k AS n, "
                    "CASE WHEN k > 1 THEN EXISTS { MATCH (p)-->(f) WHERE f.age < kk } ELSE 0 END AS v"),
              std::vector<std::string>{"SyntaxError(UndefinedVariable) at line 1:123: kk\n  hint: did you mean `k`?"});
}

// A statement's subqueries are planned with it, before anything runs: explaining plans them too, and a run plans
// nothing more, however many rows evaluate them.
TEST_F(SubqueryTest, SubqueriesArePlannedWithTheStatement) {
    const std::string_view queries[] = {
        "MATCH (p:Person) WHERE EXISTS { (p)-[:KNOWS]->(f) } RETURN count(*) AS n",
        "MATCH (p:Person) RETURN [(p)-[:KNOWS]->(f) | f.name] AS v",
        "MATCH (p:Person) RETURN EXISTS { MATCH (p)-[:KNOWS]->(f) RETURN f } AS v",
    };
    for (const std::string_view query : queries) {
        SCOPED_TRACE(query);
        std::uint64_t before = planner::plans_made();
        ASSERT_TRUE(run("EXPLAIN " + std::string(query)).ok());
        // The statement's own plan, then the subquery's.
        EXPECT_EQ(planner::plans_made() - before, 2u);
        // The physical plan, the subquery's included, is cached with the statement: a later run plans nothing.
        ASSERT_TRUE(run(query).ok());
        const std::uint64_t physical_before = physical::pipelines_planned();
        ASSERT_TRUE(run(query).ok());
        EXPECT_EQ(physical::pipelines_planned() - physical_before, 0u);
    }
}

// Subqueries whose expressions see rows of another layout than their operator's records: a CREATE's values (its
// input's records, or none for a lone node) and a SET's (a row that shows no property its node lacks). Each runs
// the pipeline planned with the cached statement, filled from those rows, with the same rows every run.
TEST_F(SubqueryTest, SubqueriesOverAWritesRowsRunThePlannedPipeline) {
    struct Case {
        std::string_view query;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"MATCH (p:Person {name: 'Ann'}) CREATE (c:Copy {k: size([(p)-[:KNOWS]->(f) | f.name])}) "
         "RETURN p.name AS n, c.k AS v",
         {"\"Ann\"=1"}},
        {"CREATE (c:Lone {k: [(a:Person)-[:KNOWS]->(b) | a.name + '>' + b.name]}) RETURN 'lone' AS n, c.k AS v",
         {"\"lone\"=[\"Ann>Bob\"]"}},
        {"MATCH (p:Person) SET p.k = [(p)-[r:KNOWS]->(f) WHERE r.since = 2020 | f.age] "
         "RETURN p.name AS n, [p.k, p.missing] AS v ORDER BY n",
         {"\"Ann\"=[[25], null]", "\"Bob\"=[[], null]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(pairs(c.query), c.want);
        const std::uint64_t physical_before = physical::pipelines_planned();
        EXPECT_EQ(pairs(c.query), c.want);
        EXPECT_EQ(physical::pipelines_planned() - physical_before, 0u);
    }
}

// Outside a statement's run (a state made without a plan, as for a bare expression) a subquery is planned at its
// first evaluation and kept: rows of other layouts fill the same argument, each row answered from its own values
// (a node value laid out as a matched node, or a matched node's id).
TEST_F(SubqueryTest, ASubqueryOutsideAStatementIsPlannedOnce) {
    Result<ast::Statement> parsed = parser::parse("RETURN size([(p)-[:KNOWS]->(f) WHERE f.age < 30 | f.name]) AS v");
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    const ast::Expr& expr = parsed->get_if<ast::ReturnStatement>()->return_clause.items.front().expr;
    const Value ann_value = Value(take(storage::node::get_node(conn(), ann_)));
    const Value ann_id = Value(static_cast<std::int64_t>(ann_.value));
    const Value bob_value = Value(take(storage::node::get_node(conn(), bob_)));
    const auto schema_of = [](std::initializer_list<std::string_view> columns) {
        record::RecordSchema schema;
        for (const std::string_view column : columns) schema.add(column);
        return schema;
    };
    // Each layout outlives the evaluations, as an operator's does.
    const record::RecordSchema alone = schema_of({"p"});
    const record::RecordSchema after_q = schema_of({"q", "p"});
    const record::RecordSchema matched = schema_of({"p", "p.__id"});
    struct RowCase {
        const record::RecordSchema& schema;
        record::Record values;
        Value want;
    };
    const RowCase rows[] = {
        {alone, {ann_value}, Value(std::int64_t{1})},
        {after_q, {Value(std::int64_t{7}), bob_value}, Value(std::int64_t{0})},
        {matched, {ann_id, ann_id}, Value(std::int64_t{1})},
        {alone, {Value()}, Value(std::int64_t{0})},
        {after_q, {Value(std::int64_t{7}), ann_value}, Value(std::int64_t{1})},
    };
    const ExecContext ctx;
    QueryState state(ctx);
    eval::EvalContext context = make_eval_context(conn(), ctx, state);
    const std::uint64_t before = physical::pipelines_planned();
    for (const RowCase& row : rows) {
        SCOPED_TRACE(types::to_string(row.values.back()) + " over " + std::to_string(row.schema.size()) + " columns");
        Result<Value> got = eval::eval_expr(expr, record::SlotView(row.schema, row.values), context);
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(*got, row.want);
    }
    EXPECT_EQ(physical::pipelines_planned() - before, 1u);
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
