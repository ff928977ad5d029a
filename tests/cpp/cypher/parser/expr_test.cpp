// The expression builder over expressions as written: precedence and association, predicates, atoms and
// postfix forms, calls, CASE and literals, compared in a compact rendering.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cypher/parser/expr.h"
#include "types/internal_error.h"
#include "cypher/parser/parser_support.h"

namespace quillmere::cypher::parser {
namespace {

using parser_test::build_expr;
using parser_test::render;

// Builds single expressions from text and compares each resulting tree with a short textual form.
// The tables go through check_trees, where a failing row holds the error's text in the same column
// as a tree. The tests after them inspect nodes directly for what the rendering doesn't show:
// spans, the sign of a zero, the written text of a call and whether an operand is copied. The last
// part gives the build context a hook for pattern forms and checks that depth is counted across
// it.
struct TreeCase {
    std::string_view text;
    std::string_view tree;  // render() of the result, or the error's display text
};

// Takes the table as a half-open range, so tables of any length can share it.
void check_trees(const TreeCase* begin, const TreeCase* end) {
    for (const TreeCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->text);
        Result<ast::Expr> built = build_expr(c->text);
        // An unexpected failure is compared as its error text, so it shows up in the report and
        // the result is not dereferenced.
        EXPECT_EQ(built.ok() ? render(*built) : parser_test::describe(built.error()), c->tree);
    }
}

// Operators of one level group to the left, power included: 2 ^ 3 ^ 2 is 8 ^ 2, not 2 ^ 9. A minus
// written apart from its operand, or before a name, becomes a subtraction from 0, while -5 is a
// single literal. That minus binds tighter than power, so - 2 ^ 2 is (0 - 2) ^ 2, but looser than
// .y and [0].
const TreeCase kOperatorCases[] = {
    {"a OR b OR c", "Or(Or(a, b), c)"},
    {"a OR b XOR c AND d", "Or(a, Xor(b, And(c, d)))"},
    {"a or b and a Or b", "Or(Or(a, And(b, a)), b)"},
    {"1 - 2 - 3", "Sub(Sub(1, 2), 3)"},
    {"8 / 4 / 2", "Div(Div(8, 4), 2)"},
    {"7 % 4 * 2", "Mul(Mod(7, 4), 2)"},
    {"2 ^ 3 ^ 2", "Pow(Pow(2, 3), 2)"},
    {"1 + 2 * 3 ^ 2", "Add(1, Mul(2, Pow(3, 2)))"},
    {"(1 + 2) * 3", "Mul(Add(1, 2), 3)"},
    {"x", "x"},
    {"- x", "Sub(0, x)"},
    {"- 5", "Sub(0, 5)"},
    {"-5", "-5"},
    {"- 2 ^ 2", "Pow(Sub(0, 2), 2)"},
    {"-x.y", "Sub(0, x.y)"},
    {"- - -x", "Sub(0, Sub(0, Sub(0, x)))"},
    {"- -x[0]", "Sub(0, Sub(0, Index(x, 0)))"},
};

TEST(ExprBuilder, OperatorsFoldLeftByPrecedence) { check_trees(std::begin(kOperatorCases), std::end(kOperatorCases)); }

// A chain of comparisons becomes neighbouring pairs joined by And, so 1 < x <= 3 asks both 1 < x
// and x <= 3. IS NULL binds tighter than a comparison, which makes a < b IS NULL test b alone, and
// NOT binds looser, so it covers a whole comparison. A repeated label is kept.
const TreeCase kPredicateCases[] = {
    {"a = b", "Eq(a, b)"},
    {"x <> 1", "Neq(x, 1)"},
    {"x <= 1", "Lte(x, 1)"},
    {"x >= 1", "Gte(x, 1)"},
    {"1 < x <= 3", "And(Lt(1, x), Lte(x, 3))"},
    {"a = b = c = d", "And(And(Eq(a, b), Eq(b, c)), Eq(c, d))"},
    {"NOT NOT a", "Not(Not(a))"},
    {"NOT a = b", "Not(Eq(a, b))"},
    {"NOT x IS NULL", "Not(IsNull(x))"},
    {"x is not null", "IsNotNull(x)"},
    {"a < b IS NULL", "Lt(a, IsNull(b))"},
    {"x IS NULL = true", "Eq(IsNull(x), true)"},
    {"x IN [1, 2]", "In(x, [1, 2])"},
    {"x IN $ids", "In(x, $ids)"},
    {"s STARTS WITH 'a'", "StartsWith(s, 'a')"},
    {"s ENDS WITH 'a'", "EndsWith(s, 'a')"},
    {"s CONTAINS 'a'", "Contains(s, 'a')"},
    {"s =~ 'a.*'", "RegexMatch(s, 'a.*')"},
    {"(a OR b) = c", "Eq(Or(a, b), c)"},
    {"n:Person:Person", "n:Person:Person"},
};

TEST(ExprBuilder, ComparisonsAndPredicates) { check_trees(std::begin(kPredicateCases), std::end(kPredicateCases)); }

// A property of a bare variable is one node, shown as n.a; a step on anything else, even on (n),
// is a Dot around what came before. An underscore marks an absent part: a slice bound, the CASE
// operand or its ELSE. Duplicate map keys are both kept, in order.
const TreeCase kAtomCases[] = {
    {"`x`", "x"},
    {"x.`my key`", "x.my key"},
    {"{`a b`: 1}", "{a b: 1}"},
    {"n.a.b", "Dot(n.a, b)"},
    {"{a: 1}.a", "Dot({a: 1}, a)"},
    {"(n).a", "Dot(n, a)"},
    {"n.a[0].b", "Dot(Index(n.a, 0), b)"},
    {"list[0]", "Index(list, 0)"},
    {"list[1..3]", "Slice(list, 1, 3)"},
    {"list[1..]", "Slice(list, 1, _)"},
    {"list[..3]", "Slice(list, _, 3)"},
    {"list[0][1]", "Index(Index(list, 0), 1)"},
    {"$name", "$name"},
    {"$0", "$0"},
    {"$ name", "$name"},
    {"{a: 1, a: 2}", "{a: 1, a: 2}"},
    {"[]", "[]"},
    {"[1, 2, 3]", "[1, 2, 3]"},
    {"[1, 9223372036854775808]", "SyntaxError/Other: invalid integer literal: number too large to fit in target type"},
    {"count(*)", "count(*)"},
    {"COUNT(*)", "COUNT(*)"},
    {"count(DISTINCT n.name)", "count(DISTINCT n.name)"},
    {"toUpper(x)", "toUpper(x)"},
    {"myFunc(1, 2)", "myFunc(1, 2)"},
    {"DURATION.INMONTHS(d)", "duration.inmonths(d)"},
    {"DateTime.FromEpochMillis(DISTINCT x)", "datetime.fromepochmillis(x)"},
    {"CASE WHEN x > 0 THEN 'pos' END", "Case(_ | Gt(x, 0) -> 'pos' | _)"},
    {"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END", "Case(x | 1 -> 'a', 2 -> 'b' | 'c')"},
    {"case x when 1 then 'a' when 2 then 'b' else 'c' end", "Case(x | 1 -> 'a', 2 -> 'b' | 'c')"},
};

// Among the calls, COUNT and toUpper keep their letter case, while the dotted names come out in
// lower case; the dotted call with DISTINCT also loses that word in the rendering.
TEST(ExprBuilder, AtomsPostfixFormsCallsAndCase) { check_trees(std::begin(kAtomCases), std::end(kAtomCases)); }

// Expected for hex and octal numbers that fit in 64 unsigned bits but exceed the signed maximum,
// from 2^63 to 2^64 - 1. At 2^64, 0x10000000000000000, the message becomes "number too large".
constexpr std::string_view kOutOfRange =
    "SyntaxError/Other: invalid integer literal: out of range integral type conversion attempted";

const TreeCase kLiteralCases[] = {
    {"9223372036854775807", "9223372036854775807"},
    {"9223372036854775808", "SyntaxError/Other: invalid integer literal: number too large to fit in target type"},
    {"-9223372036854775808", "-9223372036854775808"},
    {"-9223372036854775809", "SyntaxError/Other: invalid integer literal: number too small to fit in target type"},
    {"0x7FFFFFFFFFFFFFFF", "9223372036854775807"},
    {"0x8000000000000000", kOutOfRange},
    {"0xFFFFFFFFFFFFFFFF", kOutOfRange},
    {"-0x8000000000000000", "-9223372036854775808"},
    {"-0x8000000000000001", "SyntaxError/Other: invalid integer literal: integer overflow"},
    {"0x10000000000000000", "SyntaxError/Other: invalid integer literal: number too large to fit in target type"},
    {"0o777777777777777777777", "9223372036854775807"},
    {"0o1000000000000000000000", kOutOfRange},
    {"0O17", "15"},
    {"-0x1f", "-31"},
    {"017", "17"},
    {"-0", "0"},
    {"1.5", "1.5f"},
    {".5", "0.5f"},
    {"1e3", "1000f"},
    {"-2.5E-3", "-0.0025f"},
    {"1e308", "1e+308f"},
    {"1e309", "SyntaxError/Other: floating point value overflow"},
    {"0.0001e309", "1e+305f"},
    {"1e-400", "0f"},
    {"-1e-400", "0f"},
    {"1e-310", "1e-310f"},    // subnormal: kept, not taken for an underflow
    {"2.5e-324", "5e-324f"},  // rounds up to the smallest subnormal
    {"2.4e-324", "0f"},       // rounds down to zero
    {"'a\\tb'", "'a\tb'"},
    {"''", "''"},
    {"\"it's\"", "'it's'"},
    {"'\\uD83D'", "SyntaxError/InvalidUnicodeLiteral: InvalidUnicodeLiteral: invalid code point \\uD83D"},
    {"true", "true"},
    {"True", "true"},
    {"FALSE", "false"},
    {"null", "null"},
    {"NULL", "null"},
};

TEST(ExprBuilder, Literals) { check_trees(std::begin(kLiteralCases), std::end(kLiteralCases)); }

// -1e-400 is here because it rounds to zero and would otherwise keep its minus sign.
TEST(ExprBuilder, NegativeZeroIsStoredPositive) {
    for (std::string_view text : {"-0.0", "-1e-400", "0.0"}) {
        SCOPED_TRACE(text);
        Result<ast::Expr> built = build_expr(text);
        ASSERT_TRUE(built.ok()) << built.error().message();
        const auto* literal = built->kind.get_if<ast::ExprKind::Literal>();
        ASSERT_NE(literal, nullptr);
        const auto* value = literal->value.get_if<ast::LiteralValue::F64>();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->value, 0.0);
        // Negative and positive zero compare equal, so the check before this can't tell them
        // apart; the sign bit can.
        EXPECT_FALSE(std::signbit(value->value));
    }
}

