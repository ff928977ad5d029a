// The RETURN tail: aggregation, sorting (aliases resolved, keys and aggregates read from an Aggregate's
// columns), projection, DISTINCT and paging over a plan; SKIP / LIMIT counts folded at planning time; the
// column names of statements; the parameter search that keeps parameter-dependent counts out of the cache.
#include "common/result_rows.h"
#include "cypher/planner/projection.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/graph_test_util.h"
#include "cypher/planner/cost.h"
#include "pattern_support.h"
#include "plan_support.h"
#include "tail_support.h"

namespace quillmere::cypher::planner::helpers {

using quillmere::testing::copied_rows;
namespace {

using planner::testing::parse_expr;
using planner::testing::parse_match;
using planner::testing::parse_statement;
using planner::testing::tail_plan_text;

// Each test starts from query text: a helper parses it, the planner function runs on the tree, and
// the result is compared with an exact text, value or error. The fixture supplies the connection,
// and its tail() puts a RETURN tail over a hand-made scan, so these tests do not depend on how
// patterns are planned. Most tests are tables of cases run in a loop, with the query text traced
// so that a failure names its case. The tests of column names and of the parameter search work on
// the syntax tree alone and need no fixture.
class ProjectionTest : public planner::testing::PlannerTest {
  protected:
    // The RETURN tail of `MATCH (n:Person) <tail>` over a Scan of Person.
    Result<ir::OpPtr> tail(std::string_view tail_text, const types::PropertyMap* params = nullptr) {
        // The MATCH is there only to make the tail a whole statement. Its pattern is never
        // planned: the scan built in the next statement stands for it, so label and variable must
        // agree in both places.
        const ast::MatchStatement match = parse_match("MATCH (n:Person) " + std::string(tail_text));
        // SKIP and LIMIT are optional, and a null pointer says that the clause is absent. The
        // pointers lead into the local `match`, which lives until the call has returned.
        return apply_return_projection(conn(), ir::testing::scan("Person", "n"), match.return_clause, match.order_by,
                                       match.skip ? &*match.skip : nullptr, match.limit ? &*match.limit : nullptr,
                                       nullptr, Folding{params, nullptr});
    }
};

TEST_F(ProjectionTest, OperatorsFromTheInputUp) {
    // `want` lists the top operator first, and each deeper indent is the input of the line above.
    // Backticks mark a name read as a whole: `n.name` in backticks is the Aggregate's key column,
    // while n.name without them reads a property of the node n.
    struct Case {
        std::string_view tail;
        std::string want;
    };
    // The order of the operators is part of what is tested. In the DISTINCT case, three distinct
    // rows x, y, z pass Skip 1, which drops x, and then Limit 1, which keeps y; with the Limit
    // below the Skip, x alone would get through and then be dropped. In the avg case the Aggregate
    // computes only avg(n.age), and the + 1 is worked out above it, once in the Sort and once in
    // the Project.
    const Case cases[] = {
        {"RETURN n.name AS k, count(*) AS c ORDER BY c DESC LIMIT 3",
         "Limit 3\n"
         "  Project return [n.name AS k, count(*) AS c]\n"
         "    Sort [`c` DESC]\n"
         "      Aggregate keys [n.name] aggs [count(*) AS c]\n"
         "        Scan :Person AS n"},
        // Over an Aggregate, sort keys read the key and aggregate columns, whatever names them.
        {"RETURN toUpper(n.name) AS u, count(*) ORDER BY u",
         "Project return [toUpper(n.name) AS u, count(*)]\n"
         "  Sort [`toUpper(n.name)`]\n"
         "    Aggregate keys [toUpper(n.name)] aggs [count(*)]\n"
         "      Scan :Person AS n"},
        {"RETURN n.name AS k, count(*) AS c ORDER BY count(*), k DESC",
         "Project return [n.name AS k, count(*) AS c]\n"
         "  Sort [`c`, `n.name` DESC]\n"
         "    Aggregate keys [n.name] aggs [count(*) AS c]\n"
         "      Scan :Person AS n"},
        {"RETURN n.city AS city, avg(n.age) + 1 AS a ORDER BY avg(n.age) + 1 DESC, city",
         "Project return [n.city AS city, avg(n.age) + 1 AS a]\n"
         "  Sort [`avg(n.age)` + 1 DESC, `n.city`]\n"
         "    Aggregate keys [n.city] aggs [avg(n.age)]\n"
         "      Scan :Person AS n"},
        // An alias of an item computed over an aggregate reads the aggregate's column, not its own (which only
        // the Project above makes).
        {"RETURN n.city AS city, count(*) + 1 AS c, collect(n.name)[0] AS f ORDER BY c, f",
         "Project return [n.city AS city, count(*) + 1 AS c, collect(n.name)[0] AS f]\n"
         "  Sort [`count(*)` + 1, `collect(n.name)`[0]]\n"
         "    Aggregate keys [n.city] aggs [count(*), collect(n.name)]\n"
         "      Scan :Person AS n"},
        {"RETURN collect(n.name)[0] AS first",
         "Project return [collect(n.name)[0] AS first]\n"
         "  Aggregate keys [] aggs [collect(n.name)]\n"
         "    Scan :Person AS n"},
        // Without an Aggregate the Sort orders the rows the items are computed from.
        {"RETURN n AS m ORDER BY m.name",
         "Project return [`n` AS m]\n"
         "  Sort [n.name]\n"
         "    Scan :Person AS n"},
        {"RETURN n.name AS name ORDER BY name IS NULL, toLower(name) DESC",
         "Project return [n.name AS name]\n"
         "  Sort [n.name IS NULL, toLower(n.name) DESC]\n"
         "    Scan :Person AS n"},
        {"RETURN DISTINCT n.a SKIP 1 LIMIT 1",
         "Limit 1\n"
         "  Skip 1\n"
         "    Distinct\n"
         "      Project return [n.a]\n"
         "        Scan :Person AS n"},
        {"RETURN n LIMIT 1 + 1",
         "Limit 2\n"
         "  Project return [`n`]\n"
         "    Scan :Person AS n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        Result<ir::OpPtr> plan = tail(c.tail);
        // A failed ASSERT leaves the whole test, as there is no plan to print; a text that differs
        // fails its case but lets the later ones run.
        ASSERT_TRUE(plan.ok()) << plan.error().message();
        EXPECT_EQ(tail_plan_text(*plan.value()), c.want);
    }
}

TEST_F(ProjectionTest, ExplainOfAnAggregatingTail) {
    // These two nodes are where the scan's estimate of 2 rows comes from; adding more would change
    // the expected text.
    add_nodes({"Person"}, 2);
    Result<ir::OpPtr> plan = tail("RETURN n.name AS k, count(*) AS c ORDER BY c DESC LIMIT 3");
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    // The explanation arrives as a result set: one row whose `plan` column holds the whole tree as
    // one string.
    std::vector<quillmere::testing::Row> rows = copied_rows(cost::format_explain(conn(), *plan.value()));
    ASSERT_EQ(rows.size(), 1u);
    const types::Value* text = rows[0].get("plan");
    // Both pointers are checked before use: the first is null if the column is missing, the second
    // if its value is not a string.
    ASSERT_NE(text, nullptr);
    ASSERT_NE(text->if_string(), nullptr);
    // This format differs from that of tail_plan_text: Project and Sort show no expressions,
    // Aggregate gives only the numbers of its keys and aggregates, and the last line has no line
    // break.
    EXPECT_EQ(*text->if_string(),
              "Limit 3 (est. 1 rows)\n"
              "  Project (est. 1 rows)\n"
              "    Sort (est. 1 rows)\n"
              "      Aggregate (keys=1, aggs=1) (est. 1 rows)\n"
              "        Scan :Person AS n (est. 2 rows)");
}

TEST_F(ProjectionTest, ErrorsOfTheSplitAndTheCounts) {
    struct Case {
        std::string_view tail;
        std::string_view error;
    };
    // In the first case n.age stands beside count(*) in one item and is not itself a returned
    // item; returning n does not make it a key. A constant beside an aggregate is fine, as
    // avg(n.age) + 1 in the plan table shows.
    const Case cases[] = {
        {"RETURN n, n.age + count(*)",
         "SyntaxError(AmbiguousAggregationExpression) at parse: expression mixes aggregate and non-aggregate "
         "sub-expressions"},
        {"RETURN n SKIP -1", "SyntaxError(NegativeIntegerArgument) at parse: SKIP/LIMIT must be a non-negative integer"},
        {"RETURN count(*) AS c ORDER BY c LIMIT 1.5",
         "TypeError(InvalidArgumentType) at runtime: SKIP/LIMIT does not accept a floating point value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        // Parsing happens inside tail() before any Result exists, so the error compared here is
        // the planner's own, even where its text says "at parse".
        quillmere::testing::expect_error(tail(c.tail), types::ErrorKind::Query, c.error);
    }
}

// A parameter count is read from the parameters the plan is made with, each time.
TEST_F(ProjectionTest, LimitFromTheCurrentParameters) {
    // Two rounds with different values are needed: a count kept from the first plan would still be
    // 3 when 5 is expected.
    for (std::int64_t n : {3, 5}) {
        types::PropertyMap params;
        params.insert_or_assign("n", types::Value(n));
        // The two names do not clash: `n` is the scanned node, and `$n` is looked up in params.
        Result<ir::OpPtr> plan = tail("RETURN n LIMIT $n", &params);
        ASSERT_TRUE(plan.ok()) << plan.error().message();
        // Paging goes on last, so the Limit is the root of the plan; get_if gives null for any
        // other kind.
        const ir::Limit* limit = plan.value()->get_if<ir::Limit>();
        ASSERT_NE(limit, nullptr);
        // The count is unsigned; the cast avoids comparing mixed signs and keeps the value, as n
        // is positive.
        EXPECT_EQ(limit->count, static_cast<std::uint64_t>(n));
    }
}

TEST_F(ProjectionTest, EvalSkipLimit) {
    // A case sets either `want` or `error`: nullopt in `want` means that the call must fail with
    // that text.
    struct Case {
        std::string_view expr;
        std::optional<std::uint64_t> want;
        std::string_view error;
    };
    // The count is evaluated first and checked afterwards: 1 - 2 becomes -1 and gets the same
    // error as a written -1. The type counts, not just the value, so 2.0 is refused although it is
    // whole. The largest accepted literal here is the largest signed 64-bit integer. In the list
    // comprehension x is bound by the comprehension itself, which leaves `m` as the variable to
    // report.
    const Case cases[] = {
        {"0", 0, ""},
        {"10", 10, ""},
        {"9223372036854775807", 9223372036854775807ULL, ""},
        {"1 + 1", 2, ""},
        {"2 * 5", 10, ""},
        {"$n", 3, ""},
        {"$n * 2", 6, ""},
        {"-1", std::nullopt, "SyntaxError(NegativeIntegerArgument) at parse: SKIP/LIMIT must be a non-negative integer"},
        {"1 - 2", std::nullopt, "SyntaxError(NegativeIntegerArgument) at parse: SKIP/LIMIT must be a non-negative integer"},
        {"1.5", std::nullopt, "TypeError(InvalidArgumentType) at runtime: SKIP/LIMIT does not accept a floating point value"},
        {"2.0", std::nullopt, "TypeError(InvalidArgumentType) at runtime: SKIP/LIMIT does not accept a floating point value"},
        {"$f", std::nullopt, "TypeError(InvalidArgumentType) at runtime: SKIP/LIMIT does not accept a floating point value"},
        {"null", std::nullopt, "TypeError(InvalidArgumentType) at runtime: SKIP/LIMIT does not accept NULL"},
        {"toInteger('3')", 3, ""},
        // A variable has no value when the count is fixed, before any row exists.
        // The error names the variable read, not a column name made up for the expression.
        {"n.x", std::nullopt,
         "SyntaxError(NonConstantExpression) at parse: SKIP/LIMIT must be a constant expression, but it reads the "
         "variable `n`"},
        {"n", std::nullopt,
         "SyntaxError(NonConstantExpression) at parse: SKIP/LIMIT must be a constant expression, but it reads the "
         "variable `n`"},
        {"1 + size(n.list)", std::nullopt,
         "SyntaxError(NonConstantExpression) at parse: SKIP/LIMIT must be a constant expression, but it reads the "
         "variable `n`"},
        {"[x IN range(1, 3) | x + m.k][0]", std::nullopt,
         "SyntaxError(NonConstantExpression) at parse: SKIP/LIMIT must be a constant expression, but it reads the "
         "variable `m`"},
        {"'a'", std::nullopt, "TypeError(InvalidArgumentType) at runtime: SKIP/LIMIT must evaluate to an integer"},
        {"true", std::nullopt, "TypeError(InvalidArgumentType) at runtime: SKIP/LIMIT must evaluate to an integer"},
        {"[1]", std::nullopt, "TypeError(InvalidArgumentType) at runtime: SKIP/LIMIT must evaluate to an integer"},
        // The evaluator's own error, unchanged.
        {"$missing", std::nullopt,
         "ArgumentError(MissingParameter) at runtime: unresolved parameter: $missing\n"
         "  hint: pass `missing` with the query's parameters, as in `db.query(text, {\"missing\": ...})`"},
    };
    // One map serves all cases: $n is 3, so $n * 2 gives 6, and $f is a float. `missing` must stay
    // out of it, or the last case would find a value.
    types::PropertyMap params;
    params.insert_or_assign("n", types::Value(std::int64_t{3}));
    params.insert_or_assign("f", types::Value(2.5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        Result<std::uint64_t> got = eval_skip_limit(parse_expr(c.expr), conn(), Folding{&params, nullptr});
        // This asks whether a value is expected, not whether it is nonzero, so the case that wants
        // 0 takes this branch too.
        if (c.want) {
            ASSERT_TRUE(got.ok()) << got.error().message();
            EXPECT_EQ(got.value(), *c.want);
        } else {
            quillmere::testing::expect_error(got, types::ErrorKind::Query, c.error);
        }
    }
}

// Plain TEST, since the names are read from the parsed statement without a database.
TEST(StatementReturnColumns, ByStatementKind) {
    struct Case {
        std::string_view query;
        std::vector<std::string> want;
    };
    // An item without an alias is named by its text, such as `count(*)` or `2`. An empty list does
    // not prove that a statement returns no rows: the UNION gives one although both of its sides
    // have a RETURN.
    const Case cases[] = {
        {"MATCH (n) RETURN n.name, n.age AS a", {"n.name", "a"}},
        {"MATCH (n) WITH n RETURN n.x AS y, count(*)", {"y", "count(*)"}},
        {"RETURN 1 AS x, 2", {"x", "2"}},
        {"CREATE (n)", {}},
        {"CREATE (n) RETURN n", {"n"}},
        {"UNWIND [1] AS x RETURN x, x + 1 AS y", {"x", "y"}},
        {"UNWIND [1] AS x CREATE (n {v: x})", {}},
        {"UNWIND [1] AS x CREATE (n {v: x}) RETURN n.v AS v", {"v"}},
        {"MATCH (n) DELETE n", {}},
        {"CREATE INDEX ON :L(p)", {}},
        {"MATCH (n) RETURN n UNION MATCH (m) RETURN m", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Comparing vectors also checks the order and the number of the columns.
        EXPECT_EQ(statement_return_columns(parse_statement(c.query)), c.want);
    }
}

}  // namespace
}  // namespace quillmere::cypher::planner::helpers

namespace quillmere::cypher::plan_cache {
namespace {

// A parameter anywhere in SKIP or LIMIT keeps the plan out of the cache, also one inside a pattern's inline
// properties or a subquery, where a cached plan would keep the first call's count.
TEST(ExprHasParam, Anywhere) {
    // `want` is true when a parameter occurs at any depth of the expression.
    struct Case {
        std::string_view expr;
        bool want;
    };
    // The search looks at what is written, not at what would run: the CASE whose condition is
    // always true still counts for the $p in its ELSE. The false cases repeat the pattern and
    // subquery shapes without a parameter, so that a shape alone is not taken for one, and n.p
    // shows that a property called p is no parameter.
    const Case cases[] = {
        {"$p", true},
        {"1 + $p", true},
        {"size([(n {k: $p})-->() | 1])", true},
        {"size([(n)-[:R {w: $p}]->() | 1])", true},
        {"size([(n)-->(m) WHERE m.x = $p | 1])", true},
        {"size([x IN [1, 2] WHERE x > $p | x])", true},
        {"size([x IN [1, 2] | $p])", true},
        {"CASE WHEN true THEN 1 ELSE $p END", true},
        {"any(x IN [1] WHERE x = $p)", true},
        {"[1, 2][$p]", true},
        {"{k: $p}.k", true},
        {"[1, 2][0..$p]", true},
        {"CASE WHEN EXISTS { (n {k: $p})-->() } THEN 1 ELSE 2 END", true},
        {"CASE WHEN EXISTS { MATCH (n) WHERE n.k = $p RETURN n } THEN 1 ELSE 2 END", true},
        {"CASE WHEN EXISTS { MATCH (n) RETURN n LIMIT $p } THEN 1 ELSE 2 END", true},
        {"1 + 2", false},
        {"size([(n {k: 1})-->() | n.x])", false},
        {"CASE WHEN EXISTS { MATCH (n) RETURN n } THEN 1 ELSE 2 END", false},
        {"n.p", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(expr_has_param(planner::testing::parse_expr(c.expr)), c.want);
    }
}

}  // namespace
}  // namespace quillmere::cypher::plan_cache
