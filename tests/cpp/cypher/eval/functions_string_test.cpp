// The string functions through the evaluator: case mapping, white-space trimming, slices counted in characters,
// replace and split with empty needles, argument evaluation, 64-bit extremes and megabyte texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "cypher/eval/eval_fixture.h"
#include "types/text_case.h"
#include "types/utf8.h"

namespace quillmere::testing {
namespace {

using types::Value;

struct Case {
    std::string_view text;
    Expected want;
};

class StringFunctionsTest : public EvalTest {
  protected:
    void expect_all(std::initializer_list<Case> cases, const types::PropertyMap* params = nullptr) {
        for (const Case& c : cases) expect(c.text, c.want, params);
    }
};

TEST_F(StringFunctionsTest, CaseMapping) {
    expect_all({
        {"toUpper('straße')", "STRASSE"},
        {"toLower('ÀB')", "àb"},
        {"toLower('ΌΣΟΣ')", "όσος"},         // the last sigma takes its final form
        {"toLower('İ')", "i\xCC\x87"},         // i and a combining dot above
        {"toUpper('ﬃ x')", "FFI X"},
        {"TOUPPER('x')", "X"},
        {"ToLower(n.name)", "alice"},
        {"toLower(1)", Value()},
        {"toUpper(null)", Value()},
        {"toUpper(['a'])", Value()},
        {"toUpper(z)", Value()},
    });
}

TEST_F(StringFunctionsTest, TrimsUnicodeWhiteSpace) {
    expect_all({
        {"trim(' \\t a b \\n')", "a b"},
        {"ltrim('  a  ')", "a  "},
        {"rtrim('  a  ')", "  a"},
        {"lTrim(' x')", "x"},
        {"RTRIM('x ')", "x"},
        {"trim('\u00A0a\u00A0')", "a"},                                     // no-break space
        {"trim('\u3000\u2028\u0085a\u1680\u205F\u202F\u200A\u2000\u000B')", "a"},
        {"trim('\u200Ba\u200B')", "\u200Ba\u200B"},                         // zero-width space is not white space
        {"trim('\uFEFFa')", "\uFEFFa"},                                     // nor is the byte-order mark
        {"trim('\u180Ea')", "\u180Ea"},                                     // nor, any more, the Mongolian separator
        {"trim(' \\t\\n ')", ""},
        {"ltrim('\u2003\u2003')", ""},
        {"rtrim('\u2003\u2003')", ""},
        {"trim('')", ""},
        {"trim('a \u00A0 b')", "a \u00A0 b"},                              // inner white space stays
        {"trim(1)", Value()},
        {"ltrim(null)", Value()},
    });
}

TEST_F(StringFunctionsTest, SlicesCountCharacters) {
    expect_all({
        {"left('héllo', 2)", "hé"},
        {"right('héllo', 3)", "llo"},
        {"right('héllo', 4)", "éllo"},
        {"left('abc', -1)", ""},
        {"left('abc', 0)", ""},
        {"right('abc', 0)", ""},
        {"right('abc', 10)", "abc"},
        {"left('a😀b', 2)", "a😀"},
        {"right('a😀b', 2)", "😀b"},
        {"left('abc', null)", Value()},
        {"left('abc', 1.0)", Value()},
        {"left(null, 1)", Value()},
        {"left('abc')", Value()},
        {"right('abc')", Value()},
        {"substring('hello', 1, 3)", "ell"},
        {"substring('hello', 1)", "ello"},
        {"substring('hello', 1, null)", "ello"},
        {"substring('hello', 1, 'x')", "ello"},
        {"substring('hello', -2, 2)", "he"},
        {"substring('hello', 10)", ""},
        {"substring('hello', 5)", ""},
        {"substring('hello', 4)", "o"},
        {"substring('hello', 1, -1)", ""},
        {"substring('hello', 2, 100)", "llo"},
        {"substring('añb😀c', 1, 3)", "ñb😀"},
        {"substring('añb😀c', 4)", "c"},
        {"substring(null, 1)", Value()},
        {"substring('hello', null)", Value()},
        {"substring('hello', 1.0)", Value()},
        {"substring('hello')", Value()},
    });
}

// Positions at the ends of the 64-bit range are clamped, never negated or added.
TEST_F(StringFunctionsTest, PositionsAtTheInt64Extremes) {
    const types::PropertyMap params{{"max", std::numeric_limits<std::int64_t>::max()},
                                    {"min", std::numeric_limits<std::int64_t>::min()}};
    expect_all(
        {
            {"left('héllo', $max)", "héllo"},
            {"left('héllo', $min)", ""},
            {"right('héllo', $max)", "héllo"},
            {"right('héllo', $min)", ""},
            {"substring('héllo', $max)", ""},
            {"substring('héllo', $min)", "héllo"},
            {"substring('héllo', $min, $max)", "héllo"},
            {"substring('héllo', $min, 2)", "hé"},
            {"substring('héllo', $max, $max)", ""},
            {"substring('héllo', 1, $max)", "éllo"},
            {"substring('héllo', 1, $min)", ""},
        },
        &params);
}

TEST_F(StringFunctionsTest, ReplaceAndSplit) {
    const auto strings = [](std::initializer_list<std::string_view> pieces) {
        types::List list;
        for (std::string_view piece : pieces) list.emplace_back(piece);
        return Value(std::move(list));
    };
    expect_all({
        {"replace('aaa', 'aa', 'b')", "ba"},              // no overlap: the search resumes behind a match
        {"replace('abcabc', 'bc', 'X')", "aXaX"},
        {"replace('abc', '', '-')", "-a-b-c-"},
        {"replace('añ😀', '', '|')", "|a|ñ|😀|"},        // empty needles match at character boundaries
        {"replace('', '', 'x')", "x"},
        {"replace('', 'a', 'x')", ""},
        {"replace('abc', 'abc', '')", ""},
        {"replace('abc', 'x', 'y')", "abc"},
        {"replace('ñ', '\u00F1', 'n')", "n"},
        {"replace('abc', 'b', null)", Value()},
        {"replace('abc', null, 'x')", Value()},
        {"replace(null, 'a', 'x')", Value()},
        {"replace('abc', 'a')", Value()},
        {"replace('abc', 1, 'x')", Value()},
        {"split('a,b,,c,', ',')", strings({"a", "b", "", "c", ""})},
        {"split(',a', ',')", strings({"", "a"})},
        {"split('abc', '')", strings({"", "a", "b", "c", ""})},
        {"split('añ😀', '')", strings({"", "a", "ñ", "😀", ""})},
        {"split('', '')", strings({"", ""})},
        {"split('abc', 'x')", strings({"abc"})},
        {"split('', ',')", strings({""})},
        {"split('a::b:::c', '::')", strings({"a", "b", ":c"})},
        {"split('a', null)", Value()},
        {"split(null, ',')", Value()},
        {"split('a,b')", Value()},
        {"split(['a,b'], ',')", Value()},
    });
}

// Every argument the function reads is evaluated, left to right, before the types are looked at; the first
// failure is the result, and arguments past those the function reads are never evaluated.
TEST_F(StringFunctionsTest, ArgumentEvaluation) {
    const std::string failure = "TypeError(InvalidArgumentType) at runtime: property access on Integer";
    expect_all({
        {"left(null, x.name)", Expected::fails(failure)},
        {"left(x.name, l.name)", Expected::fails(failure)},
        {"substring(1, 2, x.name)", Expected::fails(failure)},
        {"replace('a', 'a', x.name)", Expected::fails(failure)},
        {"split(null, x.name)", Expected::fails(failure)},
        {"toUpper('a', x.name)", "A"},
        {"trim(' a ', x.name)", "a"},
        {"left('abc', 2, x.name)", "ab"},
        {"substring('abc', 1, 1, x.name)", "b"},
        {"replace('abc', 'b', 'x', x.name)", "axc"},
        {"split('a,b', ',', x.name)", types::List{"a", "b"}},
    });
}

// Every string result is valid UTF-8, and the text and its pieces come back whole.
void expect_valid_text(const Value& value) {
    if (const std::string* s = value.if_string()) {
        EXPECT_EQ(types::validate_utf8(*s), std::nullopt);
    } else if (const types::List* list = value.if_list()) {
        for (const Value& item : *list) expect_valid_text(item);
    }
}

// A long text is case-mapped a piece at a time: the pieces join to the mapping of the whole, also where a capital
// sigma's form depends on letters beyond a piece (after case-ignorable characters: a full stop, an apostrophe, a
// combining mark), and where no piece can be cut between two ASCII characters.
TEST_F(StringFunctionsTest, LongTextsMapTheirCaseAsAWhole) {
    const auto repeated = [](std::string_view unit, std::size_t bytes) {
        std::string text;
        while (text.size() < bytes) text += unit;
        return text;
    };
    constexpr std::size_t kLong = std::size_t{3} << 20;
    const std::string texts[] = {
        repeated("xΣ.x", kLong),                     // medial: a cased letter past the full stop
        repeated("ab ΑΣ ", kLong),                   // final, before a space
        repeated("a'Σ'. ", kLong),                   // final: only case-ignorables up to the space
        repeated("a'Σ'.", kLong),                    // medial: the next 'a' follows case-ignorables only
        repeated("ΑΣ́", kLong),                 // no ASCII at all: a combining accent after each sigma
        repeated("ﬃ ß Σ", kLong) + repeated("ΣΑ", kLong),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 12));
        const types::PropertyMap params{{"t", text}};
        for (const bool is_lower : {true, false}) {
            Result<std::string> whole = is_lower ? types::text_case::lower(text) : types::text_case::upper(text);
            ASSERT_TRUE(whole.ok());
            Result<Value> got = eval(is_lower ? "toLower($t)" : "toUpper($t)", &params);
            ASSERT_TRUE(got.ok()) << got.error().message();
            ASSERT_NE(got->if_string(), nullptr);
            EXPECT_TRUE(*got->if_string() == *whole) << (is_lower ? "lower" : "upper");
        }
    }
}

