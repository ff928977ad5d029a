// Duration texts: designator and alternative forms, fractions spread over days and seconds, signs, the
// exact error of each refused form, and the overflow of the 64-bit sums.
#include "temporal/types.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "temporal/support.h"

namespace quillmere::temporal {
namespace {

using testing::expect_outcome;

// Parsing adds up the parts as they come, so units may repeat and signs apply to single numbers:
// P1D1D is two days and P1Y-2M is ten months. Nothing is balanced afterwards, so, unlike the
// results of the duration functions, nanoseconds may be negative or exceed a full second.
TEST(ParseDuration, Forms) {
    // A row has either a wanted value or an error text; the error stays empty when the text
    // parses.
    struct Case { std::string_view text; std::optional<CypherDuration> want; std::string_view error; };
    // A fraction moves down to smaller units, with a month taken as 30.436875 days: P0.5M is
    // 15.2184375 days, and the remaining 0.2184375 of a day is 18873 seconds. In the colon form a
    // minus belongs to the hours alone, so PT-1:30:15.25 is -3600 + 1800 + 15 = -1785 seconds. The
    // dashed form does not limit months or days: P0001-14-40 gives 12 + 14 = 26 months and 40
    // days. Digits past the ninth decimal of a second are cut off, not rounded.
    const Case kCases[] = {
        {"P1Y2M3DT4H5M6.5S", CypherDuration{14, 3, 14706, 500000000}, ""},
        {"P1.5Y", CypherDuration{18, 0, 0, 0}, ""},
        {"P0.5M", CypherDuration{0, 15, 18873, 0}, ""},
        {"P1.5W", CypherDuration{0, 10, 43200, 0}, ""},
        {"P1.5D", CypherDuration{0, 1, 43200, 0}, ""},
        {"PT1.5H", CypherDuration{0, 0, 5400, 0}, ""},
        {"PT1.5M", CypherDuration{0, 0, 90, 0}, ""},
        {"PT0.000000001S", CypherDuration{0, 0, 0, 1}, ""},
        {"P0.1Y", CypherDuration{1, 6, 7549, 200000000}, ""},  // 0.2 months are 6.087375 days
        {"P", CypherDuration{}, ""},
        {"PT", CypherDuration{}, ""},
        {"p1y2m", CypherDuration{14, 0, 0, 0}, ""},
        {"P1Y2", CypherDuration{12, 0, 0, 0}, ""},
        {"P1Y-2M", CypherDuration{10, 0, 0, 0}, ""},
        {"P-1Y", CypherDuration{-12, 0, 0, 0}, ""},
        {"P1D1D", CypherDuration{0, 2, 0, 0}, ""},
        {"PT-1.5S", CypherDuration{0, 0, -1, -500000000}, ""},
        {"PT-.5S", CypherDuration{0, 0, 0, -500000000}, ""},
        {"PT.5S", CypherDuration{0, 0, 0, 500000000}, ""},
        {"PT1.999999999999S", CypherDuration{0, 0, 1, 999999999}, ""},
        {"PT0.5S0.7S", CypherDuration{0, 0, 0, 1200000000}, ""},  // nanos are not balanced
        {"P2024-01-05", CypherDuration{24289, 5, 0, 0}, ""},
        {"P0001-14-40", CypherDuration{26, 40, 0, 0}, ""},
        {"PT1:30", CypherDuration{0, 0, 5400, 0}, ""},
        {"PT1:30:15.25", CypherDuration{0, 0, 5415, 250000000}, ""},
        {"PT-1:30:15.25", CypherDuration{0, 0, -1785, 250000000}, ""},
        {"PT1:2:3:4", CypherDuration{0, 0, 3720, 0}, ""},
        {"PT1:00:.5", CypherDuration{0, 0, 3600, 500000000}, ""},
        {"P1DT1:00", CypherDuration{0, 1, 3600, 0}, ""},
        {"P2024-01", std::nullopt, "invalid date-format duration: 2024-01"},
        {"P-", std::nullopt, "invalid date-format duration: -"},
        {"P1X", std::nullopt, "unexpected char 'X' in duration date part"},
        {"P1\xc3\xa9", std::nullopt, "unexpected char '\xc3\xa9' in duration date part"},
        {"PT1\xe2\x82\xac" "5S", std::nullopt, "unexpected char '\xe2\x82\xac' in duration time part"},
        {"PT1\xff", std::nullopt, "unexpected char '\xef\xbf\xbd' in duration time part"},  // not UTF-8
        {"PX", std::nullopt, "cannot parse float from empty string"},
        {"P-Y", std::nullopt, "invalid float literal"},
        {"P.Y", std::nullopt, "invalid float literal"},
        {"P1.2.3Y", std::nullopt, "invalid float literal"},
        {"P1-2Y", std::nullopt, "unexpected char '-' in duration date part"},
        {"PTX", std::nullopt, "unexpected char 'X' in duration time part"},
        {"PT1Y", std::nullopt, "unexpected char 'Y' in duration time part"},
        {"PTS", std::nullopt, "cannot parse integer from empty string"},
        {"PT1.2.3S", std::nullopt, "invalid digit found in string"},
        {"PT1:x", std::nullopt, "invalid digit found in string"},
        {"PT:30", std::nullopt, "cannot parse integer from empty string"},
        {"1Y", std::nullopt, "duration must start with 'P': 1Y"},
        {"", std::nullopt, "duration must start with 'P': "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text));
        // The error texts are part of the expected behaviour. Date and time parts fail
        // differently: with no number before the letter, PX reports an empty float, but PTX
        // reports the unexpected character.
        expect_outcome(CypherDuration::from_iso_string(c.text), c.want, c.error);
    }
}

// Products and sums that leave 64 bits fail instead of wrapping; the limits themselves still read.
TEST(ParseDuration, OverflowAtTheLimits) {
    struct Case { std::string_view text; std::optional<CypherDuration> want; std::string_view error; };
    // In the dashed form 768614336404564650 years are 9223372036854775800 months, seven short of
    // the maximum, so eight more months overflow. In the colon form 2562047788015215 hours leave
    // room for 1807 seconds, so 31 minutes, or 1860 seconds, are too many. The product
    // 144144000000003600 is not representable as a double, so that row fails if the multiplication
    // is done in floating point. A year count is still read as a float first: near this limit
    // neighbouring doubles lie 128 apart, which makes 768614336404564608 and 768614336404564736
    // adjacent inputs.
    const Case kCases[] = {
        {"PT9223372036854775807S", CypherDuration{0, 0, INT64_MAX, 0}, ""},
        {"PT-9223372036854775808S", CypherDuration{0, 0, INT64_MIN, 0}, ""},
        {"PT9223372036854775807S1S", std::nullopt, "number too large to fit in target type"},
        {"PT-9223372036854775808S-1S", std::nullopt, "number too small to fit in target type"},
        {"P768614336404564650-0-0", CypherDuration{9223372036854775800, 0, 0, 0}, ""},
        {"P768614336404564651-0-0", std::nullopt, "number too large to fit in target type"},
        {"P-768614336404564651-0-0", std::nullopt, "invalid date-format duration: -768614336404564651-0-0"},
        {"P768614336404564650-8-0", std::nullopt, "number too large to fit in target type"},
        {"PT2562047788015215:0", CypherDuration{0, 0, 9223372036854774000, 0}, ""},
        {"PT2562047788015216:0", std::nullopt, "number too large to fit in target type"},
        {"PT0:153722867280912931", std::nullopt, "number too large to fit in target type"},
        {"PT2562047788015215:31:00", std::nullopt, "number too large to fit in target type"},
        // Whole hours, minutes and years are multiplied as integers: exact past 2^53, an error past 64 bits.
        {"PT40040000000001H", CypherDuration{0, 0, 144144000000003600, 0}, ""},
        {"PT2562047788015215H", CypherDuration{0, 0, 9223372036854774000, 0}, ""},
        {"PT2562047788015216H", std::nullopt, "number too large to fit in target type"},
        {"PT-2562047788015215H", CypherDuration{0, 0, -9223372036854774000, 0}, ""},
        {"PT-2562047788015216H", std::nullopt, "number too small to fit in target type"},
        {"PT153722867280912930M", CypherDuration{0, 0, 9223372036854775680, 0}, ""},  // the nearest float
        {"PT153722867280913000M", std::nullopt, "number too large to fit in target type"},
        {"P768614336404564608Y", CypherDuration{9223372036854775296, 0, 0, 0}, ""},
        {"P768614336404564736Y", std::nullopt, "number too large to fit in target type"},
        {"P99999999999999999999Y", std::nullopt, "number too large to fit in target type"},
        // Numbers without a factor saturate at the limit, and the sum then overflows.
        {"P1e30Y", std::nullopt, "unexpected char 'e' in duration date part"},
        {"P99999999999999999999M", CypherDuration{INT64_MAX, 0, 0, 0}, ""},
        {"P99999999999999999999M1M", std::nullopt, "number too large to fit in target type"},
        {"P-99999999999999999999D", CypherDuration{0, INT64_MIN, 0, 0}, ""},
        {"P-99999999999999999999D-1D", std::nullopt, "number too small to fit in target type"},
    };
    // Every row goes through the same entry point as the ordinary forms, so the limits hold for
    // whole texts, not just for a single multiplication.
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text));
        expect_outcome(CypherDuration::from_iso_string(c.text), c.want, c.error);
    }
}

