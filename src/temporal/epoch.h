// UTC date-times from counts since the Unix epoch (1970-01-01T00:00:00Z).
#pragma once

#include <cstdint>

#include "temporal/types.h"
#include "types/result.h"

namespace quillmere::temporal {

// seconds × 1e9 + nanos since the epoch, computed exactly (neither argument is limited by the other), as a
// UTC reading at offset 0 without zone. Fails with "datetime out of range" outside the calendar.
[[nodiscard]] Result<CypherDateTime> datetime_from_epoch(std::int64_t seconds, std::int64_t nanos);
// Milliseconds since the epoch, likewise.
[[nodiscard]] Result<CypherDateTime> datetime_from_epoch_millis(std::int64_t millis);

}  // namespace quillmere::temporal
