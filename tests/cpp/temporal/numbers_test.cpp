// The float-to-integer conversions shared by duration texts and duration maps: truncation or rounding with
// halves away from zero, saturation at the 64-bit limits (the limits themselves and the doubles beside them),
// and NaN as 0.
#include "temporal/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quillmere::temporal {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwo63 = 9223372036854775808.0;

TEST(FloatToInteger, TruncateRoundAndSaturate) {
    struct Case { double value; std::int64_t truncated, rounded; };
    const Case kCases[] = {
        {0.0, 0, 0},
        {-0.0, 0, 0},
        {1.5, 1, 2},
        {-1.5, -1, -2},
        {2.5, 2, 3},
        {-2.5, -2, -3},
        {0.49999999999999994, 0, 0},
        {-0.7, 0, -1},
        {18873.0000000001, 18873, 18873},
        // The largest doubles below 2^63 and from -2^63 on convert exactly.
        {std::nextafter(kTwo63, 0.0), 9223372036854774784, 9223372036854774784},
        {-kTwo63, kMin, kMin},
        {std::nextafter(-kTwo63, 0.0), -9223372036854774784, -9223372036854774784},
        // 2^63 and beyond, or below -2^63, saturate.
        {kTwo63, kMax, kMax},
        {std::nextafter(-kTwo63, -kInf), kMin, kMin},
        {1e300, kMax, kMax},
        {-1e300, kMin, kMin},
        {kInf, kMax, kMax},
        {-kInf, kMin, kMin},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0},
        {-std::numeric_limits<double>::quiet_NaN(), 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.value));
        EXPECT_EQ(saturating_i64(c.value), c.truncated);
        EXPECT_EQ(rounded_i64(c.value), c.rounded);
    }
}

}  // namespace
}  // namespace quillmere::temporal
