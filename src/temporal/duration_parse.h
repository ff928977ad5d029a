// Durations from ISO 8601-style text: "P1Y2M3DT4H5M6.5S", fractions on any designator ("P0.5M", "PT1.5H"),
// the alternative form "P0001-02-03T04:05:06.5", and signs per number ("P1Y-2M", "PT-1.5S").
#pragma once

#include <string_view>

#include "temporal/types.h"
#include "types/result.h"

namespace quillmere::temporal {

// The four parts summed as written: a month fraction is spread over 30.436875 days, a day fraction over
// 86400 seconds; `seconds` and `nanos` are not balanced against each other. A sum that leaves the signed
// 64-bit range fails with "number too large to fit in target type" (or "... too small ...").
[[nodiscard]] Result<CypherDuration> duration_from_iso_string(std::string_view text);

}  // namespace quillmere::temporal
