// Reading statement planning (MATCH, WITH, UNWIND, RETURN) and the WITH clauses inside it: the operator stack of
// each statement form, the errors the MATCH and WITH planners raise, and the scopes that WITH leaves behind.
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/result_rows.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/cost.h"
#include "cypher/planner/mod.h"
#include "cypher/planner/statement.h"
#include "pattern_support.h"

namespace quillmere::cypher::planner {

using quillmere::testing::copied_rows;
namespace {

using quillmere::testing::take;
using testing::plan_text;

// The plan of `query` through the planner entry (no procedures, no parameters).
Result<ir::OpPtr> plan_query(db::Database& db, std::string_view query) {
    ast::Statement statement = take(parser::parse(query));
    if (!statement.is<ast::MatchStatement>()) throw std::runtime_error("not a MATCH statement");
    return plan_with_procedures(db.conn(), statement, procedure::ProcedureRegistry{}, nullptr);
}

struct ShapeCase {
    std::string_view name;
    std::string_view query;
    std::string_view plan;
};

const ShapeCase kShapes[] = {
    // The RETURN tail, from the leaves up: Aggregate, Sort, Project, Distinct, Skip, Limit.
    {"filter, sort by alias, skip and limit",
     "MATCH (n:Person) WHERE n.age > 30 RETURN n.name AS name ORDER BY name SKIP 1 LIMIT 2",
     "Limit 2\n"
     "  Skip 1\n"
     "    Project return n.name AS name\n"
     "      Sort n.name\n"
     "        Filter (n.age > 30)\n"
     "          Scan :Person AS n"},
    {"aggregate alias stays a column", "MATCH (n:L) RETURN n.a AS a, count(*) AS c ORDER BY c DESC LIMIT 3",
     "Limit 3\n"
     "  Project return n.a AS a, count(*) AS c\n"
     "    Sort c DESC\n"
     "      Aggregate keys [n.a] aggs [c]\n"
     "        Scan :L AS n"},
    {"distinct between project and paging", "MATCH (n) RETURN DISTINCT n.x SKIP 2 LIMIT 1 + 1",
     "Limit 2\n"
     "  Skip 2\n"
     "    Distinct\n"
     "      Project return n.x\n"
     "        Scan : AS n"},
    {"no leading patterns", "OPTIONAL MATCH (n) RETURN n",
     "Project return n\n"
     "  LeftOuterJoin optional [n]\n"
     "    SingleRow\n"
     "    Scan : AS n"},
    {"optional groups nest left-deep, WHERE above them",
     "MATCH (a) OPTIONAL MATCH (a)-[r]->(b) OPTIONAL MATCH (b)-[s]->(c) WHERE c.x = 1 RETURN c",
     "Project return c\n"
     "  LeftOuterJoin optional [s, c] on (c.x = 1)\n"
     "    LeftOuterJoin optional [r, b]\n"
     "      Scan : AS a\n"
     "      Expand (a)-[r]-(b) Outgoing\n"
     "        Scan : AS a\n"
     "    Expand (b)-[s]-(c) Outgoing\n"
     "      Scan : AS b"},

    // Aliases in ORDER BY reach the Sort below the projection, in every expression kind.
    {"alias of a bare variable under a property", "MATCH (n) RETURN n AS m ORDER BY m.name",
     "Project return n AS m\n"
     "  Sort n.name\n"
     "    Scan : AS n"},
    {"alias under IS NULL", "MATCH (n) RETURN n.name AS name ORDER BY name IS NULL",
     "Project return n.name AS name\n"
     "  Sort n.name IS NULL\n"
     "    Scan : AS n"},
    // Over an Aggregate the Sort reads key and aggregate columns, not the expressions they came from.
    {"aliased key over an aggregate", "MATCH (n) RETURN toUpper(n.name) AS u, count(*) ORDER BY u",
     "Project return toUpper(n.name) AS u, count(*)\n"
     "  Sort `toUpper(n.name)`\n"
     "    Aggregate keys [toUpper(n.name)] aggs [count(*)]\n"
     "      Scan : AS n"},
    {"aggregate call written again in ORDER BY", "MATCH (n) RETURN n.city, count(*) AS c ORDER BY count(*)",
     "Project return n.city, count(*) AS c\n"
     "  Sort c\n"
     "    Aggregate keys [n.city] aggs [c]\n"
     "      Scan : AS n"},

    // WITH, shape A: Sort (aliases resolved) under the Project.
    {"with: sort by alias and by an earlier name", "MATCH (n) WITH n AS m ORDER BY m.age, n.x RETURN m",
     "Project return n AS m\n"
     "  Sort n.age, n.x\n"
     "    Scan : AS n"},
    // Each row binds a node of its own: the DISTINCT goes.
    {"with: distinct, skip, limit", "MATCH (n) WITH DISTINCT n SKIP 1 LIMIT 2 RETURN n",
     "Project return n\n"
     "  Limit 2\n"
     "    Skip 1\n"
     "      Scan : AS n"},
    {"with: distinct of a property, skip, limit", "MATCH (n) WITH DISTINCT n.k AS k SKIP 1 LIMIT 2 RETURN k",
     "Project return k\n"
     "  Limit 2\n"
     "    Skip 1\n"
     "      Distinct\n"
     "        Project n.k AS k\n"
     "          Scan : AS n"},
    // The WHERE filters the rows the WITH gives: over its projection and after its ORDER BY and LIMIT, reading
    // each alias from its column. Behind a WITH that only passes the MATCH's variables on it is the MATCH's WHERE
    // (a renaming WITH stays as the projection of the new name).
    {"with where: value alias", "MATCH (n) WITH n.age AS a WHERE a > 30 RETURN a",
     "Project return a\n"
     "  Project n.age AS a\n"
     "    Filter (n.age > 30)\n"
     "      Scan : AS n"},
    {"with where: property of a renamed variable", "MATCH (n:Person) WITH n AS m WHERE m.age > 26 RETURN m.name",
     "Project return n.name AS m.name\n"
     "  Filter (n.age > 26)\n"
     "    Scan :Person AS n"},
    {"with where: key of a computed alias", "MATCH (n) WITH head(n.xs) AS h WHERE h.k = 1 RETURN h",
     "Project return h\n"
     "  Filter (h.k = 1)\n"
     "    Project head(n.xs) AS h\n"
     "      Scan : AS n"},
    {"with where: ordered and limited", "MATCH (n) WITH n ORDER BY n.age DESC LIMIT 1 WHERE n.age > 10 RETURN n",
     "Project return n\n"
     "  Filter (n.age > 10)\n"
     "    Limit 1\n"
     "      Sort n.age DESC\n"
     "        Scan : AS n"},
    // Aggregate, Sort on its columns, Project, then the WHERE on the projected row.
    {"with aggregate: where on the projected row", "MATCH (n) WITH n, count(*) AS c WHERE c > 1 RETURN n, c",
     "Project return n, c\n"
     "  Filter (c > 1)\n"
     "    Aggregate keys [n] aggs [c]\n"
     "      Scan : AS n"},
    {"with aggregate: sort by a key alias",
     "MATCH (n) WITH n.city AS city, count(*) AS c ORDER BY city LIMIT 3 RETURN city, c",
     "Project return city, c\n"
     "  Limit 3\n"
     "    Project n.city AS city, count(*) AS c\n"
     "      Sort `n.city`\n"
     "        Aggregate keys [n.city] aggs [c]\n"
     "          Scan : AS n"},
    {"with aggregate: sort by the aggregate call", "MATCH (n) WITH n, count(*) AS c ORDER BY count(*) DESC RETURN n",
     "Project return n\n"
     "  Sort c DESC\n"
     "    Aggregate keys [n] aggs [c]\n"
     "      Scan : AS n"},
    {"with where: subquery over the projected names",
     "MATCH (n) WITH n AS m, n.age AS a ORDER BY a WHERE a > 1 AND (m)-->() RETURN m",
     "Project return m\n"
     "  Filter (m)-->()\n"
     "    Project n AS m, n.age AS a\n"
     "      Sort n.age\n"
     "        Filter (n.age > 1)\n"
     "          Scan : AS n"},

    // Later MATCH and UNWIND clauses.
    {"a later match after a WITH that passes its names on joins the chain before it",
     "MATCH (a) WITH a MATCH (a)-[r]->(b) WHERE b.x = 1 RETURN b",
     "Project return b\n"
     "  Filter (b.x = 1)\n"
     "    Expand (a)-[r]-(b) Outgoing\n"
     "      Scan : AS a"},
    {"later optional match joins directly", "MATCH (a) WITH a OPTIONAL MATCH (a)-[r]->(b) RETURN b",
     "Project return b\n"
     "  LeftOuterJoin optional [r, b]\n"
     "    Scan : AS a\n"
     "    Expand (a)-[r]-(b) Outgoing\n"
     "      Scan : AS a"},
    {"unwind between match and return", "MATCH (a) UNWIND [1, 2] AS x RETURN a, x ORDER BY x",
     "Project return a, x\n"
     "  Sort x\n"
     "    Unwind [1, 2] AS x\n"
     "      Scan : AS a"},
};

TEST(MatchPlanning, Shapes) {
    for (const ShapeCase& c : kShapes) {
        SCOPED_TRACE(c.name);
        db::Database db = take(db::Database::open_memory());
        Result<ir::OpPtr> plan = plan_query(db, c.query);
        ASSERT_TRUE(plan.ok()) << plan.error().message();
        EXPECT_EQ(plan_text(*plan.value()), c.plan);
    }
}

// The WHERE of the leading MATCH picks an index, an OPTIONAL MATCH after it or not: it filters the MATCH's rows
// before the join sees them.
TEST(MatchPlanning, WhereIndexChoiceBelowOptionalMatch) {
    db::Database db = take(db::Database::open_memory());
    testing::add_index(db, "L", {"id"});
    EXPECT_EQ(plan_text(*take(plan_query(db, "MATCH (n:L) WHERE n.id = 1 RETURN n"))),
              "Project return n\n"
              "  IndexLookup :L(id) [id = 1] AS n");
    EXPECT_EQ(plan_text(*take(plan_query(db, "MATCH (n:L) WHERE n.id = 1 OPTIONAL MATCH (n)-[r]->(m) RETURN m"))),
              "Project return m\n"
              "  LeftOuterJoin optional [r, m]\n"
              "    IndexLookup :L(id) [id = 1] AS n\n"
              "    Expand (n)-[r]-(m) Outgoing\n"
              "      Scan : AS n");
    EXPECT_EQ(plan_text(*take(plan_query(db, "MATCH (n:L) WHERE n.id = 1 AND n.k > 2 OPTIONAL MATCH (n)-[r]->(m) "
                                             "WHERE m.k > 3 RETURN m"))),
              "Project return m\n"
              "  LeftOuterJoin optional [r, m] on (m.k > 3)\n"
              "    Filter (n.k > 2)\n"
              "      IndexLookup :L(id) [id = 1] AS n\n"
              "    Expand (n)-[r]-(m) Outgoing\n"
              "      Scan : AS n");
}

class MatchExplainTest : public testing::PlannerTest {
  protected:
    std::string explain(std::string_view query) {
        const ast::Statement statement = take(parser::parse(query));
        ir::OpPtr plan = take(statement::plan_inner(conn(), statement, false));
        std::vector<quillmere::testing::Row> rows = copied_rows(cost::format_explain(conn(), *plan));
        if (rows.size() != 1 || rows[0].get("plan") == nullptr || rows[0].get("plan")->if_string() == nullptr) {
            ADD_FAILURE() << "EXPLAIN is not one text row";
            return "";
        }
        return *rows[0].get("plan")->if_string();
    }
};

// The EXPLAIN of two typical queries over two Person nodes, before and after an index on :Person(name).
TEST_F(MatchExplainTest, EqualityFilterThenIndexLookup) {
    add_nodes({"Person"}, 2);
    EXPECT_EQ(explain("MATCH (n:Person) WHERE n.name = 'Ann' RETURN n.name"),
              "Project (est. 1 rows)\n"
              "  Filter (est. 1 rows)\n"
              "    (hint: no index on :Person(name); consider `db.execute(\"CREATE INDEX ON :Person(name)\")` to "
              "turn this Scan+Filter into an IndexLookup)\n"
              "    Scan :Person AS n (est. 2 rows)");
    add_index("Person", {"name"});
    EXPECT_EQ(explain("MATCH (n:Person) WHERE n.name = 'Ann' RETURN n.name"),
              "Project (est. 1 rows)\n"
              "  IndexLookup :Person.(name = String(\"Ann\")) AS n (est. 1 rows)");
    EXPECT_EQ(explain("MATCH (n:Person) RETURN n.name AS k, count(*) AS c ORDER BY c DESC LIMIT 3"),
              "Limit 3 (est. 1 rows)\n"
              "  Project (est. 1 rows)\n"
              "    Sort (est. 1 rows)\n"
              "      Aggregate (keys=1, aggs=1) (est. 1 rows)\n"
              "        Scan :Person AS n (est. 2 rows)");
}

struct ErrorCase {
    std::string_view query;
    std::string_view error;  // display text; empty when the query plans
};

// Each query plans, or fails with the case's error.
void expect_outcomes(std::span<const ErrorCase> cases) {
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.query);
        db::Database db = take(db::Database::open_memory());
        Result<ir::OpPtr> plan = plan_query(db, c.query);
        if (c.error.empty()) {
            EXPECT_TRUE(plan.ok()) << plan.error().message();
        } else {
            quillmere::testing::expect_error(plan, types::ErrorKind::Query, c.error);
        }
    }
}