// The rendering evens out spacing, so the field is checked directly: the blanks inside the
// parentheses and both blanks after DISTINCT must survive.
TEST(ExprBuilder, CallKeepsItsTextAsWritten) {
    Result<ast::Expr> built = build_expr("count( DISTINCT  n.name )");
    ASSERT_TRUE(built.ok()) << built.error().message();
    const auto* call = built->kind.get_if<ast::ExprKind::FunctionCall>();
    ASSERT_NE(call, nullptr);
    EXPECT_TRUE(call->distinct);
    EXPECT_EQ(call->original_text, "count( DISTINCT  n.name )");
}

// The middle operand of a chain is written once but belongs to two comparisons, and each must own
// its node.
TEST(ExprBuilder, ChainedComparisonCopiesTheSharedOperand) {
    Result<ast::Expr> built = build_expr("1 < x <= 3");
    ASSERT_TRUE(built.ok());
    const auto& both = *built->kind.get_if<ast::ExprKind::BinaryOp>();
    const auto& first = *both.left->kind.get_if<ast::ExprKind::BinaryOp>();
    const auto& second = *both.right->kind.get_if<ast::ExprKind::BinaryOp>();
    // Different addresses show two nodes, equal values show that they match; a change to one
    // comparison's operand then can't reach the other.
    EXPECT_NE(&*first.right, &*second.left);
    EXPECT_EQ(*first.right, *second.left);
    EXPECT_EQ(first.right->span, (Span{4, 5, 1, 5}));
    // Both copies point back to the one x in the text, at byte 4.
    EXPECT_EQ(second.left->span, (Span{4, 5, 1, 5}));
}

