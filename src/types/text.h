// Text forms of values and entities: the display text (for people and for the host's view of temporal values)
// and the debug text (for messages). Texts are appended to a std::string, which cannot fail.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "types/value.h"

namespace quillmere::types {

// Display. Strings are quoted but not escaped; maps and property maps are written in key order.
void append_display(const Value& value, std::string& out);
std::string to_string(const Value& value);
// "k: v" entries in key order separated by ", ", without braces; nothing for an empty map.
void fmt_properties(const PropertyMap& properties, std::string& out);

// Float display: the shortest digits that read back as the same double, in positional notation without an
// exponent; integral values without a decimal point ("3", "-0", "1e21" as 1 and 21 zeros, "0.00000015").
// NaN prints "NaN", infinities "inf" and "-inf".
void append_float(double value, std::string& out);
std::string float_text(double value);

// The shortest decimal digits that read back as a finite, non-negative double, without leading zeros (zero
// itself is "0"), and the place of the decimal point: magnitude = 0.DIGITS × 10^point.
struct FloatDigits {
    std::string digits;
    int point = 0;
};
FloatDigits shortest_digits(double magnitude);

// Debug texts: "I64(5)", "String(\"a\")", "List([I64(1), F64(2.5)])", "Map({\"k\": Bool(true)})",
// "Node { id: NodeId(1), labels: [\"A\"], properties: {\"k\": I64(1)} }".
void append_debug(const Value& value, std::string& out);
std::string debug_string(const Value& value);
std::string debug_string(const Node& node);
std::string debug_string(const Edge& edge);
std::string debug_string(const PathValue& path);

// The debug float form: shortest digits, always a fractional digit ("3.0"), exponent notation below 1e-4 and
// from 1e16 upwards ("1e16", "1.5e-7"); "NaN", "inf", "-inf".
std::string debug_float(double value);

// The debug form of a text: double-quoted, with \0 \t \r \n \\ \" escaped, and grapheme-extending or
// non-printable characters written as \u{hex}.
std::string debug_quote(std::string_view text);
void append_debug_quote(std::string_view text, std::string& out);

}  // namespace quillmere::types

template <>
struct fmt::formatter<quillmere::types::Value> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const quillmere::types::Value& value, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(quillmere::types::to_string(value), ctx);
    }
};
