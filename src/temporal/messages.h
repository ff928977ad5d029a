// The error texts of temporal input, one builder each. Every failure is a Serialization error with an empty
// context and no hint, so it reads "serialization error (): <message>".
#pragma once

#include <string>
#include <string_view>

#include "types/error.h"

namespace quillmere::temporal::msg {

// The error kind and the empty context are set here alone, so the builders below must go through
// this function to keep their texts uniform.
inline types::GraphError error(std::string message) { return types::GraphError::serialization("", std::move(message)); }
// Both views are copied into a new string, so the error does not depend on the lifetime of the
// input text. The text is appended verbatim, without quotes or shortening, which is why the
// prefixes end in a space: "+25" gives "invalid offset: +25".
inline types::GraphError with_text(std::string_view prefix, std::string_view text) {
    std::string message(prefix);
    message += text;
    return error(std::move(message));
}

// Integer and float fields.
inline types::GraphError int_empty() { return error("cannot parse integer from empty string"); }
// Also covers a sign with no digits after it, and a "-" in front of an unsigned field.
inline types::GraphError int_invalid_digit() { return error("invalid digit found in string"); }
// This text and the next are also promised for duration sums that leave the 64-bit range, so
// rewording them changes more than the integer fields.
inline types::GraphError int_too_large() { return error("number too large to fit in target type"); }
inline types::GraphError int_too_small() { return error("number too small to fit in target type"); }
inline types::GraphError float_empty() { return error("cannot parse float from empty string"); }
// One text for each malformed shape: a second dot, an exponent, a leading "+", or no digit at all.
inline types::GraphError float_invalid() { return error("invalid float literal"); }

// Texts.
inline types::GraphError invalid_offset(std::string_view t) { return with_text("invalid offset: ", t); }
inline types::GraphError offset_out_of_range(std::string_view t) { return with_text("offset out of range: ", t); }
inline types::GraphError invalid_date(std::string_view t) { return with_text("invalid date: ", t); }
inline types::GraphError invalid_ordinal_date(std::string_view t) { return with_text("invalid ordinal date: ", t); }
inline types::GraphError invalid_week_date(std::string_view t) { return with_text("invalid week date: ", t); }
inline types::GraphError invalid_day_of_week(unsigned digit, std::string_view t) {
    // The prefix is a temporary string that lives until the call has returned, so passing it as a
    // view is sound. Digit 9 in "2024-W10-9" reads "invalid day of week 9 in: 2024-W10-9".
    return with_text("invalid day of week " + std::to_string(digit) + " in: ", t);
}
inline types::GraphError invalid_time(std::string_view t) { return with_text("invalid time: ", t); }
inline types::GraphError invalid_compact_time(std::string_view t) { return with_text("invalid compact time: ", t); }
inline types::GraphError expected_t_separator(std::string_view t) { return with_text("expected 'T' separator in: ", t); }
inline types::GraphError needs_offset_or_zone(std::string_view t) {
    return with_text("CypherDateTime requires an offset or timezone: ", t);
}
inline types::GraphError duration_needs_p(std::string_view t) { return with_text("duration must start with 'P': ", t); }
inline types::GraphError invalid_date_format_duration(std::string_view t) {
    return with_text("invalid date-format duration: ", t);
}
// `c` is one character: a single byte, or the whole UTF-8 sequence of a multi-byte character.
inline types::GraphError unexpected_date_char(std::string_view c) {
    // The view is turned into a string first because a string literal and a view cannot be joined
    // with +.
    return error("unexpected char '" + std::string(c) + "' in duration date part");
}
inline types::GraphError unexpected_time_char(std::string_view c) {
    return error("unexpected char '" + std::string(c) + "' in duration time part");
}

// Zones.
inline types::GraphError unknown_timezone(std::string_view name) { return with_text("unknown timezone: ", name); }
inline types::GraphError unresolvable_local_time(std::string_view name) {
    // Only the zone's name appears in the text, not the local reading that failed to resolve.
    return with_text("ambiguous or invalid datetime in timezone: ", name);
}

// Values from maps.
inline types::GraphError invalid_day_of_week_component(long long v) {
    // The base's own weekday is not what fails here, since the range check matters only for a
    // value given in the map; that value is printed with its sign.
    return error("invalid dayOfWeek: " + std::to_string(v));
}
inline types::GraphError invalid_week_components() { return error("invalid week date components"); }
inline types::GraphError invalid_ordinal_components() { return error("invalid ordinal date components"); }
// Stands both for a quarter whose first month overflows 64 bits and for a year and month that make
// no date.
inline types::GraphError invalid_quarter() { return error("invalid quarter"); }
// Reports a day count that overflows when reduced by one, or a sum that leaves the calendar.
inline types::GraphError day_of_quarter_out_of_range() { return error("dayOfQuarter out of range"); }
// Arises when the month position taken from the base meets a day that month lacks: base 2024-05-31
// with quarter 1 asks for February 31.
inline types::GraphError invalid_quarter_date() { return error("invalid quarter date"); }
inline types::GraphError invalid_date_components() { return error("invalid date components"); }
// Covers overflow while the fraction is summed as well as parts that form no time of day.
inline types::GraphError invalid_time_components() { return error("invalid time components"); }
// Shared by epoch counts and by readings shifted to another offset, both of which can run past the
// calendar's ends.
inline types::GraphError datetime_out_of_range() { return error("datetime out of range"); }
inline types::GraphError date_out_of_range() { return error("date out of range"); }

// Truncation.
inline types::GraphError truncate_needs_date() { return error("truncate_date requires a temporal with a date component"); }
inline types::GraphError truncate_needs_time() { return error("truncate_time requires a temporal with a time component"); }
inline types::GraphError unsupported_date_unit(std::string_view u) {
    return with_text("unsupported truncation unit for date: ", u);
}
inline types::GraphError unsupported_time_unit(std::string_view u) {
    return with_text("unsupported truncation unit for time: ", u);
}
inline types::GraphError invalid_day(long long v) { return error("invalid day: " + std::to_string(v)); }
inline types::GraphError invalid_month(long long v) { return error("invalid month: " + std::to_string(v)); }
inline types::GraphError invalid_nanosecond(long long v) { return error("invalid nanosecond: " + std::to_string(v)); }

}  // namespace quillmere::temporal::msg
