// POSIX TZ rules, as found in the footer of a TZif file ("CET-1CEST,M3.5.0,M10.5.0/3"): a standard offset and
// optionally a daylight-saving offset with its yearly start and end. They give a zone's offsets for instants
// after the file's last transition.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmere::temporal {

struct PosixTz {
    // A yearly date and the local time of day of a switch.
    struct Switch {
        enum class Form : std::uint8_t { JulianNoLeap, ZeroBasedDay, MonthWeekDay };  // "Jn", "n", "Mm.w.d"
        Form form = Form::MonthWeekDay;
        std::int32_t day = 0;        // Jn: 1..365; n: 0..365
        std::int32_t month = 0;      // Mm.w.d: 1..12
        std::int32_t week = 0;       // 1..5, 5 meaning the last
        std::int32_t weekday = 0;    // 0 = Sunday .. 6
        std::int32_t time = 7200;    // seconds after local midnight; may be negative or exceed a day
    };

    std::int32_t std_offset = 0;  // seconds east of UTC (the text counts west)
    bool has_dst = false;
    std::int32_t dst_offset = 0;
    Switch dst_start;             // given in standard time
    Switch dst_end;               // given in daylight-saving time

    // The offset in force at a UTC instant (seconds since the epoch).
    std::int32_t offset_at(std::int64_t utc_seconds) const;
};

// Reads a POSIX TZ text; nothing when it does not follow the grammar.
std::optional<PosixTz> parse_posix_tz(std::string_view text);

}  // namespace quillmere::temporal
