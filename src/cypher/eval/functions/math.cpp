// The math functions: abs, sqrt, sign, ceil, floor, round (with an optional decimal precision), log, log10, exp,
// the constants e and pi, and rand. Integers become floats by the nearest double; float results are IEEE 754's,
// infinities and NaN included.
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <utility>

#include "cypher/eval/functions.h"
#include "cypher/eval/functions/arm.h"
#include "cypher/eval/functions/sip_hash.h"
#include "cypher/eval/messages.h"
#include "cypher/eval/mod.h"
#include "types/text.h"

namespace quillmere::cypher::eval::functions {

namespace {

using types::Value;

Result<Value> abs_arm(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    QM_ASSIGN_OR_RETURN(const Value x, eval_single_arg(args, row, context));
    if (const std::int64_t* i = x.if_i64()) {
        if (*i == std::numeric_limits<std::int64_t>::min()) return messages::abs_overflow(*i);
        return Value(*i < 0 ? -*i : *i);
    }
    if (const double* f = x.if_f64()) return Value(std::fabs(*f));
    return Value();
}

Result<Value> sqrt_arm(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    QM_ASSIGN_OR_RETURN(const Value x, eval_single_arg(args, row, context));
    if (const std::int64_t* i = x.if_i64()) return Value(std::sqrt(static_cast<double>(*i)));
    if (const double* f = x.if_f64()) return Value(std::sqrt(*f));
    if (x.is_null()) return Value();
    return invalid_argument_type("sqrt()", x);
}

// A float's sign counts its zeros as signed (sign(0.0) is 1, sign(-0.0) is -1); only NaN has sign 0.
Result<Value> sign_arm(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    QM_ASSIGN_OR_RETURN(const Value x, eval_single_arg(args, row, context));
    if (const std::int64_t* i = x.if_i64()) return Value(std::int64_t{*i > 0} - std::int64_t{*i < 0});
    if (const double* f = x.if_f64()) {
        if (std::isnan(*f)) return Value(std::int64_t{0});
        return Value(std::int64_t{std::signbit(*f) ? -1 : 1});
    }
    return Value();
}

double ceil_of(double x) { return std::ceil(x); }
double floor_of(double x) { return std::floor(x); }
double log_of(double x) { return std::log(x); }
double log10_of(double x) { return std::log10(x); }
double exp_of(double x) { return std::exp(x); }

// One number in, one float out; anything but a number gives null.
template <double (*F)(double)>
Result<Value> float_arm(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    QM_ASSIGN_OR_RETURN(const Value x, eval_single_arg(args, row, context));
    if (const std::int64_t* i = x.if_i64()) return Value(F(static_cast<double>(*i)));
    if (const double* f = x.if_f64()) return Value(F(*f));
    return Value();
}

// A magnitude as significant decimal digits d0 d1 ... and the power of ten of d0.
struct Decimal {
    std::string digits;
    std::int64_t exponent = 0;
};

// The shortest digits that read back as the same double; `magnitude` finite and above zero.
Decimal decimal_of(double magnitude) {
    types::FloatDigits shortest = types::shortest_digits(magnitude);
    return Decimal{std::move(shortest.digits), std::int64_t{shortest.point} - 1};
}

Decimal decimal_of(std::int64_t value) {
    const std::uint64_t magnitude =
        value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::array<char, 24> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), magnitude);
    Decimal out;
    out.digits.assign(text.data(), written.ptr);
    out.exponent = static_cast<std::int64_t>(out.digits.size()) - 1;
    return out;
}

