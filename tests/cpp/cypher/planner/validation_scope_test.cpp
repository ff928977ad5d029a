// Variable kinds, expression types, scopes and column names: whole queries planned on a temp database (the error
// text the Python exceptions carry), then the checks called directly for the cases queries cannot reach.
#include "cypher/planner/validation.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/deep_input_support.h"
#include "cypher/ast/ast_builders.h"
#include "cypher/planner/mod.h"
#include "cypher/planner/suggest.h"
#include "pattern_support.h"
#include "tail_support.h"

namespace quillmere::cypher::planner {
namespace {

using testing::parse_expr;
using testing::parse_return;
using testing::parse_statement;
using testing::PlannerTest;

// Checks which names, functions, variable kinds and result columns the planner accepts, and the
// exact error text for the rest. The query tests pass tables to expect_plans, which parses and
// plans every text through the fixture and compares the error's display, an empty string standing
// for success. The later tests parse a fragment or build a tree by hand, call the checks on it
// directly, and mostly compare through display, which follows the same convention. The fixture
// holds one parsed statement at a time, so a plan is inspected before the next is made.
class ScopeQueries : public PlannerTest {
  public:
    // The parsed statement is kept in the fixture, not in a local, so it is still alive when the
    // caller looks at the returned plan. The next call replaces it, which ends that guarantee for
    // an earlier plan.
    Result<ir::OpPtr> plan(const std::string& query) {
        statement_ = parse_statement(query);
        return plan_with_procedures(conn(), *statement_, procedures_, nullptr);
    }

  private:
    procedure::ProcedureRegistry procedures_;
    std::optional<ast::Statement> statement_;
};

// Positions in the display count from 1 at the start of the query: in MATCH (person) RETURN persn,
// the fifteen characters before RETURN and the seven of RETURN with its space put persn at 1:23.
struct QueryCase {
    std::string query;
    std::string display;  // empty: the query plans
};

// A failed ASSERT returns from this function only, so a case that plans when it should fail ends
// its table, while the calling test would go on. The calls stand last in their tests, so nothing
// runs after such a stop.
void expect_plans(ScopeQueries& test, std::span<const QueryCase> cases) {
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.query);
        Result<ir::OpPtr> got = test.plan(c.query);
        if (c.display.empty()) {
            // The message is evaluated only when the expectation fails, so error() is not called
            // on a result that holds a plan.
            EXPECT_TRUE(got.ok()) << got.error().message();
            continue;
        }
        ASSERT_FALSE(got.ok());
        // query_error() is null when the failure is of another kind; stopping here prints its
        // plain message and keeps the next line from dereferencing null.
        ASSERT_TRUE(got.error().query_error() != nullptr) << got.error().message();
        EXPECT_EQ(got.error().query_error()->display(), c.display);
    }
}

TEST_F(ScopeQueries, UndefinedVariablesAndFunctions) {
    // A hint needs a near name: persn gets person, while xyz gets none with only n in scope. In
    // the second query the undefined name equals a key read from n, so n.name is offered instead
    // of a variable.
    const QueryCase kCases[] = {
        {"MATCH (person) RETURN persn",
         "SyntaxError(UndefinedVariable) at line 1:23: persn\n  hint: did you mean `person`?"},
        {"MATCH (n) WHERE name = 'x' AND n.name <> '' RETURN n",
         "SyntaxError(UndefinedVariable) at line 1:17: name\n  hint: did you mean `n.name`?"},
        {"MATCH (n) RETURN xyz", "SyntaxError(UndefinedVariable) at line 1:18: xyz"},
        {"RETURN toLowr('A')",
         "SyntaxError(UnknownFunction) at line 1:8: unknown function `toLowr`\n  hint: did you mean `tolower()`?"},
        {"RETURN qqqqqqqq(1)", "SyntaxError(UnknownFunction) at line 1:8: unknown function `qqqqqqqq`"},
        {"RETURN round()",
         "ArgumentError(InvalidNumberOfArguments) at line 1:8: round() expected 1 or 2 argument(s) but got 0"},
        {"RETURN toUpper('a', 'b')",
         "ArgumentError(InvalidNumberOfArguments) at line 1:8: toUpper() expected 1 argument(s) but got 2"},
        {"RETURN range(1)",
         "ArgumentError(InvalidNumberOfArguments) at line 1:8: range() expected 2 or 3 argument(s) but got 1"},
        {"RETURN coalesce(1, 2, 3, 4)", ""},
        // Arity stays a check of the top-level walk: inside a list it is left to the evaluator.
        {"RETURN [range(1)]", ""},
        // The aggregate in WHERE is reported before the undefined variable.
        {"MATCH (n) WHERE count(n) > 1 RETURN m",
         "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in WHERE"},
    };
    expect_plans(*this, kCases);
}

