// The conversion functions through the evaluator: the text form of floats, the integer and float grammars
// (forms std::from_chars would take but the grammars refuse), texts beyond and below the double range,
// saturation to the 64-bit bounds, and the values each function refuses by type.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cypher/eval/functions/conversion.h"
#include "cypher/eval/number_fixture.h"
#include "cypher/executor/entry_fixture.h"

namespace quillmere::testing {
namespace {

using cypher::eval::testing::outcome;
using types::Value;
using Case = OutcomeCase;

// Adds no state of its own: params_, which LongTexts writes to, is inherited. GoogleTest builds a
// new fixture for each test, so that change does not reach the others.
class ConversionTest : public NumberTest {};

// Builds the whole text expected for an argument of the wrong type. The label carries its own
// parentheses: "toInteger()" and "Date" give "error: TypeError(Other) at runtime: toInteger():
// invalid argument type Date".
std::string refused(std::string_view label, std::string_view type) {
    return "error: TypeError(Other) at runtime: " + std::string(label) + ": invalid argument type " + std::string(type);
}

TEST(FormatFloat, IntegralValuesKeepAPointAndNoneUsesAnExponent) {
    struct FloatCase {
        double value;
        std::string want;
    };
    // The digits are the shortest that read back as the same double, padded with zeros instead of
    // an exponent. 1.5e300 is 15 followed by 299 zeros, and the smallest subnormal has its single
    // 5 in decimal place 324. 9007199254740993 is 2^53 + 1, which no double holds, so the literal
    // is already 2^53 before it is formatted.
    const FloatCase cases[] = {
        {3.0, "3.0"},
        {2.5, "2.5"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e20, "1" + std::string(20, '0') + ".0"},
        {1.5e300, "15" + std::string(299, '0') + ".0"},
        {1e-7, "0.0000001"},
        {0.1, "0.1"},
        {-123456.789, "-123456.789"},
        {4.9406564584124654e-324, "0." + std::string(323, '0') + "5"},
        {9007199254740993.0, "9007199254740992.0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const FloatCase& c : cases) {
        SCOPED_TRACE(c.want);
        // Comparing texts tells -0.0 from 0.0, which are equal as doubles, and lets NaN match,
        // which is unequal even to itself.
        EXPECT_EQ(cypher::eval::functions::format_float(c.value), c.want);
    }
}

TEST_F(ConversionTest, ToString) {
    // Calling with no argument gives Null, like a null argument. A surplus argument is never
    // evaluated: sqrt('x') would fail with a type error, yet toString(1, sqrt('x')) returns "1".
    const Case cases[] = {
        {"toString(3.0)", R"(String("3.0"))"},
        {"toString($nz)", R"(String("-0.0"))"},
        {"toString(1e20)", R"(String("100000000000000000000.0"))"},
        {"toString(1e-7)", R"(String("0.0000001"))"},
        {"toString(1.0 / 0.0)", R"(String("inf"))"},
        {"toString(0.0 / 0.0)", R"(String("NaN"))"},
        {"toString(true)", R"(String("true"))"},
        {"toString(-12)", R"(String("-12"))"},
        {"toString($min)", R"(String("-9223372036854775808"))"},
        {"toString('abc')", R"(String("abc"))"},
        {"toString(null)", "Null"},
        {"toString()", "Null"},
        {"toString($date)", R"(String("2024-01-05"))"},
        {"toString($dur)", R"(String("P1Y2M3DT1H2M5.5S"))"},
        {"toString(1, sqrt('x'))", R"(String("1"))"},
        {"toString([1])", refused("toString()", "List")},
        {"toString({a: 1})", refused("toString()", "Map")},
        {"toString(wn)", refused("toString()", "Node")},
        {"toString(we)", refused("toString()", "Relationship")},
    };
    for (const Case& c : cases) check(c);
}

// The integer grammar first; a text it refuses or whose value does not fit is read by the float grammar and
// truncated, saturating at the bounds.
TEST_F(ConversionTest, ToInteger) {
    const std::string max = "I64(9223372036854775807)";
    const std::string min = "I64(-9223372036854775808)";
    // An unreadable text gives Null, while a value of the wrong type is an error.
    // '9223372036854775808' is 2^63, one too large for 64 bits, so it is read as a double and
    // saturates to the maximum. The float 9223372036854775807.0 also rounds up to 2^63. Converting
    // such a double with a plain C++ cast is undefined, so the bounds must be checked first. NaN
    // becomes 0, and fractions are cut toward zero: '-3.9' gives -3.
    const Case cases[] = {
        {"toInteger('42')", "I64(42)"},
        {"toInteger('+7')", "I64(7)"},
        {"toInteger('-0')", "I64(0)"},
        {"toInteger('007')", "I64(7)"},
        {"toInteger('3.9')", "I64(3)"},
        {"toInteger('-3.9')", "I64(-3)"},
        {"toInteger('1e3')", "I64(1000)"},
        {"toInteger('.5')", "I64(0)"},
        {"toInteger('5.')", "I64(5)"},
        {"toInteger('9223372036854775807')", max},
        {"toInteger('-9223372036854775808')", min},
        {"toInteger('9223372036854775808')", max},
        {"toInteger('-9223372036854775809')", min},
        {"toInteger('1e400')", max},
        {"toInteger('-1e400')", min},
        {"toInteger('1e-400')", "I64(0)"},
        {"toInteger('inf')", max},
        {"toInteger('-Infinity')", min},
        {"toInteger('nan')", "I64(0)"},
        {"toInteger(' 42')", "Null"},
        {"toInteger('42 ')", "Null"},
        {"toInteger('')", "Null"},
        {"toInteger('+')", "Null"},
        {"toInteger('-')", "Null"},
        {"toInteger('+-1')", "Null"},
        {"toInteger('0x10')", "Null"},
        {"toInteger('1_000')", "Null"},
        {"toInteger('nan(1)')", "Null"},
        {"toInteger('infinit')", "Null"},
        {"toInteger('\u0661\u0662')", "Null"},  // Arabic-Indic digits
        {"toInteger('e5')", "Null"},
        {"toInteger('1e')", "Null"},
        {"toInteger('1e+')", "Null"},
        {"toInteger('.')", "Null"},
        {"toInteger('1.2.3')", "Null"},
        {"toInteger(true)", "I64(1)"},
        {"toInteger(false)", "I64(0)"},
        {"toInteger(2.9)", "I64(2)"},
        {"toInteger(-2.9)", "I64(-2)"},
        {"toInteger(1e30)", max},
        {"toInteger(-1e30)", min},
        {"toInteger(9223372036854775807.0)", max},
        {"toInteger(0.0 / 0.0)", "I64(0)"},
        {"toInteger(-1.0 / 0.0)", min},
        {"toInteger($min)", min},
        {"toInteger(null)", "Null"},
        {"toInteger([1])", refused("toInteger()", "List")},
        {"toInteger($date)", refused("toInteger()", "Date")},
        {"toInteger($dur)", refused("toInteger()", "Duration")},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(ConversionTest, ToFloat) {
    // Overflow gives a signed infinity and underflow a signed zero, but subnormals such as 4e-320
    // are kept. The range is judged on digits and exponent together: 30 digits with e-340 make
    // about 1.23e-311, although 1e-340 alone would be zero. A zero mantissa stays zero under any
    // exponent, and exponents too long for a 64-bit integer must still be read. Unlike toInteger,
    // a Boolean is refused.
    const Case cases[] = {
        {"toFloat('1.5')", "F64(1.5)"},
        {"toFloat('.5')", "F64(0.5)"},
        {"toFloat('5.')", "F64(5.0)"},
        {"toFloat('+1.5')", "F64(1.5)"},
        {"toFloat('-2E-3')", "F64(-0.002)"},
        {"toFloat('0.1e+1')", "F64(1.0)"},
        {"toFloat('INF')", "F64(inf)"},
        {"toFloat('-infinity')", "F64(-inf)"},
        {"toFloat('NaN')", "F64(NaN)"},
        {"toFloat('1e400')", "F64(inf)"},
        {"toFloat('-1e400')", "F64(-inf)"},
        {"toFloat('1e-400')", "F64(0.0)"},
        {"toFloat('-1e-400')", "F64(-0.0)"},
        {"toFloat('4e-320')", "F64(4e-320)"},
        {"toFloat('0.00000000000000000001e330')", "F64(inf)"},
        {"toFloat('123456789012345678901234567890e-340')", "F64(1.2345678901233e-311)"},
        {"toFloat('1e-99999999999999999999999')", "F64(0.0)"},
        {"toFloat('1e99999999999999999999999')", "F64(inf)"},
        {"toFloat('0e99999999999999999999999')", "F64(0.0)"},
        {"toFloat('9007199254740993')", "F64(9007199254740992.0)"},
        {"toFloat('abc')", "Null"},
        {"toFloat(' 1.5')", "Null"},
        {"toFloat('1.5 ')", "Null"},
        {"toFloat('1,5')", "Null"},
        {"toFloat('nan(1)')", "Null"},
        {"toFloat('0x1p3')", "Null"},
        {"toFloat('')", "Null"},
        {"toFloat(1)", "F64(1.0)"},
        {"toFloat(9007199254740993)", "F64(9007199254740992.0)"},
        {"toFloat(2.5)", "F64(2.5)"},
        {"toFloat(null)", "Null"},
        {"toFloat(true)", refused("toFloat()", "Boolean")},
        {"toFloat([1])", refused("toFloat()", "List")},
        {"toFloat(we)", refused("toFloat()", "Relationship")},
    };
    for (const Case& c : cases) check(c);
}

// Texts are compared after full Unicode lower-casing, untrimmed; only a Boolean, a text or null is taken.
TEST_F(ConversionTest, ToBoolean) {
    // A text that is neither word gives Null, but a number is refused, so toInteger(true) has no
    // counterpart in the other direction.
    const Case cases[] = {
        {"toBoolean('TRUE')", "Bool(true)"},
        {"toBoolean('true')", "Bool(true)"},
        {"toBoolean('FaLsE')", "Bool(false)"},
        {"toBoolean(' true')", "Null"},
        {"toBoolean('true ')", "Null"},
        {"toBoolean('yes')", "Null"},
        {"toBoolean('t')", "Null"},
        {"toBoolean('')", "Null"},
        {"toBoolean(true)", "Bool(true)"},
        {"toBoolean(false)", "Bool(false)"},
        {"toBoolean(null)", "Null"},
        {"toBoolean()", "Null"},
        {"toBoolean(1)", refused("toBoolean()", "Integer")},
        {"toBoolean(1.0)", refused("toBoolean()", "Float")},
        {"toBoolean([true])", refused("toBoolean()", "List")},
        {"toBoolean($dur)", refused("toBoolean()", "Duration")},
    };
    for (const Case& c : cases) check(c);
}

// Megabyte texts of each grammar read in one pass: long digit runs, long exponents and long fractions.
TEST_F(ConversionTest, LongTexts) {
    const std::size_t mib = std::size_t{1} << 20;
    const std::string nines(mib, '9');
    struct LongCase {
        std::string name;  // a parameter holding the text
        std::string text;
        std::string_view call;
        std::string_view want;
    };
    // Exponents and digit positions must cancel before the range is judged. In the fifth row the 1
    // stands in decimal place 1048577, so e1048578 brings it to 10.0; capping the exponent at a
    // few hundred would give zero. The row with 1048576 zeros and the matching negative exponent
    // gives 1.0 likewise. The text ending in x is refused only at its last character.
    const LongCase cases[] = {
        {"t", nines, "toInteger($t)", "I64(9223372036854775807)"},
        {"t", "-" + nines, "toInteger($t)", "I64(-9223372036854775808)"},
        {"t", nines, "toFloat($t)", "F64(inf)"},
        {"t", "0." + std::string(mib, '0') + "1", "toFloat($t)", "F64(0.0)"},
        {"t", "0." + std::string(mib, '0') + "1e1048578", "toFloat($t)", "F64(10.0)"},
        {"t", "1e-" + nines, "toFloat($t)", "F64(0.0)"},
        {"t", "1e" + nines, "toInteger($t)", "I64(9223372036854775807)"},
        {"t", "1" + std::string(mib, '0') + "e-" + std::to_string(mib), "toFloat($t)", "F64(1.0)"},
        {"t", nines + "x", "toFloat($t)", "Null"},
        {"t", std::string(mib, 'T'), "toBoolean($t)", "Null"},
        {"t", std::string(mib, 'a'), "toString($t) = $t", "Bool(true)"},
    };
    for (const LongCase& c : cases) {
        // The trace shows the call and not the text, which would put a megabyte into each failure
        // message.
        SCOPED_TRACE(c.call);
        // The rows share the parameter name t, so a plain insert would keep the first text for all
        // of them.
        params_.insert_or_assign(c.name, Value(c.text));
        EXPECT_EQ(outcome(eval(c.call, &params_)), c.want);
    }
}

}  // namespace
}  // namespace quillmere::testing

namespace quillmere::cypher::executor::testing {
namespace {

// Whole statements: validation admits what the arms read, parameters reach them, and nothing on the way folds
// or renames the values.
TEST_F(EntryTest, MathAndConversionInQueries) {
    struct QueryCase {
        const char* query;
        std::string want;
    };
    // Unlike toString, round does evaluate its second argument, so the error of sqrt('x') comes
    // through. round(1250, -2) rounds 12.5 hundreds up to 13 and returns a float even for an
    // integer. abs fails on the 64-bit minimum because 2^63 does not fit. The rand row holds for
    // any draw from 0 up to but excluding 1. In the last row only the age multiplied by 1.0 gains
    // a decimal point.
    const QueryCase cases[] = {
        {"RETURN round(2.567, 2) AS v", "F64(2.57)"},
        {"RETURN round(1250, -2) AS v", "F64(1300.0)"},
        {"RETURN round(2.5, sqrt('x')) AS v",
         "error: TypeError(Other) at runtime: sqrt(): invalid argument type String"},
        {"RETURN sign($z) AS v", "I64(-1)"},
        {"RETURN abs(-9223372036854775807 - 1) AS v",
         "error: ArithmeticError(NumberOutOfRange) at runtime: integer overflow: abs(-9223372036854775808)"},
        {"RETURN e() AS v", "F64(2.718281828459045)"},
        {"RETURN rand() < 1.0 AND rand() >= 0.0 AS v", "Bool(true)"},
        {"RETURN toString($z) AS v", R"(String("-0.0"))"},
        {"RETURN toInteger('9223372036854775808') AS v", "I64(9223372036854775807)"},
        {"RETURN toBoolean(1) AS v", "error: TypeError(Other) at runtime: toBoolean(): invalid argument type Integer"},
        {"MATCH (a:Person {name: 'Ann'})-[r:KNOWS]->(b) RETURN toString(r.since) + '/' + toString(b.age * 1.0) AS v",
         R"(String("2020/25.0"))"},
    };
    // Negative zero equals 0.0, so only sign and toString reveal whether its sign survived the way
    // through the statement.
    const types::PropertyMap params = props({{"z", -0.0}});
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.query);
        Result<Rows> rows = run(c.query, &params);
        if (!rows.ok()) {
            // A query that fails unexpectedly is reported here as well, since its error text
            // cannot equal the value wanted.
            EXPECT_EQ("error: " + rows.error().message(), c.want);
            continue;
        }
        // Guards the access to the first row. A failed ASSERT leaves the whole test, so later
        // queries do not run.
        ASSERT_EQ(rows->size(), 1u);
        const types::Value* v = (*rows)[0].get("v");
        ASSERT_NE(v, nullptr);
        // The text names the type as well, so F64(1300.0) cannot pass for I64(1300).
        EXPECT_EQ(types::debug_string(*v), c.want);
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
