// The records' named constructors from text and from epoch counts. The field readers they build on are in
// parse.cpp (durations in duration_parse.cpp); the constructors from maps are in from_map.cpp.
#include "temporal/types.h"

#include <optional>
#include <string>

#include "temporal/calendar.h"
#include "temporal/messages.h"
#include "temporal/parse.h"
#include "temporal/zones.h"

namespace quillmere::temporal {

namespace {

// The offset text at the end of a time-and-offset text: a last "Z" or "z"; else from the last "+" that is
// not the first character; else from the last "-" that is not the first character. Empty when none.
std::size_t offset_start(std::string_view text) {
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) return text.size() - 1;
    for (char sign : {'+', '-'}) {
        const std::size_t at = text.rfind(sign);
        if (at != std::string_view::npos && at != 0) return at;
    }
    return text.size();
}

// The position of the date/time separator: the first "T", else the first "t".
std::optional<std::size_t> separator_of(std::string_view text) {
    std::size_t at = text.find('T');
    if (at == std::string_view::npos) at = text.find('t');
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

Result<CypherDateTime> utc_reading(std::int64_t whole_seconds, std::uint32_t nanos) {
    std::optional<CypherLocalDateTime> local = local_from_seconds(whole_seconds, nanos);
    if (!local) return msg::datetime_out_of_range();
    return CypherDateTime{*local, 0, std::nullopt};
}

}  // namespace

Result<CypherTime> CypherTime::from_iso_string(std::string_view text) {
    const std::size_t split = offset_start(text);
    QM_ASSIGN_OR_RETURN(const CypherLocalTime time, parse_time_str(text.substr(0, split)));
    std::int32_t offset = 0;
    if (split < text.size()) {
        QM_ASSIGN_OR_RETURN(offset, parse_offset(text.substr(split)));
    }
    return CypherTime{time, offset};
}

Result<CypherLocalDateTime> CypherLocalDateTime::from_iso_string(std::string_view text) {
    const std::optional<std::size_t> sep = separator_of(text);
    if (!sep) return msg::expected_t_separator(text);
    QM_ASSIGN_OR_RETURN(const CypherDate date, parse_date_str(text.substr(0, *sep)));
    QM_ASSIGN_OR_RETURN(const CypherLocalTime time, parse_time_str(text.substr(*sep + 1)));
    return CypherLocalDateTime{date, time};
}

Result<CypherDateTime> CypherDateTime::from_iso_string(std::string_view text) {
    const std::optional<std::size_t> sep = separator_of(text);
    if (!sep) return msg::expected_t_separator(text);
    QM_ASSIGN_OR_RETURN(const CypherDate date, parse_date_str(text.substr(0, *sep)));

    std::string_view after = text.substr(*sep + 1);
    std::optional<std::string_view> zone;
    const std::size_t bracket = after.find('[');
    if (bracket != std::string_view::npos) {
        std::string_view name = after.substr(bracket + 1);
        while (!name.empty() && name.back() == ']') name.remove_suffix(1);
        zone = name;
        after = after.substr(0, bracket);
    }
    const std::size_t split = offset_start(after);
    QM_ASSIGN_OR_RETURN(const CypherLocalTime time, parse_time_str(after.substr(0, split)));
    const CypherLocalDateTime local{date, time};

    if (split < after.size()) {
        QM_ASSIGN_OR_RETURN(const std::int32_t offset, parse_offset(after.substr(split)));
        std::optional<std::string> tz_name;
        if (zone) tz_name.emplace(*zone);
        return CypherDateTime{local, offset, std::move(tz_name)};
    }
    if (!zone) return msg::needs_offset_or_zone(text);
    QM_ASSIGN_OR_RETURN(ResolvedZone resolved, resolve_tz_name_at(*zone, local));
    return CypherDateTime{local, resolved.offset_seconds, std::move(resolved.tz_name)};
}

Result<CypherDuration> CypherDuration::from_iso_string(std::string_view text) { return parse_duration_str(text); }

Result<CypherDateTime> CypherDateTime::from_epoch(std::int64_t seconds, std::int64_t nanos) {
    // 128 bits hold the count exactly. The whole seconds can still exceed 64 bits (seconds near the limit
    // plus nanos of many seconds), so they are bounded before narrowing; the calendar ends long before.
    const __int128 total = static_cast<__int128>(seconds) * kNanosPerSecond + nanos;
    __int128 whole = total / kNanosPerSecond;
    __int128 rest = total % kNanosPerSecond;
    if (rest < 0) {
        whole -= 1;
        rest += kNanosPerSecond;
    }
    constexpr __int128 kBound = __int128{1} << 62;
    if (whole < -kBound || whole > kBound) return msg::datetime_out_of_range();
    return utc_reading(static_cast<std::int64_t>(whole), static_cast<std::uint32_t>(rest));
}

Result<CypherDateTime> CypherDateTime::from_epoch_millis(std::int64_t millis) {
    return utc_reading(floor_div(millis, 1000), static_cast<std::uint32_t>(floor_mod(millis, 1000) * 1000000));
}

}  // namespace quillmere::temporal
