// Index choice for node patterns and WHERE equalities: which scans become index lookups, with which keys, and
// which conjuncts stay in the Filter. A WHERE equality is written into its node pattern before planning, so both
// spellings reach the index through the same choice.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "cypher/planner/cost.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/mod.h"
#include "cypher/planner/pattern.h"
#include "pattern_support.h"
#include "tail_support.h"

namespace quillmere::cypher::planner {
namespace {

using quillmere::testing::take;
using testing::parse_match;
using testing::plan_text;

struct IndexDef {
    std::string label;
    std::vector<std::string> properties;
};

struct Case {
    std::string_view name;
    std::vector<IndexDef> indexes;  // made in this order, so the catalogue lists them so
    std::string_view query;         // a MATCH statement, planned whole; the plan below its RETURN is compared
    std::string_view plan;
};

const Case kCases[] = {
    // WHERE equalities
    {"equality and a residual conjunct", {{"P", {"name"}}}, "MATCH (n:P) WHERE n.name = 'a' AND n.age > 3 RETURN n",
     "Filter (n.age > 3)\n"
     "  IndexLookup :P(name) [name = 'a'] AS n"},
    {"literal on the left", {{"P", {"name"}}}, "MATCH (n:P) WHERE 'a' = n.name RETURN n",
     "IndexLookup :P(name) [name = 'a'] AS n"},
    {"parameter key", {{"P", {"name"}}}, "MATCH (n:P) WHERE n.name = $p RETURN n",
     "IndexLookup :P(name) [name = $p] AS n"},
    // Of two different values for one property the first is sought and the second filtered.
    {"conflicting strings", {{"P", {"name"}}}, "MATCH (n:P) WHERE n.name = 'a' AND n.name = 'b' RETURN n",
     "Filter (n.name = 'b')\n"
     "  IndexLookup :P(name) [name = 'a'] AS n"},
    {"an integer and a float differ", {{"P", {"x"}}}, "MATCH (n:P) WHERE n.x = 1 AND n.x = 1.0 RETURN n",
     "Filter (n.x = 1.0)\n"
     "  IndexLookup :P(x) [x = 1] AS n"},
    {"parameters of two names differ", {{"P", {"x"}}}, "MATCH (n:P) WHERE n.x = $a AND n.x = $b RETURN n",
     "Filter (n.x = $b)\n"
     "  IndexLookup :P(x) [x = $a] AS n"},
    {"a conflict beside another property", {{"P", {"x"}}, {"P", {"y"}}},
     "MATCH (n:P) WHERE n.x = 1 AND n.y = 2 AND n.x = 3 RETURN n",
     "Filter (n.x = 3)\n"
     "  IndexLookup :P(x) [x = 1] AS n residual (n.y = 2)"},
    {"floats agree numerically", {{"P", {"x"}}}, "MATCH (n:P) WHERE n.x = 0.0 AND n.x = -0.0 RETURN n",
     "IndexLookup :P(x) [x = 0.0] AS n"},
    {"duplicates consumed together", {{"P", {"name"}}},
     "MATCH (n:P) WHERE n.name = 'a' AND n.age > 1 AND n.name = 'a' RETURN n",
     "Filter (n.age > 1)\n"
     "  IndexLookup :P(name) [name = 'a'] AS n"},
    {"composite keys in index order", {{"P", {"a", "b"}}}, "MATCH (n:P) WHERE n.b = 1 AND n.a = 2 RETURN n",
     "IndexLookup :P(a,b) [a = 2, b = 1] AS n"},
    {"missing leading property", {{"P", {"a", "b"}}}, "MATCH (n:P) WHERE n.b = 1 RETURN n",
     "Filter (n.b = 1)\n"
     "  Scan :P AS n"},
    {"prefix of a composite, the rest a residual", {{"P", {"a", "b", "c"}}},
     "MATCH (n:P) WHERE n.a = 1 AND n.c = 3 RETURN n",
     "IndexLookup :P(a,b,c) [a = 1] AS n residual (n.c = 3)"},
    {"no label, no lookup", {{"P", {"x"}}}, "MATCH (n) WHERE n.x = 1 RETURN n",
     "Filter (n.x = 1)\n"
     "  Scan : AS n"},
    {"a before b in one cross product", {{"A", {"x"}}, {"B", {"y"}}},
     "MATCH (a:A), (b:B) WHERE b.y = 2 AND a.x = 1 RETURN a",
     "CrossProduct unique\n"
     "  IndexLookup :A(x) [x = 1] AS a\n"
     "  IndexLookup :B(y) [y = 2] AS b"},
    {"the pattern of the lookup joined first", {{"B", {"y"}}}, "MATCH (a:A), (b:B) WHERE b.y = 2 RETURN a",
     "CrossProduct unique\n"
     "  IndexLookup :B(y) [y = 2] AS b\n"
     "  Scan :A AS a"},
    {"OR is one conjunct", {{"P", {"x"}}}, "MATCH (n:P) WHERE n.x = 1 OR n.y = 2 RETURN n",
     "Filter ((n.x = 1) OR (n.y = 2))\n"
     "  Scan :P AS n"},
    {"inequality is no equality", {{"P", {"x"}}}, "MATCH (n:P) WHERE n.x <> 1 RETURN n",
     "Filter (n.x <> 1)\n"
     "  Scan :P AS n"},
    {"two properties compared", {{"P", {"x"}}}, "MATCH (n:P) WHERE n.x = n.y RETURN n",
     "Filter (n.x = n.y)\n"
     "  Scan :P AS n"},
    {"through an Expand, not to its destination", {{"A", {"x"}}, {"B", {"y"}}},
     "MATCH (a:A)-[r:R]->(b:B) WHERE a.x = 1 AND b.y = 2 RETURN a",
     "Filter (b.y = 2)\n"
     "  Filter ('B' IN b.__labels)\n"
     "    Expand (a)-[r:R]-(b) Outgoing\n"
     "      IndexLookup :A(x) [x = 1] AS a"},
    // Two patterns from one node are one chain started at that node, whose scan the lookup replaces.
    {"patterns joined at their first node", {{"A", {"x"}}},
     "MATCH (a:A)-[r]->(b), (a)-[s]->(c) WHERE a.x = 1 RETURN a",
     "Expand (a)-[r]-(b) Outgoing\n"
     "  Expand (a)-[s]-(c) Outgoing\n"
     "    IndexLookup :A(x) [x = 1] AS a"},
    {"below a named path", {{"P", {"x"}}}, "MATCH p = (n:P) WHERE n.x = 1 RETURN n",
     "MaterializePath p nodes [n] rels []\n"
     "  IndexLookup :P(x) [x = 1] AS n"},
    {"at the end of a shortest path", {{"A", {"x"}}},
     "MATCH p = shortestPath((a:A)-[*..3]->(b)) WHERE a.x = 1 RETURN a",
     "ShortestPath (a)-[]-(b) p max 3 Outgoing\n"
     "  CrossProduct\n"
     "    IndexLookup :A(x) [x = 1] AS a\n"
     "    Scan : AS b"},
    {"null literal key", {{"P", {"x"}}}, "MATCH (n:P) WHERE n.x = null RETURN n", "IndexLookup :P(x) [x = null] AS n"},

    // inline properties of the first node
    {"inline equality", {{"Person", {"name"}}}, "MATCH (n:Person {name: 'Ann'}) RETURN n",
     "IndexLookup :Person(name) [name = 'Ann'] AS n"},
    {"inline without index", {}, "MATCH (n:Person {name: 'Ann'}) RETURN n",
     "Filter (n.name = 'Ann')\n"
     "  Scan :Person AS n"},
    {"parameter key and a computed residual", {{"Person", {"name"}}},
     "MATCH (n:Person {name: $who, age: 40 + 1}) RETURN n",
     "IndexLookup :Person(name) [name = $who] AS n residual (n.age = (40 + 1))"},
    {"inline missing the leading property", {{"Person", {"name", "age"}}}, "MATCH (n:Person {age: 3}) RETURN n",
     "Filter (n.age = 3)\n"
     "  Scan :Person AS n"},
    {"most covered properties win", {{"Person", {"name"}}, {"Person", {"name", "age"}}, {"Person", {"age", "city"}}},
     "MATCH (n:Person {name: 'a', age: 1}) RETURN n", "IndexLookup :Person(name,age) [name = 'a', age = 1] AS n"},
    {"equal covers go to the smaller joined names",
     {{"Person", {"name"}}, {"Person", {"name", "age"}}, {"Person", {"age", "city"}}},
     "MATCH (n:Person {name: 'a', age: 1, city: 'c'}) RETURN n",
     "IndexLookup :Person(age,city) [age = 1, city = 'c'] AS n residual (n.name = 'a')"},
    {"residual of two properties", {{"Person", {"b"}}}, "MATCH (n:Person {a: 1, b: $p, c: n.a}) RETURN n",
     "IndexLookup :Person(b) [b = $p] AS n residual (n.a = 1) AND (n.c = n.a)"},
    {"fewer properties win a tie", {{"Person", {"name", "city"}}, {"Person", {"name"}}},
     "MATCH (n:Person {name: 'a'}) RETURN n", "IndexLookup :Person(name) [name = 'a'] AS n"},
    {"smaller joined names win a tie", {{"Person", {"name", "b"}}, {"Person", {"name", "a"}}},
     "MATCH (n:Person {name: 'a'}) RETURN n", "IndexLookup :Person(name,a) [name = 'a'] AS n"},
    {"first label's index, second label filtered", {{"A", {"x"}}}, "MATCH (n:A:B {x: 1}) RETURN n",
     "Filter ('B' IN n.__labels)\n"
     "  IndexLookup :A(x) [x = 1] AS n"},
    {"second label's index never considered", {{"B", {"x"}}}, "MATCH (n:A:B {x: 1}) RETURN n",
     "Filter (n.x = 1)\n"
     "  Filter ('B' IN n.__labels)\n"
     "    Scan :A AS n"},
    {"no label scans everything", {{"A", {"x"}}}, "MATCH (n {x: 1}) RETURN n",
     "Filter (n.x = 1)\n"
     "  Scan : AS n"},
    {"label run, second innermost", {}, "MATCH (n:A:B:C) RETURN n",
     "Filter ('C' IN n.__labels)\n"
     "  Filter ('B' IN n.__labels)\n"
     "    Scan :A AS n"},
    {"inline null key", {{"A", {"x"}}}, "MATCH (n:A {x: null}) RETURN n", "IndexLookup :A(x) [x = null] AS n"},
    {"inline and WHERE on one variable", {{"A", {"x"}}, {"A", {"y"}}}, "MATCH (n:A {x: 1}) WHERE n.y = 2 RETURN n",
     "IndexLookup :A(x) [x = 1] AS n residual (n.y = 2)"},
};

// The statement's plan as the planner makes it.
ir::OpPtr plan_statement(storage::sqlite::Connection& conn, std::string_view query) {
    const ast::Statement statement = testing::parse_statement(query);
    const procedure::ProcedureRegistry no_procedures;
    return take(plan_with_procedures(conn, statement, no_procedures, nullptr));
}

// The plan below the RETURN's projection.
std::string plan_below_return(storage::sqlite::Connection& conn, std::string_view query) {
    ir::OpPtr plan = plan_statement(conn, query);
    return plan_text(*plan->inputs().front());
}

TEST(IndexChoice, ScansLookupsAndFilters) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        db::Database db = take(db::Database::open_memory());
        for (const IndexDef& index : c.indexes) testing::add_index(db, index.label, index.properties);
        EXPECT_EQ(plan_below_return(db.conn(), c.query), c.plan);
    }
}

