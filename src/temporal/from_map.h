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

// The integer under `key`; nothing when the key is absent or holds another type.
std::optional<std::int64_t> int_component(const types::PropertyMap& map, std::string_view key);

// Calendar, ISO week ("week", "dayOfWeek"), ordinal ("ordinalDay") or quarter ("quarter", "dayOfQuarter")
// date; the empty map gives 0000-01-01.
[[nodiscard]] Result<CypherDate> date_from_map(const types::PropertyMap& map);

// Time of day; "millisecond" and "microsecond" add to the fraction, which may hold a leap second on second 59.
[[nodiscard]] Result<CypherLocalTime> time_from_map(const types::PropertyMap& map);

// The offset of the map's base ("time", else "datetime") at a local date-time: a Time's offset, a DateTime's
// zone resolved there (its stored offset when that fails) or its stored offset; nothing for other bases.
std::optional<std::int32_t> base_source_offset_at(const types::PropertyMap& map, const CypherLocalDateTime& local);

}  // namespace quillmere::temporal