// A misspelt function anywhere in an expression is refused with its hint, never evaluated to null.
TEST_F(ScopeQueries, UnknownFunctionsInsideEveryPart) {
    const std::string kHint = "\n  hint: did you mean `tolower()`?";
    const QueryCase kCases[] = {
        {"RETURN [x IN [1] | toLowr(x)]", "SyntaxError(UnknownFunction) at line 1:20: unknown function `toLowr`" + kHint},
        {"RETURN CASE WHEN true THEN toLowr('A') END",
         "SyntaxError(UnknownFunction) at line 1:28: unknown function `toLowr`" + kHint},
        {"RETURN any(x IN [1] WHERE toLowr(x) = 'a')",
         "SyntaxError(UnknownFunction) at line 1:27: unknown function `toLowr`" + kHint},
        {"RETURN {a: toLowr('A')}", "SyntaxError(UnknownFunction) at line 1:12: unknown function `toLowr`" + kHint},
        {"MATCH (n) WHERE EXISTS { (n)-->(m) WHERE toLowr(m.name) = 'a' } RETURN n",
         "SyntaxError(UnknownFunction) at line 1:42: unknown function `toLowr`" + kHint},
        {"MATCH (n) RETURN [(n)-->(m {k: toLowr('A')}) | m]",
         "SyntaxError(UnknownFunction) at line 1:32: unknown function `toLowr`" + kHint},
        // Only the outer unknown call is named; its arguments are not looked at.
        {"RETURN foo(toLowr('A'))", "SyntaxError(UnknownFunction) at line 1:8: unknown function `foo`"},
        // Clauses whose expressions are not type-checked: the search covers them too.
        {"UNWIND [toLowr('a')] AS x RETURN x",
         "SyntaxError(UnknownFunction) at line 1:9: unknown function `toLowr`" + kHint},
        {"MATCH (n) WITH toLowr(n.name) AS x RETURN x",
         "SyntaxError(UnknownFunction) at line 1:16: unknown function `toLowr`" + kHint},
        {"MATCH (n) WITH n WHERE toLowr(n.name) = 'a' RETURN n",
         "SyntaxError(UnknownFunction) at line 1:24: unknown function `toLowr`" + kHint},
        {"MATCH (n) WITH n ORDER BY toLowr(n.name) RETURN n",
         "SyntaxError(UnknownFunction) at line 1:27: unknown function `toLowr`" + kHint},
        {"MATCH (n) RETURN n ORDER BY toLowr(n.name)",
         "SyntaxError(UnknownFunction) at line 1:29: unknown function `toLowr`" + kHint},
        {"CREATE (n {a: toLowr('A')})", "SyntaxError(UnknownFunction) at line 1:15: unknown function `toLowr`" + kHint},
        {"MATCH (n) RETURN n SKIP toLowr(1)",
         "SyntaxError(UnknownFunction) at line 1:25: unknown function `toLowr`" + kHint},
        // Two misspellings: the first one written is named, wherever the walk meets it.
        {"MATCH (n) WITH toUppr(n.a) AS x ORDER BY toLowr(x) RETURN x",
         "SyntaxError(UnknownFunction) at line 1:16: unknown function `toUppr`\n  hint: did you mean `toupper()`?"},
    };
    expect_plans(*this, kCases);
}

