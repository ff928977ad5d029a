// Locale-free number reading for temporal texts, and the numeric conversions shared by the builders:
// decimal integer fields of a fixed width, duration float numbers, and float-to-integer conversions that
// truncate or round and saturate instead of overflowing.
#pragma once

#include <cstdint>
#include <string_view>

#include "types/result.h"

namespace quillmere::temporal {

// Reads a decimal integer field: an optional "+" (or "-" for a signed T) and one or more ASCII digits,
// nothing else. Read left to right, the first problem names the error: "cannot parse integer from empty
// string", "invalid digit found in string", "number too large to fit in target type", "number too small to
// fit in target type". T is std::int32_t, std::uint32_t or std::int64_t.
template <class T>
[[nodiscard]] Result<T> parse_num(std::string_view text);

extern template Result<std::int32_t> parse_num<std::int32_t>(std::string_view);
extern template Result<std::uint32_t> parse_num<std::uint32_t>(std::string_view);
extern template Result<std::int64_t> parse_num<std::int64_t>(std::string_view);

// Reads a duration number: an optional "-", then digits with at most one "." and at least one digit, to the
// nearest double. "cannot parse float from empty string" for empty text, "invalid float literal" otherwise.
[[nodiscard]] Result<double> parse_float_literal(std::string_view text);

// Truncates toward zero and saturates at the signed 64-bit limits; NaN gives 0.
std::int64_t saturating_i64(double value);
// Rounds to the nearest integer, halves away from zero, then saturates like saturating_i64.
std::int64_t rounded_i64(double value);

}  // namespace quillmere::temporal
