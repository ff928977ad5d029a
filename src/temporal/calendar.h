// The proleptic Gregorian calendar over the years -262143 to 262142, on 64-bit day numbers (days since
// 1970-01-01): civil dates, ordinal dates, ISO weeks and week-based years, times of day, and local date-times
// as seconds. Every builder reports a date or time that does not exist (or lies outside the range) as an empty
// optional.
#pragma once

#include <cstdint>
#include <optional>

#include "temporal/types.h"

namespace quillmere::temporal {

inline constexpr std::int64_t kMinYear = -262143;
inline constexpr std::int64_t kMaxYear = 262142;
inline constexpr std::int64_t kSecondsPerDay = 86400;
inline constexpr std::int64_t kNanosPerSecond = 1000000000;
inline constexpr std::int64_t kNanosPerDay = kSecondsPerDay * kNanosPerSecond;
// The widest offset from UTC, either way, that a time or date-time may carry.
inline constexpr std::int64_t kMaxOffsetSeconds = kSecondsPerDay - 1;

bool is_leap_year(std::int64_t year);
// Precondition: 1 <= month <= 12.
std::uint32_t days_in_month(std::int64_t year, std::uint32_t month);

// Day numbers of the first and last dates of the calendar.
std::int64_t min_day_number();
std::int64_t max_day_number();

// The day number of a date. Precondition: the date exists (any date held in a CypherDate from this folder).
std::int64_t day_number(const CypherDate& date);
// The day number of any year, month (1..12) and day; no range check, for rule arithmetic beyond the calendar.
std::int64_t civil_day_number(std::int64_t year, std::int64_t month, std::int64_t day);
// The year holding a day number; no range check. Precondition: |days| below 2^60.
std::int64_t year_of_day_number(std::int64_t days);
// The date of a day number, or nothing outside the calendar.
std::optional<CypherDate> date_from_day_number(std::int64_t days);

// Builders; the arguments are taken at full width, so no value is cut before it is checked.
std::optional<CypherDate> make_date(std::int64_t year, std::int64_t month, std::int64_t day);
std::optional<CypherDate> date_from_ordinal(std::int64_t year, std::int64_t ordinal_day);
// weekday: 1 = Monday .. 7 = Sunday.
std::optional<CypherDate> date_from_iso_week(std::int64_t week_year, std::int64_t week, std::int64_t weekday);
// hour 0..23, minute and second 0..59, nanos below one second, or below two on second 59 (a leap second).
std::optional<CypherLocalTime> make_local_time(std::int64_t hour, std::int64_t minute, std::int64_t second,
                                               std::int64_t nanos);

// `date` moved by a number of days, or nothing when that leaves the calendar.
std::optional<CypherDate> add_days(const CypherDate& date, std::int64_t days);

std::uint32_t iso_weekday(const CypherDate& date);  // 1 = Monday .. 7 = Sunday
std::uint32_t ordinal_day(const CypherDate& date);  // 1..366

struct IsoWeek {
    std::int64_t week_year;  // may be one year outside the calendar at its very ends
    std::uint32_t week;      // 1..53
};
IsoWeek iso_week(const CypherDate& date);

// A local date-time as seconds since 1970-01-01T00:00 of the same wall clock (the fraction is not included).
std::int64_t local_seconds(const CypherLocalDateTime& ldt);
// The local date-time of such a second count with the given fraction, or nothing outside the calendar.
std::optional<CypherLocalDateTime> local_from_seconds(std::int64_t seconds, std::uint32_t nanos);

// Division and remainder rounding toward negative infinity. Precondition: divisor > 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b) < 0 ? 1 : 0); }
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a % b < 0 ? a % b + b : a % b; }

}  // namespace quillmere::temporal
