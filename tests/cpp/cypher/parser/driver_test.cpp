// The parse driver around the statement builder: the size limit, the quote and bracket pre-scans, the grammar's
// and the builder's nesting limits, UNION ALL detection and the assembly of a chain of statements.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/deep_input_support.h"
#include "cypher/parser/expr.h"
#include "cypher/parser/front.h"
#include "cypher/parser/union_assembly.h"
#include "cypher/parser/parser_support.h"

namespace quillmere::cypher::parser {
namespace {

using parser_test::error_text;
using test_support::repeat;

// Runs the driver's front half over a query and builds its first expression (the first RETURN item) the way
// the statement builder does.
Result<ast::Expr> first_expression_of(std::string_view query) {
    // An error of the size check, the pre-scans or the grammar returns from here at once, so
    // callers compare it just as they would a builder error.
    QM_ASSIGN_OR_RETURN(ParseSuccess parsed, parse_tree(query));
    std::optional<ParseNode> node = parser_test::first_node(parsed.tree, Rule::expr);
    // A query without an expression is a mistake in the test, so it throws and can't pass for a
    // parse result.
    if (!node) throw InternalError("query without an expression");
    BuildContext ctx(query);
    return expr::parse_expr(ctx, *node);
}

TEST(Driver, SizeLimit) {
    // The 11 bytes end in an open comment, so the 1048565 filler bytes add size without adding
    // anything for the grammar to build. The total is exactly the limit, which is still allowed.
    std::string fits = "RETURN 1 //";
    fits += std::string(kMaxQueryBytes - fits.size(), 'x');
    ASSERT_EQ(fits.size(), 1048576u);
    EXPECT_EQ(error_text(parse_tree(fits)), "ok");
    Result<ParseSuccess> over = parse_tree(fits + "x");
    EXPECT_EQ(error_text(over), "Cypher query (1048577 bytes) exceeds maximum of 1048576 bytes\n"
                                "  hint: split the query into smaller statements");
    ASSERT_FALSE(over.ok());
    // The sizes must also be available as fields of the typed error, not just inside its message.
    const auto* limit = over.error().get_if<types::errors::LimitExceeded>();
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->actual, 1048577u);
    EXPECT_EQ(limit->limit, 1048576u);
}

// The span covers the one byte of the opening quote, not the rest of the text. It isn't looked at
// when message is empty.
struct UnclosedCase {
    std::string_view text;
    std::string_view message;  // empty: the pre-scan passes
    Span span;
};

constexpr std::string_view kSingle =
    "unclosed single-quoted string literal \u2014 expected `'` before end of input";
constexpr std::string_view kDouble =
    "unclosed double-quoted string literal \u2014 expected `\"` before end of input";

const UnclosedCase kUnclosedCases[] = {
    {"MATCH (n)\nRETURN 'x", kSingle, {17, 18, 2, 8}},
    {"RETURN '\u00e9', 'x", kSingle, {13, 14, 1, 14}},  // bytes, not characters
    {"MATCH (n)\r\nRETURN \"x", kDouble, {18, 19, 2, 8}},  // a CR is one more byte of the line
    {"RETURN 'abc\\'", kSingle, {7, 8, 1, 8}},
    {"RETURN 'abc\\\\'", "", {}},
    {"RETURN 1 // it's", "", {}},
    {"RETURN \"it's\"", "", {}},
    {"MATCH (n) RETURN n.`owner's`", "", {}},
    {"RETURN n.`a//b`, 'x", kSingle, {17, 18, 1, 18}},  // "//" inside a back-quoted name is no comment
    {"RETURN 'a//b', 'x", kSingle, {15, 16, 1, 16}},
    {"RETURN `a 'x", kSingle, {10, 11, 1, 11}},  // a back-quote without a partner encloses nothing
};

TEST(Driver, UnclosedLiterals) {
    for (const UnclosedCase& c : kUnclosedCases) {
        SCOPED_TRACE(c.text);
        Status checked = check_query_text(c.text);
        if (c.message.empty()) {
            EXPECT_TRUE(checked.ok()) << checked.error().message();
            continue;
        }
        ASSERT_FALSE(checked.ok());
        const types::QueryError* error = checked.error().query_error();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, types::QueryErrorKind::SyntaxError);
        EXPECT_EQ(error->code, types::QueryErrorCode::UnexpectedSyntax);
        EXPECT_EQ(error->phase, types::QueryPhase::Parse);
        EXPECT_EQ(error->message, c.message);
        // The hint has to name the kind of quote that was left open, so it is derived from the
        // expected message.
        char quote = c.message == kSingle ? '\'' : '"';
        EXPECT_EQ(error->hint, fmt::format("add a closing `{}` to terminate the string", quote));
        EXPECT_EQ(error->span, c.span);
    }
}

