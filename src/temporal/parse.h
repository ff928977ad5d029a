// The readers of temporal fields in text: offsets, dates (calendar, ordinal, ISO week and compact forms),
// times of day and durations. The records' from_iso_string constructors (types.cpp) join them into times
// with offset, local date-times and date-times with an offset and/or an IANA zone name. Texts are read as
// bytes; every character the grammar names is ASCII, so a multi-byte character where a digit is expected
// fails like any other non-digit. Failures are Serialization errors with an empty context.
#pragma once

#include <cstdint>
#include <string_view>

#include "temporal/types.h"
#include "types/result.h"

namespace quillmere::temporal {

// The digits after a decimal point as nanoseconds: cut to nine characters (no rounding), padded with "0" on
// the right, then read as an unsigned field ("5" is 500000000; "+1" is 10000000). Always below 1e9.
[[nodiscard]] Result<std::uint32_t> parse_frac_nanos(std::string_view text);

// "Z", "z", "±HH", "±HHMM", "±HH:MM" or "±HH:MM:SS" as seconds east of UTC. Minutes and seconds have no range
// of their own ("+05:99" is 23940); the total must lie within ±86399.
[[nodiscard]] Result<std::int32_t> parse_offset(std::string_view text);

// "2024-02-29", "2024-060", "2024-W09-4", "2024W094", "20240229", "2024060", "202402", "2024", "2024-3".
[[nodiscard]] Result<CypherDate> parse_date_str(std::string_view text);

// "12", "1230", "123045.5", "12:30", "12:30:45.123456789" (fraction digits past the ninth are dropped).
[[nodiscard]] Result<CypherLocalTime> parse_time_str(std::string_view text);

// A whole duration text: designators ("P1Y2M3DT4H5M6.5S", fractions on any of them) or the alternative form
// ("P0001-02-03T04:05:06.5"), as CypherDuration::from_iso_string describes. Defined in duration_parse.cpp.
[[nodiscard]] Result<CypherDuration> parse_duration_str(std::string_view text);

}  // namespace quillmere::temporal
