// Temporal records from maps of components: the base value a map may carry, the date forms (calendar, week,
// ordinal, quarter), the time of day, and the records' from_map constructors declared in types.h.
#include "temporal/from_map.h"

#include <chrono>
#include <cmath>
#include <string_view>

#include "temporal/calendar.h"
#include "temporal/messages.h"
#include "temporal/numbers.h"
#include "temporal/parse.h"
#include "temporal/zones.h"

namespace quillmere::temporal {

namespace {

using types::PropertyMap;
using types::Value;

// The base value: under `first`, or under `second` when `first` is absent. The first key present decides.
const Value* base_of(const PropertyMap& map, std::string_view first, std::string_view second) {
    // A key that is present decides even when its value has an unusable type: with a string under
    // "date", a valid "datetime" is not looked at and the callers see no base.
    const Value* v = map.find(first);
    return v != nullptr ? v : map.find(second);
}

std::optional<CypherDate> date_base(const PropertyMap& map) {
    const Value* v = base_of(map, "date", "datetime");
    if (v == nullptr) return std::nullopt;
    if (const CypherDate* d = v->if_date()) return *d;
    if (const CypherLocalDateTime* l = v->if_local_date_time()) return l->date;
    if (const CypherDateTime* dt = v->if_date_time()) return dt->local.date;
    return std::nullopt;
}

std::optional<CypherLocalTime> time_base(const PropertyMap& map) {
    const Value* v = base_of(map, "time", "datetime");
    if (v == nullptr) return std::nullopt;
    std::optional<CypherLocalTime> t;
    if (const CypherLocalTime* lt = v->if_local_time()) t = *lt;
    if (const CypherTime* ti = v->if_time()) t = ti->time;
    if (const CypherLocalDateTime* l = v->if_local_date_time()) t = l->time;
    if (const CypherDateTime* dt = v->if_date_time()) t = dt->local.time;
    // Whole readings keep a leap second as nanos of 1000000000 or more, so the remainder leaves
    // just the fraction: 1500000000 becomes 500000000.
    if (t) t->nanos %= kNanosPerSecond;  // a leap second of the base is dropped
    return t;
}

// The value under "time" (else "datetime") when it carries an offset: a Time or a DateTime.
const Value* offset_base(const PropertyMap& map) {
    const Value* v = base_of(map, "time", "datetime");
    if (v == nullptr || (v->if_time() == nullptr && v->if_date_time() == nullptr)) return nullptr;
    return v;
}

// Precondition: `v` holds a Time or a DateTime, as a non-null result of offset_base does; for
// other types the second branch would dereference null.
std::int32_t stored_offset(const Value& v) {
    return v.if_time() != nullptr ? v.if_time()->offset_seconds : v.if_date_time()->offset_seconds;
}

const std::string* timezone_text(const PropertyMap& map) {
    const Value* v = map.find("timezone");
    return v == nullptr ? nullptr : v->if_string();
}

// A leading sign or a lone Z marks an offset; other text, the empty string included, is looked up
// as a zone name.
bool is_offset_text(std::string_view text) {
    return text == "Z" || text == "z" || (!text.empty() && (text[0] == '+' || text[0] == '-'));
}

Result<CypherDate> week_date(const PropertyMap& map, const std::optional<CypherDate>& base, std::int64_t week) {
    // The default year is the base's ISO week year, which can differ from its calendar year:
    // 2021-01-01 lies in week 53 of 2020, so overriding just the week stays in 2020.
    const std::int64_t year = int_component(map, "year").value_or(base ? iso_week(*base).week_year : 0);
    const std::int64_t weekday = int_component(map, "dayOfWeek").value_or(base ? iso_weekday(*base) : 1);
    if (weekday < 1 || weekday > 7) return msg::invalid_day_of_week_component(weekday);
    std::optional<CypherDate> date = date_from_iso_week(year, week, weekday);
    if (!date) return msg::invalid_week_components();
    return *date;
}

// Quarter q starts in month 3q - 2, so quarter 2 gives 4 (April). The quarter has no range check
// of its own: the arithmetic is guarded against overflow, and make_date judges the resulting
// month.
Result<CypherDate> quarter_date(const PropertyMap& map, const std::optional<CypherDate>& base, std::int64_t quarter) {
    const std::int64_t year = int_component(map, "year").value_or(base ? base->year : 0);
    std::int64_t first_month = 0;
    if (__builtin_mul_overflow(quarter, 3, &first_month) || __builtin_sub_overflow(first_month, 2, &first_month)) {
        return msg::invalid_quarter();
    }
    // "dayOfQuarter" takes precedence over the base's month and day. It counts from 1, hence the
    // offset of one less: day 32 of quarter 2 in 2023 is April 1 plus 31 days, May 2.
    if (std::optional<std::int64_t> day_of_quarter = int_component(map, "dayOfQuarter")) {
        std::optional<CypherDate> first = make_date(year, first_month, 1);
        if (!first) return msg::invalid_quarter();
        std::int64_t offset = 0;
        std::optional<CypherDate> date;
        if (!__builtin_sub_overflow(*day_of_quarter, 1, &offset)) date = add_days(*first, offset);
        if (!date) return msg::day_of_quarter_out_of_range();
        return *date;
    }
    // The base's position within its own quarter is kept: August is the second month of its
    // quarter, (8 - 1) % 3 = 1, so quarter 2 yields 4 + 1 = 5, May. The base's day is passed on
    // unclamped.
    if (base) {
        // first_month is at most 2^63 - 4 here (3 × quarter fitted), so adding 0..2 cannot overflow.
        std::optional<CypherDate> date =
            make_date(year, first_month + (base->month - 1) % 3, int_component(map, "day").value_or(base->day));
        if (!date) return msg::invalid_quarter_date();
        return *date;
    }
    std::optional<CypherDate> date = make_date(year, first_month, 1);
    if (!date) return msg::invalid_quarter();
    return *date;
}

// A local date-time moved by a number of seconds, or "datetime out of range". A leap second is dropped when
// the reading moves (as for a time of day), since the new second need not be the 59th of its minute.
Result<CypherLocalDateTime> shifted(const CypherLocalDateTime& local, std::int64_t seconds) {
    const std::uint32_t nanos = seconds == 0 ? local.time.nanos : local.time.nanos % kNanosPerSecond;
    // Adding the difference new offset minus old offset to the local reading keeps the instant;
    // going through a count of seconds lets the date roll over with the time.
    std::optional<CypherLocalDateTime> moved = local_from_seconds(local_seconds(local) + seconds, nanos);
    if (!moved) return msg::datetime_out_of_range();
    return *moved;
}

// Absent or non-numeric components become 0, which is neutral in the sums of the duration
// constructor. Integers beyond 2^53 may lose their low digits in the conversion to double.
double float_of(const PropertyMap& map, std::string_view key) {
    const Value* v = map.find(key);
    if (v == nullptr) return 0;
    if (const std::int64_t* i = v->if_i64()) return static_cast<double>(*i);
    if (const double* f = v->if_f64()) return *f;
    return 0;
}

}  // namespace

std::optional<std::int64_t> int_component(const PropertyMap& map, std::string_view key) {
    const Value* v = map.find(key);
    if (v == nullptr || v->if_i64() == nullptr) return std::nullopt;
    return *v->if_i64();
}

std::int64_t system_utc_seconds() {
    using namespace std::chrono;
    // The cast truncates toward zero, which equals rounding down for clock readings from 1970 on.
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The first form whose key holds an integer wins, in the order week, ordinalDay, quarter,
// calendar; the keys of the other forms are then ignored. Missing calendar parts come from the
// base, so base 2024-05-17 with month 2 gives 2024-02-17. Nothing is clamped: a base day of 31
// reaches make_date together with month 2.
Result<CypherDate> date_from_map(const PropertyMap& map) {
    const std::optional<CypherDate> base = date_base(map);
    if (std::optional<std::int64_t> week = int_component(map, "week")) return week_date(map, base, *week);
    if (std::optional<std::int64_t> ordinal = int_component(map, "ordinalDay")) {
        const std::int64_t year = int_component(map, "year").value_or(base ? base->year : 0);
        std::optional<CypherDate> date = date_from_ordinal(year, *ordinal);
        if (!date) return msg::invalid_ordinal_components();
        return *date;
    }
    if (std::optional<std::int64_t> quarter = int_component(map, "quarter")) return quarter_date(map, base, *quarter);
    std::optional<CypherDate> date = make_date(int_component(map, "year").value_or(base ? base->year : 0),
                                               int_component(map, "month").value_or(base ? base->month : 1),
                                               int_component(map, "day").value_or(base ? base->day : 1));
    if (!date) return msg::invalid_date_components();
    return *date;
}

Result<CypherLocalTime> time_from_map(const PropertyMap& map) {
    const std::optional<CypherLocalTime> base = time_base(map);
    const std::int64_t hour = int_component(map, "hour").value_or(base ? base->hour() : 0);
    const std::int64_t minute = int_component(map, "minute").value_or(base ? base->minute() : 0);
    const std::int64_t second = int_component(map, "second").value_or(base ? base->second() : 0);
    // "nanosecond" replaces the base's whole fraction, while milliseconds and microseconds are
    // added to whichever applies. Base nanos 500 with millisecond 2 give 2000500; nanosecond 7,
    // microsecond 3 and millisecond 250 give 250003007.
    std::int64_t nanos = int_component(map, "nanosecond").value_or(base ? base->nanos : 0);
    std::int64_t millis_part = 0, micros_part = 0;
    // The components are arbitrary 64-bit integers, so each product and sum is checked before
    // make_local_time sees the total; a wrapped value could otherwise pass as a valid fraction.
    if (__builtin_mul_overflow(int_component(map, "millisecond").value_or(0), 1000000, &millis_part) ||
        __builtin_mul_overflow(int_component(map, "microsecond").value_or(0), 1000, &micros_part) ||
        __builtin_add_overflow(nanos, millis_part, &nanos) || __builtin_add_overflow(nanos, micros_part, &nanos)) {
        return msg::invalid_time_components();
    }
    const std::optional<CypherLocalTime> time = make_local_time(hour, minute, second, nanos);
    if (!time) return msg::invalid_time_components();
    return *time;
}

// Components override the base's local time first, and the change of offset is applied afterwards.
// Hour 10 on a base at +01:00 with timezone "+03:00" therefore means 10:00 at +01:00 and comes out
// as 12:00 at +03:00.
Result<CypherTime> CypherTime::from_map(const PropertyMap& map, UtcClock clock) {
    QM_ASSIGN_OR_RETURN(CypherLocalTime time, time_from_map(map));
    const Value* base = offset_base(map);
    const std::string* zone_text = timezone_text(map);
    if (zone_text == nullptr) return CypherTime{time, base != nullptr ? stored_offset(*base) : 0};

    std::int32_t offset = 0;
    if (is_offset_text(*zone_text)) {
        QM_ASSIGN_OR_RETURN(offset, parse_offset(*zone_text));
    } else {
        const Zone* zone = find_zone(*zone_text);
        if (zone == nullptr) return msg::unknown_timezone(*zone_text);
        // A Time has no date to resolve a named zone at, so the zone's offset at the clock's
        // current UTC second is taken. The clock is read in this case only.
        offset = zone->offset_at_utc(clock());
    }
    if (base != nullptr && stored_offset(*base) != offset) {
        // The time wraps around midnight because there is no date to carry into: 23:30 at offset 0
        // moved to +02:00 is 84600 + 7200 = 91800, and modulo 86400 that is 5400, 01:30. The sum
        // is widened to 64 bits so that it can go below zero before floor_mod.
        const std::int64_t moved = std::int64_t{time.second_of_day} + offset - stored_offset(*base);
        time.second_of_day = static_cast<std::uint32_t>(floor_mod(moved, kSecondsPerDay));
        time.nanos %= kNanosPerSecond;
    }
    return CypherTime{time, offset};
}

// Only the wall-clock parts of a base are used; its offset or zone plays no role here. A faulty
// date is reported before a faulty time.
Result<CypherLocalDateTime> CypherLocalDateTime::from_map(const PropertyMap& map) {
    QM_ASSIGN_OR_RETURN(const CypherDate date, date_from_map(map));
    QM_ASSIGN_OR_RETURN(const CypherLocalTime time, time_from_map(map));
    return CypherLocalDateTime{date, time};
}

// With a "timezone" and a base that carries an offset, the reading is converted so that the
// instant stays the same. With a "timezone" alone, the local reading is kept and merely labelled.
// Without "timezone", the base's zone or offset carries over, else offset 0.
Result<CypherDateTime> CypherDateTime::from_map(const PropertyMap& map) {
    QM_ASSIGN_OR_RETURN(const CypherLocalDateTime local, CypherLocalDateTime::from_map(map));
    const std::string* zone_text = timezone_text(map);

    if (zone_text != nullptr && is_offset_text(*zone_text)) {
        QM_ASSIGN_OR_RETURN(const std::int32_t offset, parse_offset(*zone_text));
        const std::optional<std::int32_t> source = base_source_offset_at(map, local);
        if (source && *source != offset) {
            // From +02:00 to -05:00 the difference is -18000 - 7200 = -25200 seconds, so 12:00
            // becomes 05:00.
            QM_ASSIGN_OR_RETURN(const CypherLocalDateTime moved, shifted(local, std::int64_t{offset} - *source));
            return CypherDateTime{moved, offset, std::nullopt};
        }
        return CypherDateTime{local, offset, std::nullopt};
    }
    if (zone_text != nullptr) {
        if (const std::optional<std::int32_t> source = base_source_offset_at(map, local)) {
            const Zone* zone = find_zone(*zone_text);
            if (zone == nullptr) return msg::unknown_timezone(*zone_text);
            // Subtracting the source offset gives UTC seconds. The zone is asked at that instant,
            // which has exactly one offset, whereas a local reading can fall into a gap or an
            // overlap.
            const std::int32_t offset = zone->offset_at_utc(local_seconds(local) - *source);
            QM_ASSIGN_OR_RETURN(const CypherLocalDateTime moved, shifted(local, std::int64_t{offset} - *source));
            return CypherDateTime{moved, offset, *zone_text};
        }
        QM_ASSIGN_OR_RETURN(ResolvedZone resolved, resolve_tz_name_at(*zone_text, local));
        return CypherDateTime{local, resolved.offset_seconds, std::move(resolved.tz_name)};
    }

    const Value* base = offset_base(map);
    if (base == nullptr) return CypherDateTime{local, 0, std::nullopt};
    const CypherDateTime* dt = base->if_date_time();
    if (dt == nullptr || !dt->tz_name) return CypherDateTime{local, stored_offset(*base), std::nullopt};
    // The stored offset belongs to the base's original date. Components may have moved the reading
    // across a daylight-saving change, so the zone is resolved again: a July base in Europe/Berlin
    // is at +02:00, but with month 1 it needs +01:00.
    QM_ASSIGN_OR_RETURN(ResolvedZone resolved, resolve_tz_name_at(*dt->tz_name, local));
    return CypherDateTime{local, resolved.offset_seconds, std::move(resolved.tz_name)};
}

std::optional<std::int32_t> base_source_offset_at(const PropertyMap& map, const CypherLocalDateTime& local) {
    const Value* base = offset_base(map);
    if (base == nullptr) return std::nullopt;
    const CypherDateTime* dt = base->if_date_time();
    if (dt == nullptr || !dt->tz_name) return stored_offset(*base);
    Result<ResolvedZone> resolved = resolve_tz_name_at(*dt->tz_name, local);
    // A failed resolution is not reported from here; the callers convert from the stored offset
    // instead.
    return resolved.ok() ? resolved->offset_seconds : dt->offset_seconds;
}

// Fractions cascade downwards: 0.5 years and 0.25 months are 6.25 months, so 6 months remain and
// 0.25 × 30.436875 = 7.60921875 days; 7 days remain and the rest is 52636.5 seconds. Nothing is
// carried upwards, so 25 hours stay 90000 seconds. Truncation toward zero keeps the sign of
// negative parts.
CypherDuration CypherDuration::from_map(const PropertyMap& map) {
    const double months = float_of(map, "years") * 12 + float_of(map, "months");
    const double whole_months = std::trunc(months);
    const double days = (months - whole_months) * 30.436875 + (float_of(map, "weeks") * 7 + float_of(map, "days"));
    const double whole_days = std::trunc(days);
    double nanos = ((days - whole_days) * 24 + float_of(map, "hours")) * 3600000000000.0;
    nanos += float_of(map, "minutes") * 60000000000.0;
    nanos += float_of(map, "seconds") * 1000000000.0;
    nanos += float_of(map, "milliseconds") * 1000000.0;
    nanos += float_of(map, "microseconds") * 1000.0;
    nanos += float_of(map, "nanoseconds");
    // Rounding happens once, on the total, and saturates, so the time part is limited to what 64
    // bits of nanoseconds hold, about 292 years. Division and remainder both truncate, giving
    // seconds and nanos the same sign: -1.5 seconds become -1 and -500000000.
    const std::int64_t n = rounded_i64(nanos);
    return CypherDuration{saturating_i64(whole_months), saturating_i64(whole_days), n / kNanosPerSecond,
                          n % kNanosPerSecond};
}

}  // namespace quillmere::temporal
