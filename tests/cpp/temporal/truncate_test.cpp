// Truncation to every unit for dates and times of day, the adjusting components and their errors, and the
// edges of the calendar.
#include "temporal/truncate.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "temporal/support.h"

namespace quillmere::temporal {
namespace {

using testing::hms;
using testing::expect_outcome;
using testing::ldt;
using testing::ymd;
using types::PropertyMap;
using types::Value;

// Runs truncate_date and truncate_time over tables of cases and hands each result to
// expect_outcome, which compares the value if `want` is set and otherwise the temporal error with
// the text `error`. Operands travel as Value where a table mixes dates, date-times, times of day
// and plain numbers. The component map is empty in the first table and adjusts the truncated
// result in the others. The two limits here feed those maps with integers at the ends of the
// 64-bit range.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(TruncateDate, Units) {
    // `error` is read only when `want` is empty, so the "" in a successful row is not compared
    // with anything.
    struct Case { std::string_view unit; Value operand; std::optional<CypherDate> want; std::string_view error; };
    const CypherDate may17 = ymd(2024, 5, 17);  // a Friday
    // Years round toward zero: -15 gives -10 and -1999 gives -1000, which is why the first
    // calendar year -262143 still has a millennium, -262000, while its week start falls off the
    // calendar. The week year may differ from the year: 2 January 2021 lies in the last ISO week
    // of 2020, whose week 1 began on Monday 30 December 2019. The last row breaks two rules at
    // once and expects the operand's error, so the operand is judged before the unit.
    const Case kCases[] = {
        {"millennium", may17, ymd(2000, 1, 1), ""},
        {"century", may17, ymd(2000, 1, 1), ""},
        {"decade", may17, ymd(2020, 1, 1), ""},
        {"decade", ymd(-15, 6, 1), ymd(-10, 1, 1), ""},
        {"millennium", ymd(-1999, 6, 1), ymd(-1000, 1, 1), ""},
        {"year", may17, ymd(2024, 1, 1), ""},
        {"weekYear", ymd(2021, 1, 2), ymd(2019, 12, 30), ""},
        {"weekYear", ymd(2024, 12, 30), ymd(2024, 12, 30), ""},  // already in week 1 of 2025
        {"quarter", may17, ymd(2024, 4, 1), ""},
        {"quarter", ymd(2024, 12, 31), ymd(2024, 10, 1), ""},
        {"month", may17, ymd(2024, 5, 1), ""},
        {"week", may17, ymd(2024, 5, 13), ""},
        {"week", ymd(2024, 5, 13), ymd(2024, 5, 13), ""},
        {"day", may17, may17, ""},
        {"hour", may17, may17, ""},
        {"minute", may17, may17, ""},
        {"second", may17, may17, ""},
        {"millisecond", may17, may17, ""},
        {"microsecond", may17, may17, ""},
        {"day", ldt(may17, hms(10, 30)), may17, ""},
        {"month", CypherDateTime{ldt(may17, hms(23, 0)), -3600, "America/New_York"}, ymd(2024, 5, 1), ""},
        {"week", ymd(-262143, 1, 1), std::nullopt, "date out of range"},   // the Monday before lies outside
        {"weekYear", ymd(-262143, 1, 1), std::nullopt, "date out of range"},
        {"millennium", ymd(-262143, 1, 1), ymd(-262000, 1, 1), ""},
        {"nanosecond", may17, std::nullopt, "unsupported truncation unit for date: nanosecond"},
        {"Year", may17, std::nullopt, "unsupported truncation unit for date: Year"},
        {"", may17, std::nullopt, "unsupported truncation unit for date: "},
        {"day", hms(10, 0), std::nullopt, "truncate_date requires a temporal with a date component"},
        {"day", CypherTime{hms(10, 0), 0}, std::nullopt, "truncate_date requires a temporal with a date component"},
        {"day", Value(5), std::nullopt, "truncate_date requires a temporal with a date component"},
        {"Year", hms(10, 0), std::nullopt, "truncate_date requires a temporal with a date component"},
    };
    for (const Case& c : kCases) {
        // Several units appear with more than one operand type, so the trace gives the variant
        // index too.
        SCOPED_TRACE(std::string(c.unit) + " of variant " + std::to_string(c.operand.variant_index()));
        expect_outcome(truncate_date(c.unit, c.operand, {}), c.want, c.error);
    }
}

TEST(TruncateDate, Components) {
    struct Case { std::string name; std::string_view unit; CypherDate date; PropertyMap map; std::optional<CypherDate> want;
                  std::string_view error; };
    // Components apply in a fixed order, day, dayOfWeek, month, whatever else the map holds. In
    // the last row 1 January becomes the 10th, a Wednesday, then Monday the 8th, then 8 February.
    // Each step must give an existing date: day 31 with month 4 fails on the month, although
    // January has a 31st. dayOfWeek counts from Monday as 1 without a range check, so from Friday
    // 17 May 0 gives Sunday the 12th and 8 gives Monday the 20th. 4294967297 would become a valid
    // day 1 if it were cut to 32 bits.
    const Case kCases[] = {
        {"day", "month", ymd(2024, 5, 17), {{"day", 31}}, ymd(2024, 5, 31), ""},
        {"day 31 in February", "month", ymd(2024, 2, 10), {{"day", 31}}, std::nullopt, "invalid day: 31"},
        {"day beyond 32 bits", "month", ymd(2024, 5, 17), {{"day", 4294967297}}, std::nullopt, "invalid day: 4294967297"},
        {"day min", "month", ymd(2024, 5, 17), {{"day", kMin}}, std::nullopt, "invalid day: -9223372036854775808"},
        {"day before month", "month", ymd(2024, 1, 10), {{"day", 31}, {"month", 4}}, std::nullopt, "invalid month: 4"},
        {"month keeps day", "month", ymd(2024, 1, 10), {{"day", 30}, {"month", 4}}, ymd(2024, 4, 30), ""},
        {"month 13", "year", ymd(2024, 5, 17), {{"month", 13}}, std::nullopt, "invalid month: 13"},
        {"dayOfWeek Monday", "day", ymd(2024, 5, 17), {{"dayOfWeek", 1}}, ymd(2024, 5, 13), ""},
        {"dayOfWeek Sunday", "day", ymd(2024, 5, 17), {{"dayOfWeek", 7}}, ymd(2024, 5, 19), ""},
        {"dayOfWeek 0", "day", ymd(2024, 5, 17), {{"dayOfWeek", 0}}, ymd(2024, 5, 12), ""},
        {"dayOfWeek 8", "day", ymd(2024, 5, 17), {{"dayOfWeek", 8}}, ymd(2024, 5, 20), ""},
        {"dayOfWeek min", "day", ymd(2024, 5, 17), {{"dayOfWeek", kMin}}, std::nullopt, "date out of range"},
        {"dayOfWeek max", "day", ymd(2024, 5, 17), {{"dayOfWeek", kMax}}, std::nullopt, "date out of range"},
        {"float ignored", "month", ymd(2024, 5, 17), {{"day", 2.0}}, ymd(2024, 5, 1), ""},
        {"other keys ignored", "month", ymd(2024, 5, 17), {{"year", 1999}, {"nanosecond", 5}}, ymd(2024, 5, 1), ""},
        {"order: day, dayOfWeek, month", "month", ymd(2024, 1, 1), {{"day", 10}, {"dayOfWeek", 1}, {"month", 2}},
         ymd(2024, 2, 8), ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        expect_outcome(truncate_date(c.unit, c.date, c.map), c.want, c.error);
    }
}

TEST(TruncateTime, UnitsAndNanosecond) {
    struct Case { std::string name; std::string_view unit; Value operand; PropertyMap map;
                  std::optional<CypherLocalTime> want; std::string_view error; };
    // The three digit groups of the nanoseconds differ, so cutting to milliseconds (123000000) and
    // to microseconds (123456000) gives results that cannot be confused.
    const CypherLocalTime t = hms(10, 42, 17, 123456789);
    // The nanosecond component is added to what truncation left: 123000000 + 5 is 123000005. A sum
    // of 1000000000 or more is a leap second and is accepted on second 59 but refused on 58. The
    // error quotes the component as given, not the sum, which matters for the 64-bit limits, where
    // adding 123000000 to the maximum would overflow. 4294967296 would pass as 0 if it were cut to
    // 32 bits.
    const Case kCases[] = {
        {"year", "year", t, {}, hms(0, 0), ""},
        {"weekYear", "weekYear", t, {}, hms(0, 0), ""},
        {"day", "day", t, {}, hms(0, 0), ""},
        {"hour", "hour", t, {}, hms(10, 0), ""},
        {"minute", "minute", t, {}, hms(10, 42), ""},
        {"second", "second", t, {}, hms(10, 42, 17), ""},
        {"millisecond", "millisecond", t, {}, hms(10, 42, 17, 123000000), ""},
        {"microsecond", "microsecond", t, {}, hms(10, 42, 17, 123456000), ""},
        {"date is midnight", "hour", ymd(2024, 1, 1), {}, hms(0, 0), ""},
        {"time with offset", "minute", CypherTime{t, 3600}, {}, hms(10, 42), ""},
        {"local date-time", "second", ldt(ymd(2024, 1, 1), t), {}, hms(10, 42, 17), ""},
        {"leap second kept", "millisecond", hms(23, 59, 59, 1500000001), {}, hms(23, 59, 59, 1500000000), ""},
        {"nanosecond added", "millisecond", t, {{"nanosecond", 5}}, hms(10, 42, 17, 123000005), ""},
        {"nanosecond leap on :59", "second", hms(10, 0, 59), {{"nanosecond", 1999999999}}, hms(10, 0, 59, 1999999999), ""},
        {"nanosecond leap off :59", "second", hms(10, 0, 58), {{"nanosecond", 1000000000}}, std::nullopt,
         "invalid nanosecond: 1000000000"},
        {"nanosecond negative", "second", t, {{"nanosecond", -1}}, std::nullopt, "invalid nanosecond: -1"},
        {"nanosecond max", "millisecond", t, {{"nanosecond", kMax}}, std::nullopt,
         "invalid nanosecond: 9223372036854775807"},
        {"nanosecond min", "millisecond", t, {{"nanosecond", kMin}}, std::nullopt,
         "invalid nanosecond: -9223372036854775808"},
        {"nanosecond wraps 32 bits", "second", t, {{"nanosecond", 4294967296}}, std::nullopt, "invalid nanosecond: 4294967296"},
        {"other keys ignored", "hour", t, {{"minute", 5}}, hms(10, 0), ""},
        {"nanosecond unit", "nanosecond", t, {}, std::nullopt, "unsupported truncation unit for time: nanosecond"},
        {"Hour", "Hour", t, {}, std::nullopt, "unsupported truncation unit for time: Hour"},
        {"no time part", "hour", Value(1.5), {}, std::nullopt, "truncate_time requires a temporal with a time component"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        expect_outcome(truncate_time(c.unit, c.operand, c.map), c.want, c.error);
    }
}

}  // namespace
}  // namespace quillmere::temporal