// The errors raised by MATCH and WITH planning themselves, with the queries next to them that must pass.
TEST(MatchPlanning, Errors) {
    const ErrorCase kCases[] = {
        {"MATCH (n) WHERE count(n) > 1 RETURN n",
         "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in WHERE"},
        {"MATCH (n) WHERE n.x > 1 AND collect(n)[0] = n RETURN n",
         "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in WHERE"},
        {"MATCH (n) WHERE n RETURN n",
         "TypeError(InvalidArgumentType) at semantic analysis: a single node pattern is not a valid predicate"},
        {"MATCH (a)-[r]->(b) WHERE r RETURN r",
         "TypeError(InvalidArgumentType) at semantic analysis: a single node pattern is not a valid predicate"},
        {"MATCH p = (a)-->(b) WHERE p RETURN p", ""},
        {"MATCH (n) WHERE NOT n RETURN n", ""},
        {"MATCH (n) WITH n.name AS x MATCH (x) RETURN x",
         "SyntaxError(VariableTypeConflict) at parse: variable `x` already defined as a scalar value"},
        {"MATCH (n) WITH n.name AS x MATCH (a)-[x]->(b) RETURN b",
         "SyntaxError(VariableTypeConflict) at parse: variable `x` already defined as a scalar value"},
        {"MATCH (n) WITH n.name AS x MATCH (a)-[x*1..2]->(b) RETURN b", ""},
        {"MATCH (n) WITH n AS x MATCH (x)-->(m) RETURN m", ""},
        {"MATCH (n) WITH toUpper(n.name) AS x MATCH (x) RETURN x", ""},
        {"MATCH (n) UNWIND [1] AS x MATCH (x) RETURN x", ""},
        // A WITH hands a relationship on as a relationship.
        {"MATCH (a)-[r]->(b) WITH r MATCH (r)-->() RETURN count(*)",
         "SyntaxError(Other) at semantic analysis: variable 'r' already defined with a different type"},
        {"MATCH (n) WITH n.name + 1 RETURN 1",
         "SyntaxError(NoExpressionAlias) at parse: expression in WITH must be aliased (use AS)"},
        {"MATCH (n) WITH n.name, n RETURN 1", ""},
        {"MATCH (n) WITH * RETURN 1", ""},
        {"MATCH (n) WITH n ORDER BY count(*) RETURN n",
         "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in ORDER BY when there is "
         "no aggregation in the preceding WITH/RETURN"},
        {"MATCH (n) WITH n ORDER BY count(*) WHERE n.x > 1 RETURN n",
         "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in ORDER BY when there is "
         "no aggregation in the preceding WITH/RETURN"},
        {"MATCH (n) WITH n, count(*) AS c ORDER BY sum(n.x) RETURN n",
         "SyntaxError(UndefinedVariable) at parse: ORDER BY contains an aggregation that is not projected in WITH"},
        {"MATCH (n) WITH n, count(*) AS c ORDER BY count(*) RETURN n", ""},
        {"MATCH (n) WITH n, count(*) AS c ORDER BY c RETURN n", ""},
        {"MATCH p = (a)-->(b) WITH p, a MATCH p = (a)-->(c) RETURN c",
         "SyntaxError(VariableAlreadyBound) at parse: variable `p` already defined"},
        {"MATCH p = (a)-->(b) WITH a MATCH p = (a)-->(c) RETURN c", ""},
    };
    expect_outcomes(kCases);
}

