// Month addition with the day clamped to the month, and the distances between temporal values: months-days-
// seconds, whole months, whole days and seconds, each from the first operand to the second.
#include "temporal/duration_between.h"

#include "temporal/calendar.h"
#include "temporal/operands.h"
#include "types/internal_error.h"

namespace quillmere::temporal {

namespace {

// Time-of-day nanoseconds; 0 for an operand without a time part.
std::int64_t clock_nanos(const types::Value& v) {
    const std::optional<CypherLocalTime> t = time_part(v);
    return t ? std::int64_t{t->second_of_day} * kNanosPerSecond + t->nanos : 0;
}

// (time of day of B - time of day of A) + (offset of A - offset of B), in nanoseconds.
std::int64_t clock_difference(const types::Value& a, const types::Value& b) {
    const std::int64_t offsets = std::int64_t{effective_offset_dst(a, b)} - effective_offset_dst(b, a);
    return clock_nanos(b) - clock_nanos(a) + offsets * kNanosPerSecond;
}

// Months from date a to date b, less one when the last month is not complete by the day of the month.
std::int64_t whole_months(const CypherDate& a, const CypherDate& b) {
    std::int64_t m = (std::int64_t{b.year} * 12 + b.month) - (std::int64_t{a.year} * 12 + a.month);
    const std::optional<CypherDate> a1 = add_months_to_date(a, m);
    // Moving toward b by months between a and b always stays inside the calendar.
    if (!a1) throw InternalError("month step between two calendar dates left the calendar");
    if (m > 0 && day_number(*a1) > day_number(b)) {
        m -= 1;
    } else if (m < 0 && day_number(*a1) < day_number(b)) {
        m += 1;
    }
    return m;
}

CypherDuration seconds_and_nanos(__int128 total_nanos) {
    __int128 seconds = total_nanos / kNanosPerSecond;
    __int128 nanos = total_nanos % kNanosPerSecond;
    if (nanos < 0) {
        seconds -= 1;
        nanos += kNanosPerSecond;
    }
    return CypherDuration{0, 0, static_cast<std::int64_t>(seconds), static_cast<std::int64_t>(nanos)};
}

}  // namespace

std::optional<CypherDate> add_months_to_date(const CypherDate& date, std::int64_t months) {
    std::int64_t t = 0;
    if (__builtin_add_overflow(std::int64_t{date.year} * 12 + (date.month - 1), months, &t)) return std::nullopt;
    const std::int64_t year = floor_div(t, 12);
    const std::int64_t month = floor_mod(t, 12) + 1;
    if (year < kMinYear || year > kMaxYear) return std::nullopt;
    const std::uint32_t length = days_in_month(year, static_cast<std::uint32_t>(month));
    return make_date(year, month, date.day < length ? date.day : length);
}

CypherDuration duration_between(const types::Value& first, const types::Value& second) {
    const std::optional<CypherDate> a = date_part(first);
    const std::optional<CypherDate> b = date_part(second);
    if (a && b) {
        const std::int64_t m = whole_months(*a, *b);
        std::int64_t d = day_number(*b) - day_number(*add_months_to_date(*a, m));
        std::int64_t t = clock_difference(first, second);
        if (d >= 1 && t < 0) {
            d -= 1;
            t += kNanosPerDay;
        } else if (d <= -1 && t > 0) {
            d += 1;
            t -= kNanosPerDay;
        }
        CypherDuration result = seconds_and_nanos(t);
        result.months = m;
        result.days = d;
        return result;
    }
    if (is_time_only(first) || is_time_only(second)) return seconds_and_nanos(clock_difference(first, second));
    return CypherDuration{};
}

CypherDuration duration_in_months(const types::Value& first, const types::Value& second) {
    const std::optional<CypherDate> a = date_part(first);
    const std::optional<CypherDate> b = date_part(second);
    if (!a || !b || is_time_only(first) || is_time_only(second)) return CypherDuration{};
    std::int64_t m = whole_months(*a, *b);
    if (*add_months_to_date(*a, m) == *b) {
        const std::int64_t ta = clock_nanos(first) - std::int64_t{effective_offset_dst(first, second)} * kNanosPerSecond;
        const std::int64_t tb = clock_nanos(second) - std::int64_t{effective_offset_dst(second, first)} * kNanosPerSecond;
        if (m > 0 && tb < ta) {
            m -= 1;
        } else if (m < 0 && ta < tb) {
            m += 1;
        }
    }
    return CypherDuration{m, 0, 0, 0};
}

CypherDuration duration_in_days(const types::Value& first, const types::Value& second) {
    const std::optional<CypherDate> a = date_part(first);
    const std::optional<CypherDate> b = date_part(second);
    if (!a || !b || is_time_only(first) || is_time_only(second)) return CypherDuration{};
    const __int128 total =
        static_cast<__int128>(day_number(*b) - day_number(*a)) * kNanosPerDay + clock_difference(first, second);
    return CypherDuration{0, static_cast<std::int64_t>(total / kNanosPerDay), 0, 0};
}

CypherDuration duration_in_seconds(const types::Value& first, const types::Value& second) {
    const __int128 t = clock_difference(first, second);
    if (is_time_only(first) || is_time_only(second)) return seconds_and_nanos(t);
    const std::optional<CypherDate> a = date_part(first);
    const std::optional<CypherDate> b = date_part(second);
    if (!a || !b) return CypherDuration{};
    return seconds_and_nanos(t + static_cast<__int128>(day_number(*b) - day_number(*a)) * kNanosPerDay);
}

}  // namespace quillmere::temporal
