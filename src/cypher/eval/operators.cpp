// The binary operators. Integer arithmetic is checked before it can overflow; durations are scaled on a
// 128-bit nanosecond total and every component that leaves 64 bits is an overflow error, never a wrapped value.
#include "cypher/eval/operators.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cypher/eval/built_size.h"
#include "cypher/eval/comparison.h"
#include "cypher/eval/context.h"
#include "cypher/eval/messages.h"
#include "cypher/eval/polled_copy.h"
#include "cypher/eval/regex_cache.h"
#include "cypher/eval/temporal_ops.h"
#include "temporal/calendar.h"
#include "temporal/numbers.h"
#include "types/internal_error.h"
#include "types/memory_budget.h"

namespace quillmere::cypher::eval {
namespace {

using ast::BinOp;
using comparison::Ordering;
using temporal::CypherDuration;
using types::Value;
using Kind = Value::Kind;
using Int128 = __int128;

using temporal::kNanosPerDay;
using temporal::kNanosPerSecond;
// Durations that are scaled by a float or divided trade months for smaller parts at this one fixed
// length, so 12 months count as 31556952 seconds, or 365.2425 days.
constexpr std::int64_t kNanosPerMonth = 2629746 * kNanosPerSecond;  // 30.436875 days
// Two to the 127th is exact as a double, while the largest Int128 is one less and is not. A strict
// "less than" against this constant is therefore the correct bound before a cast to Int128.
constexpr double kTwoTo127 = 170141183460469231731687303715884105728.0;

bool is_number(const Value& v) { return v.kind() == Kind::I64 || v.kind() == Kind::F64; }

// Precondition: is_number(v).
double to_double(const Value& v) {
    // Integers beyond 2^53 in magnitude may be rounded here, so a mixed integer and float
    // operation can lose low digits that pure integer arithmetic keeps.
    if (const auto* i = v.if_i64()) return static_cast<double>(*i);
    return *v.if_f64();
}

// ---- Logic ---------------------------------------------------------------------------------------------------

// The three truth values in Kleene's order: AND takes the least of two, OR the greatest.
enum class Truth : std::uint8_t { False, Unknown, True };

// Precondition: `v` is a boolean or null.
Truth truth_of(const Value& v) {
    // Any non-boolean reads as Unknown, not only null, so eval_logic has to reject other kinds
    // before it calls this.
    const bool* flag = v.if_bool();
    if (flag == nullptr) return Truth::Unknown;
    return *flag ? Truth::True : Truth::False;
}

Value value_of(Truth truth) { return truth == Truth::Unknown ? Value() : Value(truth == Truth::True); }

Result<Value> eval_logic(BinOp op, const Value& left, const Value& right) {
    // Both operands are type-checked before either truth value is used, so `false AND 5` is a type
    // error although the left side alone would settle the result. When both are wrong, the left
    // one is reported.
    if (!left.is_null() && left.kind() != Kind::Bool) return messages::boolean_type_error(left);
    if (!right.is_null() && right.kind() != Kind::Bool) return messages::boolean_type_error(right);
    const Truth a = truth_of(left);
    const Truth b = truth_of(right);
    switch (op) {
        // With False < Unknown < True, `false AND null` is min(False, Unknown) and gives false,
        // while `true AND null` gives null. OR mirrors this: `true OR null` is true and `false OR
        // null` is null.
        case BinOp::And: return value_of(std::min(a, b));
        case BinOp::Or: return value_of(std::max(a, b));
        default:  // Xor
            // Unlike AND and OR, neither value of one operand settles XOR alone, so a single null
            // makes the result null.
            if (a == Truth::Unknown || b == Truth::Unknown) return Value();
            return Value(a != b);
    }
}

// ---- Comparison ----------------------------------------------------------------------------------------------

Value eval_equality(BinOp op, const Value& left, const Value& right) {
    Value equal = comparison::values_equal(left, right);
    // An undecided comparison stays null for both operators. Negating it for `<>` is impossible,
    // and the dereference below relies on null having been returned here.
    if (op == BinOp::Eq || equal.is_null()) return equal;
    return Value(!*equal.if_bool());
}

Value eval_ordering(BinOp op, const Value& left, const Value& right) {
    if (left.is_null() || right.is_null()) return Value();
    const Ordering order = comparison::compare_values(left, right);
    // Unordered has to be dealt with before the switch: `<=` is tested as "not Greater" and `>=`
    // as "not Less", so an unordered pair reaching them would come out true.
    if (order == Ordering::Unordered) {
        // Two numbers without an order means a NaN: a definite false, not an unknown.
        if (is_number(left) && is_number(right)) return Value(false);
        // Other pairs without an order give null instead of an error.
        return Value();
    }
    switch (op) {
        case BinOp::Lt: return Value(order == Ordering::Less);
        case BinOp::Gt: return Value(order == Ordering::Greater);
        case BinOp::Lte: return Value(order != Ordering::Greater);
        default: return Value(order != Ordering::Less);  // Gte
    }
}

// ---- Strings, patterns, membership ---------------------------------------------------------------------------

Result<Value> eval_string_predicate(BinOp op, const Value& left, const Value& right, const EvalContext& context) {
    const std::string* text = left.if_string();
    const std::string* part = right.if_string();
    // A null or any other non-string operand on either side gives null, not a type error.
    if (!text || !part) return Value();
    switch (op) {
        case BinOp::StartsWith: return Value(text->starts_with(*part));
        case BinOp::EndsWith: return Value(text->ends_with(*part));
        default: {  // Contains
            // Every text contains the empty string, so the answer is given without a search. The
            // prefix and suffix tests above agree with this for an empty part.
            if (part->empty()) return Value(true);
            // The search takes the context and can fail, unlike the two tests above; its error is
            // returned in place of a truth value.
            QM_ASSIGN_OR_RETURN(const std::size_t found, find_polled(*text, *part, 0, context));
            return Value(found != std::string_view::npos);
        }
    }
}

Result<Value> eval_regex_match(const Value& left, const Value& right, regex_cache::RegexCache* regexes) {
    const std::string* text = left.if_string();
    const std::string* pattern = right.if_string();
    if (!text || !pattern) return Value();
    // The pattern is the right operand but is passed ahead of the text. Both are strings, so
    // swapping them would still compile. A failure in the matcher becomes the result of the
    // operator.
    QM_ASSIGN_OR_RETURN(const bool matched, regex_cache::full_match(regexes, *pattern, *text));
    return Value(matched);
}

Result<Value> eval_in(const Value& left, const Value& right, const EvalContext& context) {
    // The order of these checks decides the edge cases: `null IN null` is null, `null IN 5` is an
    // error, `null IN []` is false because there is nothing to match, and `null IN [1]` is null.
    if (right.is_null()) return Value();
    const types::List* list = right.if_list();
    if (!list) return messages::in_requires_list(right);
    if (list->empty()) return Value(false);
    if (left.is_null()) return Value();
    bool saw_null = false;
    for (std::size_t at = 0; at < list->size(); ++at) {
        // The poll falls on the last element of each block of kPollEvery, so a list shorter than
        // that is searched without polling.
        if (at % kPollEvery == kPollEvery - 1) QM_TRY(context.poll_interrupt());
        const Value& element = (*list)[at];
        const Value equal = comparison::values_equal(left, element);
        if (equal.is_null()) {
            // An undecided element does not end the search, since a later one may still match: `1
            // IN [null, 1]` is true.
            saw_null = true;
        } else if (*equal.if_bool()) {
            return Value(true);
        }
    }
    // Without a match, one undecided comparison is enough to make the whole answer unknown: `2 IN
    // [null, 1]` is null, `2 IN [3, 1]` is false.
    return saw_null ? Value() : Value(false);
}

// ---- Durations -----------------------------------------------------------------------------------------------

Int128 total_nanos(const CypherDuration& d) {
    // Each part is widened before it is multiplied, because the products leave 64 bits. The
    // largest, 2^63 months, is about 2.4e34 nanoseconds, far below the Int128 limit of about
    // 1.7e38, so the sum fits as well.
    return Int128{d.months} * kNanosPerMonth + Int128{d.days} * kNanosPerDay + Int128{d.seconds} * kNanosPerSecond +
           Int128{d.nanos};
}

// Splits a total back into parts that all carry its sign; nothing when the months leave 64 bits (the other
// parts are remainders and always fit).
std::optional<CypherDuration> split_total(Int128 total) {
    const Int128 months = total / kNanosPerMonth;
    // The range is tested while the count is still 128 bits wide; after the cast an excess would
    // no longer be visible.
    if (months > std::numeric_limits<std::int64_t>::max() || months < std::numeric_limits<std::int64_t>::min()) {
        return std::nullopt;
    }
    // Division and remainder both truncate toward zero, which is what gives the parts a common
    // sign. A total of 45 days is 3888000 seconds: one month takes 2629746, 14 days take 1209600,
    // and 48654 seconds remain. Minus 45 days gives the same three parts, all negative.
    Int128 rest = total % kNanosPerMonth;
    const auto days = static_cast<std::int64_t>(rest / kNanosPerDay);
    rest %= kNanosPerDay;
    const auto seconds = static_cast<std::int64_t>(rest / kNanosPerSecond);
    const auto nanos = static_cast<std::int64_t>(rest % kNanosPerSecond);
    return CypherDuration{static_cast<std::int64_t>(months), days, seconds, nanos};
}

// Each component times the integer; `left` and `right` are the operands as written, for the error text.
Result<Value> multiply_duration(const CypherDuration& d, std::int64_t factor, const Value& left, const Value& right) {
    CypherDuration out;
    // Nothing is carried between components, so 20 days times 2 is 40 days with no month. The
    // float path goes through the total instead: 20 days times 2.0 becomes 1 month, 9 days and
    // 48654 seconds.
    if (__builtin_mul_overflow(d.months, factor, &out.months) || __builtin_mul_overflow(d.days, factor, &out.days) ||
        __builtin_mul_overflow(d.seconds, factor, &out.seconds) || __builtin_mul_overflow(d.nanos, factor, &out.nanos)) {
        return messages::integer_overflow(left, "*", right);
    }
    return Value(out);
}

// The total times the float, rounded half away from zero (NaN gives zero).
Result<Value> scale_duration(const CypherDuration& d, double factor, const Value& left, const Value& right) {
    // The total is exact as a double only up to 2^53 nanoseconds, about 104 days; longer durations
    // may lose their lowest nanoseconds even with a factor of 1.0.
    double scaled = std::round(static_cast<double>(total_nanos(d)) * factor);
    // NaN arises from a NaN factor and also from a zero duration times infinity. It has to be
    // replaced before the range test, which it would fail and so be reported as an overflow.
    if (std::isnan(scaled)) scaled = 0.0;
    // Casting a double outside the Int128 range is undefined, so infinite and oversized results
    // stop here. The months may still be too many for 64 bits, which split_total checks
    // afterwards.
    if (!(std::fabs(scaled) < kTwoTo127)) return messages::integer_overflow(left, "*", right);
    const std::optional<CypherDuration> out = split_total(static_cast<Int128>(scaled));
    if (!out) return messages::integer_overflow(left, "*", right);
    return Value(*out);
}

// Precondition: divisor != 0. The total cannot overflow 128 bits, but its split months can leave 64 bits (the
// smallest month count divided by -1, or days that add up to more months than 64 bits hold).
Result<Value> divide_duration(const CypherDuration& d, std::int64_t divisor, const Value& left, const Value& right) {
    // The quotient is truncated toward zero to a whole nanosecond and then split afresh. One month
    // divided by 2 is 1314873 seconds, giving 15 days and 18873 seconds.
    const std::optional<CypherDuration> out = split_total(total_nanos(d) / divisor);
    if (!out) return messages::integer_overflow(left, "/", right);
    return Value(*out);
}

// Component-wise in floating point, each fraction carried down to the next part; the parts saturate.
// Precondition: divisor != 0.
Value divide_duration(const CypherDuration& d, double divisor) {
    // Fractions move only downward and whole parts are never gathered into larger ones, so 45 days
    // divided by 1.0 stays 45 days, whereas the integer overload gives 1 month, 14 days and 48654
    // seconds. One month divided by 2.0 leaves half a month, which becomes 15.2184375 days: 15
    // days and 18873 seconds.
    const double months_exact = static_cast<double>(d.months) / divisor;
    const double months = std::trunc(months_exact);
    const double days_exact = static_cast<double>(d.days) / divisor +
                              (months_exact - months) * static_cast<double>(kNanosPerMonth) /
                                  static_cast<double>(kNanosPerDay);
    const double days = std::trunc(days_exact);
    // Seconds and nanoseconds are divided as one amount, to which the unused fraction of a day is
    // added. The two lines below separate them again, both truncating toward zero so that the
    // signs agree.
    const double nanos_exact =
        (static_cast<double>(d.nanos) + static_cast<double>(d.seconds) * static_cast<double>(kNanosPerSecond)) /
            divisor +
        (days_exact - days) * static_cast<double>(kNanosPerDay);
    const double seconds = std::trunc(nanos_exact / static_cast<double>(kNanosPerSecond));
    const double nanos = std::fmod(nanos_exact, static_cast<double>(kNanosPerSecond));
    return Value(CypherDuration{temporal::saturating_i64(months), temporal::saturating_i64(days),
                                temporal::saturating_i64(seconds), temporal::rounded_i64(nanos)});
}

// ---- Arithmetic ----------------------------------------------------------------------------------------------

enum class NumberOp : std::uint8_t { Add, Sub, Mul };

// `+`, `-` or `*` of two numbers: integers through the compiler's overflow-checking builtins, else in floating
// point (an integer operand converted); any other operand is the operator's type mismatch. Precondition: neither
// operand is null.
Result<Value> number_arithmetic(NumberOp op, const Value& left, const Value& right) {
    const std::string_view symbol = op == NumberOp::Add ? "+" : (op == NumberOp::Sub ? "-" : "*");
    const std::int64_t* a = left.if_i64();
    const std::int64_t* b = right.if_i64();
    // Only a pair of integers stays exact and can overflow with an error. One float operand moves
    // the whole operation to floating point, where a result that is too large becomes infinity.
    if (a != nullptr && b != nullptr) {
        std::int64_t out = 0;
        const bool overflows = op == NumberOp::Add   ? __builtin_add_overflow(*a, *b, &out)
                               : op == NumberOp::Sub ? __builtin_sub_overflow(*a, *b, &out)
                                                     : __builtin_mul_overflow(*a, *b, &out);
        if (overflows) return messages::integer_overflow(left, symbol, right);
        return Value(out);
    }
    if (!is_number(left) || !is_number(right)) return messages::operand_type_mismatch(symbol, left, right);
    const double x = to_double(left);
    const double y = to_double(right);
    return Value(op == NumberOp::Add ? x + y : (op == NumberOp::Sub ? x - y : x * y));
}

Result<Value> concatenate_texts(const std::string& left, const std::string& right, const EvalContext& context) {
    const std::uint64_t length = std::uint64_t{left.size()} + right.size();
    // The charge comes before the reservation, so a text that exceeds the budget is refused before
    // its buffer is allocated.
    QM_TRY(context.charge_built(sizeof(Value) + types::text_bytes(length)));
    std::string out;
    out.reserve(left.size() + right.size());
    for (const std::string* part : {&left, &right}) QM_TRY(append_polled(out, *part, context));
    return Value(std::move(out));
}

Result<Value> concatenate_lists(std::span<const Value> left, std::span<const Value> right,
                                const EvalContext& context) {
    const std::span<const Value> parts[] = {left, right};
    // The size is known only by walking the elements; the walk stops at the first that passes the budget.
    BuiltSize size(context);
    for (const std::span<const Value> part : parts) {
        // Both operands are measured in full before anything is copied, so a result over the
        // budget fails without a partly built list to discard.
        for (const Value& element : part) QM_TRY(size.add(types::value_bytes(element)));
    }
    types::List out;
    out.reserve(left.size() + right.size());
    for (const std::span<const Value> part : parts) {
        for (const Value& element : part) {
            // The count runs over both operands together, so the polling interval does not restart
            // at the second list.
            if (out.size() % kPollEvery == kPollEvery - 1) {
                if (Status polled = context.poll_interrupt(); !polled.ok()) {
                    // The elements copied so far are handed to drop_list along with the context
                    // before the interruption is returned as the error.
                    drop_list(std::move(out), context);
                    return std::move(polled).error();
                }
            }
            out.push_back(element);
        }
    }
    return Value(std::move(out));
}

// `left + right` when it builds a string or a list, counted against the budget as eval_binop says; nothing for
// every other pair, which the numeric rules handle. Precondition: neither operand is null.
std::optional<Result<Value>> build_concatenation(const Value& left, const Value& right, const EvalContext& context) {
    const std::string* left_text = left.if_string();
    const std::string* right_text = right.if_string();
    // Only two strings join as text. A string beside a list falls through and becomes an element:
    // `'a' + [1]` gives `['a', 1]`.
    if (left_text != nullptr && right_text != nullptr) return concatenate_texts(*left_text, *right_text, context);
    const types::List* left_list = left.if_list();
    const types::List* right_list = right.if_list();
    // A string with a number also ends up here, and number_arithmetic then reports it as a type
    // mismatch.
    if (left_list == nullptr && right_list == nullptr) return std::nullopt;
    // A value that is no list joins the other side as one element.
    return concatenate_lists(left_list ? std::span<const Value>(*left_list) : std::span(&left, 1),
                             right_list ? std::span<const Value>(*right_list) : std::span(&right, 1), context);
}

Result<Value> eval_add(const Value& left, const Value& right, const EvalContext& context) {
    // The temporal rules are asked before the null test, so they also see null operands. A filled
    // optional settles the operator even when it holds an error; an empty one passes the pair on.
    if (std::optional<Result<Value>> moved = temporal_ops::eval_temporal_add(left, right)) return std::move(*moved);
    // Null with a list is null too, like null with any other operand: nothing is appended.
    if (left.is_null() || right.is_null()) return Value();
    // The null test above establishes the precondition of both this call and number_arithmetic.
    if (std::optional<Result<Value>> built = build_concatenation(left, right, context)) return std::move(*built);
    return number_arithmetic(NumberOp::Add, left, right);
}

Result<Value> eval_sub(const Value& left, const Value& right) {
    // The order is that of eval_add, but there is no list or string rule: subtracting from a list
    // that the temporal rules leave alone is a type mismatch.
    if (std::optional<Result<Value>> moved = temporal_ops::eval_temporal_sub(left, right)) return std::move(*moved);
    if (left.is_null() || right.is_null()) return Value();
    return number_arithmetic(NumberOp::Sub, left, right);
}

Result<Value> eval_mul(const Value& left, const Value& right) {
    if (left.is_null()) return Value();
    if (const auto* d = left.if_duration()) {
        if (const auto* k = right.if_i64()) return multiply_duration(*d, *k, left, right);
        if (const auto* f = right.if_f64()) return scale_duration(*d, *f, left, right);
    }
    // A duration may stand on either side. The operands are still passed as written, so an
    // overflow message shows them in their original order.
    if (const auto* d = right.if_duration()) {
        if (const auto* k = left.if_i64()) return multiply_duration(*d, *k, left, right);
        if (const auto* f = left.if_f64()) return scale_duration(*d, *f, left, right);
    }
    // Null on the right is tested this late because a duration times null matches none of the
    // branches above and arrives here too. Two durations pass this test and end as a type
    // mismatch.
    if (right.is_null()) return Value();
    return number_arithmetic(NumberOp::Mul, left, right);
}

// The one integer quotient (and remainder) past 64 bits: the least value divided by -1.
bool quotient_overflows(std::int64_t dividend, std::int64_t divisor) {
    // For this pair C++ leaves both `/` and `%` undefined, even though the mathematical remainder
    // is 0, so eval_div and eval_mod ask here before using either operator.
    return dividend == std::numeric_limits<std::int64_t>::min() && divisor == -1;
}

Result<Value> eval_div(const Value& left, const Value& right) {
    if (const auto* d = left.if_duration()) {
        if (const auto* k = right.if_i64()) {
            // A zero divisor gives null, not an error, and testing it here meets the precondition
            // of divide_duration. The float test below also catches negative zero.
            if (*k == 0) return Value();
            return divide_duration(*d, *k, left, right);
        }
        if (const auto* f = right.if_f64()) {
            if (*f == 0.0) return Value();
            return divide_duration(*d, *f);
        }
    }
    if (left.is_null() || right.is_null()) return Value();
    // Durations reach this line when the divisor is neither a number nor null, as does a number
    // divided by a duration; both are type mismatches.
    if (!is_number(left) || !is_number(right)) return messages::operand_type_mismatch("/", left, right);
    const auto* b = right.if_i64();
    if (b && *b == 0) return Value();  // an integer divisor of zero, whatever the dividend
    const auto* a = left.if_i64();
    if (a && b) {
        if (quotient_overflows(*a, *b)) {
            return messages::integer_overflow(left, "/", right);
        }
        // Integer division truncates toward zero: 7 / 2 is 3 and -7 / 2 is -3.
        return Value(*a / *b);
    }
    // A float zero is not intercepted, so 1 / 0.0 is infinity and 0.0 / 0.0 is NaN, while 1.5 / 0
    // has already returned null above.
    return Value(to_double(left) / to_double(right));
}

Result<Value> eval_mod(const Value& left, const Value& right) {
    if (left.is_null() || right.is_null()) return Value();
    if (!is_number(left) || !is_number(right)) return messages::operand_type_mismatch("%", left, right);
    const auto* a = left.if_i64();
    const auto* b = right.if_i64();
    if (a && b) {
        if (*b == 0) return Value();
        if (quotient_overflows(*a, *b)) {
            return messages::integer_overflow(left, "%", right);
        }
        // The remainder takes the sign of the dividend, so -7 % 3 is -1. The fmod call below
        // follows the same rule.
        return Value(*a % *b);
    }
    const double divisor = to_double(right);
    // Here a float zero gives null as well, unlike in division. An integer zero under a float
    // dividend is also caught here, since it has been converted.
    if (divisor == 0.0) return Value();
    return Value(std::fmod(to_double(left), divisor));
}

Result<Value> eval_pow(const Value& left, const Value& right) {
    if (left.is_null() || right.is_null()) return Value();
    if (!is_number(left) || !is_number(right)) return messages::operand_type_mismatch("^", left, right);
    // The result is a float even for two integers: 2 ^ 3 is 8.0. There is no overflow error; a
    // result that is too large becomes infinity.
    return Value(std::pow(to_double(left), to_double(right)));
}

}  // namespace

Result<Value> eval_binop(BinOp op, const Value& left, const Value& right, const EvalContext& context) {
    // Both operands arrive already evaluated, so AND and OR skip no work at this level. Each
    // listed operator returns from its case, and the throw below is reached only by a value
    // outside the list.
    switch (op) {
        case BinOp::Eq:
        case BinOp::Neq: return eval_equality(op, left, right);
        case BinOp::Lt:
        case BinOp::Gt:
        case BinOp::Lte:
        case BinOp::Gte: return eval_ordering(op, left, right);
        case BinOp::And:
        case BinOp::Or:
        case BinOp::Xor: return eval_logic(op, left, right);
        case BinOp::StartsWith:
        case BinOp::EndsWith:
        case BinOp::Contains: return eval_string_predicate(op, left, right, context);
        case BinOp::RegexMatch: return eval_regex_match(left, right, context.regexes());
        case BinOp::In: return eval_in(left, right, context);
        case BinOp::Add: return eval_add(left, right, context);
        case BinOp::Sub: return eval_sub(left, right);
        case BinOp::Mul: return eval_mul(left, right);
        case BinOp::Div: return eval_div(left, right);
        case BinOp::Mod: return eval_mod(left, right);
        case BinOp::Pow: return eval_pow(left, right);
    }
    throw InternalError("binary operator out of range");
}

Result<Value> eval_binop(BinOp op, const Value& left, const Value& right, regex_cache::RegexCache* regexes) {
    // The context exists for this one call and carries nothing but the caller's regex cache. The
    // cast gives the second null pointer a definite type for choosing the constructor.
    const EvalContext context(nullptr, static_cast<const types::PropertyMap*>(nullptr), nullptr, regexes);
    return eval_binop(op, left, right, context);
}

}  // namespace quillmere::cypher::eval