// A catalogue that cannot be read counts as no index: the same rows through a scan and a filter.
TEST(IndexChoice, UnreadableCatalogueMeansNoIndex) {
    db::Database db = take(db::Database::open_memory());
    testing::add_index(db, "A", {"x"});
    ast::MatchStatement inline_match = parse_match("MATCH (n:A {x: 1}) RETURN n");
    const std::string_view where_query = "MATCH (n:A) WHERE n.x = 1 RETURN n";
    ASSERT_EQ(plan_text(*take(pattern::plan_patterns(db.conn(), inline_match.patterns))),
              "IndexLookup :A(x) [x = 1] AS n");
    ASSERT_EQ(plan_below_return(db.conn(), where_query), "IndexLookup :A(x) [x = 1] AS n");

    sqlite3_progress_handler(db.conn().handle(), 1, [](void*) { return 1; }, nullptr);  // every read fails
    std::string inline_plan = plan_text(*take(pattern::plan_patterns(db.conn(), inline_match.patterns)));
    std::string where_plan = plan_below_return(db.conn(), where_query);
    sqlite3_progress_handler(db.conn().handle(), 0, nullptr, nullptr);

    EXPECT_EQ(inline_plan, "Filter (n.x = 1)\n  Scan :A AS n");
    EXPECT_EQ(where_plan, "Filter (n.x = 1)\n  Scan :A AS n");
}

