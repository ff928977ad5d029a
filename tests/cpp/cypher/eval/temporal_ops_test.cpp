// Temporal `+` and `-` through the operators, and the temporal accessors: calendar clamping, truncation of
// seconds to whole days, wrap-around at midnight, the kept offset and zone, duration normalisation, the
// out-of-range and overflow errors at the calendar's ends and at the 64-bit limits, and the accessors' signs,
// truncation and epoch counts before 1970.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/eval_fixture.h"
#include "cypher/eval/operators.h"
#include "cypher/eval/temporal_ops.h"
#include "cypher/eval/value_cases.h"
#include "temporal/calendar.h"

namespace quillmere::cypher::eval {
namespace {

using namespace testing;
using ast::BinOp;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The text is parsed as a local date-time at midnight and only its date part is kept. Callers
// therefore pass a bare date, since text that already has a time would get a second one appended.
Value date_of(std::string_view text) {
    return Value(parsed(temporal::CypherLocalDateTime::from_iso_string(std::string(text) + "T00:00")).date);
}
// Parses a time and keeps only the clock reading, dropping whatever offset the parsed value
// carries. Tests that care about the offset use time_of instead.
Value local_time_of(std::string_view text) { return Value(parsed(temporal::CypherTime::from_iso_string(text)).time); }
Value duration_of(std::string_view text) { return Value(parsed(temporal::CypherDuration::from_iso_string(text))); }
// The ends come from the calendar's own day-number bounds and not from written dates, so the range
// tests follow the calendar if its limits change. Both helpers dereference the conversion
// directly, which relies on each bound being a convertible day.
Value first_day() { return Value(*temporal::date_from_day_number(temporal::min_day_number())); }
Value last_day() { return Value(*temporal::date_from_day_number(temporal::max_day_number())); }

// The text form of a value, or "error: " and the error's display text.
std::string shown(const Result<Value>& result) {
    // Success shows the value's plain text form and not its debug form, so a table row reads like
    // query output but does not spell out the value's type.
    if (result.ok()) return types::to_string(result.value());
    // Not every error has to carry a query error. Where the pointer is null the general message is
    // used, so a failure of another kind still yields readable text for the comparison.
    const types::QueryError* query = result.error().query_error();
    return "error: " + (query ? query->display() : result.error().message());
}

// The wanted text is an owning string because many rows assemble it at run time from to_string of
// an extreme operand.
struct ArithCase {
    Value left;
    BinOp op;
    Value right;
    std::string want;
};

// Runs each row through the operator and compares plain text. The label knows two operators only
// and prints anything but Add as a minus, so a row with another operator would be mislabelled.
void check_arith(std::span<const ArithCase> cases) {
    for (const ArithCase& c : cases) {
        SCOPED_TRACE(types::debug_string(c.left) + (c.op == BinOp::Add ? " + " : " - ") +
                     types::debug_string(c.right));
        EXPECT_EQ(shown(eval_binop(c.op, c.left, c.right)), c.want);
    }
}

TEST(TemporalArithmetic, DatesMoveByMonthsThenDaysThenWholeDaysOfTime) {
    // A month step clamps to the length of the target month: January 31 plus one month is February
    // 29 in 2024 and February 28 in 2023. Time counts only as whole days, so 36 hours is one day
    // and 23 hours is none. In the last row seconds and nanoseconds are truncated separately:
    // together they come close to two days, yet each alone is short of one, so the date stays.
    const ArithCase cases[] = {
        {date_of("2024-01-31"), BinOp::Add, duration_of("P1M"), "2024-02-29"},
        {date_of("2023-01-31"), BinOp::Add, duration_of("P1M"), "2023-02-28"},
        {duration_of("P1M"), BinOp::Add, date_of("2024-01-31"), "2024-02-29"},
        {date_of("2024-03-31"), BinOp::Sub, duration_of("P1M"), "2024-02-29"},
        // Months are applied before days: Jan 31 + 1 month is Feb 29, then one day more.
        {date_of("2024-01-31"), BinOp::Add, duration_of("P1M1D"), "2024-03-01"},
        {date_of("2024-01-01"), BinOp::Add, duration_of("PT23H"), "2024-01-01"},
        {date_of("2024-01-01"), BinOp::Add, duration_of("PT36H"), "2024-01-02"},
        {date_of("2024-01-01"), BinOp::Add, duration_of("PT24H"), "2024-01-02"},
        // Seconds count in whole days truncated toward zero, so one second back stays on the same day.
        {date_of("2024-03-01"), BinOp::Sub, duration_of("PT1S"), "2024-03-01"},
        {date_of("2024-03-01"), BinOp::Add, duration_of("PT-25H"), "2024-02-29"},
        {date_of("2024-03-01"), BinOp::Add, duration(0, 0, 0, -temporal::kNanosPerDay), "2024-02-29"},
        {date_of("2024-03-01"), BinOp::Add, duration(0, 0, 86399, temporal::kNanosPerDay - 1), "2024-03-01"},
    };
    check_arith(cases);
}

TEST(TemporalArithmetic, TimesWrapAtMidnightAndKeepTheirOffsetAndZone) {
    // A time of day discards the day it crosses, while a local date-time carries it into the date.
    // The sub-second row borrows across two components: half a second past midnight minus 1.6
    // seconds is 1.1 seconds before midnight, 23:59:58.9 on the leap day. Unlike a plain date, a
    // date-time uses the hours of P1M1DT1H after the month and the day.
    const ArithCase cases[] = {
        {local_time_of("23:30"), BinOp::Add, duration_of("PT1H"), "00:30"},
        {duration_of("PT1H"), BinOp::Add, local_time_of("23:30"), "00:30"},
        {local_time_of("00:00"), BinOp::Sub, duration(0, 0, 0, 1), "23:59:59.999999999"},
        // Months and days do not move a time of day.
        {time_of("23:30+02:00"), BinOp::Add, duration_of("P1DT1H"), "00:30+02:00"},
        {time_of("10:00-05:30"), BinOp::Sub, duration_of("P1Y2M3D"), "10:00-05:30"},
        {local_date_time_of("2024-01-01T23:30"), BinOp::Add, duration_of("PT1H"), "2024-01-02T00:30"},
        {local_date_time_of("2024-01-01T00:00"), BinOp::Sub, duration(0, 0, 0, 1), "2023-12-31T23:59:59.999999999"},
        {local_date_time_of("2024-01-31T10:00"), BinOp::Add, duration_of("P1M1DT1H"), "2024-03-01T11:00"},
        {local_date_time_of("2024-03-01T00:00:00.5"), BinOp::Add, duration(0, 0, -1, -600000000),
         "2024-02-29T23:59:58.9"},
        // The offset is not looked up again across the daylight-saving change of 2024-03-31.
        {date_time_of("2024-03-30T12:00+01:00[Europe/Berlin]"), BinOp::Add, duration_of("P1D"),
         "2024-03-31T12:00+01:00[Europe/Berlin]"},
        {date_time_of("2024-01-01T00:30+05:00"), BinOp::Sub, duration_of("PT1H"), "2023-12-31T23:30+05:00"},
    };
    check_arith(cases);
}

TEST(TemporalArithmetic, DurationsAddComponentWiseWithSecondsAndNanosOfOneSign) {
    // Seconds and nanoseconds are balanced to a common sign, so 1 s plus -1 ns is 0.999999999 s.
    // Days and seconds are not balanced against each other: one day minus one hour stays P1DT-1H
    // and does not become 23 hours. Months and days are likewise kept apart.
    const ArithCase cases[] = {
        {duration_of("PT1.5S"), BinOp::Add, duration_of("PT-2S"), "PT-0.5S"},
        {duration_of("P1D"), BinOp::Sub, duration_of("PT1H"), "P1DT-1H"},
        {duration_of("P1Y"), BinOp::Add, duration_of("P1M2DT3S"), "P1Y1M2DT3S"},
        {duration(0, 0, 1, 0), BinOp::Add, duration(0, 0, 0, -1), "PT0.999999999S"},
        {duration(0, 0, -1, 0), BinOp::Sub, duration(0, 0, 0, -1), "PT-0.999999999S"},
        {duration(0, 0, 0, 600000000), BinOp::Add, duration(0, 0, 0, 700000000), "PT1.3S"},
        // A balancing step at the top of the range moves a second down rather than overflowing.
        {duration(0, 0, kMax, 0), BinOp::Add, duration(0, 0, 0, -1), "PT2562047788015215H30M6.999999999S"},
    };
    check_arith(cases);
    const Value d = duration(1, 2, 3, 4);
    // Compares values and not text, so the four components themselves have to be zero.
    EXPECT_EQ(eval_binop(BinOp::Sub, d, d).value(), duration(0, 0, 0, 0));
}

// Pairs that are not temporal arithmetic reach the operator's own rules.
TEST(TemporalArithmetic, OtherPairsFallThroughToTheOperator) {
    const std::string mismatch = "error: TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply ";
    // Addition of a date and a duration works in both orders, but subtraction needs the date on
    // the left. Two dates have no difference here: they are a type mismatch and do not yield a
    // duration.
    const ArithCase cases[] = {
        {date_of("2024-01-02"), BinOp::Sub, date_of("2024-01-01"), mismatch + "`-` to Date and Date"},
        {duration_of("P1D"), BinOp::Sub, date_of("2024-01-01"), mismatch + "`-` to Duration and Date"},
        {date_of("2024-01-02"), BinOp::Add, date_of("2024-01-01"), mismatch + "`+` to Date and Date"},
        {date_of("2024-01-02"), BinOp::Add, Value(1), mismatch + "`+` to Date and Integer"},
        {Value(1), BinOp::Sub, duration_of("P1D"), mismatch + "`-` to Integer and Duration"},
    };
    check_arith(cases);
    // A null operand gives null before the type rules are consulted, on either side of the
    // operator.
    EXPECT_TRUE(eval_binop(BinOp::Add, kNull, duration_of("P1D")).value().is_null());
    EXPECT_TRUE(eval_binop(BinOp::Sub, date_of("2024-01-02"), kNull).value().is_null());
}

// Results beyond the calendar and components beyond 64 bits fail; none wraps, is silently dropped or
// reaches undefined behaviour (the sanitizers run these).
TEST(TemporalArithmetic, OutOfRangeAndOverflowFail) {
    // Three separate failures share one error kind and differ in their text: a date outside the
    // calendar, a duration component past 64 bits, and a month count that does not fit in 32 bits.
    // Keeping the prefixes apart pins which check fired.
    const std::string out = "error: ArithmeticError(NumberOutOfRange) at runtime: temporal arithmetic result out of range: ";
    const std::string overflow = "error: ArithmeticError(NumberOutOfRange) at runtime: integer overflow: ";
    const std::string months = "error: ArithmeticError(NumberOutOfRange) at runtime: duration months component ";
    const std::string months_tail = " is out of range (must fit in i32 to apply to a date/datetime)";
    // Mid-December of a year at the end of the calendar: the date itself is valid and one month
    // more is not. Its text is taken from to_string below, so the rows do not depend on how such
    // large years are written.
    const Value end_date = date_of("262142-12-15");
    // The month check sees the count after subtraction has negated it, so subtracting -2147483648
    // reports 2147483648, and the smallest 64-bit count is reported as 2^63 without wrapping.
    // 2147483647 months pass that check and fail later as a date out of range. For the last row,
    // 2^63 seconds leave 55808 past whole days and 2^63 nanoseconds leave 85636.854775808. Their
    // sum less one day is 55044.854775808 seconds, which is 15:17:24.854775808, and adding instead
    // of subtracting gives the complement to 24 hours.
    const ArithCase cases[] = {
        {end_date, BinOp::Add, duration_of("P1M"), out + types::to_string(end_date) + " + P1M"},
        {duration_of("P1M"), BinOp::Add, end_date, out + "P1M + " + types::to_string(end_date)},
        {last_day(), BinOp::Add, duration_of("P1D"), out + types::to_string(last_day()) + " + P1D"},
        {first_day(), BinOp::Sub, duration_of("PT24H"), out + types::to_string(first_day()) + " - PT24H"},
        {first_day(), BinOp::Sub, duration(0, 0, 0, 1), types::to_string(first_day())},
        {date_of("2024-01-01"), BinOp::Add, duration(0, kMax, 0, 0),
         out + "2024-01-01 + " + types::to_string(duration(0, kMax, 0, 0))},
        {date_of("2024-01-01"), BinOp::Sub, duration(0, kMin, 0, 0),
         out + "2024-01-01 - " + types::to_string(duration(0, kMin, 0, 0))},
        {date_of("2024-01-01"), BinOp::Add, duration(0, kMax, kMax, kMax),
         out + "2024-01-01 + " + types::to_string(duration(0, kMax, kMax, kMax))},
        {date_of("2024-01-01"), BinOp::Add, duration(2147483648, 0, 0, 0), months + "`2147483648`" + months_tail},
        {date_of("2024-01-01"), BinOp::Sub, duration(-2147483648, 0, 0, 0), months + "`2147483648`" + months_tail},
        {date_of("2024-01-01"), BinOp::Sub, duration(kMin, 0, 0, 0), months + "`9223372036854775808`" + months_tail},
        {local_date_time_of("2024-01-01T00:00"), BinOp::Add, duration(-2147483648, 0, 0, 0),
         months + "`-2147483648`" + months_tail},
        {date_of("2024-01-01"), BinOp::Add, duration(2147483647, 0, 0, 0),
         out + "2024-01-01 + " + types::to_string(duration(2147483647, 0, 0, 0))},
        {local_date_time_of("2024-01-01T00:00"), BinOp::Sub, duration(0, 0, kMin, 0),
         out + "2024-01-01T00:00 - " + types::to_string(duration(0, 0, kMin, 0))},
        {duration(kMax, 0, 0, 0), BinOp::Add, duration_of("P1M"),
         overflow + types::to_string(duration(kMax, 0, 0, 0)) + " + P1M"},
        {duration_of("PT0S"), BinOp::Sub, duration(0, kMin, 0, 0),
         overflow + "PT0S - " + types::to_string(duration(0, kMin, 0, 0))},
        {duration(0, 0, kMax, 999999999), BinOp::Add, duration(0, 0, 0, 1),
         overflow + types::to_string(duration(0, 0, kMax, 999999999)) + " + " + types::to_string(duration(0, 0, 0, 1))},
        // A time of day only wraps, whatever the magnitude; negating the most negative components is exact.
        {local_time_of("00:00"), BinOp::Add, duration(0, 0, kMin, kMin), "08:42:35.145224192"},
        {local_time_of("00:00"), BinOp::Sub, duration(0, 0, kMin, kMin), "15:17:24.854775808"},
    };
    check_arith(cases);
    // The date-time counterpart keeps its offset when it fails nothing, and fails at the calendar's end.
    const Value at_end = Value(temporal::CypherDateTime{
        temporal::CypherLocalDateTime{*last_day().if_date(), temporal::CypherLocalTime{86399, 0}}, 3600, std::nullopt});
    // The local reading is 23:59:59 on the last day, so one second more needs a day that the
    // calendar does not have.
    EXPECT_EQ(shown(eval_binop(BinOp::Add, at_end, duration_of("PT1S"))),
              out + types::to_string(at_end) + " + PT1S");
}

// One lookup: a value, an accessor name, and the value it has to give.
struct AccessorCase {
    Value value;
    std::string_view name;
    Value want;  // null too where the accessor does not exist for the value
};

// A name the value does not have is a successful lookup that gives null, so the table expects ok
// even for misses. An actual error leaves this helper at that row, while a wrong value is recorded
// and the loop goes on.
void check_accessors(std::span<const AccessorCase> cases) {
    for (const AccessorCase& c : cases) {
        SCOPED_TRACE(types::debug_string(c.value) + "." + std::string(c.name));
        Result<Value> got = temporal_ops::temporal_accessor(c.value, c.name);
        ASSERT_TRUE(got.ok()) << got.error().message();
        // This is C++ equality on values, under which two nulls are equal. The language's own `=`
        // would give null for them and could not be used for the rows that want null.
        EXPECT_EQ(got.value(), c.want);
    }
}

TEST(TemporalAccessors, DatesAndTimes) {
    // A Monday that belongs to ISO week 1 of the next year, so week and weekYear differ from what
    // the calendar year suggests. Being in a leap year, December 30 is day 365 and not 364.
    const Value dec30 = date_of("2024-12-30");
    const Value t = time_of("12:34:56.789+01:00");
    // The day of the quarter counts real month lengths: December 30 is 31 + 30 + 30 = 91, and
    // March 5 of a leap year is 31 + 29 + 5 = 65. The sub-second names each give the whole
    // fraction in their unit, so .789 is 789, 789000 and 789000000. An offset of -01:01:01 is
    // -3661 seconds, hence -61 minutes, where rounding down would give -62. Names are
    // case-sensitive, and a string that looks like a date is not parsed.
    const AccessorCase cases[] = {
        {dec30, "year", Value(2024)},
        {dec30, "quarter", Value(4)},
        {dec30, "month", Value(12)},
        {dec30, "week", Value(1)},
        {dec30, "weekYear", Value(2025)},
        {dec30, "day", Value(30)},
        {dec30, "ordinalDay", Value(365)},
        {dec30, "weekDay", Value(1)},
        {dec30, "dayOfWeek", Value(1)},
        {dec30, "dayOfQuarter", Value(91)},
        {date_of("2024-05-15"), "dayOfQuarter", Value(45)},
        {date_of("2023-03-31"), "dayOfQuarter", Value(90)},
        {date_of("2021-01-03"), "week", Value(53)},
        {date_of("2021-01-03"), "weekYear", Value(2020)},
        {date_of("2021-01-03"), "dayOfWeek", Value(7)},
        {dec30, "Year", Value()},
        {dec30, "hour", Value()},
        {t, "hour", Value(12)},
        {t, "minute", Value(34)},
        {t, "second", Value(56)},
        {t, "millisecond", Value(789)},
        {t, "microsecond", Value(789000)},
        {t, "nanosecond", Value(789000000)},
        {t, "offset", Value("+01:00")},
        {t, "timezone", Value("+01:00")},
        {t, "offsetMinutes", Value(60)},
        {t, "offsetSeconds", Value(3600)},
        {t, "year", Value()},
        // Offset minutes truncate toward zero.
        {time_of("10:00-01:01:01"), "offsetMinutes", Value(-61)},
        {time_of("10:00-05:30"), "offset", Value("-05:30")},
        {local_time_of("12:34:56.789"), "millisecond", Value(789)},
        {local_time_of("12:34"), "offset", Value()},
        {local_time_of("12:34"), "timezone", Value()},
        {local_date_time_of("2024-03-05T10:35"), "dayOfQuarter", Value(65)},
        {local_date_time_of("2024-03-05T10:35"), "minute", Value(35)},
        {local_date_time_of("2024-03-05T10:35"), "epochSeconds", Value()},
        {local_date_time_of("2024-03-05T10:35"), "offset", Value()},
        {Value(5), "year", Value()},
        {Value("2024-01-01"), "year", Value()},
        {kNull, "year", Value()},
    };
    check_accessors(cases);
}

// epochSeconds and epochMillis count the instant (local reading minus offset) and round toward negative
// infinity, so an instant just before 1970 is -1 in both units.
TEST(TemporalAccessors, DateTimesAndEpochCounts) {
    // Has a zone name as well as an offset. The zone accessor prefers the name, while the offset
    // accessors still report +02:00, and the hour is the local 10 and not the UTC 8.
    const Value berlin = date_time_of("2024-07-01T10:30+02:00[Europe/Berlin]");
    // Half a millisecond before 1970 is -0.0005 s and -0.5 ms, and both round down to -1, where
    // truncation would give 0. After 1970 the same rule drops the fraction, so .9995 s is 999 ms.
    // Midnight at -05:00 is 05:00 UTC, which puts 18000 seconds on top of 1704067200 and gives
    // 1704085200.
    const AccessorCase cases[] = {
        {date_time_of("1970-01-01T01:00+01:00"), "epochSeconds", Value(0)},
        {date_time_of("1970-01-01T01:00+01:00"), "epochMillis", Value(0)},
        {date_time_of("1970-01-01T01:00+01:00"), "timezone", Value("+01:00")},
        {date_time_of("1969-12-31T23:59:59.9995Z"), "epochSeconds", Value(-1)},
        {date_time_of("1969-12-31T23:59:59.9995Z"), "epochMillis", Value(-1)},
        {date_time_of("1969-12-31T23:59:59Z"), "epochMillis", Value(-1000)},
        {date_time_of("1970-01-01T00:00:00.9995Z"), "epochSeconds", Value(0)},
        {date_time_of("1970-01-01T00:00:00.9995Z"), "epochMillis", Value(999)},
        {date_time_of("2024-01-01T00:00-05:00"), "epochSeconds", Value(1704085200)},
        {berlin, "timezone", Value("Europe/Berlin")},
        {berlin, "offset", Value("+02:00")},
        {berlin, "offsetMinutes", Value(120)},
        {berlin, "hour", Value(10)},
        {berlin, "weekYear", Value(2024)},
        {berlin, "TimeZone", Value()},
    };
    check_accessors(cases);
}

TEST(TemporalAccessors, DurationsTruncateTowardZeroWithTheDividendsSign) {
    // Fourteen months are one year and two months, or four quarters and two months. The negated
    // twin expects the same numbers with a minus sign, which separates truncation from rounding
    // down: the latter would make -14 months -2 years.
    const Value p14 = duration(14, 0, 0, 0);
    const Value m14 = duration(-14, 0, 0, 0);
    // The plain names convert a whole component group, while the "Of" names give the remainder
    // within the next larger unit. Minus 20 months is -6 quarters, and the remainder by 4 is -2.
    // Nanoseconds join the seconds before the unit is taken, so -1.500999999 s is -1500 ms. The
    // smallest second count ends in 30 minutes and 8 seconds past a whole hour, hence -30 for
    // minutesOfHour. Date names such as year do not exist on a duration.
    const AccessorCase cases[] = {
        {p14, "years", Value(1)},
        {p14, "months", Value(14)},
        {p14, "monthsOfYear", Value(2)},
        {p14, "quarters", Value(4)},
        {p14, "quartersOfYear", Value(0)},
        {p14, "monthsOfQuarter", Value(2)},
        {m14, "years", Value(-1)},
        {m14, "monthsOfYear", Value(-2)},
        {m14, "quarters", Value(-4)},
        {m14, "monthsOfQuarter", Value(-2)},
        {duration(-20, 0, 0, 0), "quartersOfYear", Value(-2)},
        {duration(0, -10, 0, 0), "weeks", Value(-1)},
        {duration(0, -10, 0, 0), "daysOfWeek", Value(-3)},
        {duration_of("PT90M"), "minutes", Value(90)},
        {duration_of("PT90M"), "hours", Value(1)},
        {duration_of("PT90M"), "minutesOfHour", Value(30)},
        {duration_of("PT-90M"), "minutesOfHour", Value(-30)},
        {duration(0, 0, -61, 0), "secondsOfMinute", Value(-1)},
        {duration(0, 0, 1, 500000000), "milliseconds", Value(1500)},
        {duration(0, 0, 1, 500000000), "microseconds", Value(1500000)},
        {duration(0, 0, 1, 500000000), "nanoseconds", Value(1500000000)},
        {duration(0, 0, 1, 500000000), "millisecondsOfSecond", Value(500)},
        {duration(0, 0, -1, -500999999), "milliseconds", Value(-1500)},
        {duration(0, 0, -1, -500999999), "microsecondsOfSecond", Value(-500999)},
        {duration(0, 0, -1, -500999999), "nanosecondsOfSecond", Value(-500999999)},
        // The exact ends of the 64-bit range are still values.
        {duration(0, 0, 9223372036, 854775807), "nanoseconds", Value(kMax)},
        {duration(0, 0, -9223372036, -854775808), "nanoseconds", Value(kMin)},
        {duration(0, 0, kMin, 0), "seconds", Value(kMin)},
        {duration(0, 0, kMin, 0), "minutesOfHour", Value(-30)},
        {duration(0, 0, 0, 0), "year", Value()},
    };
    check_accessors(cases);
}

TEST(TemporalAccessors, ScaledDurationCountsBeyond64BitsFail) {
    const std::string overflow = "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: duration.";
    struct Case {
        Value value;
        std::string_view name;
    };
    // The first two rows are one nanosecond past either end of the range, right next to the exact
    // ends that succeed in the test above. In the last row 9223372036854776 s is
    // 9223372036854776000 ms, only 193 above the maximum.
    const Case cases[] = {
        {duration(0, 0, 9223372036, 854775808), "nanoseconds"},
        {duration(0, 0, -9223372036, -854775809), "nanoseconds"},
        {duration(0, 0, kMax, 0), "milliseconds"},
        {duration(0, 0, kMin, kMin), "microseconds"},
        {duration(0, 0, 9223372036854776, 0), "milliseconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(types::debug_string(c.value) + "." + std::string(c.name));
        Result<Value> got = temporal_ops::temporal_accessor(c.value, c.name);
        ASSERT_FALSE(got.ok());
        // The message names the accessor that overflowed and not the duration's value.
        EXPECT_EQ(got.error().query_error()->display(), overflow + std::string(c.name));
    }
    // 9223372036854775 s is ...775000 ms and the nanoseconds add 807, which reaches the maximum
    // exactly. The remaining 999999 ns are cut off, so rounding up here would overflow.
    EXPECT_EQ(temporal_ops::temporal_accessor(duration(0, 0, 9223372036854775, 807999999), "milliseconds").value(),
              Value(kMax));
}

// Each accessor name gives a value on a kind that has it, and no near miss does: the same name with one letter
// changed, with its first letter's case flipped, one letter longer or shorter, empty or very long.
TEST(TemporalAccessors, EveryNameAndNoNearMiss) {
    // One value with the names that have to work on it. The groups split the names by kind, so the
    // kinds' shared names need not be repeated for each.
    struct Group {
        Value value;
        std::vector<std::string_view> names;
    };
    const Group groups[] = {
        {date_of("2024-05-15"),
         {"year", "quarter", "month", "week", "weekYear", "day", "ordinalDay", "weekDay", "dayOfWeek",
          "dayOfQuarter"}},
        {local_time_of("12:34:56.789"), {"hour", "minute", "second", "millisecond", "microsecond", "nanosecond"}},
        {time_of("12:34:56.789+01:00"), {"timezone", "offset", "offsetMinutes", "offsetSeconds"}},
        {date_time_of("2024-07-01T10:30+02:00[Europe/Berlin]"), {"epochSeconds", "epochMillis"}},
        {duration(14, 10, 5400, 500000000),
         {"years", "quarters", "months", "weeks", "days", "hours", "minutes", "seconds", "milliseconds",
          "microseconds", "nanoseconds", "quartersOfYear", "monthsOfQuarter", "monthsOfYear", "daysOfWeek",
          "minutesOfHour", "secondsOfMinute", "millisecondsOfSecond", "microsecondsOfSecond",
          "nanosecondsOfSecond"}},
    };
    // Turns an error into a recorded test failure and a null result, so the loops below can go on
    // with the next name. Near misses are expected to be quiet nulls, and an error for one would
    // be reported here.
    auto value_of_name = [](const Value& value, std::string_view name) {
        Result<Value> got = temporal_ops::temporal_accessor(value, name);
        if (!got.ok()) ADD_FAILURE() << got.error().message();
        return got.ok() ? std::move(got).value() : Value();
    };
    for (const Group& group : groups) {
        for (std::string_view name : group.names) {
            SCOPED_TRACE(types::debug_string(group.value) + "." + std::string(name));
            EXPECT_FALSE(value_of_name(group.value, name).is_null());
            // One letter too many, the first letter missing and the last letter missing, to catch
            // a lookup that accepts a prefix or checks the length loosely.
            std::vector<std::string> misses = {std::string(name) + "s", std::string(name.substr(1)),
                                               std::string(name.substr(0, name.size() - 1))};
            // The first, middle and last letters are replaced in turn, so a lookup that decides on
            // the length and a few characters is caught at either end and in between.
            for (std::size_t at : {std::size_t{0}, name.size() / 2, name.size() - 1}) {
                std::string changed(name);
                // The replacement depends on the letter already there, so the copy differs from
                // the real name even if that letter is an x.
                changed[at] = changed[at] == 'x' ? 'y' : 'x';
                misses.push_back(changed);
            }
            std::string flipped(name);
            // Flipping bit 0x20 changes the case of an ASCII letter, turning year into Year. The
            // accessor names are ASCII, so this is enough.
            flipped[0] = static_cast<char>(flipped[0] ^ 0x20);
            misses.push_back(flipped);
            for (const std::string& miss : misses) {
                // The skip goes by the name alone, whatever the value's kind. Longer forms are not
                // skipped except for days, so years on a date still has to be null.
                if (miss == "year" || miss == "week" || miss == "day" || miss == "days" || miss == "month" ||
                    miss == "hour" || miss == "minute" || miss == "second" || miss == "quarter" ||
                    miss == "nanosecond" || miss == "millisecond" || miss == "microsecond") {
                    continue;  // a plural less one letter is a name of its own
                }
                EXPECT_TRUE(value_of_name(group.value, miss).is_null()) << miss;
            }
        }
    }
    const Value any = date_time_of("2024-07-01T10:30+02:00[Europe/Berlin]");
    EXPECT_TRUE(value_of_name(any, "").is_null());
    // A name of one mebibyte must simply miss.
    EXPECT_TRUE(value_of_name(any, std::string(1 << 20, 'y')).is_null());
    // The view is five bytes long, with a NUL after year. It has to miss, which shows that the
    // name is compared by its full length and not as a C string ending at the NUL.
    EXPECT_TRUE(value_of_name(any, std::string_view("year\0", 5)).is_null());
}

// Every accessor on the calendar's first and last instants, at the widest offsets: values, no undefined
// behaviour.
TEST(TemporalAccessors, CalendarEndsGiveValues) {
    const std::string_view names[] = {"year", "quarter", "month", "week", "weekYear", "day", "ordinalDay",
                                      "weekDay", "dayOfQuarter", "hour", "nanosecond", "offsetMinutes",
                                      "epochSeconds", "epochMillis", "timezone"};
    const temporal::CypherLocalDateTime first{*first_day().if_date(), temporal::CypherLocalTime{0, 0}};
    const temporal::CypherLocalDateTime last{*last_day().if_date(), temporal::CypherLocalTime{86399, 999999999}};
    const std::int32_t widest = static_cast<std::int32_t>(temporal::kMaxOffsetSeconds);
    // The positive offset puts the first reading's UTC instant before the calendar's first day,
    // and the negative one puts the last reading's instant after its last day. The epoch accessors
    // therefore cannot go through a UTC date, which would not exist, and have to subtract the
    // offset as plain seconds.
    const Value values[] = {Value(temporal::CypherDateTime{first, widest, std::nullopt}),
                            Value(temporal::CypherDateTime{last, -widest, std::nullopt})};
    for (const Value& value : values) {
        for (std::string_view name : names) {
            SCOPED_TRACE(types::debug_string(value) + "." + std::string(name));
            Result<Value> got = temporal_ops::temporal_accessor(value, name);
            ASSERT_TRUE(got.ok());
            EXPECT_FALSE(got.value().is_null());
        }
    }
    EXPECT_EQ(temporal_ops::temporal_accessor(values[0], "year").value(), Value(temporal::kMinYear));
    // 365 is December 31 of a year without a leap day, so the calendar's last year has to end
    // there.
    EXPECT_EQ(temporal_ops::temporal_accessor(values[1], "ordinalDay").value(), Value(365));
}

// Property access on a bound variable and dot access on any other expression both reach the accessors.
class TemporalAccessTest : public quillmere::testing::EvalTest {
  protected:
    // Binds the two variables that the expressions below read from the row. The span holds the
    // largest second count, so reading its seconds is exact while scaling it to milliseconds has
    // to overflow.
    TemporalAccessTest() {
        row_.set("day", date_of("2024-05-15"));
        row_.set("span", duration(0, 0, kMax, 0));
    }
};

TEST_F(TemporalAccessTest, ThroughPropertyAndDotAccess) {
    // The parameters feed the same accessors from outside the row. The step turns May 15 into June
    // 15, so the sum's month is 6.
    const types::PropertyMap params{{"at", date_time_of("1970-01-01T01:00+01:00")}, {"step", duration_of("P1M")}};
    expect("day.dayOfQuarter", Value(45), &params);
    expect("day.Year", Value(), &params);
    expect("$at.epochSeconds", Value(0), &params);
    expect("$at.timezone", Value("+01:00"), &params);
    expect("(day + $step).month", Value(6), &params);
    // The base is an element taken out of a list and not a variable, so this goes through dot
    // access on a computed value. May 15, 2024 is a Wednesday, day 3 of a week that starts on
    // Monday.
    expect("[day][0].weekDay", Value(3), &params);
    expect("span.seconds", Value(kMax), &params);
    // The accessor's overflow has to come out of the whole evaluation as the query's error and not
    // turn into null.
    expect("span.milliseconds", quillmere::testing::Expected::fails(
                          "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: duration.milliseconds"), &params);
    expect("day - day", quillmere::testing::Expected::fails(
                          "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `-` to Date and Date"), &params);
}

}  // namespace
}  // namespace quillmere::cypher::eval
