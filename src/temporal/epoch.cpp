#include "temporal/types.h"

#include <optional>

#include "temporal/calendar.h"
#include "temporal/messages.h"

namespace quillmere::temporal {

namespace {

Result<CypherDateTime> utc_reading(std::int64_t whole_seconds, std::uint32_t nanos) {
    std::optional<CypherLocalDateTime> local = local_from_seconds(whole_seconds, nanos);
    if (!local) return msg::datetime_out_of_range();
    return CypherDateTime{*local, 0, std::nullopt};
}

}  // namespace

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