// The chooser alone, on lists the catalogue would not give (ties between equal lists keep the earlier one).
TEST(IndexChoice, PickerRules) {
    using storage::catalogue::IndexInfo;
    helpers::PropertyKeys keys;
    keys.emplace("name", ir::LookupKey{ir::LookupKey::Param{"p"}});
    keys.emplace("age", ir::LookupKey{ir::LookupKey::Param{"q"}});
    struct PickCase {
        std::string_view name;
        std::vector<IndexInfo> indexes;
        std::optional<std::pair<std::size_t, std::size_t>> want;  // position, covered
    };
    const PickCase cases[] = {
        {"none", {}, std::nullopt},
        {"no leading property", {{"P", {"city", "name"}, "btree"}}, std::nullopt},
        {"longer cover wins", {{"P", {"name"}, "btree"}, {"P", {"name", "age", "x"}, "btree"}}, {{1, 2}}},
        {"a proper prefix is smaller", {{"P", {"name", "agex"}, "btree"}, {"P", {"name", "age"}, "btree"}}, {{1, 2}}},
        {"equal lists keep the first", {{"P", {"age"}, "btree"}, {"P", {"age"}, "btree"}}, {{0, 1}}},
    };
    for (const PickCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<pattern::IndexChoice> got = pattern::pick_index_for_equality_preds(c.indexes, keys);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->position, c.want->first);
            EXPECT_EQ(got->covered, c.want->second);
        }
    }
    EXPECT_FALSE(pattern::pick_index_for_equality_preds(cases[2].indexes, {}).has_value());
}