std::string duplicate_column(std::string_view name) {
    return "SyntaxError(Other) at parse: Multiple result columns with the same name are not supported: '" +
           std::string(name) + "'\n  hint: give each column a name of its own with AS";
}

// Every RETURN and WITH, whatever clauses come before it, refuses two columns of one name: the same alias, or two
// different expressions whose default names agree.
TEST_F(ScopeQueries, ColumnsOfOneNameAfterAnyClause) {
    const QueryCase kCases[] = {
        {"MATCH (a:A) RETURN a.n AS x, a.n + 1 AS x", duplicate_column("x")},
        {"MATCH (a:A) RETURN a.n AS x, count(*) AS x", duplicate_column("x")},
        {"MATCH (a:A) RETURN DISTINCT a.n AS x, a.m AS x ORDER BY x", duplicate_column("x")},
        {"MATCH (a:A) WITH a RETURN a.n AS x, a.m AS x", duplicate_column("x")},
        {"MATCH (a:A) WITH a.n AS x, a.m AS x RETURN x", duplicate_column("x")},
        {"MATCH (a:A) WITH a.n AS x, count(*) AS x RETURN x", duplicate_column("x")},
        {"UNWIND [1] AS k RETURN k AS x, k AS x", duplicate_column("x")},
        {"UNWIND [1] AS k CREATE (a:A) RETURN k AS x, a AS x", duplicate_column("x")},
        {"CREATE (a:A) RETURN a AS x, 1 AS x", duplicate_column("x")},
        {"MATCH (a:A) SET a.n = 1 RETURN a.n AS x, a.m AS x", duplicate_column("x")},
        {"MATCH (a:A) CREATE (a)-[:R]->(b:B) RETURN a AS x, b AS x", duplicate_column("x")},
        {"CALL db.counts() YIELD name RETURN name AS x, 1 AS x", duplicate_column("x")},
        {"MATCH (a:A) RETURN a.n AS x, a.m AS x UNION MATCH (b:B) RETURN b.n AS x, b.m AS x", duplicate_column("x")},
        // Unaliased comprehensions, quantifiers, EXISTS and CASE are all named alike.
        {"MATCH (a:A) RETURN [y IN [1] | y], [z IN [a.n] | z * 2]", duplicate_column("_expr")},
        {"MATCH (a:A) RETURN all(y IN [1] WHERE y > 0), none(y IN [a.n] WHERE y > 1)", duplicate_column("_expr")},
        {"MATCH (a:A) RETURN [(a)-->(b) | b.n], EXISTS { (a)-->() }", duplicate_column("_expr")},
        {"MATCH (a:A) RETURN CASE WHEN a.n > 1 THEN 1 END, CASE a.m WHEN 2 THEN 2 END", duplicate_column("CASE")},
        {"MATCH (a:A) RETURN [y IN [1] | y] AS l, [z IN [a.n] | z * 2] AS m", ""},
        {"MATCH (a:A) RETURN a.n AS x, a.n AS y", ""},
    };
    expect_plans(*this, kCases);
}

