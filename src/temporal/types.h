// The six temporal records carried by values: plain data with field equality. Their named constructors from
// text and from epoch counts are defined in types.cpp, those from maps in from_map.cpp; parsing, arithmetic
// and text forms live beside them in this folder.
// temporal/ and types/ are one layer, the value model: values carry these records and temporal code reads
// values. This header needs only errors and Result from types/, so types/value.h includes it and not the
// other way round; between files, includes run one way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/result.h"

namespace quillmere::types {
class PropertyMap;
}

namespace quillmere::temporal {

// The current UTC instant in whole seconds since the epoch.
using UtcClock = std::int64_t (*)();
std::int64_t system_utc_seconds();

// A proleptic Gregorian date; years run from -262143 to 262142.
struct CypherDate {
    std::int32_t year = 1970;
    std::uint8_t month = 1;  // 1..12
    std::uint8_t day = 1;    // 1..length of the month

    friend bool operator==(const CypherDate&, const CypherDate&) = default;
};

// A time of day without offset. `nanos` is below 1e9, except on second 59 of a minute, where a leap second
// may carry 1e9..2e9-1.
struct CypherLocalTime {
    std::uint32_t second_of_day = 0;  // 0..86399
    std::uint32_t nanos = 0;

    std::uint32_t hour() const { return second_of_day / 3600; }
    std::uint32_t minute() const { return (second_of_day / 60) % 60; }
    std::uint32_t second() const { return second_of_day % 60; }

    friend bool operator==(const CypherLocalTime&, const CypherLocalTime&) = default;
};

// A wall-clock time of day at `offset_seconds` east of UTC (-86399..86399).
struct CypherTime {
    CypherLocalTime time;
    std::int32_t offset_seconds = 0;

    // "12:00", "12:00Z", "12:00-05:30": a time of day with an optional offset (0 without one).
    [[nodiscard]] static Result<CypherTime> from_iso_string(std::string_view text);
    // Time of day with an offset from map components. A "timezone" offset or zone name shows the base's instant
    // at the new offset (wrapping within the day); a zone name takes the zone's offset now, read from `clock`.
    [[nodiscard]] static Result<CypherTime> from_map(const types::PropertyMap& map,
                                                     UtcClock clock = &system_utc_seconds);

    friend bool operator==(const CypherTime&, const CypherTime&) = default;
};

struct CypherLocalDateTime {
    CypherDate date;
    CypherLocalTime time;

    // A date, "T" (or "t"), a time of day; no offset or zone.
    [[nodiscard]] static Result<CypherLocalDateTime> from_iso_string(std::string_view text);
    [[nodiscard]] static Result<CypherLocalDateTime> from_map(const types::PropertyMap& map);

    friend bool operator==(const CypherLocalDateTime&, const CypherLocalDateTime&) = default;
};

// A wall-clock reading at an offset, optionally with the IANA zone it was resolved in. Equality is field
// equality, not equality of instants.
struct CypherDateTime {
    CypherLocalDateTime local;
    std::int32_t offset_seconds = 0;
    std::optional<std::string> tz_name;

    // A date, "T", a time of day, then an offset and/or "[zone]". A written offset is kept as it stands (a zone
    // name beside it is kept unchecked); a zone name alone is resolved at the local date-time. The local
    // reading is never shifted.
    [[nodiscard]] static Result<CypherDateTime> from_iso_string(std::string_view text);
    // Date-time from map components: a "timezone" offset or zone converts a base that carries an offset to the
    // same instant; without such a base a zone name is resolved at the built local date-time. Fails with
    // "datetime out of range" when a conversion leaves the calendar.
    [[nodiscard]] static Result<CypherDateTime> from_map(const types::PropertyMap& map);
    // seconds × 1e9 + nanos since the Unix epoch, computed exactly, as a UTC reading at offset 0 without zone.
    // Fails with "datetime out of range" outside the calendar.
    [[nodiscard]] static Result<CypherDateTime> from_epoch(std::int64_t seconds, std::int64_t nanos);
    [[nodiscard]] static Result<CypherDateTime> from_epoch_millis(std::int64_t millis);

    friend bool operator==(const CypherDateTime&, const CypherDateTime&) = default;
};

// Four independent parts. `seconds` and `nanos` may carry opposite signs, and `nanos` may reach a second or
// more in magnitude; the text form balances them.
struct CypherDuration {
    std::int64_t months = 0;
    std::int64_t days = 0;
    std::int64_t seconds = 0;
    std::int64_t nanos = 0;

    // "P1Y2M3DT4H5M6.5S", fractions on any designator, the form "P0001-02-03T04:05:06.5", a sign per number.
    // The parts are summed as written (a month fraction spread over 30.436875 days, a day fraction over 86400
    // seconds); a sum that leaves the 64-bit range fails with "number too large to fit in target type" (or
    // "... too small ...").
    [[nodiscard]] static Result<CypherDuration> from_iso_string(std::string_view text);
    // From "years" .. "nanoseconds" (integers or floats), fractions cascading down as in duration texts;
    // conversions truncate and saturate, so it never fails.
    static CypherDuration from_map(const types::PropertyMap& map);

    friend bool operator==(const CypherDuration&, const CypherDuration&) = default;
};

// A 32-bit word that identifies a date (for hashing; never stored).
inline std::uint32_t date_word(const CypherDate& d) {
    return (static_cast<std::uint32_t>(d.year) << 9) | (static_cast<std::uint32_t>(d.month) << 5) | d.day;
}

}  // namespace quillmere::temporal
