// The calendar over its whole year range: day numbers and back, validity of dates, ordinal days, ISO weeks
// and week-based years, and moving dates by days at the ends of the range.
#include "temporal/calendar.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "temporal/support.h"

namespace quillmere::temporal {
namespace {

using testing::ymd;

// Day numbers count from 1970-01-01 as day 0. The 2000-03-01 value can be checked by hand: 30
// years of 365 days give 10950, the seven leap days from 1972 to 1996 give 10957, and January and
// February of leap year 2000 add 31 + 29, making 11017.
TEST(Calendar, DayNumbersRoundTripOverTheRange) {
    EXPECT_EQ(day_number(ymd(1970, 1, 1)), 0);
    EXPECT_EQ(day_number(ymd(2000, 3, 1)), 11017);
    // Year 0 is an ordinary year here, directly between -1 and 1, so dates before year 1 need no
    // shift by one.
    EXPECT_EQ(day_number(ymd(0, 1, 1)), -719528);
    EXPECT_EQ(min_day_number(), day_number(ymd(-262143, 1, 1)));
    EXPECT_EQ(max_day_number(), day_number(ymd(262142, 12, 31)));
    // One day beyond either end must give no date rather than a wrapped or clamped one.
    EXPECT_EQ(date_from_day_number(min_day_number() - 1), std::nullopt);
    EXPECT_EQ(date_from_day_number(max_day_number() + 1), std::nullopt);
    // Successive days step through the calendar without gaps; sampled across the range and at its ends.
    for (std::int64_t start : {min_day_number(), std::int64_t{-800}, std::int64_t{-719528 - 400}, std::int64_t{10000},
                               max_day_number() - 800}) {
        // Reset for each window, because the first day of one window does not follow the last day
        // of the one before.
        std::optional<CypherDate> previous;
        // The end is inclusive, so a window holds 801 days; the last one therefore finishes
        // exactly on max_day_number(), and the one from -800 finishes on day 0.
        for (std::int64_t day = start; day <= start + 800; ++day) {
            std::optional<CypherDate> date = date_from_day_number(day);
            ASSERT_TRUE(date.has_value()) << day;
            ASSERT_EQ(day_number(*date), day);
            // Rebuilding the date from its own fields ties make_date to the same calendar: a date
            // the day number yields must also pass validation.
            ASSERT_EQ(make_date(date->year, date->month, date->day), date);
            if (previous) {
                const bool next_day = date->day == previous->day + 1 && date->month == previous->month;
                // A new month starts at day 1, either one month later in sequence or as January of
                // the following year.
                const bool next_month = date->day == 1 && (date->month == previous->month + 1 ||
                                                           (date->month == 1 && date->year == previous->year + 1));
                ASSERT_TRUE(next_day || next_month) << day;
                // Weekdays run from 1 for Monday to 7 for Sunday, and the remainder wraps the
                // week: 7 % 7 + 1 is 1, while 3 % 7 + 1 is 4.
                ASSERT_EQ(iso_weekday(*date), iso_weekday(*previous) % 7 + 1) << day;
            }
            previous = date;
        }
    }
}

TEST(Calendar, DateValidity) {
    struct Case { std::int64_t y, m, d; bool exists; };
    // The Gregorian leap rule holds at and below year 0 too: 0 and -4 are leap years, -100 is not.
    // The month 4294967297 is 2^32 + 1, which would pass as January if it were cut to 32 bits
    // before the range check.
    const Case kCases[] = {
        {2024, 2, 29, true}, {2023, 2, 29, false}, {1900, 2, 29, false}, {2000, 2, 29, true}, {0, 2, 29, true},
        {-4, 2, 29, true}, {-100, 2, 29, false}, {2024, 4, 31, false}, {2024, 0, 1, false}, {2024, 13, 1, false},
        {2024, 1, 0, false}, {262142, 12, 31, true}, {262143, 1, 1, false}, {-262143, 1, 1, true},
        {-262144, 12, 31, false}, {std::numeric_limits<std::int64_t>::max(), 1, 1, false},
        {2024, 1, std::numeric_limits<std::int64_t>::min(), false}, {2024, 4294967297, 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
        EXPECT_EQ(make_date(c.y, c.m, c.d).has_value(), c.exists);
    }
}

TEST(Calendar, OrdinalAndWeekDates) {
    struct Case { CypherDate date; std::uint32_t ordinal; std::int64_t week_year; std::uint32_t week, weekday; };
    // An ISO week belongs to the year that holds its Thursday. 2021 began on a Friday, so 2 and 3
    // January still lie in week 53 of 2020; 2024-12-30 is the Monday of the week whose Thursday is
    // 2025-01-02, so it opens week 1 of 2025.
    const Case kCases[] = {
        {ymd(2024, 2, 29), 60, 2024, 9, 4},
        {ymd(2024, 1, 1), 1, 2024, 1, 1},
        {ymd(2021, 1, 3), 3, 2020, 53, 7},
        {ymd(2021, 1, 2), 2, 2020, 53, 6},
        {ymd(2024, 12, 30), 365, 2025, 1, 1},
        {ymd(2024, 12, 31), 366, 2025, 1, 2},
        {ymd(0, 1, 3), 3, 0, 1, 1},
        {ymd(0, 1, 1), 1, -1, 52, 6},
        {ymd(-1, 12, 31), 365, -1, 52, 5},
        {ymd(262142, 12, 31), 365, 262143, 1, 1},  // a week-year past the last calendar year
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(to_string(c.date));
        EXPECT_EQ(ordinal_day(c.date), c.ordinal);
        // Each row is checked in both directions, so the ordinal and the week triple must lead
        // back to the very same date.
        EXPECT_EQ(date_from_ordinal(c.date.year, c.ordinal), c.date);
        const IsoWeek w = iso_week(c.date);
        EXPECT_EQ(w.week_year, c.week_year);
        EXPECT_EQ(w.week, c.week);
        EXPECT_EQ(iso_weekday(c.date), c.weekday);
        EXPECT_EQ(date_from_iso_week(c.week_year, c.week, c.weekday), c.date);
    }
    EXPECT_EQ(date_from_ordinal(2023, 366), std::nullopt);
    EXPECT_EQ(date_from_ordinal(2024, 0), std::nullopt);
    // 2021 has only 52 weeks, so week 53 is refused instead of rolling into 2022.
    EXPECT_EQ(date_from_iso_week(2021, 53, 1), std::nullopt);
    EXPECT_EQ(date_from_iso_week(2024, 0, 1), std::nullopt);
    EXPECT_EQ(date_from_iso_week(2024, 1, 8), std::nullopt);
    // The week-based year past the last calendar year exists only for dates inside the calendar.
    EXPECT_EQ(date_from_iso_week(262143, 1, 2), std::nullopt);
    EXPECT_EQ(date_from_iso_week(std::numeric_limits<std::int64_t>::max(), 1, 1), std::nullopt);
    EXPECT_EQ(date_from_iso_week(2024, std::numeric_limits<std::int64_t>::max(), 1), std::nullopt);
}

TEST(Calendar, AddDaysAtTheEnds) {
    const CypherDate last = ymd(262142, 12, 31), first = ymd(-262143, 1, 1);
    EXPECT_EQ(add_days(last, 0), last);
    EXPECT_EQ(add_days(last, 1), std::nullopt);
    EXPECT_EQ(add_days(first, -1), std::nullopt);
    // The full span in one step: the difference of the two end day numbers must land exactly on
    // the last date.
    EXPECT_EQ(add_days(first, max_day_number() - min_day_number()), last);
    // The first date has a negative day number and the last a positive one, so these two sums
    // still fit in 64 bits; they are refused for leaving the calendar.
    EXPECT_EQ(add_days(first, std::numeric_limits<std::int64_t>::max()), std::nullopt);
    EXPECT_EQ(add_days(last, std::numeric_limits<std::int64_t>::min()), std::nullopt);
}

}  // namespace
}  // namespace quillmere::temporal