// Numbers whose digits leave a double's range: a whole part saturates as a number past 64 bits does, and a
// fraction too small for a double reads as zero, whatever its sign.
TEST(ParseDuration, NumbersPastADoublesRange) {
    // Four hundred zeros are enough in both directions: 1 followed by them is far above the
    // largest double, about 1.8e308, and a 1 placed after them as decimals is far below the
    // smallest, about 4.9e-324.
    const std::string zeros(400, '0');
    // The text is an owning string here because the inputs are concatenated at run time; a
    // string_view would refer to a temporary that is gone before the loop reads it.
    struct Case { std::string text; std::optional<CypherDuration> want; std::string_view error; };
    // Days and months are stored without a factor, so the saturated number is itself the result.
    // Years and hours are multiplied by 12 and 3600, which a number past the limit cannot survive,
    // so the same digits give an error there.
    const Case kCases[] = {
        {"P1" + zeros + "D", CypherDuration{0, INT64_MAX, 0, 0}, ""},
        {"P-1" + zeros + "D", CypherDuration{0, INT64_MIN, 0, 0}, ""},
        {"P1" + zeros + "M", CypherDuration{INT64_MAX, 0, 0, 0}, ""},
        {"P0." + zeros + "1D", CypherDuration{0, 0, 0, 0}, ""},
        {"P-0." + zeros + "1Y", CypherDuration{0, 0, 0, 0}, ""},
        {"P1" + zeros + "Y", std::nullopt, "number too large to fit in target type"},
        {"PT1" + zeros + "H", std::nullopt, "number too large to fit in target type"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // The tiny negative fraction must come out as a plain zero duration, with no unit left at
        // -1 by rounding down.
        expect_outcome(CypherDuration::from_iso_string(c.text), c.want, c.error);
    }
}

}  // namespace
}  // namespace quillmere::temporal
