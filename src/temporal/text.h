// Text forms of the temporal records: the display texts users and the binding see, and the debug texts.
#pragma once

#include <cstdint>
#include <string>

#include "temporal/types.h"

namespace quillmere::temporal {

// "10:00", "10:00:05", "10:00:00.5", "10:00:00.000000001".
void fmt_local_time(std::uint32_t second_of_day, std::uint32_t nanos, std::string& out);
// "Z" for 0, else "+01:00", "-05:30", "+01:01:01".
void fmt_offset(std::int32_t offset_seconds, std::string& out);
std::string fmt_offset_public(std::int32_t offset_seconds);

// Display texts, appended to `out`.
void append_text(const CypherDate& v, std::string& out);           // "2024-01-31", "0005-01-01", "-001-01-01"
void append_text(const CypherLocalTime& v, std::string& out);      // "10:30"
void append_text(const CypherTime& v, std::string& out);           // "10:30+01:00"
void append_text(const CypherLocalDateTime& v, std::string& out);  // "2024-01-31T10:30"
void append_text(const CypherDateTime& v, std::string& out);       // "2024-07-01T10:30+02:00[Europe/Berlin]"
void append_text(const CypherDuration& v, std::string& out);       // "P1Y2M3DT1H2M5S", "PT-1M-30.5S", "PT0S"

template <class T>
std::string to_string(const T& v) {
    std::string out;
    append_text(v, out);
    return out;
}

// Debug texts: "CypherDate(2024-01-31)", "CypherTime(10:30:00, 3600)",
// "CypherDateTime(2024-01-31T10:30:00, 3600, Some(\"Europe/Berlin\"))",
// "CypherDuration { months: 1, days: 2, seconds: 3, nanos: 4 }".
void append_debug(const CypherDate& v, std::string& out);
void append_debug(const CypherLocalTime& v, std::string& out);
void append_debug(const CypherTime& v, std::string& out);
void append_debug(const CypherLocalDateTime& v, std::string& out);
void append_debug(const CypherDateTime& v, std::string& out);
void append_debug(const CypherDuration& v, std::string& out);

}  // namespace quillmere::temporal
