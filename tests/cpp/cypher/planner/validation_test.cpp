// Scopes built from patterns and the reference walkers, on trees as the parser builds them.
#include "cypher/planner/validation.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/parser/mod.h"

namespace quillmere::cypher::planner::validation {
namespace {

ast::Statement parse_or_throw(const std::string& text) {
    Result<ast::Statement> got = parser::parse(text);
    if (!got.ok()) throw std::runtime_error("does not parse: " + text + ": " + got.error().message());
    return std::move(got).value();
}

TEST(CollectPatternVariables, ParsedMatchPatterns) {
    struct Case {
        std::string text;
        std::vector<std::string> want;  // in byte order
    };
    const Case kCases[] = {
        {"MATCH p = (a:Person {k: 1})-[r:KNOWS]->(b), (c)<--(a) RETURN a", {"a", "b", "c", "p", "r"}},
        {"MATCH (a)-->()-[]-(b) RETURN a", {"a", "b"}},
        {"MATCH ()-[e*1..3]->() RETURN e", {"e"}},
        {"MATCH p = shortestPath((a)-[*..3]->(b)) RETURN p", {"a", "b", "p"}},
        {"MATCH (Z)-[y]->(a), (b) RETURN 1", {"Z", "a", "b", "y"}},
        // Only MATCH's own patterns are passed; the OPTIONAL MATCH group is another list.
        {"MATCH (a) OPTIONAL MATCH (a)-[r]->(b) RETURN a", {"a"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        ast::Statement statement = parse_or_throw(c.text);
        const auto& match = statement.get<ast::MatchStatement>();
        Scope got = collect_pattern_variables(match.patterns);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.want);
    }
    EXPECT_TRUE(collect_pattern_variables({}).empty());
}

// The expression of `RETURN <text>`.
ast::Expr parse_expr(const std::string& text) {
    ast::Statement statement = parse_or_throw("RETURN " + text);
    return std::move(statement.get<ast::ReturnStatement>().return_clause.items.front().expr);
}

// The walkers look through operators and function arguments only: a name used inside a list, a map, a CASE, a
// subscript or a comprehension is not a reference for them.
TEST(ReferenceWalkers, ReachOnlyOperatorsAndArguments) {
    struct Case {
        std::string expr;
        std::vector<std::string> collected;  // in byte order
        bool references_x;
        bool arithmetic_on_x;
    };
    const Case kCases[] = {
        {"x", {"x"}, true, false},
        {"x.age > 3 AND NOT y.ok", {"x", "y"}, true, false},
        {"x.age + 1 > 3", {"x"}, true, true},
        {"1 + size(x.tags) * 2", {"x"}, true, true},
        {"toUpper(y.name) STARTS WITH x.name", {"x", "y"}, true, false},
        {"y.a - 1 = x.b", {"x", "y"}, true, false},
        {"x IS NULL OR z.k IS NOT NULL", {"x", "z"}, true, false},
        {"[x, 1][0] + 1", {}, false, false},
        {"CASE WHEN x.a THEN 1 END + 1", {}, false, false},
        {"{k: x} ", {}, false, false},
        {"[v IN x | v + 1]", {}, false, false},
        {"xx.a + 1", {"xx"}, false, false},
        {"$x + 1", {}, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expr);
        const ast::Expr expr = parse_expr(c.expr);
        Scope names;
        collect_variables_from_expr(expr, names);
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), c.collected);
        EXPECT_EQ(expr_references_var(expr, "x"), c.references_x);
        EXPECT_EQ(predicate_uses_arithmetic_on(expr, "x"), c.arithmetic_on_x);
    }
}

// A chain far deeper than any call stack would take: the walkers keep their work on the heap.
TEST(ReferenceWalkers, DeepChainOnTheHeap) {
    ast::Expr chain(ast::ExprKind::Variable{"x"});
    for (int level = 0; level < 200000; ++level) {
        chain = ast::Expr(ast::ExprKind::Not{std::move(chain)});
    }
    chain = ast::Expr(ast::ExprKind::BinaryOp{std::move(chain), ast::BinOp::Add, ast::Expr(ast::ExprKind::Variable{"y"})});
    Scope names;
    collect_variables_from_expr(chain, names);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(expr_references_var(chain, "x"));
    EXPECT_TRUE(predicate_uses_arithmetic_on(chain, "y"));
    EXPECT_FALSE(predicate_uses_arithmetic_on(ast::Expr(ast::ExprKind::Not{std::move(chain)}), "z"));
}

// The kind map records each pattern variable under the kind it is first written with.
TEST(VariableTypes, RecordsKindsOfPatternVariables) {
    ast::Statement statement = parse_or_throw("MATCH p = (a)-[r]->(b), (a)-->(c) RETURN a");
    const auto& match = statement.get<ast::MatchStatement>();
    Result<VarKinds> kinds = validate_variable_types(match.patterns);
    ASSERT_TRUE(kinds.ok());
    const VarKinds want{{"a", VarKind::Node}, {"b", VarKind::Node}, {"c", VarKind::Node},
                        {"p", VarKind::Path}, {"r", VarKind::Relationship}};
    EXPECT_EQ(kinds.value(), want);
}

}  // namespace
}  // namespace quillmere::cypher::planner::validation
