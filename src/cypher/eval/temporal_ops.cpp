// Temporal `+` and `-` and the temporal accessors. Day, second and nanosecond sums are taken in 128 bits and
// checked against the calendar once, so no input (the most negative 64-bit components included) wraps or
// reaches undefined behaviour; a result the calendar cannot hold is an error, never a silently kept operand.
#include "cypher/eval/temporal_ops.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "cypher/eval/messages.h"
#include "temporal/calendar.h"
#include "temporal/duration_between.h"
#include "temporal/text.h"

namespace quillmere::cypher::eval::temporal_ops {

bool is_temporal(const types::Value& value) {
    switch (value.kind()) {
        case types::Value::Kind::Date:
        case types::Value::Kind::LocalTime:
        case types::Value::Kind::Time:
        case types::Value::Kind::LocalDateTime:
        case types::Value::Kind::DateTime:
        case types::Value::Kind::Duration: return true;
        default: return false;
    }
}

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

using temporal::kNanosPerDay;
using temporal::kNanosPerSecond;
using temporal::kSecondsPerDay;
constexpr Int128 kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr Int128 kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr Int128 kI32Max = std::numeric_limits<std::int32_t>::max();

bool fits_i64(Int128 v) { return v >= kI64Min && v <= kI64Max; }

// a / b and a % b truncated toward zero for a positive divisor. 128-bit division is a library call, so an
// operand that fits 64 bits (every one but the extremes) is divided in 64 bits.
Int128 div_trunc(Int128 a, std::int64_t b) {
    return fits_i64(a) ? Int128{static_cast<std::int64_t>(a) / b} : a / b;
}
Int128 mod_trunc(Int128 a, std::int64_t b) {
    return fits_i64(a) ? Int128{static_cast<std::int64_t>(a) % b} : a % b;
}
Int128 floor_div(Int128 a, std::int64_t b) { return div_trunc(a, b) - (mod_trunc(a, b) < 0 ? 1 : 0); }
Int128 floor_mod(Int128 a, std::int64_t b) {
    const Int128 rest = mod_trunc(a, b);
    return rest < 0 ? rest + b : rest;
}

bool is_moving_kind(Kind kind) { return kind >= Kind::Date && kind <= Kind::DateTime; }

// A duration applied with a sign, each component widened as it is read, so that negating the most negative one
// is exact. Kept as the duration and its sign rather than four 128-bit copies, which cost more to store and load
// again than to compute.
struct Shift {
    const CypherDuration& d;
    int sign;
    Int128 months() const { return Int128{d.months} * sign; }
    Int128 days() const { return Int128{d.days} * sign; }
    Int128 seconds() const { return Int128{d.seconds} * sign; }
    Int128 nanos() const { return Int128{d.nanos} * sign; }
};

Shift shift_of(const CypherDuration& d, int sign) { return Shift{d, sign}; }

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
    QM_ASSIGN_OR_RETURN(CypherDate with_months, apply_months(date, s.months(), ops));
    // Seconds and nanoseconds each count only in whole days, truncated toward zero.
    const Int128 day = Int128{temporal::day_number(with_months)} + s.days() +
                       div_trunc(s.seconds(), kSecondsPerDay) + div_trunc(s.nanos(), kNanosPerDay);
    return date_at(day, ops);
}

// Wraps at midnight; only seconds and nanoseconds move a time of day.
CypherLocalTime shift_time(const CypherLocalTime& t, const Shift& s) {
    const Int128 of_day = Int128{t.second_of_day} * kNanosPerSecond + t.nanos +
                          mod_trunc(s.seconds(), kSecondsPerDay) * kNanosPerSecond +
                          mod_trunc(s.nanos(), kNanosPerDay);
    const Int128 wrapped = floor_mod(of_day, kNanosPerDay);
    return CypherLocalTime{static_cast<std::uint32_t>(div_trunc(wrapped, kNanosPerSecond)),
                           static_cast<std::uint32_t>(mod_trunc(wrapped, kNanosPerSecond))};
}

