// The parts of a temporal operand of truncation and duration arithmetic (its date, its time of day), and
// the offset under which an operand is compared with another.
#pragma once

#include <cstdint>
#include <optional>

#include "temporal/types.h"
#include "types/value.h"

namespace quillmere::temporal {

// The date of a Date, LocalDateTime or DateTime (its local reading); nothing for any other value.
std::optional<CypherDate> date_part(const types::Value& v);
// The time of day of a LocalTime, Time, LocalDateTime or DateTime; midnight for a Date; nothing otherwise.
std::optional<CypherLocalTime> time_part(const types::Value& v);
// LocalTime and Time.
bool is_time_only(const types::Value& v);

// The offset of operand `a` when compared with `b`: an offset-bearing operand keeps its own offset against
// another one; otherwise a zoned DateTime keeps its offset and a Time or plain DateTime counts as UTC; an
// operand without offset is measured in the zone of a zoned DateTime `b` (0 when that does not resolve).
std::int32_t effective_offset_dst(const types::Value& a, const types::Value& b);

}  // namespace quillmere::temporal