// `value` (whose magnitude has the digits of `decimal`) rounded half away from zero at `places` decimal places
// (negative: to tens, hundreds, ...). Digits already past the precision leave the value unchanged.
double round_decimal(double value, const Decimal& decimal, std::int64_t places) {
    const bool negative = std::signbit(value);
    // Doubles and 64-bit integers have their leading digit between 10^-324 and 10^308, so every precision
    // beyond a thousand places either way acts like that bound.
    constexpr std::int64_t kBound = 1000;
    if (places > kBound) return value;
    places = std::max(places, -kBound);
    const std::int64_t kept = decimal.exponent + places + 1;  // digits left of the rounding position
    const auto size = static_cast<std::int64_t>(decimal.digits.size());
    if (kept >= size) return value;
    const double zero = negative ? -0.0 : 0.0;
    if (kept < 0) return zero;
    std::string digits = decimal.digits.substr(0, static_cast<std::size_t>(kept));
    if (decimal.digits[static_cast<std::size_t>(kept)] >= '5') {
        std::size_t at = digits.size();
        while (at > 0 && digits[at - 1] == '9') digits[--at] = '0';
        if (at == 0) digits.insert(digits.begin(), '1');
        else ++digits[at - 1];
    }
    if (digits.empty()) return zero;
    // digits × 10^-places
    std::string text = digits + "e" + std::to_string(-places);
    double magnitude = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (read.ec == std::errc::result_out_of_range) {
        magnitude = places < 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -magnitude : magnitude;
}

// round(x) rounds to an integral float; round(x, p) rounds x's decimal digits at p places. A precision that is
// null or not an integer gives null.
Result<Value> round_arm(std::span<const ast::Expr> args, const record::RecordView& row, EvalContext& context) {
    QM_ASSIGN_OR_RETURN(const auto values, read_args<2>(args, row, context));
    const Value& x = values[0];
    if (args.size() < 2) {
        if (const std::int64_t* i = x.if_i64()) return Value(static_cast<double>(*i));
        if (const double* f = x.if_f64()) return Value(std::round(*f));
        return Value();
    }
    const std::int64_t* places = values[1].if_i64();
    if (places == nullptr) return Value();
    if (const std::int64_t* i = x.if_i64()) {
        return Value(round_decimal(static_cast<double>(*i), decimal_of(*i), *places));
    }
    if (const double* f = x.if_f64()) {
        if (!std::isfinite(*f) || *f == 0.0) return Value(*f);
        return Value(round_decimal(*f, decimal_of(std::fabs(*f)), *places));
    }
    return Value();
}

Result<Value> e_arm(std::span<const ast::Expr>, const record::RecordView&, EvalContext&) {
    return Value(std::numbers::e);
}

Result<Value> pi_arm(std::span<const ast::Expr>, const record::RecordView&, EvalContext&) {
    return Value(std::numbers::pi);
}

// The calling thread's key pair for rand(), filled from the operating system on first use.
struct RandKeys {
    bool seeded = false;
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

thread_local RandKeys rand_keys;

Result<void> seed(RandKeys& keys) {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return messages::random_source_failed(std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    std::memcpy(&keys.k0, bytes.data(), 8);
    std::memcpy(&keys.k1, bytes.data() + 8, 8);
    keys.seeded = true;
    return {};
}

// 53 random bits scaled into [0, 1): SipHash-1-3 of the integer 0 under the thread's keys, k0 advanced first.
Result<Value> rand_arm(std::span<const ast::Expr>, const record::RecordView&, EvalContext&) {
    if (!rand_keys.seeded) QM_TRY(seed(rand_keys));
    ++rand_keys.k0;
    constexpr std::array<std::uint8_t, 8> kZero{};
    const std::uint64_t hash = sip_hash<1, 3>(rand_keys.k0, rand_keys.k1, kZero);
    return Value(static_cast<double>(hash >> 11) * 0x1p-53);
}

constexpr NamedArm kArms[] = {
    {"abs", abs_arm},
    {"sqrt", sqrt_arm},
    {"sign", sign_arm},
    {"ceil", float_arm<ceil_of>},
    {"floor", float_arm<floor_of>},
    {"round", round_arm},
    {"log", float_arm<log_of>},
    {"log10", float_arm<log10_of>},
    {"exp", float_arm<exp_of>},
    {"e", e_arm},
    {"pi", pi_arm},
    {"rand", rand_arm},
};

}  // namespace

std::span<const NamedArm> math_arms() { return kArms; }

}  // namespace quillmere::cypher::eval::functions
