// Date and time arithmetic for `+` and `-`, and the property-style accessors of temporal values (d.year,
// dt.epochSeconds, dur.minutesOfHour, ...). The operators ask here first and fall back to their numeric rules
// when a pair is not temporal; property and dot access ask here for any temporal base.
#pragma once

#include <optional>
#include <string_view>

#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::eval::temporal_ops {

// Whether `value` is a date, a time, a date-time or a duration.
bool is_temporal(const types::Value& value);

// `left + right` when one side is a duration and the other a date, time, date-time or duration (either
// order); nothing (not applicable) for any other pair, nulls included.
// - Date: months first (the day clamped to the month's length), then days, then the seconds and nanoseconds
//   as whole days truncated toward zero.
// - LocalTime / Time: seconds and nanoseconds only, wrapping at midnight; a time keeps its offset.
// - LocalDateTime / DateTime: months on the date, days, then seconds and nanoseconds on date and time
//   together; a date-time keeps its offset and zone name as they were.
// - Duration: component-wise, then seconds and nanoseconds brought to one sign.
// Errors (ArithmeticError, NumberOutOfRange, runtime): months beyond 32 bits applied to a date or date-time;
// "temporal arithmetic result out of range: ..." when the result leaves the calendar; "integer overflow: ..."
// when a duration component leaves 64 bits.
[[nodiscard]] std::optional<Result<types::Value>> eval_temporal_add(const types::Value& left,
                                                                    const types::Value& right);

// `left - right` when `right` is a duration and `left` a temporal value: a duration difference is taken
// component-wise; any other left side moves by the negated duration, with the errors of eval_temporal_add
// (the text names `-` and the duration as written). Nothing (not applicable) for every other pair, two dates
// included, so the operator reports its own type mismatch.
[[nodiscard]] std::optional<Result<types::Value>> eval_temporal_sub(const types::Value& left,
                                                                    const types::Value& right);

// The accessor `name` (matched exactly, case-sensitively) of a temporal value; null for a name the value's
// kind does not have and for a value that is not temporal. Fails only for dur.milliseconds, .microseconds and
// .nanoseconds whose value leaves 64 bits ("integer overflow: duration.{name}"). epochSeconds and
// epochMillis round toward negative infinity, so an instant before 1970 with a fraction counts the partial
// second (or millisecond) down.
[[nodiscard]] Result<types::Value> temporal_accessor(const types::Value& value, std::string_view name);

}  // namespace quillmere::cypher::eval::temporal_ops
