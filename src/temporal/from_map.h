// Temporal values from maps of components ("year", "week", "hour", "timezone", ...), optionally based on a
// temporal value under "date", "time" or "datetime" whose parts the components override. Keys match exactly;
// a component of the wrong type counts as absent. Failures are Serialization errors with an empty context.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "temporal/types.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::temporal {

// The current UTC instant in whole seconds since the epoch.
using UtcClock = std::int64_t (*)();
std::int64_t system_utc_seconds();

// The integer under `key`; nothing when the key is absent or holds another type.
std::optional<std::int64_t> int_component(const types::PropertyMap& map, std::string_view key);

// Calendar, ISO week ("week", "dayOfWeek"), ordinal ("ordinalDay") or quarter ("quarter", "dayOfQuarter")
// date; the empty map gives 0000-01-01.
[[nodiscard]] Result<CypherDate> date_from_map(const types::PropertyMap& map);

// Time of day; "millisecond" and "microsecond" add to the fraction, which may hold a leap second on second 59.
[[nodiscard]] Result<CypherLocalTime> time_from_map(const types::PropertyMap& map);

// Time of day with an offset. A "timezone" offset or zone name shows the base's instant at the new offset
// (wrapping within the day); a zone name takes the zone's offset now, read from `clock`.
[[nodiscard]] Result<CypherTime> time_with_offset_from_map(const types::PropertyMap& map,
                                                           UtcClock clock = &system_utc_seconds);

[[nodiscard]] Result<CypherLocalDateTime> local_datetime_from_map(const types::PropertyMap& map);

// Date-time: a "timezone" offset or zone converts a base that carries an offset to the same instant; without
// such a base a zone name is resolved at the built local date-time. Fails with "datetime out of range" when
// a conversion leaves the calendar.
[[nodiscard]] Result<CypherDateTime> datetime_from_map(const types::PropertyMap& map);

// The offset of the map's base ("time", else "datetime") at a local date-time: a Time's offset, a DateTime's
// zone resolved there (its stored offset when that fails) or its stored offset; nothing for other bases.
std::optional<std::int32_t> base_source_offset_at(const types::PropertyMap& map, const CypherLocalDateTime& local);

// Duration from "years" .. "nanoseconds" (integers or floats), fractions cascading down as in duration
// texts; conversions truncate and saturate, so it never fails.
CypherDuration duration_from_map(const types::PropertyMap& map);

}  // namespace quillmere::temporal
