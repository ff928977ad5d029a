// What ORDER BY may name after RETURN and WITH, and aggregates inside list comprehensions: the RETURN texts
// planned whole, the WITH scopes and the walks as direct calls on parsed trees.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "cypher/planner/validation.h"
#include "db/database.h"
#include "common/db_test_util.h"
#include "common/deep_input_support.h"

namespace quillmere::cypher::planner::validation {
namespace {

using quillmere::testing::take;

ast::Statement parse_or_throw(std::string_view text) {
    Result<ast::Statement> got = parser::parse(text);
    if (!got.ok()) throw std::runtime_error("does not parse: " + std::string(text) + ": " + got.error().message());
    return std::move(got).value();
}

// The display text of the error planning `query` gives, or "planned" when it plans.
std::string plan_outcome(std::string_view query) {
    db::Database db = take(db::Database::open_memory());
    const ast::Statement statement = parse_or_throw(query);
    Result<ir::OpPtr> got = plan_with_procedures(db.conn(), statement, procedure::ProcedureRegistry{}, nullptr);
    if (got.ok()) return "planned";
    const types::QueryError* error = got.error().query_error();
    return error != nullptr ? error->display() : "not a query error: " + got.error().message();
}

constexpr std::string_view kNotInDistinct =
    "SyntaxError(UndefinedVariable) at parse: ORDER BY references a variable not in RETURN DISTINCT";
constexpr std::string_view kNotInReturn =
    "SyntaxError(UndefinedVariable) at parse: ORDER BY references a variable not in RETURN";
constexpr std::string_view kAggregateInOrderBy =
    "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in ORDER BY when there is no "
    "aggregation in the preceding WITH/RETURN";
constexpr std::string_view kAggregateInComprehension =
    "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in list comprehension";

struct PlanCase {
    std::string_view query;
    std::string_view want;  // the error's display text, or "planned"
};

void expect_outcomes(std::span<const PlanCase> cases) {
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(plan_outcome(c.query), c.want);
    }
}

TEST(ReturnOrderBy, DistinctMayOrderOnlyByWhatItReturns) {
    const PlanCase kCases[] = {
        {"MATCH (n) RETURN DISTINCT n.name ORDER BY n.age", kNotInDistinct},
        {"MATCH (n) RETURN DISTINCT n.name, n.age AS a ORDER BY a, n.city", kNotInDistinct},
        // A property of a variable returned whole keeps one sort key per distinct row.
        {"MATCH (n) RETURN DISTINCT n ORDER BY n.age", "planned"},
        {"MATCH (n) RETURN DISTINCT n.name AS name ORDER BY name", "planned"},
        {"MATCH (n) RETURN DISTINCT n.name AS x ORDER BY n.name", "planned"},
        {"MATCH (n)-->(m) RETURN DISTINCT n ORDER BY m.age", kNotInDistinct},
        // Without DISTINCT the rule does not apply.
        {"MATCH (n) RETURN n.name ORDER BY n.age", "planned"},
    };
    expect_outcomes(kCases);
}

TEST(ReturnOrderBy, AggregatesOnlyOverReturnedColumns) {
    const PlanCase kCases[] = {
        {"MATCH (n) RETURN n.name ORDER BY count(*)", kAggregateInOrderBy},
        {"MATCH (n) RETURN n.name ORDER BY n.age, 1 + max(n.age)", kAggregateInOrderBy},
        {"MATCH (n) RETURN n.name, count(*) AS c ORDER BY count(*) + n.age", kNotInReturn},
        // n is returned, n.age is not a returned column.
        {"MATCH (n) RETURN n, count(*) ORDER BY count(*) + n.age", kNotInReturn},
        {"MATCH (n) RETURN n.name, count(*) AS c ORDER BY count(*) + 1", "planned"},
        {"MATCH (n) RETURN n.name, count(*) AS c ORDER BY c", "planned"},
        {"MATCH (n) RETURN n.name, count(*) AS c ORDER BY count(*) + n.name DESC", "planned"},
        {"MATCH (n) RETURN n.name AS k, count(*) AS c ORDER BY k, size(collect(n.age)) + c", "planned"},
    };
    expect_outcomes(kCases);
}

TEST(ReturnProjection, NoAggregateInsideAComprehensionMapping) {
    const PlanCase kCases[] = {
        {"RETURN [x IN [1] | count(x)]", kAggregateInComprehension},
        {"MATCH (n) RETURN n.name, [x IN [1] | sum(x)] AS s", kAggregateInComprehension},
        {"MATCH (n) RETURN n, [y IN [x IN [1] | max(x)] | y] AS s", kAggregateInComprehension},
        {"RETURN [x IN [1, 2] WHERE x > 0 | x]", "planned"},
    };
    expect_outcomes(kCases);
}

// The expression of `RETURN <text>`.
ast::Expr parse_expr(std::string_view text) {
    ast::Statement statement = parse_or_throw("RETURN " + std::string(text));
    return std::move(statement.get<ast::ReturnStatement>().return_clause.items.front().expr);
}

TEST(NoAggregationInListComp, WalksOperatorsCallsListsAndNestedComprehensions) {
    struct Case {
        std::string_view expr;
        bool refused;
    };
    const Case kCases[] = {
        {"[x IN xs | count(x)]", true},
        {"1 + [x IN xs | x + avg(x)][0]", false},  // a subscript is not entered
        {"1 + size([x IN xs | collect(x)])", true},
        {"NOT ([x IN xs | min(x)] IS NULL)", true},
        {"[1, [x IN xs | stdev(x)]]", true},
        {"[x IN xs | [y IN x | count(y)]]", true},
        {"[x IN [y IN ys | percentileDisc(y, 0.5)] | x]", true},
        {"[x IN xs WHERE x > 0 | [y IN x WHERE y > 1 | COUNT(y)]]", true},
        // Only the mapping is refused; the filter and the list expression are left to other checks.
        {"[x IN xs WHERE count(x) > 0 | x]", false},
        {"[x IN collect(y) | x]", false},
        {"[x IN xs]", false},
        {"count([x IN xs | x])", false},
        {"CASE WHEN true THEN [x IN xs | count(x)] END", false},
        {"{k: [x IN xs | count(x)]}", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expr);
        const ast::Expr expr = parse_expr(c.expr);
        Result<void> got = validate_no_aggregation_in_list_comp(expr);
        if (!c.refused) {
            EXPECT_TRUE(got.ok()) << got.error().message();
            continue;
        }
        ASSERT_FALSE(got.ok());
        ASSERT_NE(got.error().query_error(), nullptr);
        EXPECT_EQ(got.error().query_error()->display(), kAggregateInComprehension);
    }
}

// The error a check gave, which must be a query error.
const types::QueryError& query_error_of(const Result<void>& got) {
    if (got.ok()) throw std::runtime_error("the check passed");
    const types::QueryError* error = got.error().query_error();
    if (error == nullptr) throw std::runtime_error("not a query error: " + got.error().message());
    return *error;
}

// The undefined-variable error carries the name alone as its message and the position of what was written.
void expect_undefined(const Result<void>& got, std::string_view name, std::uint32_t col) {
    const types::QueryError& error = query_error_of(got);
    EXPECT_EQ(error.kind, types::QueryErrorKind::SyntaxError);
    EXPECT_EQ(error.code, types::QueryErrorCode::UndefinedVariable);
    EXPECT_EQ(error.phase, types::QueryPhase::Parse);
    EXPECT_EQ(error.message, name);
    ASSERT_TRUE(error.span.has_value());
    EXPECT_EQ(error.span->line, 1U);
    EXPECT_EQ(error.span->col, col);
}

TEST(NonAggLeavesInScope, ChecksLeavesOutsideAggregateCalls) {
    struct Case {
        std::string_view expr;  // written after "RETURN ", so column 8 is its first character
        std::optional<std::string_view> undefined;
        std::uint32_t col = 0;
    };
    const Case kCases[] = {
        {"n.age", std::nullopt},
        {"n", std::nullopt},
        {"m.x", "m", 8},
        {"n.a + m.b * z", "m", 14},
        {"NOT (z IS NULL) OR m IS NOT NULL", "z", 13},
        {"toUpper(n.name) + q", "q", 26},
        {"size(toString(w.k))", "w", 22},
        // An aggregate's arguments read the input rows, so they are not checked, whatever the letter case.
        {"sum(m.x)", std::nullopt},
        {"COUNT(m) + Max(q.y) + n.a", std::nullopt},
        {"count(m) + p", "p", 19},
        // Other kinds are not entered.
        {"[m.x, q]", std::nullopt},
        {"CASE WHEN m THEN q END", std::nullopt},
        {"[x IN m | x]", std::nullopt},
    };
    const Scope scope{"c", "city", "n"};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expr);
        const ast::Expr expr = parse_expr(c.expr);
        Result<void> got = validate_non_agg_leaves_in_scope(expr, scope);
        if (!c.undefined) {
            EXPECT_TRUE(got.ok()) << got.error().message();
            continue;
        }
        expect_undefined(got, *c.undefined, c.col);
    }
}

