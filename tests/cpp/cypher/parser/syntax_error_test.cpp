// Wording and layout of syntax errors: the sentence from the expected and unexpected rule lists, and the
// six-line block with the failing line and its marker.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/parser/front.h"
#include "cypher/parser/syntax_error.h"
#include "cypher/parser/parser_support.h"

namespace quillmere::cypher::parser::resolve {
namespace {

// Checks syntax error reporting from its parts up to the finished error. Two tables cover the
// sentence made from rule lists and the block that shows the failing line with a marker; they call
// the helpers directly with made-up failures. The last two tests run parse_tree on real text and
// check that the block, the sentence and the position arrive together in the QueryError.
struct SentenceCase {
    std::vector<Rule> expected;
    std::vector<Rule> unexpected;
    std::string_view sentence;
};

// Two descriptions are joined with "or", three or more with commas and a final ", or". The
// unexpected part comes first and a semicolon separates it from the expected part. Equal
// descriptions are not merged: bool_expr and xor_term both read "a condition", so the phrase
// appears twice.
const SentenceCase kSentenceCases[] = {
    {{Rule::expr}, {}, "expected an expression (property, literal, or function call)"},
    {{Rule::where_clause, Rule::return_clause}, {}, "expected a WHERE clause or a RETURN clause"},
    {{Rule::where_clause, Rule::return_clause, Rule::order_by_clause},
     {},
     "expected a WHERE clause, a RETURN clause, or an ORDER BY clause"},
    {{Rule::bool_expr, Rule::xor_term}, {}, "expected a condition or a condition"},
    {{Rule::multi_match_clause}, {}, "expected multi_match_clause"},
    {{Rule::EOI}, {Rule::keyword}, "unexpected keyword; expected end of query"},
    {{}, {Rule::keyword, Rule::ident}, "unexpected keyword or an identifier"},
    {{}, {}, "unknown parsing error"},
};

TEST(SyntaxError, Sentences) {
    for (const SentenceCase& c : kSentenceCases) {
        SCOPED_TRACE(c.sentence);
        // The sentence holds no position, so the offset is simply 0 throughout.
        EXPECT_EQ(humanize_syntax_error(SyntaxFailure{0, c.expected, c.unexpected}), c.sentence);
    }
}

TEST(SyntaxError, DescriptionsFallBackToTheRuleName) {
    EXPECT_EQ(rule_description(Rule::integer), "an integer");
    EXPECT_EQ(rule_description(Rule::statement), "a Cypher statement (MATCH, CREATE, DELETE, MERGE, EXPLAIN ...)");
    EXPECT_EQ(rule_description(Rule::string_literal), "a string (e.g. 'hello')");
    EXPECT_EQ(rule_description(Rule::multi_clause_non_write_or_call), "multi_clause_non_write_or_call");
    EXPECT_EQ(rule_description(Rule::WHITESPACE), "WHITESPACE");
}

// The offset counts bytes from 0, and the block is what results when the message is just "S".
struct BlockCase {
    std::string_view name;
    std::string_view text;
    std::size_t offset;
    std::string_view block;
};

// The column counts characters: in the last row offset 13 follows 11 characters, two of them two
// bytes long, which gives column 12. A line number of two digits widens the left margin by one
// space. Line breaks are drawn as visible symbols only when the failure is on one. Between CR and
// LF the position is already 2:1, yet the printed line is still the first.
const BlockCase kBlockCases[] = {
    {"column 10", "MATCH (n) WHERE", 9,
     " --> 1:10\n  |\n1 | MATCH (n) WHERE\n  |          ^---\n  |\n  = S"},
    {"tabs kept in the marker", "\tRETURN\t1 +", 9,
     " --> 1:10\n  |\n1 | \tRETURN\t1 +\n  | \t      \t ^---\n  |\n  = S"},
    {"two-digit line", "\n\n\n\n\n\n\n\n\n\n\nRETURN x y", 20,
     "  --> 12:10\n   |\n12 | RETURN x y\n   |          ^---\n   |\n   = S"},
    {"end after a final line feed", "RETURN 1\n", 9, " --> 2:1\n  |\n2 | \n  | ^---\n  |\n  = S"},
    {"on a line feed", "RETURN (\nx", 8, " --> 1:9\n  |\n1 | RETURN (\u240A\n  |         ^---\n  |\n  = S"},
    {"same line elsewhere", "RETURN (\nx", 7, " --> 1:8\n  |\n1 | RETURN (\n  |        ^---\n  |\n  = S"},
    {"on a CR of CR LF", "RETURN (\r\nx", 8,
     " --> 1:9\n  |\n1 | RETURN (\u240D\u240A\n  |         ^---\n  |\n  = S"},
    {"between CR and LF", "RETURN (\r\nx", 9,
     " --> 2:1\n  |\n2 | RETURN (\u240D\u240A\n  | ^---\n  |\n  = S"},
    {"characters, not bytes", "RETURN '\u00e9\u00e9' x", 13,
     " --> 1:12\n  |\n1 | RETURN '\u00e9\u00e9' x\n  |            ^---\n  |\n  = S"},
};

TEST(SyntaxError, Blocks) {
    for (const BlockCase& c : kBlockCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render_syntax_error(c.text, c.offset, "S"), c.block);
    }
}

TEST(SyntaxError, DriverErrorCarriesTheBlockAndPosition) {
    struct Case {
        std::string_view text;
        std::string_view block;
        Span span;
    };
    // An empty query fails at offset 0 with an empty span, and the sentence follows the final "= "
    // of the block.
    const Case cases[] = {
        {"",
         " --> 1:1\n  |\n1 | \n  | ^---\n  |\n"
         "  = expected a Cypher statement (MATCH, CREATE, DELETE, MERGE, EXPLAIN ...)",
         Span{0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Result<ParseSuccess> got = parse_tree(c.text);
        ASSERT_FALSE(got.ok());
        const types::QueryError* error = got.error().query_error();
        // The pointer is null if the failure holds no QueryError, so it is checked before the
        // fields are read.
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, types::QueryErrorKind::SyntaxError);
        EXPECT_EQ(error->code, types::QueryErrorCode::UnexpectedSyntax);
        EXPECT_EQ(error->phase, types::QueryPhase::Parse);
        EXPECT_EQ(error->message, c.block);
        EXPECT_EQ(error->hint, std::nullopt);
        EXPECT_EQ(error->span, c.span);
    }
}

TEST(SyntaxError, PositionsCountCharactersOnLaterLines) {
    Result<ParseSuccess> got = parse_tree("MATCH (n)\r\nRETURN '\u00e9' +");
    ASSERT_FALSE(got.ok());
    const types::QueryError* error = got.error().query_error();
    ASSERT_NE(error, nullptr);
    ASSERT_TRUE(error->span.has_value());
    EXPECT_EQ(error->span->line, 2u);
    EXPECT_EQ(error->span->start, error->span->end);
    // The block must name the same line and column as the span; these 10 bytes are its complete
    // first line.
    EXPECT_EQ(error->message.substr(0, 10), " --> 2:13\n");
    // The failure is at the end of the text, after "RETURN 'é' +": 12 characters, 13 bytes.
    EXPECT_EQ(error->span->start, 24u);
    EXPECT_EQ(error->span->col, 13u);
}

}  // namespace
}  // namespace quillmere::cypher::parser::resolve