TEST_F(ScopeQueries, ColumnsKindsAndStar) {
    // 1.0 and 1 both get the default name 1 and clash. A relationship variable may not repeat
    // within one MATCH, but a second MATCH may use it again. A WITH drops what it does not
    // project, so after WITH a.x AS k the star carries k alone and a is undefined at 1:39.
    const QueryCase kCases[] = {
        {"RETURN *", "SyntaxError(Other) at parse: RETURN * is not allowed when there are no variables in scope"},
        {"RETURN 1 AS x, 2 AS x", duplicate_column("x")},
        {"RETURN 1.0, 1", duplicate_column("1")},
        {"MATCH (a)-[r]->(b), (b)-[r]->(c) RETURN a",
         "SyntaxError(VariableAlreadyBound) at parse: cannot use relationship variable 'r' more than once in a "
         "pattern"},
        {"MATCH (n)-[n]->(m) RETURN m",
         "SyntaxError(Other) at semantic analysis: variable 'n' already defined with a different type"},
        {"MATCH p = (a)-->(b) RETURN p.x",
         "TypeError(InvalidArgumentType) at semantic analysis: property access on a path is not allowed"},
        {"MATCH p = (a)-->(b) WHERE p.x = 1 RETURN a",
         "TypeError(InvalidArgumentType) at semantic analysis: property access on a path is not allowed"},
        {"MATCH (n) WHERE n RETURN n",
         "TypeError(InvalidArgumentType) at semantic analysis: a single node pattern is not a valid predicate"},
        {"MATCH (a)-->(b), (b)-->(c) RETURN a, c", ""},
        {"MATCH (a)-[r]->(b) MATCH (b)-[r]->(c) RETURN c", ""},
        {"MATCH (a) WITH a.x AS k WITH * RETURN a", "SyntaxError(UndefinedVariable) at line 1:39: a\n  hint: did you mean `k`?"},
        {"MATCH (a) WITH a, 1 AS k WITH * RETURN k", ""},
    };
    expect_plans(*this, kCases);
}

// ---- direct calls ----

std::string display(const Result<void>& got) {
    // Success becomes the empty string, the same convention as in the case tables, so one
    // EXPECT_EQ covers passing and failing cases.
    if (got.ok()) return "";
    // Null for an error that is not a query error; its plain message is then returned, so a
    // mismatch shows what went wrong.
    const types::QueryError* error = got.error().query_error();
    return error != nullptr ? error->display() : got.error().message();
}

// Unlike a QueryCase, this holds an expression without its clause, but positions are still counted
// as if RETURN and a space came first: an expression's first character is at 1:8.
struct ExprCase {
    std::string expr;
    std::string display;  // empty: passes
};

// Kinds: n node, r relationship, p path.
TEST(ValidateExprTypes, Cases) {
    // A name missing from this map has no known kind and is not refused: q.x and score(x) pass.
    // Whether a name is defined at all is left to the scope checks.
    const validation::VarKinds kinds{{"n", validation::VarKind::Node},
                                     {"r", validation::VarKind::Relationship},
                                     {"p", validation::VarKind::Path}};
    // A function refuses some kinds and lets others through: size() rejects a path but passes a
    // node, type() the reverse. For quantifiers the list literal decides the type of x: ['a', 'b']
    // makes x + 'c' an error, while the mixed [1, 'a'] and the empty list settle no type and pass.
    // The last row passes because CASE is not type-checked, though unknown functions inside it are
    // found.
    const ExprCase kCases[] = {
        {"p.x", "TypeError(InvalidArgumentType) at semantic analysis: property access on a path is not allowed"},
        {"q.x", ""},
        {"toFloat(n)", "TypeError(InvalidArgumentValue) at semantic analysis: toFloat() cannot convert a Node"},
        {"toString(r)", "TypeError(InvalidArgumentValue) at semantic analysis: toString() cannot convert a "
                        "Relationship"},
        {"type(n)", "TypeError(InvalidArgumentType) at semantic analysis: type() requires a relationship"},
        {"type(p)", ""},
        {"size(p)", "TypeError(InvalidArgumentType) at semantic analysis: size() requires a string or list"},
        {"size(n)", ""},
        {"length(r)",
         "TypeError(InvalidArgumentType) at semantic analysis: length() requires a path, string, or list"},
        {"length(p)", ""},
        {"score(n, 1)", "ArgumentError(InvalidArgumentValue) at line 1:8: score() requires exactly 1 argument, got "
                        "2\n  hint: usage: score(node_variable)"},
        {"score(n.x)", "ArgumentError(InvalidArgumentValue) at line 1:8: score() argument must be a variable\n  "
                       "hint: usage: score(n) where n is an FTS-matched node variable"},
        {"score(x)", ""},
        {"any(x IN ['a', 'b'] WHERE x + 'c' = 'ac')",
         "TypeError(InvalidArgumentType) at semantic analysis: String is not a valid argument type for arithmetic "
         "operations"},
        {"all(x IN [true, false] WHERE x * 1 = 0)",
         "TypeError(InvalidArgumentType) at semantic analysis: Boolean is not a valid argument type for arithmetic "
         "operations"},
        {"any(x IN [1, 'a'] WHERE x + 1 > 0)", ""},
        {"any(x IN [] WHERE x + 1 > 0)", ""},
        {"any(x IN ['a'] WHERE x = 'a' + 'b')", ""},
        // Checks reach through operators and call arguments, and stop at the first fault in written order.
        {"NOT (1 + toFloat(n) > 0)",
         "TypeError(InvalidArgumentValue) at semantic analysis: toFloat() cannot convert a Node"},
        {"abs(p.x) + toFloat(n)",
         "TypeError(InvalidArgumentType) at semantic analysis: property access on a path is not allowed"},
        {"toLowr(p.x)",
         "SyntaxError(UnknownFunction) at line 1:8: unknown function `toLowr`\n  hint: did you mean `tolower()`?"},
        {"CASE WHEN true THEN toFloat(n) END", ""},
    };
    for (const ExprCase& c : kCases) {
        SCOPED_TRACE(c.expr);
        const ast::Expr expr = parse_expr(c.expr);
        EXPECT_EQ(display(validation::validate_expr_types(expr, kinds)), c.display);
    }
}