// These run through the grammar as well as the pre-scan, so both must take quotes and slashes
// between back-quotes as part of the name.
TEST(Driver, BackQuotedNamesWithQuotesParse) {
    EXPECT_EQ(error_text(parse_tree("MATCH (n) RETURN n.`owner's`")), "ok");
    EXPECT_EQ(error_text(parse_tree("MATCH (n) RETURN n.`a//b` AS `x\"y`")), "ok");
}

struct BracketCase {
    std::string name;
    std::string text;
    bool passes;
};

// The pre-scan measures only how deep brackets open. That is why 256 openers without a single
// closer pass here; pairing them is not its job.
TEST(Driver, BracketPreScan) {
    const std::string kTooDeep =
        "bracket nesting depth (257) exceeds maximum of 256\n  hint: simplify the query or split it into multiple "
        "statements";
    // The three kinds share one count: 85 times 3 plus 2 makes 257. Surplus closers don't push the
    // count below zero, or the 257 openers after three of them would reach just 254 and pass. A
    // thousand closed pairs never go deeper than one.
    const BracketCase cases[] = {
        {"256 opening", "RETURN " + repeat("[", 256), true},
        {"257 opening", "RETURN " + repeat("[", 257), false},
        {"mixed kinds", "RETURN " + repeat("({[", 85) + "((", false},
        {"closed pairs", "RETURN " + repeat("()", 1000), true},
        {"closers first", repeat(")", 3) + repeat("(", 257), false},
        {"inside literals", "RETURN '" + repeat("(", 300) + "'", true},
        {"inside comments", "RETURN 1 //" + repeat("(", 300) + "\nRETURN 2", true},
        {"inside names", "RETURN `" + repeat("(", 300) + "`", true},
        {"after an unpaired back-quote", "RETURN `" + repeat("(", 257), false},
    };
    for (const BracketCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_text(check_query_text(c.text)), c.passes ? "ok" : kTooDeep);
    }
}

// The innermost 1 is a level too, so 255 parentheses make 256 levels and 256 make 257. The bracket
// pre-scan still allows 256 parentheses, so the refusal comes from the expression limit and
// carries its message.
TEST(Driver, ParenthesesNestPastTheGuardOnlyToItsLimit) {
    auto nested = [](std::size_t levels) { return "RETURN " + repeat("(", levels) + "1" + repeat(")", levels); };
    EXPECT_EQ(error_text(first_expression_of(nested(255))), "ok");
    EXPECT_EQ(error_text(first_expression_of(nested(256))),
              "expression nesting depth (257) exceeds maximum of 256\n"
              "  hint: simplify the query or split it into multiple statements");
    // The refused parse leaves nothing open for the next one: each parse counts in its own build context.
    EXPECT_EQ(error_text(first_expression_of(nested(255))), "ok");
}

// Minus signs open no brackets, so the pre-scan lets them through and the grammar's cap applies.
// The error reports 1025 rather than 2000 because it is raised at the first level past the cap.
TEST(Driver, GrammarNestingCapIsALimitError) {
    Result<ParseSuccess> got = parse_tree("RETURN " + repeat("- ", 2000) + "1");
    EXPECT_EQ(error_text(got), "expression nesting depth (1025) exceeds maximum of 1024\n"
                               "  hint: simplify the query or split it into multiple statements");
}

struct UnionOpCase {
    std::string_view text;
    bool has_all;
};

