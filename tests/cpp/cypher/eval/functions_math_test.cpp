// The math functions through the evaluator: integer and float arms, signed zeros, NaN and infinities, the
// overflow of abs, round with and without a decimal precision, the constants, rand, and the keyed hash under it.
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "cypher/eval/functions/sip_hash.h"
#include "cypher/eval/number_fixture.h"

namespace quillmere::testing {
namespace {

using types::Value;
using Case = OutcomeCase;

class MathTest : public NumberTest {};

constexpr const char* kAbsOverflow =
    "error: ArithmeticError(NumberOutOfRange) at runtime: integer overflow: abs(-9223372036854775808)";
constexpr const char* kSqrtOfString = "error: TypeError(Other) at runtime: sqrt(): invalid argument type String";

TEST_F(MathTest, AbsSqrtAndSign) {
    const Case cases[] = {
        {"abs(-5)", "I64(5)"},
        {"abs(9223372036854775807)", "I64(9223372036854775807)"},
        {"abs(-9223372036854775807)", "I64(9223372036854775807)"},
        {"abs(-9223372036854775807 - 1)", kAbsOverflow},
        {"abs($min)", kAbsOverflow},
        {"abs($nz)", "F64(0.0)"},
        {"abs(-1.0 / 0.0)", "F64(inf)"},
        {"abs('x')", "Null"},
        {"abs(null)", "Null"},
        {"abs(-5, sqrt('x'))", "I64(5)"},  // a second argument is never evaluated
        {"sqrt(4)", "F64(2.0)"},
        {"sqrt(2.25)", "F64(1.5)"},
        {"sqrt(-1)", "F64(NaN)"},
        {"sqrt(null)", "Null"},
        {"sqrt('4')", kSqrtOfString},
        {"sqrt([4])", "error: TypeError(Other) at runtime: sqrt(): invalid argument type List"},
        {"sqrt(true)", "error: TypeError(Other) at runtime: sqrt(): invalid argument type Boolean"},
        {"sign(-3)", "I64(-1)"},
        {"sign(0)", "I64(0)"},
        {"sign(-9223372036854775807 - 1)", "I64(-1)"},
        {"sign(0.0)", "I64(1)"},
        {"sign($nz)", "I64(-1)"},
        {"sign(0.0 / 0.0)", "I64(0)"},
        {"sign(1.0 / 0.0)", "I64(1)"},
        {"sign(-1.0 / 0.0)", "I64(-1)"},
        {"sign(-0.5)", "I64(-1)"},
        {"sign('a')", "Null"},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(MathTest, CeilFloorRoundAndLogarithms) {
    const Case cases[] = {
        {"ceil(1.2)", "F64(2.0)"},
        {"ceil(-1.2)", "F64(-1.0)"},
        {"floor(-1.2)", "F64(-2.0)"},
        {"floor(1.8)", "F64(1.0)"},
        {"ceil(3)", "F64(3.0)"},
        {"floor(9007199254740993)", "F64(9007199254740992.0)"},  // the nearest double, ties to even
        {"ceil('x')", "Null"},
        {"round(2.5)", "F64(3.0)"},
        {"round(-2.5)", "F64(-3.0)"},
        {"round(-0.5)", "F64(-1.0)"},
        {"round(1.4999)", "F64(1.0)"},
        {"round(0.49999999999999994)", "F64(0.0)"},
        {"round(7)", "F64(7.0)"},
        {"round(1.0 / 0.0)", "F64(inf)"},
        {"round([1])", "Null"},
        {"log(0)", "F64(-inf)"},
        {"log10(0)", "F64(-inf)"},
        {"log(-1)", "F64(NaN)"},
        {"log10(-1)", "F64(NaN)"},
        {"log10(1000)", "F64(3.0)"},
        {"exp(0)", "F64(1.0)"},
        {"exp(1000)", "F64(inf)"},
        {"log('a')", "Null"},
        {"exp(null)", "Null"},
    };
    for (const Case& c : cases) check(c);
}

// round(x, p) rounds the shortest decimal digits of x half away from zero at p places, so 2.675 (stored just
// below) still rounds up; precisions past the digits leave x as it is, and the extremes of p neither overflow
// nor loop.
TEST_F(MathTest, RoundWithPrecision) {
    const Case cases[] = {
        {"round(2.567, 2)", "F64(2.57)"},
        {"round(2.675, 2)", "F64(2.68)"},
        {"round(-2.675, 2)", "F64(-2.68)"},
        {"round(1.005, 2)", "F64(1.01)"},
        {"round(2.5, 0)", "F64(3.0)"},
        {"round(-2.5, 0)", "F64(-3.0)"},
        {"round(2.4, 0)", "F64(2.0)"},
        {"round(9.995, 2)", "F64(10.0)"},        // the carry runs through every digit
        {"round(99.5, -2)", "F64(100.0)"},       // the rounding digit is the first
        {"round(49.9, -2)", "F64(0.0)"},
        {"round(-0.001, 1)", "F64(-0.0)"},
        {"round(0.001, -5)", "F64(0.0)"},
        {"round(1250, -2)", "F64(1300.0)"},
        {"round(-1250, -2)", "F64(-1300.0)"},
        {"round(1249, -2)", "F64(1200.0)"},
        {"round(1250, 3)", "F64(1250.0)"},
        {"round(9223372036854775807, -1)", "F64(9.223372036854776e18)"},
        {"round(-9223372036854775807 - 1, -18)", "F64(-9e18)"},
        {"round(2.567, 3)", "F64(2.567)"},
        {"round(2.567, 20)", "F64(2.567)"},
        {"round(2.567, 9223372036854775807)", "F64(2.567)"},
        {"round(2.567, -9223372036854775807 - 1)", "F64(0.0)"},
        {"round(1.5e-320, 320)", "F64(2e-320)"},
        {"round(1.7976931348623157e308, -308)", "F64(inf)"},
        {"round(1.0 / 0.0, 2)", "F64(inf)"},
        {"round(0.0 / 0.0, 2)", "F64(NaN)"},
        {"round($nz, 2)", "F64(-0.0)"},
        {"round(2.567, null)", "Null"},
        {"round(2.567, 2.0)", "Null"},
        {"round(2.567, '2')", "Null"},
        {"round('x', 2)", "Null"},
        {"round(null, 2)", "Null"},
        {"round(2.5, sqrt('x'))", kSqrtOfString},  // the precision is evaluated
        {"round(2.5, 1, sqrt('x'))", "F64(2.5)"},  // a third argument is not
    };
    for (const Case& c : cases) check(c);
}

TEST_F(MathTest, ConstantsReadNoArgument) {
    const Case cases[] = {
        {"e()", "F64(2.718281828459045)"},
        {"pi()", "F64(3.141592653589793)"},
        {"E(sqrt('x'))", "F64(2.718281828459045)"},
        {"pi(1, 2)", "F64(3.141592653589793)"},
        {"rand(sqrt('x')) < 1", "Bool(true)"},
    };
    for (const Case& c : cases) check(c);
}

// Every value lies in [0, 1) and has no more than 53 significant bits; a thousand draws neither repeat nor
// stay on one side of the middle, and each thread draws from its own keys.
TEST_F(MathTest, RandDrawsVariedValuesInTheUnitInterval) {
    ParsedExpr call("rand()");
    std::set<double> seen;
    int low = 0;
    for (int draw = 0; draw < 1000; ++draw) {
        cypher::eval::EvalContext context(&db_.conn(), nullptr);
        Result<Value> got = cypher::eval::eval_expr(call.expr(), row_, context);
        ASSERT_TRUE(got.ok()) << got.error().message();
        ASSERT_NE(got->if_f64(), nullptr);
        const double value = *got->if_f64();
        ASSERT_GE(value, 0.0);
        ASSERT_LT(value, 1.0);
        const double scaled = value * 0x1p53;
        ASSERT_EQ(scaled, std::floor(scaled));
        seen.insert(value);
        low += value < 0.5 ? 1 : 0;
    }
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_GT(low, 400);
    EXPECT_LT(low, 600);

    std::array<double, 2> firsts{};
    for (double& first : firsts) {
        std::thread worker([&] {
            cypher::eval::EvalContext context(nullptr, nullptr);
            Result<Value> got = cypher::eval::eval_expr(call.expr(), row_, context);
            first = got.ok() && got->if_f64() ? *got->if_f64() : -1.0;
        });
        worker.join();
    }
    EXPECT_GE(firsts[0], 0.0);
    EXPECT_GE(firsts[1], 0.0);
    EXPECT_NE(firsts[0], firsts[1]);
}

// Published vectors under the key 00 01 .. 0f, for the message 00 01 .. of each length.
TEST(SipHash, MatchesPublishedVectors) {
    std::array<std::uint8_t, 15> message{};
    for (std::size_t at = 0; at < message.size(); ++at) message[at] = static_cast<std::uint8_t>(at);
    const std::uint64_t k0 = 0x0706050403020100ULL;
    const std::uint64_t k1 = 0x0F0E0D0C0B0A0908ULL;
    using cypher::eval::functions::sip_hash;
    const std::span<const std::uint8_t> bytes(message);
    EXPECT_EQ((sip_hash<2, 4>(k0, k1, bytes.first(0))), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ((sip_hash<2, 4>(k0, k1, bytes.first(15))), 0xa129ca6149be45e5ULL);
    EXPECT_EQ((sip_hash<1, 3>(k0, k1, bytes.first(0))), 0xabac0158050fc4dcULL);
}

}  // namespace
}  // namespace quillmere::testing