// The first WITH of a MATCH statement, or of a general clause sequence.
const ast::WithClause& first_with(const ast::Statement& statement) {
    if (const auto* match = statement.get_if<ast::MatchStatement>()) {
        for (const ast::IntermediateClause& clause : match->intermediate_clauses) {
            if (const auto* with = clause.get_if<ast::WithClause>()) return *with;
        }
    } else if (const auto* multi = statement.get_if<ast::MultiClauseStatement>()) {
        for (const ast::Clause& clause : multi->clauses) {
            if (const auto* with = clause.get_if<ast::WithClause>()) return *with;
        }
    }
    throw std::runtime_error("no WITH clause");
}

TEST(AggOrderByScope, AliasesAndVariablesOfKeyItems) {
    struct Case {
        std::string_view query;
        std::optional<std::string_view> undefined;
        std::uint32_t col = 0;
        std::string_view planned = "";  // when set, the outcome of planning the query whole
    };
    const Case kCases[] = {
        {"MATCH (n) WITH n.city AS city, count(*) AS c ORDER BY n.age RETURN city", std::nullopt},
        {"MATCH (n) WITH n.city AS city, count(*) AS c ORDER BY m.x RETURN city", "m", 55},
        // This check leaves an aggregate's arguments alone; planning then refuses an aggregate the WITH does not
        // project.
        {"MATCH (n) WITH n.city AS city, count(*) AS c ORDER BY sum(m.x) RETURN city", std::nullopt, 0,
         "SyntaxError(UndefinedVariable) at parse: ORDER BY contains an aggregation that is not projected in WITH"},
        {"MATCH (n) WITH n.city AS city, count(*) AS c ORDER BY c DESC, city RETURN city", std::nullopt},
        // The variables of an aggregating item are not in scope after it; its alias is.
        {"MATCH (n), (m) WITH n.city AS city, count(m) AS c ORDER BY m.x RETURN city", "m", 60},
        {"MATCH (n), (m) WITH toUpper(n.city) + m.k AS k, max(n.x) AS c ORDER BY m.x, n.y RETURN k", std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        const ast::Statement statement = parse_or_throw(c.query);
        const ast::WithClause& with = first_with(statement);
        Result<void> got = validate_agg_order_by_scope(with.items, with.order_by);
        if (!c.undefined) {
            EXPECT_TRUE(got.ok()) << got.error().message();
        } else {
            expect_undefined(got, *c.undefined, c.col);
        }
        // Planned whole, the same check runs on the aggregating WITH.
        const std::string outcome = plan_outcome(c.query);
        if (!c.planned.empty()) {
            EXPECT_EQ(outcome, c.planned);
        } else if (!c.undefined) {
            EXPECT_EQ(outcome, "planned");
        } else {
            EXPECT_EQ(outcome.rfind("SyntaxError(UndefinedVariable) at line 1:" + std::to_string(c.col) + ": " +
                                        std::string(*c.undefined),
                                    0),
                      0U)
                << outcome;
        }
    }
}

TEST(AggOrderByScope, AMisspeltNameGetsTheSuggestionOfUndefinedVariables) {
    const std::string query = "MATCH (n) WITH n.city AS city, count(*) AS c ORDER BY cty RETURN city";
    const std::string col = std::to_string(query.find("cty") + 1);
    EXPECT_EQ(plan_outcome(query),
              "SyntaxError(UndefinedVariable) at line 1:" + col + ": cty\n  hint: did you mean `city`?");
}

TEST(DistinctOrderBy, DirectCallsOnlyWithDistinctAndSortItems) {
    const ast::Statement statement = parse_or_throw("MATCH (n) RETURN DISTINCT n.name ORDER BY n.age");
    const auto& match = statement.get<ast::MatchStatement>();
    const std::vector<ast::ReturnItem>& items = match.return_clause.items;
    EXPECT_EQ(query_error_of(validate_distinct_order_by(items, match.order_by, true)).display(), kNotInDistinct);
    EXPECT_TRUE(validate_distinct_order_by(items, match.order_by, false).ok());
    EXPECT_TRUE(validate_distinct_order_by(items, {}, true).ok());
    // The aggregate rule looks only at sort items that aggregate.
    EXPECT_TRUE(validate_return_order_by_with_aggregates(items, match.order_by).ok());
    EXPECT_TRUE(validate_no_aggregation_in_order_by(match.order_by).ok());
}

// A non-aggregating WITH's ORDER BY sees the names bound before it and the WITH's aliases; a `*` item carries
// every bound name on, so the ORDER BY is then not looked at.
TEST(WithOrderByScopeInput, NamesBeforeTheWithAndItsAliases) {
    struct Case {
        std::string_view query;
        std::optional<std::string_view> undefined;
        std::uint32_t col = 0;
    };
    const Case kCases[] = {
        {"MATCH (n) WITH n ORDER BY n.x RETURN n", std::nullopt},
        {"MATCH (n) WITH n ORDER BY m.x RETURN n", "m", 27},
        {"MATCH (n) WITH n.a AS a ORDER BY a, n.b RETURN a", std::nullopt},
        {"MATCH (n) WITH n.a AS a ORDER BY b RETURN a", "b", 34},
        {"MATCH (n) WITH *, n.a AS a ORDER BY m.x RETURN a", std::nullopt},
        {"MATCH (n) WITH n.a AS a, * ORDER BY m.x RETURN a", std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        const ast::Statement statement = parse_or_throw(c.query);
        const ast::WithClause& with = first_with(statement);
        Result<void> got = validate_with_order_by_scope_input(Scope{"n"}, with.items, with.order_by);
        if (!c.undefined) {
            EXPECT_TRUE(got.ok()) << got.error().message();
        } else {
            expect_undefined(got, *c.undefined, c.col);
        }
    }
}

// The walks keep their work on the heap: a tree as deep as the parser allows costs the same stack.
TEST(OrderChecks, DeepExpressionsOnASmallStack) {
    const std::size_t depth = ast::kMaxExprDepth - 16;
    const ast::Expr comprehension = parse_expr(test_support::repeat("NOT ", depth) + "[x IN xs | count(x)]");
    const ast::Expr leaves = parse_expr(test_support::repeat("NOT ", depth) + "m");
    test_support::run_with_stack(256 * 1024, [&] {
        Result<void> refused = validate_no_aggregation_in_list_comp(comprehension);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(query_error_of(refused).display(), kAggregateInComprehension);
        Result<void> undefined = validate_non_agg_leaves_in_scope(leaves, Scope{"n"});
        ASSERT_FALSE(undefined.ok());
        EXPECT_EQ(query_error_of(undefined).message, "m");
    });
}

}  // namespace
}  // namespace quillmere::cypher::planner::validation
