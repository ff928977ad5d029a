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

std::int32_t effective_offset_dst(const types::Value& a, const types::Value& b) {
    const bool a_has_offset = a.if_time() != nullptr || a.if_date_time() != nullptr;
    const bool b_has_offset = b.if_time() != nullptr || b.if_date_time() != nullptr;
    if (a_has_offset) {
        if (b_has_offset) return a.if_time() != nullptr ? a.if_time()->offset_seconds : a.if_date_time()->offset_seconds;
        const CypherDateTime* dt = a.if_date_time();
        return dt != nullptr && dt->tz_name ? dt->offset_seconds : 0;
    }
    const CypherDateTime* zoned = b.if_date_time();
    if (zoned == nullptr || !zoned->tz_name) return 0;
    const Zone* zone = find_zone(*zoned->tz_name);
    if (zone == nullptr) return 0;
    const bool a_has_date = a.if_date() != nullptr || a.if_local_date_time() != nullptr;
    const bool a_has_clock = a.if_local_time() != nullptr || a.if_local_date_time() != nullptr;
    const CypherLocalDateTime local{a_has_date ? *date_part(a) : zoned->local.date,
                                    a_has_clock ? *time_part(a) : CypherLocalTime{}};
    const LocalOffsets offsets = zone->offsets_at_local(local_seconds(local));
    return offsets.count == 0 ? 0 : offsets.offsets[0];
}

}  // namespace quillmere::temporal