// Scope {a, n}: the full walk enters CASE, maps, subscripts and comprehension lists; the narrow one does not.
TEST(ScopeChecks, FullAndNarrowWalks) {
    // full is the expected text of check_expr_variables and narrow that of validate_expr_in_scope,
    // for the same expression and scope; an empty text means the walk finds nothing.
    struct Case {
        std::string expr;
        std::string full;
        std::string narrow;
    };
    // With the seven characters of RETURN and its space in front, bbb in a.x + size(bbb) moves
    // from column 12 to 19. Both walks suggest a near variable, as nn gives n, but only the full
    // one offers a key such as n.name. The label test zzz:Person is reported at parse, without a
    // position, and only by the full walk.
    const Case kCases[] = {
        {"a.x + size(bbb)", "SyntaxError(UndefinedVariable) at line 1:19: bbb",
         "SyntaxError(UndefinedVariable) at line 1:19: bbb"},
        {"[a, nn]", "SyntaxError(UndefinedVariable) at line 1:12: nn\n  hint: did you mean `n`?",
         "SyntaxError(UndefinedVariable) at line 1:12: nn\n  hint: did you mean `n`?"},
        {"CASE WHEN zzz THEN 1 END", "SyntaxError(UndefinedVariable) at line 1:18: zzz", ""},
        {"{k: zzz}", "SyntaxError(UndefinedVariable) at line 1:12: zzz", ""},
        {"a[zzz]", "SyntaxError(UndefinedVariable) at line 1:10: zzz", ""},
        {"[x IN zzz | x]", "SyntaxError(UndefinedVariable) at line 1:14: zzz", ""},
        // The comprehension body is not entered: x is bound there.
        {"[x IN [1] | y]", "", ""},
        {"zzz:Person", "SyntaxError(UndefinedVariable) at parse: zzz", ""},
        {"n:Person AND a.x = 1", "", ""},
        // A key written like the undefined name, on a variable in scope, is the hint.
        {"NAME = 'x' AND n.name = ''", "SyntaxError(UndefinedVariable) at line 1:8: NAME\n  hint: did you mean "
                                       "`n.name`?",
         "SyntaxError(UndefinedVariable) at line 1:8: NAME"},
    };
    const validation::Scope scope{"a", "n"};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expr);
        const ast::Expr expr = parse_expr(c.expr);
        EXPECT_EQ(display(validation::check_expr_variables(expr, scope)), c.full);
        EXPECT_EQ(display(validation::validate_expr_in_scope(expr, scope)), c.narrow);
    }
}