// Spans are byte offsets with the character line and column of their start.
struct SpanCase {
    std::string_view text;
    Span whole;
};

// Parentheses don't count towards a span, so (n).a starts at byte 1, at the n. In the last row é
// takes two bytes, which makes 11 in all; line and column describe the start only, so they stay 1
// and 1 although the text ends on the second line.
const SpanCase kSpanCases[] = {
    {"a OR b OR c", {0, 11, 1, 1}},
    {"a = b", {0, 5, 1, 1}},
    {"x IS NULL", {0, 9, 1, 1}},
    {"NOT NOT a", {0, 9, 1, 1}},
    {"f(a)", {0, 4, 1, 1}},
    {"CASE WHEN x THEN 1 END", {0, 22, 1, 1}},
    {"list[0][1]", {0, 10, 1, 1}},
    {"(n).a", {1, 5, 1, 2}},
    {"- x", {0, 3, 1, 1}},
    {"$name", {0, 5, 1, 1}},
    {"-0x1f", {0, 5, 1, 1}},
    {"'é' +\n 'x'", {0, 11, 1, 1}},
};

TEST(ExprBuilder, Spans) {
    for (const SpanCase& c : kSpanCases) {
        SCOPED_TRACE(c.text);
        Result<ast::Expr> built = build_expr(c.text);
        ASSERT_TRUE(built.ok()) << built.error().message();
        EXPECT_EQ(built->span, c.whole);
    }
}