Result<CypherLocalDateTime> shift_local_date_time(const CypherLocalDateTime& ldt, const Shift& s,
                                                  const Operands& ops) {
    QM_ASSIGN_OR_RETURN(CypherDate with_months, apply_months(ldt.date, s.months(), ops));
    const Int128 nanos = Int128{ldt.time.nanos} + s.nanos();
    const Int128 seconds = Int128{temporal::day_number(with_months)} * kSecondsPerDay + ldt.time.second_of_day +
                           s.days() * kSecondsPerDay + s.seconds() + floor_div(nanos, kNanosPerSecond);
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
    const Int128 months = Int128{a.months} + s.months();
    const Int128 days = Int128{a.days} + s.days();
    Int128 seconds = Int128{a.seconds} + s.seconds();
    Int128 nanos = Int128{a.nanos} + s.nanos();
    if (nanos >= kNanosPerSecond || nanos <= -kNanosPerSecond) {
        seconds += div_trunc(nanos, kNanosPerSecond);
        nanos = mod_trunc(nanos, kNanosPerSecond);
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

// Every accessor name, in groups: the date ones, the time-of-day ones, the offset ones, the two epoch ones, then
// the duration ones. A value kind answers the groups it has and is null for the rest.
enum class Field : std::uint8_t {
    None,
    // date
    Year, Quarter, Month, Week, WeekYear, Day, OrdinalDay, DayOfWeek, DayOfQuarter,
    // time of day
    Hour, Minute, Second, Millisecond, Microsecond, Nanosecond,
    // offset
    Timezone, Offset, OffsetMinutes, OffsetSeconds,
    // instant
    EpochSeconds, EpochMillis,
    // duration
    Years, Quarters, Months, Weeks, Days, Hours, Minutes, Seconds, Milliseconds, Microseconds, Nanoseconds,
    QuartersOfYear, MonthsOfQuarter, MonthsOfYear, DaysOfWeek, MinutesOfHour, SecondsOfMinute,
    MillisecondsOfSecond, MicrosecondsOfSecond, NanosecondsOfSecond,
};

// The accessor a name stands for. A switch on the length, then comparisons of that fixed length, which the
// compiler turns into a few word loads: this runs once per row for every accessor in a query.
Field field_named(std::string_view name) {
    const char* text = name.data();
    auto is = [text]<std::size_t N>(const char (&wanted)[N]) { return std::memcmp(text, wanted, N - 1) == 0; };
    switch (name.size()) {
        case 3:
            if (is("day")) return Field::Day;
            break;
        case 4:
            if (is("year")) return Field::Year;
            if (is("week")) return Field::Week;
            if (is("hour")) return Field::Hour;
            if (is("days")) return Field::Days;
            break;
        case 5:
            if (is("month")) return Field::Month;
            if (is("years")) return Field::Years;
            if (is("weeks")) return Field::Weeks;
            if (is("hours")) return Field::Hours;
            break;
        case 6:
            if (is("minute")) return Field::Minute;
            if (is("second")) return Field::Second;
            if (is("offset")) return Field::Offset;
            if (is("months")) return Field::Months;
            break;
        case 7:
            if (is("quarter")) return Field::Quarter;
            if (is("weekDay")) return Field::DayOfWeek;
            if (is("minutes")) return Field::Minutes;
            if (is("seconds")) return Field::Seconds;
            break;
        case 8:
            if (is("weekYear")) return Field::WeekYear;
            if (is("timezone")) return Field::Timezone;
            if (is("quarters")) return Field::Quarters;
            break;
        case 9:
            if (is("dayOfWeek")) return Field::DayOfWeek;
            break;
        case 10:
            if (is("ordinalDay")) return Field::OrdinalDay;
            if (is("nanosecond")) return Field::Nanosecond;
            if (is("daysOfWeek")) return Field::DaysOfWeek;
            break;
        case 11:
            if (is("millisecond")) return Field::Millisecond;
            if (is("microsecond")) return Field::Microsecond;
            if (is("epochMillis")) return Field::EpochMillis;
            if (is("nanoseconds")) return Field::Nanoseconds;
            break;
        case 12:
            if (is("dayOfQuarter")) return Field::DayOfQuarter;
            if (is("epochSeconds")) return Field::EpochSeconds;
            if (is("milliseconds")) return Field::Milliseconds;
            if (is("microseconds")) return Field::Microseconds;
            if (is("monthsOfYear")) return Field::MonthsOfYear;
            break;
        case 13:
            if (is("offsetMinutes")) return Field::OffsetMinutes;
            if (is("offsetSeconds")) return Field::OffsetSeconds;
            if (is("minutesOfHour")) return Field::MinutesOfHour;
            break;
        case 14:
            if (is("quartersOfYear")) return Field::QuartersOfYear;
            break;
        case 15:
            if (is("monthsOfQuarter")) return Field::MonthsOfQuarter;
            if (is("secondsOfMinute")) return Field::SecondsOfMinute;
            break;
        case 19:
            if (is("nanosecondsOfSecond")) return Field::NanosecondsOfSecond;
            break;
        case 20:
            if (is("millisecondsOfSecond")) return Field::MillisecondsOfSecond;
            if (is("microsecondsOfSecond")) return Field::MicrosecondsOfSecond;
            break;
        default: break;
    }
    return Field::None;
}

bool in_group(Field field, Field first, Field last) { return field >= first && field <= last; }
bool is_date_field(Field field) { return in_group(field, Field::Year, Field::DayOfQuarter); }
bool is_time_field(Field field) { return in_group(field, Field::Hour, Field::Nanosecond); }
bool is_offset_field(Field field) { return in_group(field, Field::Timezone, Field::OffsetSeconds); }

Value int_value(std::int64_t number) { return Value(number); }

// Precondition: is_date_field(field).
Value date_field(const CypherDate& d, Field field) {
    switch (field) {
        case Field::Year: return int_value(d.year);
        case Field::Quarter: return int_value((d.month - 1) / 3 + 1);
        case Field::Month: return int_value(d.month);
        case Field::Week: return int_value(temporal::iso_week(d).week);
        case Field::WeekYear: return int_value(temporal::iso_week(d).week_year);
        case Field::Day: return int_value(d.day);
        case Field::OrdinalDay: return int_value(temporal::ordinal_day(d));
        case Field::DayOfWeek: return int_value(temporal::iso_weekday(d));
        default: {
            const std::int64_t first_month = (d.month - 1) / 3 * 3 + 1;
            const std::int64_t first = temporal::civil_day_number(d.year, first_month, 1);
            return int_value(temporal::day_number(d) - first + 1);
        }
    }
}

// Precondition: is_time_field(field).
Value time_field(const CypherLocalTime& t, Field field) {
    switch (field) {
        case Field::Hour: return int_value(t.hour());
        case Field::Minute: return int_value(t.minute());
        case Field::Second: return int_value(t.second());
        case Field::Millisecond: return int_value(t.nanos / 1000000);
        case Field::Microsecond: return int_value(t.nanos / 1000);
        default: return int_value(t.nanos);
    }
}

// Precondition: is_offset_field(field) and not Timezone, which differs by kind.
Value offset_field(std::int32_t offset, Field field) {
    switch (field) {
        case Field::OffsetMinutes: return int_value(offset / 60);
        case Field::OffsetSeconds: return int_value(offset);
        default: return Value(temporal::fmt_offset_public(offset));
    }
}

Value time_with_offset_field(const CypherTime& t, Field field) {
    if (is_time_field(field)) return time_field(t.time, field);
    if (is_offset_field(field)) return offset_field(t.offset_seconds, field);  // timezone is the offset
    return Value();
}

Value local_date_time_field(const CypherLocalDateTime& ldt, Field field) {
    if (is_date_field(field)) return date_field(ldt.date, field);
    if (is_time_field(field)) return time_field(ldt.time, field);
    return Value();
}

Value date_time_field(const CypherDateTime& dt, Field field) {
    if (is_date_field(field)) return date_field(dt.local.date, field);
    if (is_time_field(field)) return time_field(dt.local.time, field);
    if (field == Field::Timezone) {
        return Value(dt.tz_name ? *dt.tz_name : temporal::fmt_offset_public(dt.offset_seconds));
    }
    if (is_offset_field(field)) return offset_field(dt.offset_seconds, field);
    if (field != Field::EpochSeconds && field != Field::EpochMillis) return Value();
    // The instant in whole seconds; the fraction (0..2e9 on a leap second) only ever adds, so flooring the
    // whole reading is adding its whole part.
    const std::int64_t instant = temporal::local_seconds(dt.local) - dt.offset_seconds;
    if (field == Field::EpochSeconds) return int_value(instant + dt.local.time.nanos / kNanosPerSecond);
    return int_value(instant * 1000 + dt.local.time.nanos / 1000000);
}

// seconds × scale + nanos ÷ (1e9 ÷ scale), or the overflow error when that leaves 64 bits.
Result<Value> scaled_seconds(const CypherDuration& d, std::int64_t scale, std::string_view name) {
    const Int128 total = Int128{d.seconds} * scale + d.nanos / (kNanosPerSecond / scale);
    if (!fits_i64(total)) return messages::duration_accessor_overflow(name);
    return Value(static_cast<std::int64_t>(total));
}

Result<Value> duration_field(const CypherDuration& d, Field field, std::string_view name) {
    switch (field) {
        case Field::Years: return Value(d.months / 12);
        case Field::Quarters: return Value(d.months / 3);
        case Field::Months: return Value(d.months);
        case Field::Weeks: return Value(d.days / 7);
        case Field::Days: return Value(d.days);
        case Field::Hours: return Value(d.seconds / 3600);
        case Field::Minutes: return Value(d.seconds / 60);
        case Field::Seconds: return Value(d.seconds);
        case Field::Milliseconds: return scaled_seconds(d, 1000, name);
        case Field::Microseconds: return scaled_seconds(d, 1000000, name);
        case Field::Nanoseconds: return scaled_seconds(d, kNanosPerSecond, name);
        case Field::QuartersOfYear: return Value(d.months % 12 / 3);
        case Field::MonthsOfQuarter: return Value(d.months % 3);
        case Field::MonthsOfYear: return Value(d.months % 12);
        case Field::DaysOfWeek: return Value(d.days % 7);
        case Field::MinutesOfHour: return Value(d.seconds / 60 - d.seconds / 3600 * 60);
        case Field::SecondsOfMinute: return Value(d.seconds % 60);
        case Field::MillisecondsOfSecond: return Value(d.nanos / 1000000);
        case Field::MicrosecondsOfSecond: return Value(d.nanos / 1000);
        case Field::NanosecondsOfSecond: return Value(d.nanos);
        default: return Value();
    }
}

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
    const Field field = field_named(name);
    switch (value.kind()) {
        case Kind::Date: return is_date_field(field) ? date_field(*value.if_date(), field) : Value();
        case Kind::LocalTime: return is_time_field(field) ? time_field(*value.if_local_time(), field) : Value();
        case Kind::Time: return time_with_offset_field(*value.if_time(), field);
        case Kind::LocalDateTime: return local_date_time_field(*value.if_local_date_time(), field);
        case Kind::DateTime: return date_time_field(*value.if_date_time(), field);
        case Kind::Duration: return duration_field(*value.if_duration(), field, name);
        default: return Value();
    }
}

}  // namespace quillmere::cypher::eval::temporal_ops
