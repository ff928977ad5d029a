// push_subexpressions: every part of every kind it enters, visited in written order when the list is popped, and
// nothing for the kinds it leaves to their own walks.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/db_test_util.h"
#include "cypher/ast/ast.h"
#include "cypher/parser/mod.h"

namespace quillmere::cypher::ast {
namespace {

// The variables of "RETURN <text>", in the order a work list built on push_subexpressions reaches them.
std::string visit_order(std::string_view text) {
    const Statement statement = quillmere::testing::take(parser::parse("RETURN " + std::string(text)));
    std::vector<const Expr*> pending{&statement.get_if<ReturnStatement>()->return_clause.items.front().expr};
    std::string order;
    while (!pending.empty()) {
        const Expr& expr = *pending.back();
        pending.pop_back();
        if (const auto* variable = expr.kind.get_if<ExprKindCases::Variable>()) order += variable->name;
        push_subexpressions(expr, pending);
    }
    return order;
}

TEST(PushSubexpressions, EveryPartInWrittenOrder) {
    struct Case {
        std::string_view text;
        std::string_view order;
    };
    const Case cases[] = {
        {"a + b * c", "abc"},
        {"NOT a", "a"},
        {"a IS NULL OR b IS NOT NULL", "ab"},
        {"f(a, b, c)", "abc"},
        {"CASE a WHEN b THEN c WHEN d THEN e ELSE f END", "abcdef"},
        {"CASE WHEN a THEN b END", "ab"},
        {"[a, [b, c], d]", "abcd"},
        {"{k: a, j: {i: b}, h: c}", "abc"},
        {"a[b]", "ab"},
        {"a[b..c]", "abc"},
        {"a[..b]", "ab"},
        {"(a).k", "a"},
        {"[x IN a WHERE b | c]", "abc"},
        {"all(x IN a WHERE b)", "ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(visit_order(c.text), c.order) << c.text;
}

TEST(PushSubexpressions, LeavesAndPatternKindsPushNothing) {
    const std::string_view texts[] = {"1", "a", "a.k", "$p", "a:L", "[(a)-->(b) WHERE c | d]",
                                      "EXISTS { MATCH (a) WHERE b }", "(a)-->(b)"};
    for (std::string_view text : texts) {
        const Statement statement = quillmere::testing::take(parser::parse("RETURN " + std::string(text)));
        std::vector<const Expr*> pending;
        EXPECT_FALSE(push_subexpressions(statement.get_if<ReturnStatement>()->return_clause.items.front().expr, pending))
            << text;
        EXPECT_TRUE(pending.empty()) << text;
    }
}

}  // namespace
}  // namespace quillmere::cypher::ast
