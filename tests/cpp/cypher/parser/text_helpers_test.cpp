// The small pieces every builder relies on: the line index, span combination, string unescaping and the
// expression nesting guard.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/parser/build_context.h"
#include "cypher/parser/depth_guard.h"
#include "cypher/parser/unescape.h"
#include "cypher/parser/parser_support.h"

namespace quillmere::cypher::parser {
namespace {

// Tests four small helpers on their own, without parsing a query. Tables give LineIndex byte
// offsets and unescape_string raw text, and a character-by-character walk serves as a second
// opinion on the line index. The span test covers empty operands and ties, and the guard test
// follows one shared depth counter up to its limit and back to zero.
struct LineCase {
    std::string_view text;
    std::size_t offset;
    LineCol want;
};

// Offsets are bytes from 0; lines and columns count from 1. An offset inside a character counts
// that character as passed: in the third line of the longest text, offset 10 is the last byte of
// the euro sign, which starts at 8, so the column is 2.
const LineCase kLineCases[] = {
    {"abc", 0, {1, 1}},
    {"abc", 3, {1, 4}},
    {"a\nb", 2, {2, 1}},
    {"a\r\nb", 1, {1, 2}},  // on the CR
    {"a\r\nb", 2, {2, 1}},  // between CR and LF
    {"a\r\nb", 3, {2, 1}},
    {"a\rb", 2, {1, 3}},    // a lone CR is a character
    {"\u00e9\u00e9x", 4, {1, 3}},
    {"x\n\u00e9t\u00e9\n\u20ac!", 10, {3, 2}},
    {"\n\n\n", 3, {4, 1}},
};

TEST(LineIndex, CountsCharactersWithCrLfAsOneBreak) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(testing::Message() << c.text << " @" << c.offset);
        EXPECT_EQ(LineIndex(c.text).at(c.offset), c.want);
    }
}

TEST(LineIndex, AgreesWithAWalkOverALongLine) {
    // Several index blocks on one line, multi-byte characters across block edges.
    std::string text;
    // Mixing pieces of 5 bytes and 2 bytes makes byte offsets and character counts drift apart
    // along the line.
    for (int i = 0; i < 100; ++i) text += i % 7 == 0 ? "\u00e9\u20ac" : "ab";
    text += "\r\n";
    for (int i = 0; i < 50; ++i) text += "\u00e9";
    LineIndex index(text);
    std::uint32_t line = 1, col = 1;
    for (std::size_t offset = 0; offset <= text.size(); ++offset) {
        // UTF-8 continuation bytes have the top bits 10. Offsets that fall on one are skipped, so
        // only character starts and the end of the text are compared.
        bool lead = offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
        if (lead) {
            LineCol want = (offset > 0 && text[offset - 1] == '\r') ? LineCol{2, 1} : LineCol{line, col};
            ASSERT_EQ(index.at(offset), want) << offset;
        }
        if (offset == text.size()) break;
        if (text[offset] == '\n') {
            ++line;
            col = 1;
        } else if (text[offset] != '\r' && lead) {
            ++col;
        }
    }
}

// An empty span leaves the other operand unchanged. Otherwise the result runs from the smaller
// start to the larger end, gaps included: 5 to 9 with 2 to 4 gives 2 to 9. On equal starts the
// first operand supplies line and column.
TEST(Spans, CombineTakesTheEarlierStartsPosition) {
    Span absent{};
    Span a{5, 9, 1, 6};
    Span b{2, 4, 1, 3};
    Span same_start{5, 20, 3, 1};
    EXPECT_EQ(combine_spans(absent, a), a);
    EXPECT_EQ(combine_spans(a, absent), a);
    EXPECT_EQ(combine_spans(absent, absent), absent);
    EXPECT_EQ(combine_spans(a, b), (Span{2, 9, 1, 3}));
    EXPECT_EQ(combine_spans(b, a), (Span{2, 9, 1, 3}));
    EXPECT_EQ(combine_spans(a, same_start), (Span{5, 20, 1, 6}));
}

struct UnescapeCase {
    std::string_view raw;
    std::string_view want;  // the decoded text, or the error as describe() writes it
};

const UnescapeCase kUnescapeCases[] = {
    {"a\\nb", "a\nb"},
    {"\\\"\\'\\/\\\\", "\"'/\\"},
    {"\\b\\f\\r\\t", "\b\f\r\t"},
    {"\\q", "\\q"},
    {"\\\u00e9", "\\\u00e9"},
    {"end\\", "end\\"},
    {"\\u0041", "A"},
    {"\\u00e9", "\u00e9"},
    {"\\u+041", "A"},
    {"\\u0041BC", "ABC"},
    {"\\u12", "SyntaxError/InvalidUnicodeLiteral: InvalidUnicodeLiteral: \\u12"},
    {"\\uZZZZ", "SyntaxError/InvalidUnicodeLiteral: InvalidUnicodeLiteral: \\uZZZZ"},
    {"\\u+0+1", "SyntaxError/InvalidUnicodeLiteral: InvalidUnicodeLiteral: \\u+0+1"},
    {"\\uD83D", "SyntaxError/InvalidUnicodeLiteral: InvalidUnicodeLiteral: invalid code point \\uD83D"},
    {"\\uD83D\\uDE00", "SyntaxError/InvalidUnicodeLiteral: InvalidUnicodeLiteral: invalid code point \\uD83D"},
    {"\\u00\u00e99", "SyntaxError/InvalidUnicodeLiteral: InvalidUnicodeLiteral: \\u00\u00e99"},
};

TEST(Unescape, Escapes) {
    for (const UnescapeCase& c : kUnescapeCases) {
        SCOPED_TRACE(c.raw);
        Result<std::string> got = unescape_string(c.raw);
        EXPECT_EQ(got.ok() ? *got : parser_test::describe(got.error()), c.want);
    }
    // This case stays out of the table because a string_view made from a literal would stop at the
    // NUL; the explicit length 3 keeps it.
    Result<std::string> nul = unescape_string("a\\u0000b");
    ASSERT_TRUE(nul.ok());
    EXPECT_EQ(*nul, std::string("a\0b", 3));
}

TEST(DepthGuard, RefusesThe257thLevelAndUnwinds) {
    std::size_t depth = 0;
    {
        // The guards live in an inner scope so that they are released before the counter is
        // checked for zero.
        std::vector<DepthGuard> guards;
        for (int level = 0; level < 256; ++level) {
            Result<DepthGuard> guard = DepthGuard::enter(depth);
            ASSERT_TRUE(guard.ok());
            guards.push_back(std::move(guard).value());  // the moved-from guard lowers nothing
        }
        EXPECT_EQ(depth, 256u);
        Result<DepthGuard> one_more = DepthGuard::enter(depth);
        ASSERT_FALSE(one_more.ok());
        EXPECT_EQ(one_more.error().message(),
                  "expression nesting depth (257) exceeds maximum of 256\n"
                  "  hint: simplify the query or split it into multiple statements");
        // A refused entry must leave the counter alone, since no guard exists that would lower it
        // again.
        EXPECT_EQ(depth, 256u);
    }
    EXPECT_EQ(depth, 0u);
    {
        Result<DepthGuard> guard = DepthGuard::enter(depth);
        ASSERT_TRUE(guard.ok());
        depth = 0;  // a reset while a guard is open: releasing it must not wrap around
    }
    EXPECT_EQ(depth, 0u);
}

}  // namespace
}  // namespace quillmere::cypher::parser