// ALL counts in any letter case and after any of the white space shown, but not inside a comment
// or as the tail of "install". Once the line break has ended the comment, an ALL on the next line
// counts again.
const UnionOpCase kUnionOpCases[] = {
    {"UNION", false},
    {"UNION ALL", true},
    {"union all", true},
    {"UNION\n\tAll", true},
    {"UNION // install notes\n", false},
    {"UNION // ALL of them\n", false},
    {"UNION // note\n  ALL", true},
    {"UNION // note", false},
};

TEST(Driver, UnionAllOnlyWhenTheKeywordIsWritten) {
    for (const UnionOpCase& c : kUnionOpCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(union_op_has_all(c.text), c.has_all);
    }
    // The grammar's union_op node of a plain UNION runs over the comment that follows it.
    std::string query = "RETURN 1 UNION // install notes\nRETURN 1";
    Result<ParseSuccess> parsed = parse_tree(query);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    std::optional<ParseNode> op = parser_test::first_node(parsed->tree, Rule::union_op);
    ASSERT_TRUE(op.has_value());
    // Makes sure the node really contains the comment; if it ended earlier, the check after this
    // would prove nothing.
    EXPECT_NE(op->text().find("install"), std::string_view::npos);
    EXPECT_FALSE(union_op_has_all(op->text()));
}

// A small statement that differs only by its label, so the tests can tell members apart and see
// their order.
ast::Statement index_statement(std::string label) {
    return ast::Statement(ast::Statement::CreateIndex{std::move(label), {"p"}});
}


// The two flags say whether a UNION ALL and whether a plain UNION was met between the statements.
// A single statement comes back as it is, without a Union around it.
TEST(Driver, UnionAssembly) {
    std::vector<ast::Statement> one;
    one.push_back(index_statement("A"));
    Result<ast::Statement> single = assemble_union(std::move(one), false, false);
    ASSERT_TRUE(single.ok());
    EXPECT_TRUE(single->is<ast::Statement::CreateIndex>());

    for (bool all : {false, true}) {
        std::vector<ast::Statement> two;
        two.push_back(index_statement("A"));
        two.push_back(index_statement("B"));
        // Exactly one flag is set for each value of all, and the Union must carry the same value.
        Result<ast::Statement> joined = assemble_union(std::move(two), all, !all);
        ASSERT_TRUE(joined.ok());
        const auto* u = joined->get_if<ast::Statement::Union>();
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->all, all);
        ASSERT_EQ(u->statements.size(), 2u);
        EXPECT_EQ(u->statements[1], index_statement("B"));
    }

    std::vector<ast::Statement> mixed;
    for (const char* label : {"A", "B", "C"}) mixed.push_back(index_statement(label));
    // Both flags set means the chain used both operators, which is refused whatever the members
    // are.
    EXPECT_EQ(error_text(assemble_union(std::move(mixed), true, true)),
              "SyntaxError/InvalidClauseComposition: InvalidClauseComposition: cannot mix UNION and UNION ALL");
}

// EXPLAIN is refused as the first member just as much as the second, because there too it is
// wrapped around one member and not around the chain.
TEST(Driver, ExplainInsideAChainIsRefused) {
    for (std::size_t explained_at : {0u, 1u}) {
        SCOPED_TRACE(explained_at);
        std::vector<ast::Statement> members;
        for (std::size_t i = 0; i < 2; ++i) {
            ast::Statement member = index_statement("A");
            if (i == explained_at) member = ast::Statement(ast::Statement::Explain{std::move(member)});
            members.push_back(std::move(member));
        }
        EXPECT_EQ(error_text(assemble_union(std::move(members), true, false)),
                  "SyntaxError/InvalidClauseComposition: InvalidClauseComposition: EXPLAIN must precede the whole "
                  "query");
    }
    std::vector<ast::Statement> alone;
    // With no chain around it, an EXPLAIN does cover the whole query and passes through unchanged.
    alone.push_back(ast::Statement(ast::Statement::Explain{index_statement("A")}));
    Result<ast::Statement> explained = assemble_union(std::move(alone), false, false);
    ASSERT_TRUE(explained.ok());
    EXPECT_TRUE(explained->is<ast::Statement::Explain>());
}

}  // namespace
}  // namespace quillmere::cypher::parser
