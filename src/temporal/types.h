// The six temporal records carried by values. Construction, parsing and arithmetic live beside them in this
// folder; the records themselves are plain data with field equality.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere::temporal {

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

    friend bool operator==(const CypherTime&, const CypherTime&) = default;
};

struct CypherLocalDateTime {
    CypherDate date;
    CypherLocalTime time;

    friend bool operator==(const CypherLocalDateTime&, const CypherLocalDateTime&) = default;
};

// A wall-clock reading at an offset, optionally with the IANA zone it was resolved in. Equality is field
// equality, not equality of instants.
struct CypherDateTime {
    CypherLocalDateTime local;
    std::int32_t offset_seconds = 0;
    std::optional<std::string> tz_name;

    friend bool operator==(const CypherDateTime&, const CypherDateTime&) = default;
};

// Four independent parts. `seconds` and `nanos` may carry opposite signs, and `nanos` may reach a second or
// more in magnitude; the text form balances them.
struct CypherDuration {
    std::int64_t months = 0;
    std::int64_t days = 0;
    std::int64_t seconds = 0;
    std::int64_t nanos = 0;

    friend bool operator==(const CypherDuration&, const CypherDuration&) = default;
};

// A 32-bit word that identifies a date (for hashing; never stored).
inline std::uint32_t date_word(const CypherDate& d) {
    return (static_cast<std::uint32_t>(d.year) << 9) | (static_cast<std::uint32_t>(d.month) << 5) | d.day;
}

}  // namespace quillmere::temporal
