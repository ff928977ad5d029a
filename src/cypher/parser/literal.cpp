// Literals of the expression builder: integers in three bases, floats, strings, booleans and null.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "cypher/parser/ascii.h"
#include "cypher/parser/expr.h"
#include "cypher/parser/expr_internal.h"
#include "cypher/parser/messages.h"
#include "cypher/parser/unescape.h"

namespace quillmere::cypher::parser::expr {
namespace {

constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;  // |INT64_MIN|

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Digits of `base` into an unsigned magnitude; the reason texts are the fixed ones callers print.
Result<std::uint64_t> parse_magnitude(std::string_view digits, unsigned base, std::uint64_t max,
                                      std::string_view too_large) {
    if (digits.empty()) {
        return types::GraphError::syntax("invalid integer literal: cannot parse integer from empty string");
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (char c : digits) {
        int digit = digit_value(c);
        if (digit >= static_cast<int>(base)) {
            return msg::invalid_integer_digit();
        }
        // Keep reading after an overflow: an invalid digit later is reported first, as a full parse would.
        if (!overflow && (value > (max - static_cast<std::uint64_t>(digit)) / base)) overflow = true;
        if (!overflow) value = value * base + static_cast<std::uint64_t>(digit);
    }
    if (overflow) return types::GraphError::syntax(fmt::format("invalid integer literal: {}", too_large));
    return value;
}

// The power of ten of the first non-zero digit of a mantissa (digits with at most one '.'), plus one: 2 for "12.5",
// 0 for ".5", -1 for "0.05"; nullopt when every digit is zero.
std::optional<long long> leading_digit_power(std::string_view mantissa) {
    const std::size_t first = mantissa.find_first_not_of("0.");
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    if (first < point) return static_cast<long long>(point - first);
    return -static_cast<long long>(first - point - 1);
}

// The exponent text after 'e' or 'E' (an optional sign, then digits), clamped to ±1e9: far past any double's.
long long clamped_exponent(std::string_view text) {
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    long long exponent = 0;
    for (const char c : text) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
    return negative ? -exponent : exponent;
}

// The exact value of a decimal float text is at least 1 (so a range error is an overflow, not an underflow).
bool magnitude_at_least_one(std::string_view text) {
    if (!text.empty() && text[0] == '-') text.remove_prefix(1);
    const std::size_t e = text.find_first_of("eE");
    const std::optional<long long> leading_power = leading_digit_power(text.substr(0, e));
    if (!leading_power) return false;
    const long long exponent = e == std::string_view::npos ? 0 : clamped_exponent(text.substr(e + 1));
    return *leading_power + exponent > 0;
}

Result<std::string> string_value(ParseNode string_literal) {
    ParseNode quoted = nth_child(string_literal, 0);
    ParseNode inner = nth_child(quoted, 0);
    return unescape_string(inner.text());
}

// -magnitude. Precondition: magnitude <= kMinMagnitude.
std::int64_t negated(std::uint64_t magnitude) {
    if (magnitude == kMinMagnitude) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

bool has_base_prefix(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X' || text[1] == 'o' || text[1] == 'O');
}

// A hexadecimal (0x) or octal (0o) integer, `rest` the text after any minus sign.
Result<std::int64_t> parse_prefixed_integer(std::string_view rest, bool negative) {
    unsigned base = rest[1] == 'x' || rest[1] == 'X' ? 16 : 8;
    QM_ASSIGN_OR_RETURN(std::uint64_t magnitude,
                        parse_magnitude(rest.substr(2), base, std::numeric_limits<std::uint64_t>::max(),
                                        "number too large to fit in target type"));
    if (!negative) {
        if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return types::GraphError::syntax(
                "invalid integer literal: out of range integral type conversion attempted");
        }
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMinMagnitude) return types::GraphError::syntax("invalid integer literal: integer overflow");
    return negated(magnitude);
}

}  // namespace

Result<std::int64_t> parse_integer_text(std::string_view text) {
    bool negative = !text.empty() && text[0] == '-';
    std::string_view rest = negative ? text.substr(1) : text;
    if (has_base_prefix(rest)) return parse_prefixed_integer(rest, negative);
    // Decimal, sign included; a leading zero means nothing.
    std::string_view digits = rest;
    if (!negative && !digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty() && !text.empty()) {
        return msg::invalid_integer_digit();
    }
    std::uint64_t max = negative ? kMinMagnitude : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    QM_ASSIGN_OR_RETURN(std::uint64_t magnitude,
                        parse_magnitude(digits, 10, max,
                                        negative ? "number too small to fit in target type"
                                                 : "number too large to fit in target type"));
    return negative ? negated(magnitude) : static_cast<std::int64_t>(magnitude);
}

Result<double> parse_float_text(std::string_view text) {
    if (text.empty()) return types::GraphError::syntax("invalid float: cannot parse float from empty string");
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (end != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        return types::GraphError::syntax("invalid float: invalid float literal");
    }
    if (ec == std::errc::result_out_of_range) {
        if (magnitude_at_least_one(text)) return types::GraphError::syntax("floating point value overflow");
        return 0.0;
    }
    if (value == 0.0) return 0.0;  // -0.0 is stored as +0.0
    return value;
}

namespace detail {

Status build_literal(BuildContext& ctx, ParseNode node, Built& out) {
    ParseNode child = nth_child(node, 0);
    Span span = combine_spans(ctx.span_of(node), ctx.span_of(child));
    auto literal = [&](ast::LiteralValue value) {
        out.set(ast::Expr(ast::ExprKind::Literal{std::move(value)}, span), 1);
        return ok_status();
    };
    switch (child.rule()) {
        case Rule::integer_literal: {
            QM_ASSIGN_OR_RETURN(std::int64_t value, parse_integer_text(child.text()));
            return literal(ast::LiteralValue::I64{value});
        }
        case Rule::float_literal: {
            QM_ASSIGN_OR_RETURN(double value, parse_float_text(child.text()));
            return literal(ast::LiteralValue::F64{value});
        }
        case Rule::string_literal: {
            QM_ASSIGN_OR_RETURN(std::string value, string_value(child));
            return literal(ast::LiteralValue::String{std::move(value)});
        }
        case Rule::bool_literal: {
            bool is_true = equals_ignoring_ascii_case(child.text(), "TRUE");
            return literal(ast::LiteralValue::Bool{is_true});
        }
        case Rule::null_literal: return literal(ast::LiteralValue::Null{});
        default: return unexpected("unexpected literal", child.rule());
    }
}

}  // namespace detail
}  // namespace quillmere::cypher::parser::expr