// `bottom` under `depth` levels of subscripts, key accesses, CASE and NOT, far deeper than any parsed query.
ast::Expr deep(ast::Expr bottom, std::size_t depth) {
    ast::Expr at = std::move(bottom);
    // Built by a loop from the bottom up, since a recursive builder would itself need a frame per
    // level. Levels 0 to 3 wrap the bottom in a subscript, a key access, a CASE and a NOT, and
    // then the cycle repeats, so a depth of 40000 holds 10000 of each.
    for (std::size_t level = 0; level < depth; ++level) {
        switch (level % 4) {
            case 0: at = ast::Expr(ast::ExprKind::Index{std::move(at), ast::testing::i64(0)}); break;
            case 1: at = ast::Expr(ast::ExprKind::DotAccess{std::move(at), "k"}); break;
            // The braces end the scope of case_expr here; without them the jump to default would
            // cross its initialisation, which C++ does not allow.
            case 2: {
                ast::ExprKind::Case case_expr;
                // The tree goes in as the second half of the pair, behind the literal 1, so a walk
                // that stopped at the first half would not reach the bottom.
                case_expr.alternatives.emplace_back(ast::testing::i64(1), std::move(at));
                at = ast::Expr(ast::ExprKind(std::move(case_expr)));
                break;
            }
            default: at = ast::Expr(ast::ExprKind::Not{std::move(at)});
        }
    }
    return at;
}

// Every check keeps its work on the heap: a deep expression fails at its bottom on a small stack.
TEST(ScopeChecks, DeepExpressionsOnASmallStack) {
    // 256 KiB spread over 40000 levels leaves about 6.5 bytes for each, less than a call frame
    // takes, so a walk that recursed once per level could not finish.
    constexpr std::size_t kDepth = 40000;
    const ast::Expr undefined = deep(ast::testing::var("zzz"), kDepth);
    const ast::Expr unknown = deep(parse_expr("toLowr('A')"), kDepth);
    const validation::Scope scope{"n"};
    test_support::run_with_stack(256 * 1024, [&] {
        // The variable node was made by hand and has no position, hence "at parse"; toLowr below
        // went through the parser and keeps its 1:8 under all the levels.
        EXPECT_EQ(display(validation::check_expr_variables(undefined, scope)),
                  "SyntaxError(UndefinedVariable) at parse: zzz");
        EXPECT_EQ(display(validation::validate_expr_types(unknown, {})),
                  "SyntaxError(UnknownFunction) at line 1:8: unknown function `toLowr`\n  hint: did you mean "
                  "`tolower()`?");
        // The tree has 10000 accesses of k, but each sits on a subscript, as level 1 does on level
        // 0, and never directly on the variable, so there is no pair of variable and key to
        // collect.
        std::vector<helpers::PropertyRef> refs;
        helpers::collect_property_refs(undefined, refs);
        EXPECT_TRUE(refs.empty());
    });
}

