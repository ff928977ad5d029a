// Truncation of dates and times of day to a unit ("millennium" .. "microsecond", matched exactly), followed
// by the adjusting components of the query ("day", "dayOfWeek", "month" for dates; "nanosecond" for times).
#pragma once

#include <string_view>

#include "temporal/types.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::temporal {

// The operand's date truncated to `unit`, then adjusted. Fails with "truncate_date requires a temporal with a
// date component", "unsupported truncation unit for date: {}", "invalid day: {}", "invalid month: {}", or
// "date out of range" when the result would leave the calendar.
[[nodiscard]] Result<CypherDate> truncate_date(std::string_view unit, const types::Value& operand,
                                               const types::PropertyMap& components);

// The operand's time of day (midnight for a Date) truncated to `unit`, then adjusted by "nanosecond". Fails
// with "truncate_time requires a temporal with a time component", "unsupported truncation unit for time: {}"
// or "invalid nanosecond: {}".
[[nodiscard]] Result<CypherLocalTime> truncate_time(std::string_view unit, const types::Value& operand,
                                                    const types::PropertyMap& components);

}  // namespace quillmere::temporal
