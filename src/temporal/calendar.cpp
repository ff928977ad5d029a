// Civil-day arithmetic after the well-known era decomposition (400-year eras of 146097 days), in 64 bits so
// that the whole year range fits with room to spare.
#include "temporal/calendar.h"

namespace quillmere::temporal {

namespace {

// Added before the decomposition and subtracted after it, so both directions share one origin.
// March 1 starts the counted year because the leap day then falls at its very end.
constexpr std::int64_t kDaysFrom0000To1970 = 719468;  // day number of 1970-01-01 counted from 0000-03-01

// Works on years that begin on March 1, so month offsets are the same in leap and common years.
// For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
// 719468 is 0. The day is simply added, so one past the end of its month runs on into the next.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    // The fraction gives the days before each month counted from March: 0, 31, 61, 92 and so on.
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - kDaysFrom0000To1970;
}

CypherDate civil_from_days(std::int64_t z) {
    z += kDaysFrom0000To1970;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days so that dividing by 365 gives the year of the era. The last term
    // matters on the era's final day: 146096 - 100 + 4 - 1 is 145999, which gives year 399, where
    // 146000 would give 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula of days_from_civil: day 306 gives mp 10, which is January, and d
    // becomes 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    // The year is narrowed to 32 bits here, so callers check the range first.
    return CypherDate{static_cast<std::int32_t>(y), static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d)};
}

// The day number of the Monday of ISO week 1 of a week-based year (the week holding January 4).
std::int64_t week_one_monday(std::int64_t week_year) {
    const std::int64_t jan4 = days_from_civil(week_year, 1, 4);
    return jan4 - floor_mod(jan4 + 3, 7);  // 1970-01-01 was a Thursday: (days + 3) mod 7 is 0 on Mondays
}

}  // namespace

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
    static constexpr std::uint8_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kLengths[month - 1];
}

std::int64_t min_day_number() { return days_from_civil(kMinYear, 1, 1); }
std::int64_t max_day_number() { return days_from_civil(kMaxYear, 12, 31); }

std::int64_t civil_day_number(std::int64_t year, std::int64_t month, std::int64_t day) {
    return days_from_civil(year, month, day);
}

// Repeats the steps of civil_from_days but keeps the year in 64 bits, so it also serves day
// numbers outside the calendar.
std::int64_t year_of_day_number(std::int64_t days) {
    days += kDaysFrom0000To1970;
    const std::int64_t era = floor_div(days, 146097);
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    return yoe + era * 400 + (doy >= 306 ? 1 : 0);  // days from March 1: 306 and later are January and February
}

std::int64_t day_number(const CypherDate& date) { return days_from_civil(date.year, date.month, date.day); }

std::optional<CypherDate> date_from_day_number(std::int64_t days) {
    if (days < min_day_number() || days > max_day_number()) return std::nullopt;
    return civil_from_days(days);
}

std::optional<CypherDate> make_date(std::int64_t year, std::int64_t month, std::int64_t day) {
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1) return std::nullopt;
    // Needs the month check above, since days_in_month uses the month as a table index.
    if (day > days_in_month(year, static_cast<std::uint32_t>(month))) return std::nullopt;
    return CypherDate{static_cast<std::int32_t>(year), static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
}

std::optional<CypherDate> date_from_ordinal(std::int64_t year, std::int64_t ordinal) {
    if (year < kMinYear || year > kMaxYear || ordinal < 1 || ordinal > (is_leap_year(year) ? 366 : 365)) {
        return std::nullopt;
    }
    // Day 60 is February 29 in 2024 but March 1 in 2023; the leap-year limit above keeps the
    // result within the year.
    return civil_from_days(days_from_civil(year, 1, 1) + ordinal - 1);
}

std::optional<CypherDate> date_from_iso_week(std::int64_t week_year, std::int64_t week, std::int64_t weekday) {
    // One year beyond each end may still hold dates inside the calendar (its first or last days).
    if (week_year < kMinYear - 1 || week_year > kMaxYear + 1 || week < 1 || weekday < 1 || weekday > 7) {
        return std::nullopt;
    }
    const std::int64_t start = week_one_monday(week_year);
    // Both ends are Mondays, so the division is exact. Week-based year 2020 runs from 2019-12-30
    // to 2021-01-04, 371 days, hence 53 weeks.
    const std::int64_t weeks_in_year = (week_one_monday(week_year + 1) - start) / 7;
    if (week > weeks_in_year) return std::nullopt;
    return date_from_day_number(start + (week - 1) * 7 + weekday - 1);
}

std::optional<CypherLocalTime> make_local_time(std::int64_t hour, std::int64_t minute, std::int64_t second,
                                               std::int64_t nanos) {
    // A leap second is kept as second 59 with a fraction of one second or more, so 23:59:60.5 has
    // nanos 1500000000 and second_of_day stays below 86400.
    const std::int64_t nanos_limit = second == 59 ? 2 * kNanosPerSecond : kNanosPerSecond;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || nanos < 0 ||
        nanos >= nanos_limit) {
        return std::nullopt;
    }
    return CypherLocalTime{static_cast<std::uint32_t>(hour * 3600 + minute * 60 + second),
                           static_cast<std::uint32_t>(nanos)};
}

std::optional<CypherDate> add_days(const CypherDate& date, std::int64_t days) {
    std::int64_t target = 0;
    // The sum is checked before the range test, because a wrapped sum could land inside the
    // calendar.
    if (__builtin_add_overflow(day_number(date), days, &target)) return std::nullopt;
    return date_from_day_number(target);
}

std::uint32_t iso_weekday(const CypherDate& date) {
    return static_cast<std::uint32_t>(floor_mod(day_number(date) + 3, 7) + 1);
}

std::uint32_t ordinal_day(const CypherDate& date) {
    return static_cast<std::uint32_t>(day_number(date) - days_from_civil(date.year, 1, 1) + 1);
}

IsoWeek iso_week(const CypherDate& date) {
    const std::int64_t days = day_number(date);
    std::int64_t week_year = date.year;
    // The first days of January may belong to the previous week-based year and the last of
    // December to the next. 2021-01-01 lies before Monday 2021-01-04, so it counts from
    // 2019-12-30: 368 / 7 + 1 is week 53 of 2020.
    if (days < week_one_monday(week_year)) {
        week_year -= 1;
    } else if (days >= week_one_monday(week_year + 1)) {
        week_year += 1;
    }
    return IsoWeek{week_year, static_cast<std::uint32_t>((days - week_one_monday(week_year)) / 7 + 1)};
}

std::int64_t local_seconds(const CypherLocalDateTime& ldt) {
    return day_number(ldt.date) * kSecondsPerDay + ldt.time.second_of_day;
}

std::optional<CypherLocalDateTime> local_from_seconds(std::int64_t seconds, std::uint32_t nanos) {
    // Floor division keeps the second of the day non-negative before 1970: -1 gives day -1 and
    // second 86399, that is 1969-12-31T23:59:59.
    std::optional<CypherDate> date = date_from_day_number(floor_div(seconds, kSecondsPerDay));
    if (!date) return std::nullopt;
    return CypherLocalDateTime{*date, CypherLocalTime{static_cast<std::uint32_t>(floor_mod(seconds, kSecondsPerDay)), nanos}};
}

}  // namespace quillmere::temporal