TEST(ScopeChecks, ReturnItemsAndColumns) {
    struct Case {
        std::string items;
        validation::Scope scope;
        std::string variables;
        std::string columns;
    };
    // With n in scope, * already yields a column n, so n.name AS n clashes with it on either side
    // of the star and passes without it. With an empty scope * yields no column, which leaves that
    // refusal to the variables check.
    const Case kCases[] = {
        {"*", {}, "SyntaxError(Other) at parse: RETURN * is not allowed when there are no variables in scope", ""},
        {"*", {"n"}, "", ""},
        {"n, n", {"n"}, "", duplicate_column("n")},
        {"n.name, n.name AS x", {"n"}, "", ""},
        {"1 AS a, 2 AS a", {}, "", duplicate_column("a")},
        {"*, m", {"n"}, "SyntaxError(UndefinedVariable) at line 1:11: m\n  hint: did you mean `n`?", ""},
        // `*` gives a column for each name in scope.
        {"*, n.name AS n", {"n"}, "", duplicate_column("n")},
        {"n.name AS n, *", {"n"}, "", duplicate_column("n")},
        {"n.name AS n", {"n"}, "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.items);
        const ast::ReturnStatement ret = parse_return(c.items);
        EXPECT_EQ(display(validation::validate_return_variables(ret.return_clause.items, c.scope)), c.variables);
        // The scope is passed here as well because the items alone do not tell which columns *
        // stands for.
        EXPECT_EQ(display(validation::check_duplicate_columns(ret.return_clause.items, &c.scope)), c.columns);
    }
}

// Patterns of one MATCH, optionally after an earlier MATCH whose kinds are already in the map.
TEST(VariableKinds, Cases) {
    struct Case {
        std::string earlier;  // a MATCH pattern list, or empty
        std::string patterns;
        std::string display;
    };
    const std::string kConflict = "SyntaxError(Other) at semantic analysis: variable '{}' already defined with a "
                                  "different type";
    auto conflict = [&](std::string name) {
        std::string text = kConflict;
        // replace() returns a reference to the local text, but the lambda's deduced return type is
        // a plain string, so the caller gets a value of its own.
        return text.replace(text.find("{}"), 2, name);
    };
    // Repeating r inside one pattern list is refused, while the same r after an earlier MATCH
    // passes, as its kind has not changed. A change of kind is refused either way: p as path then
    // node in one list, r as relationship then node across two.
    const Case kCases[] = {
        {"", "(a)-[r]->(b), (b)-[r]->(c)",
         "SyntaxError(VariableAlreadyBound) at parse: cannot use relationship variable 'r' more than once in a "
         "pattern"},
        {"(a)-[r]->(b)", "(b)-[r]->(c)", ""},
        {"", "(n)-[n]->(m)", conflict("n")},
        {"", "(a)-->(b), (b)-->(c)", ""},
        {"p = (a)-->(b)", "p = (c)-->(d)", ""},
        {"", "p = (a)-->(b), (p)", conflict("p")},
        {"(a)-[r]->(b)", "(r)", conflict("r")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.earlier + " / " + c.patterns);
        // A fresh map per case: kinds left from one row would make conflicts in later ones, where
        // a, r and p are used again.
        validation::VarKinds kinds;
        if (!c.earlier.empty()) {
            const ast::Statement earlier = parse_statement("MATCH " + c.earlier + " RETURN 1");
            ASSERT_TRUE(validation::validate_variable_types_with_map(earlier.get<ast::MatchStatement>().patterns,
                                                                     kinds)
                            .ok());
        }
        const ast::Statement stmt = parse_statement("MATCH " + c.patterns + " RETURN 1");
        EXPECT_EQ(display(validation::validate_variable_types_with_map(stmt.get<ast::MatchStatement>().patterns,
                                                                       kinds)),
                  c.display);
    }
}

// What was recorded before a failure stays in the map.
TEST(VariableKinds, KeepsWhatWasRecordedBeforeAFailure) {
    // Node a is recorded first, then the relationship a conflicts with it, and the walk stops
    // before b is recorded, so the map ends with a alone, still a node.
    const ast::Statement stmt = parse_statement("MATCH (a)-[a]->(b) RETURN 1");
    validation::VarKinds kinds;
    ASSERT_FALSE(validation::validate_variable_types_with_map(stmt.get<ast::MatchStatement>().patterns, kinds).ok());
    EXPECT_EQ(kinds, (validation::VarKinds{{"a", validation::VarKind::Node}}));
}

}  // namespace
}  // namespace quillmere::cypher::planner
