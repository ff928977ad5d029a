// Month addition, the four duration functions over every kind of operand, effective offsets of operands
// in zones, and exact results across more than 292 years.
#include "temporal/duration_between.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "temporal/operands.h"
#include "temporal/support.h"

namespace quillmere::temporal {
namespace {

using testing::hms;
using testing::ldt;
using testing::ymd;
using types::Value;

// The local part is the wall clock reading and the offset is in seconds, so 12:00 at 7200 is the
// same instant as 10:00 at 0. Nothing here checks the offset against the zone name; the caller
// must pass a pair that agrees.
CypherDateTime at_offset(CypherLocalDateTime local, std::int32_t offset, std::optional<std::string> zone = std::nullopt) {
    return CypherDateTime{local, offset, std::move(zone)};
}

// A day missing from the target month becomes that month's last day, and a result outside the
// calendar is no date at all.
TEST(AddMonths, ClampsAndCrossesYears) {
    struct Case { CypherDate date; std::int64_t months; std::optional<CypherDate> want; };
    // Counting months across years has to round down. From January 2024, 25 months back is two
    // years and one month, so December 2021; from January of year 0, one month back is December of
    // year -1, which division rounding toward zero would miss. The two extreme month counts must
    // fail without overflowing on the way.
    const Case kCases[] = {
        {ymd(2023, 1, 31), 1, ymd(2023, 2, 28)},
        {ymd(2024, 1, 31), 1, ymd(2024, 2, 29)},
        {ymd(2024, 3, 31), -1, ymd(2024, 2, 29)},
        {ymd(2024, 1, 15), -1, ymd(2023, 12, 15)},
        {ymd(2024, 1, 15), -25, ymd(2021, 12, 15)},
        {ymd(0, 1, 1), -1, ymd(-1, 12, 1)},
        {ymd(2024, 5, 31), 0, ymd(2024, 5, 31)},
        {ymd(262142, 12, 1), 1, std::nullopt},
        {ymd(-262143, 1, 1), -1, std::nullopt},
        {ymd(2024, 1, 1), INT64_MAX, std::nullopt},
        {ymd(2024, 1, 1), INT64_MIN, std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.date.year) + "-" + std::to_string(c.date.month) + "-" + std::to_string(c.date.day) +
                     " + " + std::to_string(c.months));
        EXPECT_EQ(add_months_to_date(c.date, c.months), c.want);
    }
}

// One ordered pair of operands with the result wanted from each of the four functions. Durations
// are written as months, days, seconds, nanoseconds, and an empty {} is the zero duration.
struct PairCase {
    std::string name;
    Value a, b;
    CypherDuration between, months, days, seconds;
};

// The result is b minus a, so swapping the operands turns the sign.
TEST(DurationFunctions, Pairs) {
    const Value jan1 = ymd(2024, 1, 1), mar15 = ymd(2024, 3, 15);
    // The month rows show how the functions differ. From 31 January 12:00 to 29 February 11:00,
    // duration_between takes one clamped month and then goes back 3600 seconds, but
    // duration_in_months sees no complete month and duration_in_days counts 28 whole days.
    // Nanoseconds in these results stay non-negative and the seconds carry the sign: half a second
    // back is -1 s plus 500000000 ns. An operand without a time of day counts as midnight against
    // a time, even null, while pairs with an integer and no time give zero.
    const PairCase kCases[] = {
        {"dates", jan1, mar15, {2, 14, 0, 0}, {2, 0, 0, 0}, {0, 74, 0, 0}, {0, 0, 74 * 86400, 0}},
        {"dates swapped", mar15, jan1, {-2, -14, 0, 0}, {-2, 0, 0, 0}, {0, -74, 0, 0}, {0, 0, -74 * 86400, 0}},
        {"month end", ldt(ymd(2024, 1, 31), hms(10, 0)), ldt(ymd(2024, 2, 29), hms(9, 0)),
         {1, 0, -3600, 0}, {0, 0, 0, 0}, {0, 28, 0, 0}, {0, 0, 28 * 86400 + 23 * 3600, 0}},
        {"incomplete month", ldt(ymd(2024, 1, 31), hms(12, 0)), ldt(ymd(2024, 2, 29), hms(11, 0)),
         {1, 0, -3600, 0}, {0, 0, 0, 0}, {0, 28, 0, 0}, {0, 0, 28 * 86400 + 23 * 3600, 0}},
        {"complete month", ldt(ymd(2024, 1, 31), hms(12, 0)), ldt(ymd(2024, 2, 29), hms(13, 0)),
         {1, 0, 3600, 0}, {1, 0, 0, 0}, {0, 29, 0, 0}, {0, 0, 29 * 86400 + 3600, 0}},
        {"day borrow", ldt(ymd(2024, 1, 1), hms(12, 0)), ldt(ymd(2024, 1, 3), hms(6, 0)),
         {0, 1, 64800, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 151200, 0}},
        {"local times", hms(10, 0), hms(9, 30), {0, 0, -1800, 0}, {}, {}, {0, 0, -1800, 0}},
        {"half second back", hms(10, 0, 0, 500000000), hms(10, 0), {0, 0, -1, 500000000}, {}, {}, {0, 0, -1, 500000000}},
        {"times at offsets", CypherTime{hms(10, 0), 3600}, CypherTime{hms(10, 0), 0}, {0, 0, 3600, 0}, {}, {}, {0, 0, 3600, 0}},
        {"date and local time", jan1, hms(6, 0), {0, 0, 21600, 0}, {}, {}, {0, 0, 21600, 0}},
        {"integers", Value(1), Value(2), {}, {}, {}, {}},
        {"date and integer", jan1, Value(2), {}, {}, {}, {}},
        {"time and null", hms(1, 0), Value(), {0, 0, -3600, 0}, {}, {}, {0, 0, -3600, 0}},
        {"instants in two offsets", at_offset(ldt(ymd(2024, 6, 1), hms(12, 0)), 7200),
         at_offset(ldt(ymd(2024, 6, 1), hms(10, 0)), 0), {}, {}, {}, {}},
        {"local date-time against a zoned one", ldt(ymd(2024, 7, 1), hms(12, 0)),
         at_offset(ldt(ymd(2024, 7, 1), hms(12, 0)), 7200, "Europe/Paris"), {}, {}, {}, {}},
        // The plain date-time counts as UTC against a date; the date is measured at 00:00 UTC too.
        {"date against an offset date-time", jan1, at_offset(ldt(ymd(2024, 1, 1), hms(5, 0)), 18000),
         {0, 0, 18000, 0}, {}, {}, {0, 0, 18000, 0}},
        // Over more than 292 years the nanosecond total leaves 64 bits.
        {"far apart", ymd(-200000, 1, 1), ldt(ymd(200000, 1, 1), hms(0, 0, 0, 1)),
         {4800000, 0, 0, 1}, {4800000, 0, 0, 0}, {0, 146097000, 0, 0}, {0, 0, 12622780800000, 1}},
        {"far apart backwards", ldt(ymd(200000, 1, 1), hms(0, 0, 0, 1)), ymd(-200000, 1, 1),
         {-4800000, 0, -1, 999999999}, {-4800000, 0, 0, 0}, {0, -146097000, 0, 0}, {0, 0, -12622780800001, 999999999}},
    };
    for (const PairCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The four calls share the same operands and stand alone, so a mismatch in one still lets
        // the others report.
        EXPECT_EQ(duration_in_months(c.a, c.b), c.months);
        EXPECT_EQ(duration_in_days(c.a, c.b), c.days);
        EXPECT_EQ(duration_in_seconds(c.a, c.b), c.seconds);
        EXPECT_EQ(duration_between(c.a, c.b), c.between);
    }
}

// The first operand is the one whose offset is wanted; the second supplies the zone or decides how
// a plain offset is treated. Swapping them asks a different question.
TEST(EffectiveOffset, Operands) {
    struct Case { std::string name; Value a, b; std::int32_t want; };
    // The stored 7200 is the summer offset. Against a January date the answer is 3600, so the
    // offset has to come from the zone at the first operand's own date, not from this field.
    const Value paris = at_offset(ldt(ymd(2024, 7, 1), hms(12, 0)), 7200, "Europe/Paris");
    // An offset without a zone name: it keeps its 18000 against a time but counts as 0 against a
    // date.
    const Value plus5 = at_offset(ldt(ymd(2024, 7, 1), hms(12, 0)), 18000);
    // A local time has no date and borrows the one of the zoned operand. On 2024-03-31 Paris
    // clocks jump from 02:00 to 03:00, so 02:30 does not exist there and the offset falls back to
    // 0, as it does for a zone name that is not known.
    const Case kCases[] = {
        {"local date-time in a zone", ldt(ymd(2024, 7, 1), hms(12, 0)), paris, 7200},
        {"date in a winter zone", ymd(2024, 1, 1), paris, 3600},
        {"local time takes the zone's date", hms(12, 0), paris, 7200},
        {"local time in a gap", hms(2, 30), at_offset(ldt(ymd(2024, 3, 31), hms(12, 0)), 7200, "Europe/Paris"), 0},
        {"unknown zone", ymd(2024, 1, 1), at_offset(ldt(ymd(2024, 7, 1), hms(12, 0)), 7200, "Mars/Base"), 0},
        {"time against local time", CypherTime{hms(1, 0), 3600}, hms(1, 0), 0},
        {"plain date-time against a date", plus5, ymd(2024, 1, 1), 0},
        {"plain date-time against a time", plus5, CypherTime{hms(1, 0), 0}, 18000},
        {"zoned date-time against a date", paris, ymd(2024, 1, 1), 7200},
        {"date against a plain date-time", ymd(2024, 1, 1), plus5, 0},
        {"non-temporal: the zone at its own date, midnight", Value(1), paris, 7200},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(effective_offset_dst(c.a, c.b), c.want);
    }
}

}  // namespace
}  // namespace quillmere::temporal
