// Locale-free reading of integer fields and duration numbers, and the saturating float-to-integer conversions.
#include "temporal/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "temporal/messages.h"

namespace quillmere::temporal {

template <class T>
Result<T> parse_num(std::string_view text) {
    // Empty text has its own error, while a lone sign falls under the invalid digit error further
    // down.
    if (text.empty()) return msg::int_empty();
    bool negative = false;
    std::size_t pos = 0;
    if (text[0] == '+') {
        pos = 1;
    } else if (text[0] == '-' && std::numeric_limits<T>::is_signed) {
        negative = true;
        pos = 1;
    }
    if (pos == text.size()) return msg::int_invalid_digit();
    T value = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        // Digits are checked as they are reached, so the first problem from the left wins:
        // "99999999999x" read as 32 bits overflows before the "x" is seen and reports a number too
        // large.
        if (c < '0' || c > '9') return msg::int_invalid_digit();
        const T digit = static_cast<T>(c - '0');
        // Negative numbers accumulate downwards so that the minimum itself reads.
        if (__builtin_mul_overflow(value, T{10}, &value) ||
            (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value))) {
            return negative ? msg::int_too_small() : msg::int_too_large();
        }
    }
    return value;
}

// The template body exists only in this file, so another T needs an instantiation here and a
// matching extern declaration in the header.
template Result<std::int32_t> parse_num<std::int32_t>(std::string_view);
template Result<std::uint32_t> parse_num<std::uint32_t>(std::string_view);
template Result<std::int64_t> parse_num<std::int64_t>(std::string_view);

namespace {

// Digits with at most one '.' among them, and at least one digit.
bool is_plain_decimal(std::string_view text) {
    // Accepts "5." and ".5" but not a lone "."; exponents, "inf" and "nan", which from_chars would
    // read, are rejected here.
    std::size_t digits = 0;
    std::size_t dots = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits += 1;
        } else if (c == '.') {
            dots += 1;
        } else {
            return false;
        }
    }
    return digits > 0 && dots <= 1;
}

// Precondition: is_plain_decimal(text).
bool has_nonzero_whole_part(std::string_view text) {
    // Without a dot, find gives npos and substr returns the whole text, so "100" counts as whole
    // part.
    return text.substr(0, text.find('.')).find_first_not_of('0') != std::string_view::npos;
}

}  // namespace

Result<double> parse_float_literal(std::string_view text) {
    if (text.empty()) return msg::float_empty();
    const bool negative = text[0] == '-';
    const std::string_view unsigned_text = text.substr(negative ? 1 : 0);
    if (!is_plain_decimal(unsigned_text)) return msg::float_invalid();
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Without an exponent only a huge whole part overflows; anything else is a vanishing fraction.
        const double magnitude = has_nonzero_whole_part(unsigned_text) ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -magnitude : magnitude;
    }
    if (ec != std::errc() || end != text.data() + text.size()) return msg::float_invalid();
    return value;
}

std::int64_t saturating_i64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable as a double but the largest 64-bit integer is not, hence the
    // comparison with >=. Casting a value outside the range would be undefined, so both limits are
    // tested first.
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::int64_t rounded_i64(double value) { return saturating_i64(std::round(value)); }

}  // namespace quillmere::temporal
