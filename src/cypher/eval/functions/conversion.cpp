// The conversion functions toString, toInteger, toFloat and toBoolean. Values they cannot convert are refused
// with the argument-type error; texts that do not read as the target type give null. Number texts are checked
// against their grammars first and only then read, locale-free and correctly rounded, by std::from_chars.
#include "cypher/eval/functions/conversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "cypher/eval/functions.h"
#include "cypher/eval/functions/arm.h"
#include "cypher/parser/ascii.h"
#include "temporal/numbers.h"
#include "types/text.h"
#include "types/text_case.h"

namespace quillmere::cypher::eval::functions {

namespace {

using parser::equals_ignoring_ascii_case;
using types::Value;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes a leading "+" or "-" off `text`; true when it was "-".
bool take_sign(std::string_view& text) {
    if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
    const bool negative = text.front() == '-';
    text.remove_prefix(1);
    return negative;
}

std::size_t digit_run(std::string_view text, std::size_t from) {
    std::size_t at = from;
    while (at < text.size() && is_digit(text[at])) ++at;
    return at - from;
}

// The whole text as a signed 64-bit integer: an optional sign, then ASCII digits only. Null when the text has
// another form or its value does not fit.
std::optional<std::int64_t> read_integer(std::string_view text) {
    std::string_view rest = text;
    take_sign(rest);
    if (rest.empty() || digit_run(rest, 0) != rest.size()) return std::nullopt;
    // from_chars takes a "-" but no "+".
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    if (read.ec != std::errc() || read.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// The decimal form of the float grammar, without its sign: digits with an optional point and further digits,
// or a point and digits; then optionally "e" or "E", an optional sign and digits. On success, `exponent_at` is
// where the exponent's "e" stands (the text's size when there is none).
bool is_decimal_float(std::string_view text, std::size_t& exponent_at) {
    const std::size_t whole = digit_run(text, 0);
    std::size_t at = whole;
    std::size_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        fraction = digit_run(text, at + 1);
        at += 1 + fraction;
    }
    if (whole == 0 && fraction == 0) return false;
    exponent_at = at;
    if (at == text.size()) return true;
    if (text[at] != 'e' && text[at] != 'E') return false;
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t exponent_digits = digit_run(text, at);
    return exponent_digits > 0 && at + exponent_digits == text.size();
}

// Whether a decimal float text that from_chars found out of range lies beyond the largest double (rather than
// below the smallest): its leading significant digit, moved by the exponent, stands left of the point.
bool is_beyond_range(std::string_view text, std::size_t exponent_at) {
    const std::string_view mantissa = text.substr(0, exponent_at);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return false;
    // The power of ten of the leading significant digit, before the exponent.
    const std::int64_t lead = first < point ? static_cast<std::int64_t>(point - first) - 1
                                            : -static_cast<std::int64_t>(first - point);
    std::string_view exponent = exponent_at < text.size() ? text.substr(exponent_at + 1) : std::string_view();
    const bool negative = take_sign(exponent);
    // Exponents past a million are all alike here; stop reading there rather than overflow.
    std::int64_t magnitude = 0;
    for (const char c : exponent) {
        magnitude = std::min<std::int64_t>(magnitude * 10 + (c - '0'), 1'000'000);
    }
    return lead + (negative ? -magnitude : magnitude) >= 0;
}

// The whole text by the float grammar: an optional sign, then a decimal float, or "inf", "infinity" or "nan" in
// any letter case. Null when the text has another form. Values beyond the double range read as infinities,
// values below it as zeros.
std::optional<double> read_float(std::string_view text) {
    const bool negative = take_sign(text);
    double magnitude = 0;
    if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
        magnitude = std::numeric_limits<double>::infinity();
    } else if (equals_ignoring_ascii_case(text, "nan")) {
        magnitude = std::numeric_limits<double>::quiet_NaN();
    } else {
        std::size_t exponent_at = 0;
        if (!is_decimal_float(text, exponent_at)) return std::nullopt;
        const auto read = std::from_chars(text.data(), text.data() + text.size(), magnitude);
        if (read.ec == std::errc::result_out_of_range) {
            magnitude = is_beyond_range(text, exponent_at) ? std::numeric_limits<double>::infinity() : 0.0;
        } else if (read.ec != std::errc() || read.ptr != text.data() + text.size()) {
            return std::nullopt;
        }
    }
    return negative ? -magnitude : magnitude;
}

Result<Value> to_string_arm(std::span<const ast::Expr> args, const record::RecordView& row,
                            EvalContext& context) {
    QM_ASSIGN_OR_RETURN(Value x, eval_single_arg(args, row, context));
    if (x.is_null() || x.if_string() != nullptr) return x;
    if (const bool* b = x.if_bool()) return Value(*b ? "true" : "false");
    if (const std::int64_t* i = x.if_i64()) return Value(std::to_string(*i));
    if (const double* f = x.if_f64()) return Value(format_float(*f));
    // The temporal kinds close the variant list (its order is part of the stored format).
    if (x.kind() >= Value::Kind::Date) return Value(types::to_string(x));
    return invalid_argument_type("toString()", x);
}

Result<Value> to_integer_arm(std::span<const ast::Expr> args, const record::RecordView& row,
                             EvalContext& context) {
    QM_ASSIGN_OR_RETURN(Value x, eval_single_arg(args, row, context));
    if (x.is_null() || x.if_i64() != nullptr) return x;
    if (const bool* b = x.if_bool()) return Value(std::int64_t{*b ? 1 : 0});
    if (const double* f = x.if_f64()) return Value(temporal::saturating_i64(*f));
    if (const std::string* text = x.if_string()) {
        if (std::optional<std::int64_t> integer = read_integer(*text)) return Value(*integer);
        if (std::optional<double> number = read_float(*text)) return Value(temporal::saturating_i64(*number));
        return Value();
    }
    return invalid_argument_type("toInteger()", x);
}

Result<Value> to_float_arm(std::span<const ast::Expr> args, const record::RecordView& row,
                           EvalContext& context) {
    QM_ASSIGN_OR_RETURN(Value x, eval_single_arg(args, row, context));
    if (x.is_null() || x.if_f64() != nullptr) return x;
    if (const std::int64_t* i = x.if_i64()) return Value(static_cast<double>(*i));
    if (const std::string* text = x.if_string()) {
        if (std::optional<double> number = read_float(*text)) return Value(*number);
        return Value();
    }
    return invalid_argument_type("toFloat()", x);
}

// A text is lower-cased by the full Unicode mapping and must then be exactly "true" or "false"; nothing is
// trimmed.
Result<Value> to_boolean_arm(std::span<const ast::Expr> args, const record::RecordView& row,
                             EvalContext& context) {
    QM_ASSIGN_OR_RETURN(Value x, eval_single_arg(args, row, context));
    if (x.is_null() || x.if_bool() != nullptr) return x;
    if (const std::string* text = x.if_string()) {
        QM_ASSIGN_OR_RETURN(const std::string lowered, types::text_case::lower(*text));
        if (lowered == "true") return Value(true);
        if (lowered == "false") return Value(false);
        return Value();
    }
    return invalid_argument_type("toBoolean()", x);
}

constexpr NamedArm kArms[] = {
    {"tostring", to_string_arm},
    {"tointeger", to_integer_arm},
    {"tofloat", to_float_arm},
    {"toboolean", to_boolean_arm},
};

}  // namespace

std::string format_float(double value) {
    std::string text = types::float_text(value);
    if (std::isfinite(value) && value == std::trunc(value)) text += ".0";
    return text;
}

std::span<const NamedArm> conversion_arms() { return kArms; }

}  // namespace quillmere::cypher::eval::functions