// A WHERE equality's plan, as EXPLAIN shows it: the hint while no index exists, the lookup once it does.
class WherePlanExplain : public testing::PlannerTest {
  protected:
    std::string explain(std::string_view query) {
        ir::OpPtr plan = plan_statement(conn(), query);
        std::vector<std::string> lines;
        cost::format_plan_tree(conn(), *plan, 0, lines);
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
};

TEST_F(WherePlanExplain, HintUntilTheIndexExists) {
    add_nodes({"Person"}, 2);
    EXPECT_EQ(explain("MATCH (n:Person) WHERE n.name = 'Ann' RETURN n"),
              "Project (est. 1 rows)\n"
              "  Filter (est. 1 rows)\n"
              "    (hint: no index on :Person(name); consider `db.execute(\"CREATE INDEX ON :Person(name)\")` to "
              "turn this Scan+Filter into an IndexLookup)\n"
              "    Scan :Person AS n (est. 2 rows)\n");
    add_index("Person", {"name"});
    EXPECT_EQ(explain("MATCH (n:Person) WHERE n.name = 'Ann' RETURN n"),
              "Project (est. 1 rows)\n"
              "  IndexLookup :Person.(name = String(\"Ann\")) AS n (est. 1 rows)\n");
}

// A MATCH after other clauses is the right side of a CorrelatedJoin, run once per left row: an inline value that
// reads only names bound before it (and parameters and literals) keys the index lookup of a pattern's first node.
// A value reading a name the patterns bind (even one also bound before), a name bound nowhere, or not one value
// per row (rand(), an aggregate, a comprehension's own variable) stays a filter, as does a first MATCH.
TEST_F(WherePlanExplain, OuterValuesKeyTheLookupsOfALaterMatch) {
    add_index("Person", {"pid"});
    add_index("Person", {"name", "age"});
    auto planned = [&](std::string_view query) { return plan_statement(conn(), query); };
    struct OuterCase {
        std::string_view query;
        std::string_view plan;
    };
    const OuterCase keyed[] = {
        {"UNWIND $rows AS r MATCH (a:Person {pid: r.a}), (b:Person {pid: r.b}) RETURN a, b",
         "Project return a, b\n"
         "  CorrelatedJoin\n"
         "    Unwind $rows AS r\n"
         "      SingleRow\n"
         "    CrossProduct unique\n"
         "      IndexLookup :Person(pid) [pid = r.a] AS a\n"
         "      IndexLookup :Person(pid) [pid = r.b] AS b"},
        {"UNWIND [1, 2] AS r MATCH (a:Person {pid: $base + r, name: 'x'}) RETURN a",
         "Project return a\n"
         "  CorrelatedJoin\n"
         "    Unwind [1, 2] AS r\n"
         "      SingleRow\n"
         "    IndexLookup :Person(pid) [pid = ($base + r)] AS a residual (a.name = 'x')"},
        {"MATCH (x:Person) WITH x.k AS k, x MATCH (a:Person {pid: coalesce(k, x.j)})-[q:R]->(b) RETURN b",
         "Project return b\n"
         "  CorrelatedJoin\n"
         "    Project x.k AS k, x\n"
         "      Scan :Person AS x\n"
         "    Expand (a)-[q:R]-(b) Outgoing\n"
         "      IndexLookup :Person(pid) [pid = coalesce(k, x.j)] AS a"},
        // The id lookup of a later MATCH already reads the outer row.
        {"UNWIND $rows AS r MATCH (a) WHERE id(a) = r.id RETURN a",
         "Project return a\n"
         "  CorrelatedJoin\n"
         "    Unwind $rows AS r\n"
         "      SingleRow\n"
         "    IdLookup a = r.id"},
        // A first MATCH keys its lookup with an expression of literals and parameters as a later one does.
        {"MATCH (a:Person {pid: 1 + 2}) RETURN a", "Project return a\n  IndexLookup :Person(pid) [pid = (1 + 2)] AS a"},
        {"MATCH (a:Person) WHERE a.pid = $p + 1 RETURN a",
         "Project return a\n  IndexLookup :Person(pid) [pid = ($p + 1)] AS a"},
        // A key reading a name another pattern of the clause binds: the patterns plan as written, and the
        // comparison then keys the lookup of a on the side that runs per row of b.
        {"UNWIND $rows AS r MATCH (a:Person {pid: b.k}), (b:Person) RETURN a",
         "Project return a\n"
         "  CorrelatedJoin\n"
         "    Unwind $rows AS r\n"
         "      SingleRow\n"
         "    CorrelatedJoin unique\n"
         "      Scan :Person AS b\n"
         "      IndexLookup :Person(pid) [pid = b.k] AS a"},
    };
    for (const OuterCase& c : keyed) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(plan_text(*planned(c.query)), c.plan);
    }
    const std::string_view filtered[] = {
        "UNWIND $rows AS r MATCH (a:Person {pid: a.k}) RETURN a",
        "MATCH (a:Person) WITH a MATCH (a:Person {pid: a.k}) RETURN a",
        "UNWIND $rows AS r MATCH (a:Person {pid: toInteger(rand() * r)}) RETURN a",
        "UNWIND $rows AS r MATCH (a:Person {pid: [x IN r | x + 1][0]}) RETURN a",
        "UNWIND $rows AS r MATCH (a:Person {pid: size([(r)-->(c) | c])}) RETURN a",
        "MATCH (a:Person {pid: toInteger(rand() * 3)}) RETURN a",
    };
    for (std::string_view query : filtered) {
        SCOPED_TRACE(query);
        const std::string text = plan_text(*planned(query));
        EXPECT_EQ(text.find("IndexLookup"), std::string::npos) << text;
        EXPECT_NE(text.find("Filter (a.pid = "), std::string::npos) << text;
    }

    // EXPLAIN shows an expression key as written.
    std::vector<std::string> lines;
    cost::format_plan_tree(
        conn(), *planned("UNWIND $rows AS r MATCH (a:Person {pid: r.a}), (b:Person {pid: r.b + 1}) CREATE (a)-[:K]->(b)"),
        0, lines);
    EXPECT_EQ(fmt::format("{}", fmt::join(lines, "\n")),
              "Create (est. 1 rows)\n"
              "  CorrelatedJoin (est. 3 rows)\n"
              "    Unwind AS r (est. 3 rows)\n"
              "      SingleRow (est. 1 rows)\n"
              "    CrossProduct (est. 1 rows)\n"
              "      IndexLookup :Person.(pid = r.a) AS a (est. 1 rows)\n"
              "      IndexLookup :Person.(pid = r.b + 1) AS b (est. 1 rows)");
}

}  // namespace
}  // namespace quillmere::cypher::planner