// One mebibyte of text through every function: exact results, linear time, no cut characters.
TEST_F(StringFunctionsTest, MebibyteTexts) {
    // 1 + 2 + 1 + 2 + 1 + 4 + 2 = 13 bytes, 7 characters; the ΐ upper-cases to 6 bytes.
    const std::string unit = "aΐ ñ,😀\u00A0";
    std::string big;
    while (big.size() + unit.size() <= (1u << 20)) big += unit;
    const std::size_t units = big.size() / unit.size();
    const std::string spaces(1u << 20, ' ');
    const std::string as(1u << 20, 'a');
    // A needle that matches almost everywhere until its last byte: a naive search compares it in full at each
    // of the text's positions.
    const std::string near_miss = std::string(600000, 'a') + "b";
    const types::PropertyMap params{{"big", big}, {"spaces", spaces}, {"as", as}, {"near", near_miss},
                                    {"wide", std::string(1000, '-')}};
    struct BigCase {
        std::string_view text;
        std::size_t bytes;  // of the string result, or the number of list elements
    };
    const BigCase cases[] = {
        {"toUpper($big)", big.size() + 4 * units},
        {"toLower($big)", big.size()},
        {"trim($big)", big.size() - 2},         // the trailing no-break space
        {"ltrim($big)", big.size()},
        {"rtrim($big)", big.size() - 2},
        {"trim($spaces)", 0},
        {"ltrim($spaces)", 0},
        {"rtrim($spaces)", 0},
        {"left($big, 5)", 7},                   // "aΐ ñ,"
        {"right($big, 3)", 7},                  // ",😀\u00A0"
        {"left($big, 7 * 1000)", 13 * 1000},
        {"right($big, 7 * 1000)", 13 * 1000},
        {"substring($big, 7 * 1000, 14)", 26},
        {"substring($big, 7 * 1000)", big.size() - 13 * 1000},
        {"replace($big, ',', ';;')", big.size() + units},
        {"replace($big, '', '')", big.size()},
        {"replace($as, $near, 'x')", as.size()},
        {"replace($big, 'ñ,😀', $wide)", big.size() + units * (1000 - 7)},
        {"split($big, ',')", units + 1},
        {"split($big, '')", units * 7 + 2},
        {"split($as, $near)", 1},
    };
    for (const BigCase& c : cases) {
        SCOPED_TRACE(c.text);
        Result<Value> got = eval(c.text, &params);
        ASSERT_TRUE(got.ok()) << got.error().message();
        if (const types::List* list = got->if_list()) {
            EXPECT_EQ(list->size(), c.bytes);
        } else {
            ASSERT_NE(got->if_string(), nullptr);
            EXPECT_EQ(got->if_string()->size(), c.bytes);
        }
        expect_valid_text(*got);
    }
}

}  // namespace
}  // namespace quillmere::testing
