// Temporal `+` and `-` and the temporal accessors. Day, second and nanosecond sums are taken in 128 bits and
// checked against the calendar once, so no input (the most negative 64-bit components included) wraps or
// reaches undefined behaviour; a result the calendar cannot hold is an error, never a silently kept operand.
#include "cypher/eval/temporal_ops.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "cypher/eval/messages.h"
#include "temporal/calendar.h"
#include "temporal/duration_between.h"
#include "temporal/text.h"

namespace quillmere::cypher::eval::temporal_ops {
namespace {

using temporal::CypherDate;
using temporal::CypherDateTime;
using temporal::CypherDuration;
using temporal::CypherLocalDateTime;
using temporal::CypherLocalTime;
using temporal::CypherTime;
using types::Value;
using Kind = Value::Kind;
using Int128 = __int128;

constexpr std::int64_t kSecondsPerDay = temporal::kSecondsPerDay;
constexpr std::int64_t kNanosPerSecond = temporal::kNanosPerSecond;
constexpr std::int64_t kNanosPerDay = temporal::kNanosPerDay;
constexpr Int128 kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr Int128 kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr Int128 kI32Max = std::numeric_limits<std::int32_t>::max();

bool fits_i64(Int128 v) { return v >= kI64Min && v <= kI64Max; }

Int128 floor_div(Int128 a, Int128 b) { return a / b - ((a % b) < 0 ? 1 : 0); }
Int128 floor_mod(Int128 a, Int128 b) { return a % b < 0 ? a % b + b : a % b; }

bool is_moving_kind(Kind kind) { return kind >= Kind::Date && kind <= Kind::DateTime; }

// A duration applied with a sign, widened so that negating the most negative component is exact.
struct Shift {
    Int128 months;
    Int128 days;
    Int128 seconds;
    Int128 nanos;
};

Shift shift_of(const CypherDuration& d, int sign) {
    return Shift{Int128{d.months} * sign, Int128{d.days} * sign, Int128{d.seconds} * sign, Int128{d.nanos} * sign};
}

// The operands as the query wrote them, for the error texts.
struct Operands {
    const Value& left;
    std::string_view symbol;
    const Value& right;
};

// The date moved by the shift's months (clamped day). Months beyond 32 bits are refused by their own text.
Result<CypherDate> apply_months(const CypherDate& date, Int128 months, const Operands& ops) {
    if (months == 0) return date;
    if (months > kI32Max || months < -kI32Max) return messages::duration_months_out_of_range(months);
    std::optional<CypherDate> moved = temporal::add_months_to_date(date, static_cast<std::int64_t>(months));
    if (!moved) return messages::temporal_out_of_range(ops.left, ops.symbol, ops.right);
    return *moved;
}

// A day number of the calendar, or the out-of-range error.
Result<CypherDate> date_at(Int128 day, const Operands& ops) {
    if (!fits_i64(day)) return messages::temporal_out_of_range(ops.left, ops.symbol, ops.right);
    std::optional<CypherDate> date = temporal::date_from_day_number(static_cast<std::int64_t>(day));
    if (!date) return messages::temporal_out_of_range(ops.left, ops.symbol, ops.right);
    return *date;
}

Result<CypherDate> shift_date(const CypherDate& date, const Shift& s, const Operands& ops) {
    QM_ASSIGN_OR_RETURN(CypherDate with_months, apply_months(date, s.months, ops));
    // Seconds and nanoseconds each count only in whole days, truncated toward zero.
    const Int128 day = Int128{temporal::day_number(with_months)} + s.days + s.seconds / kSecondsPerDay +
                       s.nanos / kNanosPerDay;
    return date_at(day, ops);
}

// Wraps at midnight; only seconds and nanoseconds move a time of day.
CypherLocalTime shift_time(const CypherLocalTime& t, const Shift& s) {
    const Int128 of_day = Int128{t.second_of_day} * kNanosPerSecond + t.nanos +
                          (s.seconds % kSecondsPerDay) * kNanosPerSecond + s.nanos % kNanosPerDay;
    const Int128 wrapped = floor_mod(of_day, kNanosPerDay);
    return CypherLocalTime{static_cast<std::uint32_t>(wrapped / kNanosPerSecond),
                           static_cast<std::uint32_t>(wrapped % kNanosPerSecond)};
}

Result<CypherLocalDateTime> shift_local_date_time(const CypherLocalDateTime& ldt, const Shift& s,
                                                  const Operands& ops) {
    QM_ASSIGN_OR_RETURN(CypherDate with_months, apply_months(ldt.date, s.months, ops));
    const Int128 nanos = Int128{ldt.time.nanos} + s.nanos;
    const Int128 seconds = Int128{temporal::day_number(with_months)} * kSecondsPerDay + ldt.time.second_of_day +
                           s.days * kSecondsPerDay + s.seconds + floor_div(nanos, kNanosPerSecond);
    QM_ASSIGN_OR_RETURN(CypherDate date, date_at(floor_div(seconds, kSecondsPerDay), ops));
    return CypherLocalDateTime{
        date, CypherLocalTime{static_cast<std::uint32_t>(floor_mod(seconds, kSecondsPerDay)),
                              static_cast<std::uint32_t>(floor_mod(nanos, kNanosPerSecond))}};
}

// A temporal value that moves (date, times, date-times) shifted by a duration with the given sign.
// Precondition: is_moving_kind(moving.kind()).
Result<Value> shift_value(const Value& moving, const CypherDuration& d, int sign, const Operands& ops) {
    const Shift s = shift_of(d, sign);
    if (const auto* date = moving.if_date()) {
        QM_ASSIGN_OR_RETURN(CypherDate out, shift_date(*date, s, ops));
        return Value(out);
    }
    if (const auto* t = moving.if_local_time()) return Value(shift_time(*t, s));
    if (const auto* t = moving.if_time()) return Value(CypherTime{shift_time(t->time, s), t->offset_seconds});
    if (const auto* ldt = moving.if_local_date_time()) {
        QM_ASSIGN_OR_RETURN(CypherLocalDateTime out, shift_local_date_time(*ldt, s, ops));
        return Value(out);
    }
    const CypherDateTime& dt = *moving.if_date_time();
    QM_ASSIGN_OR_RETURN(CypherLocalDateTime out, shift_local_date_time(dt.local, s, ops));
    return Value(CypherDateTime{out, dt.offset_seconds, dt.tz_name});
}

// Component-wise sum or difference, then seconds and nanoseconds brought to one sign.
Result<Value> combine_durations(const CypherDuration& a, const CypherDuration& b, int sign, const Operands& ops) {
    const Shift s = shift_of(b, sign);
    const Int128 months = Int128{a.months} + s.months;
    const Int128 days = Int128{a.days} + s.days;
    Int128 seconds = Int128{a.seconds} + s.seconds;
    Int128 nanos = Int128{a.nanos} + s.nanos;
    if (nanos >= kNanosPerSecond || nanos <= -kNanosPerSecond) {
        seconds += nanos / kNanosPerSecond;
        nanos %= kNanosPerSecond;
    }
    if (seconds > 0 && nanos < 0) {
        seconds -= 1;
        nanos += kNanosPerSecond;
    } else if (seconds < 0 && nanos > 0) {
        seconds += 1;
        nanos -= kNanosPerSecond;
    }
    if (!fits_i64(months) || !fits_i64(days) || !fits_i64(seconds) || !fits_i64(nanos)) {
        return messages::integer_overflow(ops.left, ops.symbol, ops.right);
    }
    return Value(CypherDuration{static_cast<std::int64_t>(months), static_cast<std::int64_t>(days),
                                static_cast<std::int64_t>(seconds), static_cast<std::int64_t>(nanos)});
}

// ---- Accessors -----------------------------------------------------------------------------------------------

std::optional<Value> date_accessor(const CypherDate& d, std::string_view name) {
    if (name == "year") return Value(std::int64_t{d.year});
    if (name == "quarter") return Value(std::int64_t{(d.month - 1) / 3 + 1});
    if (name == "month") return Value(std::int64_t{d.month});
    if (name == "week") return Value(std::int64_t{temporal::iso_week(d).week});
    if (name == "weekYear") return Value(temporal::iso_week(d).week_year);
    if (name == "day") return Value(std::int64_t{d.day});
    if (name == "ordinalDay") return Value(std::int64_t{temporal::ordinal_day(d)});
    if (name == "weekDay" || name == "dayOfWeek") return Value(std::int64_t{temporal::iso_weekday(d)});
    if (name == "dayOfQuarter") {
        const std::int64_t first_month = (d.month - 1) / 3 * 3 + 1;
        const std::int64_t first = temporal::civil_day_number(d.year, first_month, 1);
        return Value(temporal::day_number(d) - first + 1);
    }
    return std::nullopt;
}

std::optional<Value> local_time_accessor(const CypherLocalTime& t, std::string_view name) {
    if (name == "hour") return Value(std::int64_t{t.hour()});
    if (name == "minute") return Value(std::int64_t{t.minute()});
    if (name == "second") return Value(std::int64_t{t.second()});
    if (name == "millisecond") return Value(std::int64_t{t.nanos / 1000000});
    if (name == "microsecond") return Value(std::int64_t{t.nanos / 1000});
    if (name == "nanosecond") return Value(std::int64_t{t.nanos});
    return std::nullopt;
}

// The time-of-day accessors plus the offset ones; `timezone` is left to the caller, which differs by kind.
std::optional<Value> time_accessor(const CypherLocalTime& t, std::int32_t offset, std::string_view name) {
    if (name == "offset") return Value(temporal::fmt_offset_public(offset));
    if (name == "offsetMinutes") return Value(std::int64_t{offset / 60});
    if (name == "offsetSeconds") return Value(std::int64_t{offset});
    return local_time_accessor(t, name);
}

std::optional<Value> local_date_time_accessor(const CypherLocalDateTime& ldt, std::string_view name) {
    if (std::optional<Value> v = date_accessor(ldt.date, name)) return v;
    return local_time_accessor(ldt.time, name);
}

std::optional<Value> date_time_accessor(const CypherDateTime& dt, std::string_view name) {
    if (name == "timezone") return Value(dt.tz_name ? *dt.tz_name : temporal::fmt_offset_public(dt.offset_seconds));
    // The instant in whole seconds; the fraction (0..2e9 on a leap second) only ever adds, so flooring the
    // whole reading is adding its whole part.
    const std::int64_t instant = temporal::local_seconds(dt.local) - dt.offset_seconds;
    if (name == "epochSeconds") return Value(instant + dt.local.time.nanos / kNanosPerSecond);
    if (name == "epochMillis") return Value(instant * 1000 + dt.local.time.nanos / 1000000);
    if (std::optional<Value> v = date_accessor(dt.local.date, name)) return v;
    return time_accessor(dt.local.time, dt.offset_seconds, name);
}

// seconds × scale + nanos ÷ (1e9 ÷ scale), or the overflow error when that leaves 64 bits.
Result<Value> scaled_seconds(const CypherDuration& d, std::int64_t scale, std::string_view name) {
    const Int128 total = Int128{d.seconds} * scale + d.nanos / (kNanosPerSecond / scale);
    if (!fits_i64(total)) return messages::duration_accessor_overflow(name);
    return Value(static_cast<std::int64_t>(total));
}

Result<Value> duration_accessor(const CypherDuration& d, std::string_view name) {
    if (name == "years") return Value(d.months / 12);
    if (name == "quarters") return Value(d.months / 3);
    if (name == "months") return Value(d.months);
    if (name == "weeks") return Value(d.days / 7);
    if (name == "days") return Value(d.days);
    if (name == "hours") return Value(d.seconds / 3600);
    if (name == "minutes") return Value(d.seconds / 60);
    if (name == "seconds") return Value(d.seconds);
    if (name == "milliseconds") return scaled_seconds(d, 1000, name);
    if (name == "microseconds") return scaled_seconds(d, 1000000, name);
    if (name == "nanoseconds") return scaled_seconds(d, kNanosPerSecond, name);
    if (name == "quartersOfYear") return Value(d.months % 12 / 3);
    if (name == "monthsOfQuarter") return Value(d.months % 3);
    if (name == "monthsOfYear") return Value(d.months % 12);
    if (name == "daysOfWeek") return Value(d.days % 7);
    if (name == "minutesOfHour") return Value(d.seconds / 60 - d.seconds / 3600 * 60);
    if (name == "secondsOfMinute") return Value(d.seconds % 60);
    if (name == "millisecondsOfSecond") return Value(d.nanos / 1000000);
    if (name == "microsecondsOfSecond") return Value(d.nanos / 1000);
    if (name == "nanosecondsOfSecond") return Value(d.nanos);
    return Value();
}

// An accessor that cannot fail, null where the kind has no such name.
Value or_null(std::optional<Value> found) { return found ? std::move(*found) : Value(); }

}  // namespace

std::optional<Result<Value>> eval_temporal_add(const Value& left, const Value& right) {
    const Operands ops{left, "+", right};
    const CypherDuration* l = left.if_duration();
    const CypherDuration* r = right.if_duration();
    if (l && r) return combine_durations(*l, *r, 1, ops);
    if (r && is_moving_kind(left.kind())) return shift_value(left, *r, 1, ops);
    if (l && is_moving_kind(right.kind())) return shift_value(right, *l, 1, ops);
    return std::nullopt;
}

std::optional<Result<Value>> eval_temporal_sub(const Value& left, const Value& right) {
    const Operands ops{left, "-", right};
    const CypherDuration* r = right.if_duration();
    if (!r) return std::nullopt;
    if (const CypherDuration* l = left.if_duration()) return combine_durations(*l, *r, -1, ops);
    if (is_moving_kind(left.kind())) return shift_value(left, *r, -1, ops);
    return std::nullopt;
}

Result<Value> temporal_accessor(const Value& value, std::string_view name) {
    switch (value.kind()) {
        case Kind::Date: return or_null(date_accessor(*value.if_date(), name));
        case Kind::LocalTime: return or_null(local_time_accessor(*value.if_local_time(), name));
        case Kind::Time: {
            const CypherTime& t = *value.if_time();
            if (name == "timezone") return Value(temporal::fmt_offset_public(t.offset_seconds));
            return or_null(time_accessor(t.time, t.offset_seconds, name));
        }
        case Kind::LocalDateTime: return or_null(local_date_time_accessor(*value.if_local_date_time(), name));
        case Kind::DateTime: return or_null(date_time_accessor(*value.if_date_time(), name));
        case Kind::Duration: return duration_accessor(*value.if_duration(), name);
        default: return Value();
    }
}

}  // namespace quillmere::cypher::eval::temporal_ops