TEST(ExprBuilder, SpansOfParts) {
    // The é and the CR LF take two bytes each, so 'x' starts at byte 9 and y at byte 16. On the
    // second line the blank is column 1, which puts 'x' at column 2.
    Result<ast::Expr> built = build_expr("'é' +\r\n 'x' OR y");
    ASSERT_TRUE(built.ok());
    const auto& outer = *built->kind.get_if<ast::ExprKind::BinaryOp>();
    EXPECT_EQ(outer.right->span, (Span{16, 17, 2, 9}));  // y: characters, CR LF one break
    const auto& sum = *outer.left->kind.get_if<ast::ExprKind::BinaryOp>();
    EXPECT_EQ(sum.right->span, (Span{9, 12, 2, 2}));
    // The sum ends with its right operand at byte 12, before the blank in front of OR.
    EXPECT_EQ(outer.left->span, (Span{0, 12, 1, 1}));

    Result<ast::Expr> minus = build_expr("- x");
    ASSERT_TRUE(minus.ok());
    const auto& sub = *minus->kind.get_if<ast::ExprKind::BinaryOp>();
    EXPECT_EQ(sub.left->span, (Span{0, 3, 1, 1}));   // the 0 takes the span of the whole minus
    EXPECT_EQ(sub.right->span, (Span{2, 3, 1, 3}));
}

// The grammar accepts both texts; it is the builder that refuses them, naming the rule it can't
// handle without a hook.
TEST(ExprBuilder, PatternFormsNeedTheStatementBuildersHook) {
    EXPECT_EQ(parser_test::describe(build_expr("[x IN list | x]").error()),
              "SyntaxError/Other: unexpected expr: list_comprehension");
    EXPECT_EQ(parser_test::describe(build_expr("all(x IN list WHERE x > 0)").error()),
              "SyntaxError/Other: unexpected expr: quantifier_expr");
}

// A stand-in for the statement builder's hook: a list comprehension becomes its list expression, built through
// the public entry as the real hook builds its parts.
Result<ast::Expr> list_of_comprehension(BuildContext& ctx, ParseNode node) {
    std::optional<ParseNode> list = node.find_child(Rule::expr);
    if (!list) throw InternalError("list_comprehension without its list");
    // Passes on the context it was given, so the inner build belongs to the same parse. The part
    // after the bar is not built.
    return expr::parse_expr(ctx, *list);
}

// Neither run of NOTs comes near 4096 by itself, so the limit can trip only if the levels outside
// the hook and those built inside it are added up. With 2094 inner NOTs the sum is 2000 + 1 + 2094
// + 1 = 4096 and passes; one more gives 4097.
TEST(ExprBuilder, DepthCountsWhatTheHookBuilt) {
    auto query = [](std::size_t outer, std::size_t inner) {
        // NOT fits this test because a long run of it gets past the grammar, whereas minus signs
        // would stop at the grammar's own cap of 1024.
        std::string text;
        for (std::size_t i = 0; i < outer; ++i) text += "NOT ";
        text += "[x IN ";
        for (std::size_t i = 0; i < inner; ++i) text += "NOT ";
        return text + "y | x]";
    };
    // outer NOTs, the comprehension, inner NOTs and y: 2000 + 1 + 2095 + 1 levels at most.
    const std::pair<std::size_t, std::string_view> cases[] = {
        {2094, "ok"},
        {2095, "expression nesting depth (4097) exceeds maximum of 4096\n"
               "  hint: simplify the query or split it into multiple statements"},
    };
    for (const auto& [inner, outcome] : cases) {
        SCOPED_TRACE(inner);
        std::string text = query(2000, inner);
        // Parses from the expr rule directly, so the root handed to the builder below is the
        // expression itself.
        GrammarOutcome parsed = parse_rule(Rule::expr, text);
        ASSERT_TRUE(std::holds_alternative<ParseSuccess>(parsed));
        // The second argument is the hook; without it the comprehension would be refused and no
        // depth reached.
        BuildContext ctx(text, &list_of_comprehension);
        Result<ast::Expr> built = expr::parse_expr(ctx, std::get<ParseSuccess>(parsed).root());
        EXPECT_EQ(parser_test::error_text(built), outcome);
    }
}

}  // namespace
}  // namespace quillmere::cypher::parser
