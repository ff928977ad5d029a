// Calendar arithmetic between temporal values: month addition with the day clamped to the month's length,
// and the four distances of the query language's duration functions (months-days-seconds, whole months,
// whole days, seconds), measured from the first operand to the second under each operand's effective offset.
#pragma once

#include <cstdint>
#include <optional>

#include "temporal/types.h"
#include "types/value.h"

namespace quillmere::temporal {

// `date` moved by `months` calendar months (backwards when negative), the day clamped to the target month's
// length ("2024-01-31" + 1 is "2024-02-29"). Nothing when the result leaves the calendar.
std::optional<CypherDate> add_months_to_date(const CypherDate& date, std::int64_t months);

// Whole months, then days, then the time difference (seconds and a nanosecond part of 0..999999999). Two
// time-only operands give only the time difference; operands without date or time give the zero duration.
CypherDuration duration_between(const types::Value& first, const types::Value& second);
// Whole months only; a last month that the times of day leave incomplete is not counted.
CypherDuration duration_in_months(const types::Value& first, const types::Value& second);
// Whole days only (truncated toward zero), exact over the whole calendar.
CypherDuration duration_in_days(const types::Value& first, const types::Value& second);
// Seconds and a nanosecond part of 0..999999999, exact over the whole calendar.
CypherDuration duration_in_seconds(const types::Value& first, const types::Value& second);

}  // namespace quillmere::temporal
