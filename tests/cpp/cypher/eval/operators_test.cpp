// The binary operators on evaluated operands: three-valued logic and its type error, equality and ordering,
// the string predicates, `=~` through the thread's pattern cache, IN, and checked arithmetic on numbers,
// strings, lists and durations, with the overflow errors at their bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "cypher/eval/operators.h"
#include "cypher/eval/regex_cache.h"
#include "cypher/eval/value_cases.h"

namespace quillmere::cypher::eval {
namespace {

using namespace testing;
using ast::BinOp;

// The signed range is lopsided: negating kMin would need 2^63, one more than kMax can hold. The
// overflow rows build on this, and kMin + 1 is the smallest value whose negation still fits.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// NaN is unequal even to itself, so a result that holds it can only be pinned through its debug
// text, F64(NaN), and not by comparing values.
const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

// One table row. The operands are finished values, so a row exercises the operator alone, with no
// parsing or evaluation of an expression before it.
struct OpCase {
    Value left;
    BinOp op;
    Value right;
    // The view owns nothing, so it has to point at a string literal or at text that outlives the
    // table. Wanted text that is put together at run time needs an owning row type, as in the
    // duration overflow test.
    std::string_view want;  // outcome(): debug text of the value, or "error: " and the display text
};

// Builds the label that a failing row prints, such as the debug texts of 1 and 1.0 with the
// operator's name between them. The name is looked up by the enumerator's numeric value, so
// kBinOpNames must keep the order of BinOp.
std::string trace(const OpCase& c) {
    return types::debug_string(c.left) + " " + std::string(ast::kBinOpNames[static_cast<std::size_t>(c.op)]) + " " +
           types::debug_string(c.right);
}

// Runs each row and goes on after a mismatch, so one run shows all the rows that fail. The trace
// is needed because the loop has a single assertion line, which by itself would not say which row
// broke.
void check_cases(std::span<const OpCase> cases) {
    for (const OpCase& c : cases) {
        SCOPED_TRACE(trace(c));
        // Comparing debug text pins the type of the result as well as its value: I64(3) and
        // F64(3.0) differ here, although the language's own `=` treats 1 and 1.0 as equal. It also
        // lets errors and values share one column.
        EXPECT_EQ(outcome(eval_binop(c.op, c.left, c.right)), c.want);
    }
}

// The nine rows are the full product of false, true and null, so each mixed pair appears in both
// orders and an operator that treats its sides differently is caught. False settles AND and true
// settles OR even beside null, while XOR with a null is null because neither Boolean can decide
// it.
TEST(Logic, ThreeValuedTruthTable) {
    struct Row {
        Value left;
        Value right;
        // The trailing underscores are required: `and`, `or` and `xor` are operator tokens in C++
        // and cannot name a member.
        std::string_view and_, or_, xor_;
    };
    const Value f(false);
    const Value t(true);
    const Row rows[] = {
        {f, f, "Bool(false)", "Bool(false)", "Bool(false)"},
        {f, t, "Bool(false)", "Bool(true)", "Bool(true)"},
        {f, kNull, "Bool(false)", "Null", "Null"},
        {t, f, "Bool(false)", "Bool(true)", "Bool(true)"},
        {t, t, "Bool(true)", "Bool(true)", "Bool(false)"},
        {t, kNull, "Null", "Bool(true)", "Null"},
        {kNull, f, "Bool(false)", "Null", "Null"},
        {kNull, t, "Null", "Bool(true)", "Null"},
        {kNull, kNull, "Null", "Null", "Null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(types::debug_string(row.left) + ", " + types::debug_string(row.right));
        EXPECT_EQ(outcome(eval_binop(BinOp::And, row.left, row.right)), row.and_);
        EXPECT_EQ(outcome(eval_binop(BinOp::Or, row.left, row.right)), row.or_);
        EXPECT_EQ(outcome(eval_binop(BinOp::Xor, row.left, row.right)), row.xor_);
    }
}

// A non-Boolean operand fails even where the other operand alone would decide, and the left one is named first.
TEST(Logic, NonBooleanOperandIsATypeError) {
    // The first two rows hold a left operand that would settle the result, false for AND and true
    // for OR, and still expect the error, so short-circuiting must not skip the type check on the
    // right. In the XOR row both sides are wrong and Integer, the left one, is reported. Null is a
    // legal operand, so the last row blames the List.
    const OpCase cases[] = {
        {Value(false), BinOp::And, Value("x"),
         "error: SyntaxError(Other) at runtime: Type mismatch: expected Boolean but was String"},
        {Value(true), BinOp::Or, Value(1.5),
         "error: SyntaxError(Other) at runtime: Type mismatch: expected Boolean but was Float"},
        {Value(1), BinOp::Xor, Value("x"),
         "error: SyntaxError(Other) at runtime: Type mismatch: expected Boolean but was Integer"},
        {kNull, BinOp::And, Value(List{}),
         "error: SyntaxError(Other) at runtime: Type mismatch: expected Boolean but was List"},
    };
    check_cases(cases);
}

TEST(Comparison, EqualityAndOrderingOperators) {
    // Both pairs denote one instant written with two offsets: 12:00 at +01:00 is 11:00 UTC.
    // Equality also looks at the offset and says false, while ordering looks at the instant alone.
    // Hence `<`, `>` and `=` are false together and `<=` is still true, so `<=` must not be built
    // as `<` or `=`.
    const Value noon_paris_time = time_of("12:00+01:00");
    const Value eleven_utc_time = time_of("11:00Z");
    const Value noon_paris = date_time_of("2020-01-01T12:00+01:00");
    const Value eleven_utc = date_time_of("2020-01-01T11:00Z");
    // A null inside a list or map makes equality unknown unless another pair already differs: [1,
    // null] = [1, null] is null, but [1, null] = [2, null] is false because 1 and 2 settle it.
    // Ordering gives null for operands that have no common order, such as 1 and "a", two maps or
    // two durations. A bare NaN next to a number gives false instead. Strings order by byte, so
    // "B" (0x42) comes before "a" (0x61), and a list comes after its own prefix.
    const OpCase cases[] = {
        {Value(1), BinOp::Eq, Value(1.0), "Bool(true)"},
        {Value(1), BinOp::Neq, Value(1.0), "Bool(false)"},
        {kNull, BinOp::Eq, kNull, "Null"},
        {Value(1), BinOp::Neq, kNull, "Null"},
        {Value(List{1, kNull}), BinOp::Eq, Value(List{1, kNull}), "Null"},
        {Value(List{1, kNull}), BinOp::Neq, Value(List{1, kNull}), "Null"},
        {Value(List{1, kNull}), BinOp::Eq, Value(List{2, kNull}), "Bool(false)"},
        {Value(List{1, kNull}), BinOp::Neq, Value(List{2, kNull}), "Bool(true)"},
        {Value(List{1, 2}), BinOp::Eq, Value(List{1, 3}), "Bool(false)"},
        {Value(PropertyMap{{"a", kNull}}), BinOp::Eq, Value(PropertyMap{{"a", kNull}}), "Null"},
        {Value(1), BinOp::Lt, Value("a"), "Null"},
        {Value(1), BinOp::Lt, Value(kNaN), "Bool(false)"},
        {Value(kNaN), BinOp::Gte, Value(kNaN), "Bool(false)"},
        {Value(1), BinOp::Lte, kNull, "Null"},
        {Value("B"), BinOp::Lt, Value("a"), "Bool(true)"},
        {Value(List{1}), BinOp::Lt, Value(List{1, 0}), "Bool(true)"},
        {Value(List{1, "a"}), BinOp::Lt, Value(List{1, 2}), "Null"},
        {Value(List{1, kNaN}), BinOp::Lt, Value(List{1, 2}), "Null"},  // a list is not a number
        {Value(2), BinOp::Gt, Value(1.5), "Bool(true)"},
        {Value(2), BinOp::Gte, Value(2.0), "Bool(true)"},
        {Value(2), BinOp::Lte, Value(2.0), "Bool(true)"},
        {Value(2), BinOp::Gt, Value(2.0), "Bool(false)"},
        {Value(PropertyMap{{"a", 1}}), BinOp::Lte, Value(PropertyMap{{"a", 1}}), "Null"},
        {duration(0, 1, 0, 0), BinOp::Lt, duration(0, 2, 0, 0), "Null"},
        {noon_paris_time, BinOp::Eq, eleven_utc_time, "Bool(false)"},
        {noon_paris_time, BinOp::Neq, eleven_utc_time, "Bool(true)"},
        {noon_paris_time, BinOp::Lt, eleven_utc_time, "Bool(false)"},
        {noon_paris_time, BinOp::Gt, eleven_utc_time, "Bool(false)"},
        {noon_paris_time, BinOp::Lte, eleven_utc_time, "Bool(true)"},
        {noon_paris, BinOp::Eq, eleven_utc, "Bool(false)"},
        {noon_paris, BinOp::Lte, eleven_utc, "Bool(true)"},
        {noon_paris, BinOp::Gte, eleven_utc, "Bool(true)"},
        {noon_paris, BinOp::Lt, eleven_utc, "Bool(false)"},
    };
    check_cases(cases);
}

TEST(Membership, InScansWithThreeValuedEquality) {
    // A match wins over a null elsewhere in the list, so 2 IN [1, 2, null] is true. Without a
    // match, one unknown comparison makes the result null, as for 3 in the same list. An empty
    // list compares nothing, so even null IN [] is false. The right side's type is checked before
    // the left side's null counts: null IN "abc" is an error, whereas a null right side gives
    // null.
    const OpCase cases[] = {
        {Value(2), BinOp::In, Value(List{1, 2, kNull}), "Bool(true)"},
        {Value(3), BinOp::In, Value(List{1, 2, kNull}), "Null"},
        {Value(3), BinOp::In, Value(List{1, 2}), "Bool(false)"},
        {Value(2.0), BinOp::In, Value(List{1, 2}), "Bool(true)"},
        {kNull, BinOp::In, Value(List{}), "Bool(false)"},
        {kNull, BinOp::In, Value(List{1}), "Null"},
        {Value(1), BinOp::In, kNull, "Null"},
        {Value(List{1}), BinOp::In, Value(List{List{1}, 2}), "Bool(true)"},
        {Value(List{1, kNull}), BinOp::In, Value(List{Value(List{1, kNull})}), "Null"},
        {Value(1), BinOp::In, Value(1),
         "error: TypeError(InvalidArgumentType) at runtime: IN requires a list on the right side, got Integer"},
        {kNull, BinOp::In, Value("abc"),
         "error: TypeError(InvalidArgumentType) at runtime: IN requires a list on the right side, got String"},
    };
    check_cases(cases);
}

TEST(StringPredicates, BytesOfTwoStringsElseNull) {
    // Operands that are not strings give null here and not a type error, unlike arithmetic.
    // CONTAINS on a list is therefore null too and does not act as IN. The empty string is found
    // in each string, itself included. The comparison is case-sensitive and works on bytes, so the
    // two-byte UTF-8 form of é matches as a suffix.
    const OpCase cases[] = {
        {Value("abc"), BinOp::StartsWith, Value(""), "Bool(true)"},
        {Value("abc"), BinOp::StartsWith, Value("ab"), "Bool(true)"},
        {Value("abc"), BinOp::StartsWith, Value("bc"), "Bool(false)"},
        {Value("abc"), BinOp::EndsWith, Value("bc"), "Bool(true)"},
        {Value("abc"), BinOp::EndsWith, Value("abcd"), "Bool(false)"},
        {Value("abc"), BinOp::Contains, Value("b"), "Bool(true)"},
        {Value("abc"), BinOp::Contains, Value("B"), "Bool(false)"},
        {Value(""), BinOp::Contains, Value(""), "Bool(true)"},
        {Value("caf\xC3\xA9"), BinOp::EndsWith, Value("\xC3\xA9"), "Bool(true)"},
        {Value("abc"), BinOp::Contains, kNull, "Null"},
        {kNull, BinOp::StartsWith, Value("a"), "Null"},
        {Value(1), BinOp::Contains, Value(1), "Null"},
        {Value(List{"a"}), BinOp::Contains, Value("a"), "Null"},
    };
    check_cases(cases);
}

TEST(Arithmetic, NumbersStringsAndLists) {
    // Integer division truncates toward zero and the remainder takes the dividend's sign: -7 / 2
    // is -3 and -7 % 2 is -1. An integer zero divisor gives null even under a float, but dividing
    // by 0.0 follows IEEE and gives inf, -inf or NaN. Remainder by zero is null for both kinds of
    // zero. Power gives a float even for two integers. Null wins over a type mismatch, so null *
    // "a" is null. Adding a bare null to a list gives null, while adding [null] appends it.
    const OpCase cases[] = {
        {Value(7), BinOp::Div, Value(2), "I64(3)"},
        {Value(-7), BinOp::Div, Value(2), "I64(-3)"},
        {Value(-7), BinOp::Mod, Value(2), "I64(-1)"},
        {Value(7), BinOp::Mod, Value(-2), "I64(1)"},
        {Value(7), BinOp::Div, Value(0), "Null"},
        {Value(7), BinOp::Mod, Value(0), "Null"},
        {Value(7.0), BinOp::Div, Value(0), "Null"},
        {Value(7), BinOp::Div, Value(0.0), "F64(inf)"},
        {Value(-7), BinOp::Div, Value(0.0), "F64(-inf)"},
        {Value(0), BinOp::Div, Value(0.0), "F64(NaN)"},
        {Value(7.5), BinOp::Div, Value(2), "F64(3.75)"},
        {Value(7.5), BinOp::Mod, Value(2), "F64(1.5)"},
        {Value(-7.5), BinOp::Mod, Value(2), "F64(-1.5)"},
        {Value(7), BinOp::Mod, Value(0.0), "Null"},
        {Value(7.5), BinOp::Mod, Value(0), "Null"},
        {Value(7.5), BinOp::Mod, Value(-0.0), "Null"},
        {Value(2), BinOp::Pow, Value(3), "F64(8.0)"},
        {Value(2), BinOp::Pow, Value(-1), "F64(0.5)"},
        {Value(1), BinOp::Add, Value(2.5), "F64(3.5)"},
        {Value(1.5), BinOp::Sub, Value(1), "F64(0.5)"},
        {Value(2), BinOp::Mul, Value(2.5), "F64(5.0)"},
        {Value(kMax), BinOp::Add, Value(0), "I64(9223372036854775807)"},
        {Value(kMin), BinOp::Div, Value(1), "I64(-9223372036854775808)"},
        {Value(kMin), BinOp::Mod, Value(2), "I64(0)"},
        {Value(kMin + 1), BinOp::Mul, Value(-1), "I64(9223372036854775807)"},
        {Value(3037000499), BinOp::Mul, Value(3037000499), "I64(9223372030926249001)"},
        {Value("a"), BinOp::Add, Value("b"), "String(\"ab\")"},
        {Value(List{1}), BinOp::Add, Value(List{2}), "List([I64(1), I64(2)])"},
        {Value(List{1}), BinOp::Add, kNull, "Null"},
        {kNull, BinOp::Add, Value(List{1}), "Null"},
        {Value(List{}), BinOp::Add, kNull, "Null"},
        {Value(List{1}), BinOp::Add, Value(List{kNull}), "List([I64(1), Null])"},
        {kNull, BinOp::Add, duration(0, 1, 0, 0), "Null"},
        {Value(List{Value(List{1})}), BinOp::Add, Value(List{2}), "List([List([I64(1)]), I64(2)])"},
        {Value("a"), BinOp::Add, Value(List{}), "List([String(\"a\")])"},
        {kNull, BinOp::Add, Value(1), "Null"},
        {Value(1), BinOp::Sub, kNull, "Null"},
        {kNull, BinOp::Mul, Value("a"), "Null"},
        {Value("a"), BinOp::Mul, kNull, "Null"},
        {kNull, BinOp::Div, Value(0), "Null"},
        {Value("x"), BinOp::Mod, kNull, "Null"},
        {kNull, BinOp::Pow, Value(2), "Null"},
    };
    check_cases(cases);
}

TEST(Arithmetic, TypeMismatchAndIntegerOverflow) {
    // The message names the operator and both types in source order. 3037000500 squared is
    // 9223372037000250000, just past the maximum, while 3037000499 squared still fits in the test
    // above. The smallest integer divided by -1 would be 2^63, so it fails. Its remainder by -1
    // fails too, although the mathematical remainder is 0, because C++ leaves that operation
    // undefined when the quotient does not fit.
    const OpCase cases[] = {
        {Value("a"), BinOp::Add, Value(1),
         "error: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `+` to String and Integer"},
        {Value(true), BinOp::Add, Value(true),
         "error: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `+` to Boolean and Boolean"},
        {Value("a"), BinOp::Sub, Value("b"),
         "error: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `-` to String and String"},
        {Value("a"), BinOp::Mul, Value("b"),
         "error: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `*` to String and String"},
        {Value("a"), BinOp::Div, Value(2),
         "error: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `/` to String and Integer"},
        {Value(PropertyMap{}), BinOp::Mod, Value(1),
         "error: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `%` to Map and Integer"},
        {Value(2), BinOp::Pow, Value("x"),
         "error: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `^` to Integer and String"},
        {duration(0, 1, 0, 0), BinOp::Mul, duration(0, 1, 0, 0),
         "error: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `*` to Duration and Duration"},
        {Value(1), BinOp::Div, duration(0, 1, 0, 0),
         "error: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `/` to Integer and Duration"},
        {Value(kMax), BinOp::Add, Value(1),
         "error: ArithmeticError(NumberOutOfRange) at runtime: integer overflow: 9223372036854775807 + 1"},
        {Value(kMin), BinOp::Sub, Value(1),
         "error: ArithmeticError(NumberOutOfRange) at runtime: integer overflow: -9223372036854775808 - 1"},
        {Value(3037000500), BinOp::Mul, Value(3037000500),
         "error: ArithmeticError(NumberOutOfRange) at runtime: integer overflow: 3037000500 * 3037000500"},
        {Value(kMin), BinOp::Mul, Value(-1),
         "error: ArithmeticError(NumberOutOfRange) at runtime: integer overflow: -9223372036854775808 * -1"},
        {Value(kMin), BinOp::Div, Value(-1),
         "error: ArithmeticError(NumberOutOfRange) at runtime: integer overflow: -9223372036854775808 / -1"},
        {Value(kMin), BinOp::Mod, Value(-1),
         "error: ArithmeticError(NumberOutOfRange) at runtime: integer overflow: -9223372036854775808 % -1"},
    };
    check_cases(cases);
}

TEST(Arithmetic, DurationsScaled) {
    // One month and one day are used together so that a fraction of each has to spill into the
    // smaller components and the spilled parts have to be added up.
    const Value month_and_day = duration(1, 1, 0, 0);
    // The numbers fit a month of 30.436875 days, a twelfth of 365.2425. Half a month is 15.2184375
    // days, and half a day more makes 15.7184375. The whole 15 days stay as days, and the
    // remaining 0.7184375 of a day times 86400 is 62073 seconds.
    const std::string_view half = "Duration(CypherDuration { months: 0, days: 15, seconds: 62073, nanos: 0 })";
    // An integer factor scales each component on its own, so 2 times (1, 2, 3, 4) is (2, 4, 6, 8)
    // with nothing carried. A fractional factor spills downward, and half a nanosecond rounds away
    // from zero, to 1 or -1. A NaN factor gives the zero duration. A zero divisor gives null even
    // as 0.0 or -0.0, where a plain number would give an infinity or NaN.
    const OpCase cases[] = {
        {month_and_day, BinOp::Div, Value(2), half},
        {month_and_day, BinOp::Div, Value(2.0), half},
        {month_and_day, BinOp::Mul, Value(0.5), half},
        {Value(0.5), BinOp::Mul, month_and_day, half},
        {Value(-0.5), BinOp::Mul, duration(1, 0, 0, 0),
         "Duration(CypherDuration { months: 0, days: -15, seconds: -18873, nanos: 0 })"},
        {duration(0, 0, 0, 1), BinOp::Mul, Value(0.5),
         "Duration(CypherDuration { months: 0, days: 0, seconds: 0, nanos: 1 })"},
        {duration(0, 0, 0, 1), BinOp::Mul, Value(-0.5),
         "Duration(CypherDuration { months: 0, days: 0, seconds: 0, nanos: -1 })"},
        {duration(0, 1, 0, 0), BinOp::Mul, Value(kNaN),
         "Duration(CypherDuration { months: 0, days: 0, seconds: 0, nanos: 0 })"},
        {duration(1, 2, 3, 4), BinOp::Mul, Value(2),
         "Duration(CypherDuration { months: 2, days: 4, seconds: 6, nanos: 8 })"},
        {Value(-3), BinOp::Mul, duration(1, 2, 3, 4),
         "Duration(CypherDuration { months: -3, days: -6, seconds: -9, nanos: -12 })"},
        {duration(0, 0, 1, 0), BinOp::Div, Value(3),
         "Duration(CypherDuration { months: 0, days: 0, seconds: 0, nanos: 333333333 })"},
        {duration(1, 0, 0, 0), BinOp::Div, Value(-1),
         "Duration(CypherDuration { months: -1, days: 0, seconds: 0, nanos: 0 })"},
        {duration(1, 1, 0, 0), BinOp::Div, Value(0), "Null"},
        {duration(1, 1, 0, 0), BinOp::Div, Value(0.0), "Null"},
        {duration(1, 1, 0, 0), BinOp::Div, Value(-0.0), "Null"},
        {duration(1, 1, 0, 0), BinOp::Div, kNull, "Null"},
        {duration(1, 1, 0, 0), BinOp::Mul, kNull, "Null"},
        {kNull, BinOp::Mul, duration(1, 1, 0, 0), "Null"},
    };
    check_cases(cases);
}

// Scaling a duration never wraps a component: each bound holds exactly, one step past it is the overflow error
// naming both operands in their text forms. Division by a float keeps its saturating parts.
TEST(Arithmetic, DurationOverflowAtItsBounds) {
    // 2^62 is a power of two and so exact as a double. Doubling it lands exactly on 2^63, which no
    // rounding can blur. The shift starts from a 64-bit one because a plain int is too narrow for
    // it.
    constexpr std::int64_t kTwoTo62 = std::int64_t{1} << 62;
    const std::string_view overflow = "error: ArithmeticError(NumberOutOfRange) at runtime: integer overflow: ";
    const auto overflow_of = [&](std::string_view rest) { return std::string(overflow) + std::string(rest); };
    const std::string max_months = "Duration(CypherDuration { months: 9223372036854775807, days: 0, seconds: 0, nanos: 0 })";
    const std::string min_months =
        "Duration(CypherDuration { months: -9223372036854775808, days: 0, seconds: 0, nanos: 0 })";
    // The rows own their text because the wanted strings are built at run time. The operands
    // appear in the message in source order, so 2 * d and d * 2 read differently. The duration
    // text can be checked by hand: 9223372036854775807 months is 768614336404564650 years and 7
    // months. As a double that maximum rounds up to 2^63, so a float result has to be tested
    // against 2^63 exclusively, while -2^63 is still a valid count.
    const std::string rows[][2] = {
        // × integer, component by component.
        {outcome(eval_binop(BinOp::Mul, duration(kMax, 0, 0, 0), Value(1))), max_months},
        {outcome(eval_binop(BinOp::Mul, duration(kMax, 0, 0, 0), Value(2))),
         overflow_of("P768614336404564650Y7M * 2")},
        {outcome(eval_binop(BinOp::Mul, Value(2), duration(kMax, 0, 0, 0))),
         overflow_of("2 * P768614336404564650Y7M")},
        {outcome(eval_binop(BinOp::Mul, duration(0, kMin, 0, 0), Value(-1))),
         overflow_of("P-9223372036854775808D * -1")},
        {outcome(eval_binop(BinOp::Mul, duration(0, 0, 0, kMax), Value(2))),
         overflow_of("PT2562047H47M16.854775807S * 2")},
        // ÷ integer: the smallest month count by -1, and days that carry past the month range.
        {outcome(eval_binop(BinOp::Div, duration(kMin, 0, 0, 0), Value(1))), min_months},
        {outcome(eval_binop(BinOp::Div, duration(kMin, 0, 0, 0), Value(-1))),
         overflow_of("P-768614336404564650Y-8M / -1")},
        {outcome(eval_binop(BinOp::Div, duration(kMax, kMax, 0, 0), Value(1))),
         overflow_of("P768614336404564650Y7M9223372036854775807D / 1")},
        // × float: 2^63 months is one past the range, -2^63 months is its end.
        {outcome(eval_binop(BinOp::Mul, duration(-kTwoTo62, 0, 0, 0), Value(2.0))), min_months},
        {outcome(eval_binop(BinOp::Mul, duration(kTwoTo62, 0, 0, 0), Value(2.0))),
         overflow_of("P384307168202282325Y4M * 2")},
        {outcome(eval_binop(BinOp::Mul, Value(kInf), duration(0, 0, 0, 1))), overflow_of("inf * PT0.000000001S")},
        {outcome(eval_binop(BinOp::Mul, duration(0, 1, 0, 0), Value(1e300))),
         overflow_of("P1D * 1" + std::string(300, '0'))},
        // ÷ float saturates.
        {outcome(eval_binop(BinOp::Div, duration(kMax, 0, 0, 0), Value(0.5))), max_months},
    };
    // The operators have already run while the table was filled, so this loop only compares
    // strings. No trace names the row; a failure shows the two texts.
    for (const auto& [got, want] : rows) EXPECT_EQ(got, want);
}

TEST(Regex, WholeStringMatchOnTwoStrings) {
    // The alternation has to be treated as one group: with anchors tied to its outer branches
    // only, "ab" would match a|b. A trailing newline counts as text, so "abc\n" does not match
    // abc. Operands that are not strings give null, and 1 is not turned into "1" first.
    const OpCase cases[] = {
        {Value("abc"), BinOp::RegexMatch, Value("a."), "Bool(false)"},
        {Value("abc"), BinOp::RegexMatch, Value("a.*"), "Bool(true)"},
        {Value("ab"), BinOp::RegexMatch, Value("a|b"), "Bool(false)"},
        {Value("b"), BinOp::RegexMatch, Value("a|b"), "Bool(true)"},
        {Value("abc\n"), BinOp::RegexMatch, Value("abc"), "Bool(false)"},
        {Value(1), BinOp::RegexMatch, Value("1"), "Null"},
        {Value("a"), BinOp::RegexMatch, kNull, "Null"},
        {kNull, BinOp::RegexMatch, Value("a"), "Null"},
    };
    check_cases(cases);
}

TEST(Regex, InvalidPatternFails) {
    // Only the start of the message is checked, because what follows the colon is the regex
    // engine's own wording. The pattern is quoted as the query wrote it.
    const std::string got = outcome(eval_binop(BinOp::RegexMatch, Value("a"), Value("(")));
    EXPECT_TRUE(got.starts_with("error: SemanticError(InvalidArgumentValue) at runtime: invalid regex pattern `(`: "))
        << got;
}

// Given a cache the operator compiles each pattern once through it; without one it still matches.
TEST(Regex, UsesTheGivenCache) {
    regex_cache::RegexCache cache;
    // The first round compiles and the next two have to hit the entry. The later call with another
    // text hits it as well, since the key is the pattern, so four matches leave the count at 1.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(outcome(eval_binop(BinOp::RegexMatch, Value("abc"), Value("a.c"), &cache)), "Bool(true)");
    }
    EXPECT_EQ(outcome(eval_binop(BinOp::RegexMatch, Value("abd"), Value("a.c"), &cache)), "Bool(false)");
    EXPECT_EQ(cache.compile_count(), 1u);
    EXPECT_EQ(outcome(eval_binop(BinOp::RegexMatch, Value("abc"), Value("a.c"))), "Bool(true)");
    EXPECT_EQ(cache.compile_count(), 1u);
}

// A pattern that backtracking engines take exponential time on runs in linear time.
TEST(Regex, NestedStarsOnALongTextStayLinear) {
    // The stars can split a run of a's in exponentially many ways, and without a final b a
    // backtracking engine would try them before giving up. The second match adds the b, to show
    // that the long text can also succeed.
    const std::string text(100 * 1024, 'a');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(eval_binop(BinOp::RegexMatch, Value(text), Value("(a*)*b"))), "Bool(false)");
    EXPECT_EQ(outcome(eval_binop(BinOp::RegexMatch, Value(text + "b"), Value("(a*)*b"))), "Bool(true)");
    // The limit is far above what linear matching of 100 KiB needs. It tells linear from
    // exponential time and does not measure speed, so a slow or instrumented build should still
    // pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace quillmere::cypher::eval
