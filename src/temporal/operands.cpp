// The date and time-of-day parts of a temporal operand, and the offset two operands are compared under.
#include "temporal/operands.h"

#include "temporal/calendar.h"
#include "temporal/zones.h"

namespace quillmere::temporal {

std::optional<CypherDate> date_part(const types::Value& v) {
    if (const CypherDate* d = v.if_date()) return *d;
    if (const CypherLocalDateTime* l = v.if_local_date_time()) return l->date;
    if (const CypherDateTime* dt = v.if_date_time()) return dt->local.date;
    return std::nullopt;
}

std::optional<CypherLocalTime> time_part(const types::Value& v) {
    if (v.if_date() != nullptr) return CypherLocalTime{};
    if (const CypherLocalTime* t = v.if_local_time()) return *t;
    if (const CypherTime* t = v.if_time()) return t->time;
    if (const CypherLocalDateTime* l = v.if_local_date_time()) return l->time;
    if (const CypherDateTime* dt = v.if_date_time()) return dt->local.time;
    return std::nullopt;
}

bool is_time_only(const types::Value& v) { return v.if_local_time() != nullptr || v.if_time() != nullptr; }

namespace {

bool has_offset(const types::Value& v) { return v.if_time() != nullptr || v.if_date_time() != nullptr; }

// The offset `zone` gives the local date and time of day of `v`, with `fallback_date` and midnight for the parts
// `v` lacks; 0 when that local time falls in a gap.
std::int32_t local_offset_in(const Zone& zone, const types::Value& v, const CypherDate& fallback_date) {
    const bool has_date = v.if_date() != nullptr || v.if_local_date_time() != nullptr;
    const bool has_clock = v.if_local_time() != nullptr || v.if_local_date_time() != nullptr;
    const CypherLocalDateTime local{has_date ? *date_part(v) : fallback_date,
                                    has_clock ? *time_part(v) : CypherLocalTime{}};
    const LocalOffsets offsets = zone.offsets_at_local(local_seconds(local));
    return offsets.count == 0 ? 0 : offsets.offsets[0];
}

}  // namespace

std::int32_t effective_offset_dst(const types::Value& a, const types::Value& b) {
    if (has_offset(a)) {
        const CypherDateTime* dt = a.if_date_time();
        if (has_offset(b)) return dt != nullptr ? dt->offset_seconds : a.if_time()->offset_seconds;
        return dt != nullptr && dt->tz_name ? dt->offset_seconds : 0;
    }
    const CypherDateTime* zoned = b.if_date_time();
    if (zoned == nullptr || !zoned->tz_name) return 0;
    const Zone* zone = find_zone(*zoned->tz_name);
    return zone == nullptr ? 0 : local_offset_in(*zone, a, zoned->local.date);
}

}  // namespace quillmere::temporal
