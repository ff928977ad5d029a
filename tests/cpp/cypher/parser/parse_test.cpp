// The whole driver over query texts: one statement or a UNION of them, the comment after UNION, EXPLAIN in a
// chain, back-quoted names holding quotes, and errors that reach the caller unchanged.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cypher/parser/mod.h"
#include "cypher/parser/parser_support.h"

namespace quillmere::cypher::parser {
namespace {

using parser_test::error_text;

// Both members are views onto string literals, which live for the whole program, so the table can
// hold them without copying.
struct UnionCase {
    std::string_view text;
    std::string_view outcome;  // "single", "union", "union all", or the error as describe() writes it
};

// A comment between UNION and the next statement must not decide the kind: "// all of them" still
// leaves a plain union, and the "// all" row fails only because a real UNION ALL follows a plain
// one. In the last row the literal is one above the signed 64-bit maximum, and its error is
// expected although that text also mixes the two kinds.
const UnionCase kUnionCases[] = {
    {"RETURN 1", "single"},
    {"RETURN 1 UNION RETURN 2", "union"},
    {"RETURN 1 UNION ALL RETURN 2", "union all"},
    {"RETURN 1 union all RETURN 2 UNION ALL RETURN 3", "union all"},
    {"RETURN 1 UNION // install notes\nRETURN 1", "union"},
    {"RETURN 1 UNION // all of them\nRETURN 1 UNION RETURN 2", "union"},
    {"RETURN 1 UNION RETURN 2 UNION ALL RETURN 3",
     "SyntaxError/InvalidClauseComposition: InvalidClauseComposition: cannot mix UNION and UNION ALL"},
    {"RETURN 1 UNION // all\nRETURN 2 UNION ALL RETURN 3",
     "SyntaxError/InvalidClauseComposition: InvalidClauseComposition: cannot mix UNION and UNION ALL"},
    {"RETURN 1 UNION EXPLAIN MATCH (n) RETURN n",
     "SyntaxError/InvalidClauseComposition: InvalidClauseComposition: EXPLAIN must precede the whole query"},
    {"EXPLAIN MATCH (n) RETURN n UNION MATCH (n) RETURN n",
     "SyntaxError/InvalidClauseComposition: InvalidClauseComposition: EXPLAIN must precede the whole query"},
    {"RETURN 1 UNION RETURN 9223372036854775808 UNION ALL RETURN 3",
     "SyntaxError/Other: invalid integer literal: number too large to fit in target type"},
};

TEST(Parse, UnionAssembly) {
    for (const UnionCase& c : kUnionCases) {
        SCOPED_TRACE(c.text);
        Result<ast::Statement> got = parse(c.text);
        std::string outcome = error_text(got);
        if (got.ok()) {
            const auto* u = got->get_if<ast::Statement::Union>();
            // A null pointer means the statement is not a Union at all, so every other statement
            // type counts as "single" here.
            outcome = u == nullptr ? "single" : (u->all ? "union all" : "union");
        }
        EXPECT_EQ(outcome, c.outcome);
    }
}

// The second member is compared with a separate parse of its own text. Since the two members
// return different numbers, a swapped order would fail the comparison.
TEST(Parse, UnionMembersInTextOrder) {
    Result<ast::Statement> got = parse("RETURN 1 AS x UNION ALL RETURN 2 AS x");
    ASSERT_TRUE(got.ok()) << got.error().message();
    const auto* u = got->get_if<ast::Statement::Union>();
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(u->statements.size(), 2u);
    Result<ast::Statement> second = parse("RETURN 2 AS x");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(u->statements[1], *second);
}

TEST(Parse, ExplainOfAWholeQuery) {
    Result<ast::Statement> got = parse("EXPLAIN MATCH (n) RETURN n");
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_TRUE(got->is<ast::Statement::Explain>());
}

// Inside back quotes the apostrophe must not open a string, nor the double slash start a comment;
// either would swallow the rest of the query. Only the statement type is checked, not the names.
TEST(Parse, BackQuotedNamesHoldingQuotes) {
    Result<ast::Statement> got = parse("MATCH (n) RETURN n.`owner's` AS `a//b`");
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_TRUE(got->is<ast::MatchStatement>());
}

TEST(Parse, ErrorsReachTheCaller) {
    // Pins both sides of the limit: 256 parentheses around the literal reach depth 257 and are
    // refused, while 255 reach 256 and still parse.
    const std::string kExprTooDeep =
        "expression nesting depth (257) exceeds maximum of 256\n"
        "  hint: simplify the query or split it into multiple statements";
    std::string nested = "RETURN " + std::string(256, '(') + "1" + std::string(256, ')');
    EXPECT_EQ(error_text(parse(nested)), kExprTooDeep);
    std::string shallower = "RETURN " + std::string(255, '(') + "1" + std::string(255, ')');
    EXPECT_EQ(error_text(parse(shallower)), "ok");
    EXPECT_EQ(error_text(parse("MATCH (n)\nRETURN 'x")),
              "SyntaxError/UnexpectedSyntax: unclosed single-quoted string literal \u2014 expected `'` before end "
              "of input");
    Result<ast::Statement> empty = parse("");
    ASSERT_FALSE(empty.ok());
    // Only the code is compared for empty input, so the message may be reworded without breaking
    // this test.
    EXPECT_EQ(empty.error().query_error()->code, types::QueryErrorCode::UnexpectedSyntax);
}

}  // namespace
}  // namespace quillmere::cypher::parser
