// Truncation of dates and times of day to a named unit, and the adjusting components applied after it.
#include "temporal/truncate.h"

#include <optional>

#include "temporal/calendar.h"
#include "temporal/from_map.h"
#include "temporal/messages.h"
#include "temporal/operands.h"

namespace quillmere::temporal {

namespace {

// One set of units serves both truncations; each of them treats the units that are not its own as
// a default case.
enum class Unit { Millennium, Century, Decade, Year, WeekYear, Quarter, Month, Week, Day, Hour, Minute, Second,
                  Millisecond, Microsecond };

// The match is exact, including case: "weekYear" is found, "weekyear" is not.
std::optional<Unit> unit_of(std::string_view name) {
    struct Entry { std::string_view name; Unit unit; };
    static constexpr Entry kUnits[] = {
        {"millennium", Unit::Millennium}, {"century", Unit::Century}, {"decade", Unit::Decade},
        {"year", Unit::Year}, {"weekYear", Unit::WeekYear}, {"quarter", Unit::Quarter}, {"month", Unit::Month},
        {"week", Unit::Week}, {"day", Unit::Day}, {"hour", Unit::Hour}, {"minute", Unit::Minute},
        {"second", Unit::Second}, {"millisecond", Unit::Millisecond}, {"microsecond", Unit::Microsecond},
    };
    for (const Entry& e : kUnits) {
        if (e.name == name) return e.unit;
    }
    return std::nullopt;
}

// The truncated date; nothing when it falls outside the calendar (only possible at its first days).
std::optional<CypherDate> truncated(const CypherDate& d, Unit unit) {
    switch (unit) {
        // Integer division drops the lower digits: 1987 gives 1000 here, and 1900 and 1980 for the
        // next two units.
        case Unit::Millennium: return make_date(d.year / 1000 * 1000, 1, 1);
        case Unit::Century: return make_date(d.year / 100 * 100, 1, 1);
        case Unit::Decade: return make_date(d.year / 10 * 10, 1, 1);
        case Unit::Year: return make_date(d.year, 1, 1);
        // The ISO week year can differ from the calendar year: 2021-01-01 belongs to week year
        // 2020, whose first Monday is 2019-12-30.
        case Unit::WeekYear: return date_from_iso_week(iso_week(d).week_year, 1, 1);
        // Months 1, 4, 7 and 10 start the quarters: for August, (8 - 1) / 3 * 3 + 1 = 7.
        case Unit::Quarter: return make_date(d.year, (d.month - 1) / 3 * 3 + 1, 1);
        case Unit::Month: return make_date(d.year, d.month, 1);
        // Steps back to Monday, which is weekday 1: a Thursday (4) moves by -3 days.
        case Unit::Week: return add_days(d, 1 - std::int64_t{iso_weekday(d)});
        // Day and the units below it leave a date as it is, so truncating a date to "hour" is not
        // an error.
        default: return d;
    }
}

}  // namespace

Result<CypherDate> truncate_date(std::string_view unit_name, const types::Value& operand,
                                 const types::PropertyMap& components) {
    const std::optional<CypherDate> source = date_part(operand);
    if (!source) return msg::truncate_needs_date();
    const std::optional<Unit> unit = unit_of(unit_name);
    if (!unit) return msg::unsupported_date_unit(unit_name);
    std::optional<CypherDate> date = truncated(*source, *unit);
    if (!date) return msg::date_out_of_range();

    // The components work on the truncated date one after another, and their order affects the
    // result: the day is set first, the weekday shift starts from that date, and the month is
    // replaced last, keeping the day reached so far.
    if (std::optional<std::int64_t> day = int_component(components, "day")) {
        std::optional<CypherDate> adjusted = make_date(date->year, date->month, *day);
        if (!adjusted) return msg::invalid_day(*day);
        date = adjusted;
    }
    if (std::optional<std::int64_t> weekday = int_component(components, "dayOfWeek")) {
        // Moves by the difference between the wanted and the current weekday: after truncation to
        // a week the date is a Monday (1), so a value of 3 adds two days. The component can be any
        // 64-bit number, hence the overflow check on the subtraction.
        std::int64_t shift = 0;
        if (__builtin_sub_overflow(*weekday, std::int64_t{iso_weekday(*date)}, &shift)) return msg::date_out_of_range();
        date = add_days(*date, shift);  // (value - 1) - (weekday from Monday = 0)
        if (!date) return msg::date_out_of_range();
    }
    if (std::optional<std::int64_t> month = int_component(components, "month")) {
        std::optional<CypherDate> adjusted = make_date(date->year, *month, date->day);
        if (!adjusted) return msg::invalid_month(*month);
        date = adjusted;
    }
    return *date;
}

Result<CypherLocalTime> truncate_time(std::string_view unit_name, const types::Value& operand,
                                      const types::PropertyMap& components) {
    const std::optional<CypherLocalTime> source = time_part(operand);
    if (!source) return msg::truncate_needs_time();
    const std::optional<Unit> unit = unit_of(unit_name);
    if (!unit) return msg::unsupported_time_unit(unit_name);

    CypherLocalTime time = *source;
    switch (*unit) {
        // Works on seconds since midnight: 12:34:56 is 45296, which becomes 43200 for the hour and
        // 45240 for the minute.
        case Unit::Hour: time = CypherLocalTime{time.hour() * 3600, 0}; break;
        case Unit::Minute: time = CypherLocalTime{time.second_of_day / 60 * 60, 0}; break;
        case Unit::Second: time.nanos = 0; break;
        // Subtracting the remainder keeps the leading digits: 123456789 becomes 123000000 here and
        // 123456000 for microseconds.
        case Unit::Millisecond: time.nanos -= time.nanos % 1000000; break;
        case Unit::Microsecond: time.nanos -= time.nanos % 1000; break;
        // A day or anything longer starts at midnight, so nothing of the time of day remains.
        default: time = CypherLocalTime{}; break;  // date-level units
    }

    // The component is added to what truncation left instead of replacing it: 123000000 and 5 give
    // 123000005.
    if (std::optional<std::int64_t> add = int_component(components, "nanosecond")) {
        std::int64_t nanos = 0;
        std::optional<CypherLocalTime> adjusted;
        // On overflow adjusted stays empty and ends in the same error as a sum that
        // make_local_time refuses. The hour, minute and second are passed on unchanged, so the sum
        // is never carried into the second.
        if (!__builtin_add_overflow(std::int64_t{time.nanos}, *add, &nanos)) {
            adjusted = make_local_time(time.hour(), time.minute(), time.second(), nanos);
        }
        if (!adjusted) return msg::invalid_nanosecond(*add);
        time = *adjusted;
    }
    return time;
}

}  // namespace quillmere::temporal
