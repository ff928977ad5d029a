// The compiled-in IANA time-zone database: lookup of zones and alias names by exact, case-sensitive name,
// and resolution of a zone name at a local date-time. Names are only ever compared against the table; no
// file is opened, so the behaviour does not depend on what the host has installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "temporal/tzif.h"
#include "temporal/types.h"
#include "types/result.h"

namespace quillmere::temporal {

// The zone of that exact name, or nullptr when the table has no such zone or alias. The zone is read on first
// use and lives until the process ends; safe to call from any thread.
const Zone* find_zone(std::string_view name);

// The names in the table, in ascending byte order (for enumeration and tests).
std::size_t zone_name_count();
std::string_view zone_name_at(std::size_t index);

struct ResolvedZone {
    std::int32_t offset_seconds = 0;
    std::string tz_name;
};

// The offset of the named zone at a local date-time: the only offset, or in an overlap the one in force
// before the transition (the earlier instant). Fails with "unknown timezone: {}" for a name the table lacks
// and "ambiguous or invalid datetime in timezone: {}" for a local time in a gap.
[[nodiscard]] Result<ResolvedZone> resolve_tz_name_at(std::string_view name, const CypherLocalDateTime& local);

}  // namespace quillmere::temporal
