// Float texts: positional display and the debug form, both built from the shortest round-trip digits.
#include <charconv>
#include <cmath>
#include <string>

#include "types/text.h"

namespace quillmere::types {

// Reads the digits and exponent out of the scientific form, so that the value is 0.DIGITS times
// ten to the `point`: 1234.5 prints as "1.2345e+03" and gives digits "12345", point 4. The
// magnitude must be finite and carry no sign, since a minus would be copied into the digits.
FloatDigits shortest_digits(double magnitude) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    (void)ec;  // 64 bytes always hold a double in scientific form
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e = text.find('e');
    FloatDigits out;
    for (char c : text.substr(0, e)) {
        if (c != '.') out.digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exp_text = text.substr(e + 1);
    // from_chars accepts no leading plus and would leave the exponent at 0.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    out.point = exponent + 1;
    return out;
}

namespace {

void append_positional(const FloatDigits& d, std::string& out) {
    const int len = static_cast<int>(d.digits.size());
    // 0.00125 has digits "125" and point -2, giving "0." then "00" then "125".
    if (d.point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.point), '0');
        out += d.digits;
    } else if (d.point >= len) {
        out += d.digits;
        // A whole number gets no decimal point: digits "15" with point 4 become "1500".
        out.append(static_cast<std::size_t>(d.point - len), '0');
    } else {
        out.append(d.digits, 0, static_cast<std::size_t>(d.point));
        out.push_back('.');
        out.append(d.digits, static_cast<std::size_t>(d.point));
    }
}

// Must run before shortest_digits, because "inf" and "nan" have no exponent to split at.
bool append_non_finite(double value, std::string& out) {
    if (std::isnan(value)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

}  // namespace

void append_float(double value, std::string& out) {
    if (append_non_finite(value, out)) return;
    // signbit also catches negative zero, which `value < 0` would miss, so -0.0 gives "-0".
    if (std::signbit(value)) out.push_back('-');
    append_positional(shortest_digits(std::fabs(value)), out);
}

std::string float_text(double value) {
    std::string out;
    append_float(value, out);
    return out;
}

std::string debug_float(double value) {
    std::string out;
    if (append_non_finite(value, out)) return out;
    if (std::signbit(value)) out.push_back('-');
    const double magnitude = std::fabs(value);
    const FloatDigits d = shortest_digits(magnitude);
    // Zero lies below the lower bound and needs its own test to stay positional.
    if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
        append_positional(d, out);
        // Here append_positional wrote no point, so 100.0 becomes "100.0".
        if (d.point >= static_cast<int>(d.digits.size())) out += ".0";
        return out;
    }
    out.push_back(d.digits[0]);
    if (d.digits.size() > 1) {
        out.push_back('.');
        out.append(d.digits, 1);
    }
    out.push_back('e');
    // Undoes the +1 in shortest_digits: 1.5e-7 has point -6 and ends in "e-7".
    out += std::to_string(d.point - 1);
    return out;
}

}  // namespace quillmere::types