// WITH * keeps every name in force before it: those a WITH projected, those an UNWIND bound, and not the leading
// MATCH's names that an earlier WITH dropped. Seen through the path-variable check of a later MATCH.
TEST(MatchPlanning, WithStarKeepsTheScopeInForce) {
    const ErrorCase kCases[] = {
        {"MATCH (a) UNWIND [1] AS p WITH * MATCH p = (a)-->(c) RETURN c",
         "SyntaxError(VariableAlreadyBound) at parse: variable `p` already defined"},
        {"MATCH (a) WITH a, [a] AS p WITH * MATCH p = (a)-->(c) RETURN c",
         "SyntaxError(VariableAlreadyBound) at parse: variable `p` already defined"},
        {"MATCH p = (a)-->(b) WITH a WITH * MATCH p = (a)-->(c) RETURN c", ""},
        // After WITH * no value kind is known, so no name is refused as a scalar.
        {"MATCH (n) WITH n.name AS x WITH * MATCH (x) RETURN x", ""},
    };
    expect_outcomes(kCases);
}

// A long chain of WITH clauses stands one Project per clause; past the plan height cap it is refused, not
// overflowed, with the height the whole plan would have.
TEST(MatchPlanning, LongWithChain) {
    db::Database db = take(db::Database::open_memory());
    // Each WITH computes a value, so each stays a projection of its own.
    auto chain = [](int withs, std::string_view with) {
        std::string query = "MATCH (n)";
        for (int i = 0; i < withs; ++i) query += with;
        return query + " RETURN n";
    };
    Result<ir::OpPtr> fits = plan_query(db, chain(3000, " WITH n, 1 AS k"));
    ASSERT_TRUE(fits.ok()) << fits.error().message();
    EXPECT_EQ(fits.value()->height(), 3002u);
    quillmere::testing::expect_error(
        plan_query(db, chain(4100, " WITH n, 1 AS k")), types::ErrorKind::LimitExceeded,
        "query plan depth (4102) exceeds maximum of 4096\n"
        "  hint: simplify the query or split it into multiple statements");
    quillmere::testing::expect_error(
        plan_query(db, chain(5000, " WITH n, 1 AS k")), types::ErrorKind::LimitExceeded,
        "query plan depth (5002) exceeds maximum of 4096\n"
        "  hint: simplify the query or split it into multiple statements");
    // WITHs that only pass the variable on are taken out, however many.
    Result<ir::OpPtr> passed = plan_query(db, chain(3000, " WITH n"));
    ASSERT_TRUE(passed.ok()) << passed.error().message();
    EXPECT_EQ(passed.value()->height(), 2u);
}

}  // namespace
}  // namespace quillmere::cypher::planner
