// Zone lookup in the compiled-in table, each zone's TZif data read once on first use, and resolution of a
// zone name at a local date-time.
#include "temporal/zones.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "temporal/calendar.h"
#include "temporal/messages.h"
#include "temporal/zone_data.h"
#include "types/internal_error.h"

namespace quillmere::temporal {

namespace {

// One lazily read zone per distinct blob; aliases share it.
struct ZoneSlot {
    std::once_flag once;
    std::optional<Zone> zone;
};

// The array is built on the first call, under the language's guarantee that a local static is
// initialised once even with several threads. It is never resized, so a returned reference, and
// the Zone inside it, keeps its address. The caller must pass an index below kZoneBlobCount;
// nothing checks it here.
ZoneSlot& slot_of(std::uint32_t blob) {
    static const std::unique_ptr<ZoneSlot[]> slots = std::make_unique<ZoneSlot[]>(zone_data::kZoneBlobCount);
    return slots[blob];
}

}  // namespace

const Zone* find_zone(std::string_view name) {
    const zone_data::ZoneName* begin = zone_data::kZoneNames;
    const zone_data::ZoneName* end = begin + zone_data::kZoneNameCount;
    const auto* it = std::lower_bound(begin, end, name,
                                      [](const zone_data::ZoneName& entry, std::string_view key) { return entry.name < key; });
    // The search stops at the first name not less than the key, which may be a different, later
    // name, so equality is still tested.
    if (it == end || it->name != name) return nullptr;
    ZoneSlot& slot = slot_of(it->blob);
    // A failed read also uses up the flag: the slot stays empty and each later lookup throws below
    // without reading again.
    std::call_once(slot.once, [&] {
        const zone_data::ZoneBlob& blob = zone_data::kZoneBlobs[it->blob];
        slot.zone = Zone::from_tzif_64bit_part(std::string_view(zone_data::kZoneBytes + blob.offset, blob.size));
    });
    if (!slot.zone) throw InternalError("compiled-in time-zone data is unreadable for " + std::string(name));
    return &*slot.zone;
}

std::size_t zone_name_count() { return zone_data::kZoneNameCount; }

std::string_view zone_name_at(std::size_t index) { return zone_data::kZoneNames[index].name; }

Result<ResolvedZone> resolve_tz_name_at(std::string_view name, const CypherLocalDateTime& local) {
    const Zone* zone = find_zone(name);
    if (zone == nullptr) return msg::unknown_timezone(name);
    const LocalOffsets offsets = zone->offsets_at_local(local_seconds(local));
    if (offsets.count == 0) return msg::unresolvable_local_time(name);
    // When clocks go back from +02:00 to +01:00 at 03:00, 02:30 fits both 7200 and 3600; the first
    // entry, 7200, is taken.
    return ResolvedZone{offsets.offsets[0], std::string(name)};
}

}  // namespace quillmere::temporal
