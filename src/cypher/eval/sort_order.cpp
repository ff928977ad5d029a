// The sort order of values: content comparison for the pairs that have one, kind ranks for the rest.
#include "cypher/eval/sort_order.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "cypher/eval/comparison.h"

namespace quillmere::cypher::eval::sort_order {

namespace {

using types::Value;
using Kind = types::Value::Kind;

int kind_rank(Kind kind) {
    switch (kind) {
        case Kind::Map: return 0;
        case Kind::Node: return 1;
        case Kind::Edge: return 2;
        case Kind::List: return 3;
        case Kind::Path: return 4;
        case Kind::String: return 5;
        case Kind::Bool: return 6;
        case Kind::Null: return 8;
        default: return 7;  // numbers and temporal values
    }
}

template <class T>
std::weak_ordering order_of(const T& a, const T& b) {
    return a <=> b;
}

// NaN after every other float and equal to NaN; -0.0 equal to 0.0.
std::weak_ordering compare_floats(double a, double b) {
    const bool a_nan = std::isnan(a);
    const bool b_nan = std::isnan(b);
    if (a_nan || b_nan) return a_nan == b_nan ? std::weak_ordering::equivalent
                                              : (a_nan ? std::weak_ordering::greater : std::weak_ordering::less);
    if (a < b) return std::weak_ordering::less;
    if (b < a) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

// The query order of two temporal values of one kind, which it orders totally as sorting does.
std::weak_ordering same_kind_order(comparison::Ordering order) {
    if (order == comparison::Ordering::Less) return std::weak_ordering::less;
    if (order == comparison::Ordering::Greater) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

// Two numbers: integers exactly, else both as floats.
std::weak_ordering compare_numbers(const Value& left, const Value& right) {
    const std::int64_t* a = left.if_i64();
    const std::int64_t* b = right.if_i64();
    if (a != nullptr && b != nullptr) return order_of(*a, *b);
    return compare_floats(a != nullptr ? static_cast<double>(*a) : *left.if_f64(),
                          b != nullptr ? static_cast<double>(*b) : *right.if_f64());
}

std::weak_ordering compare_durations(const temporal::CypherDuration& a, const temporal::CypherDuration& b) {
    if (auto c = order_of(a.months, b.months); c != 0) return c;
    if (auto c = order_of(a.days, b.days); c != 0) return c;
    if (auto c = order_of(a.seconds, b.seconds); c != 0) return c;
    return order_of(a.nanos, b.nanos);
}

bool is_number(Kind kind) { return kind == Kind::I64 || kind == Kind::F64; }

// Content comparison of two non-list values of the same rank, or of different ranks by rank.
std::weak_ordering compare_scalars(const Value& left, const Value& right) {
    const Kind lk = left.kind();
    const Kind rk = right.kind();
    if (is_number(lk) && is_number(rk)) return compare_numbers(left, right);
    if (lk != rk) return order_of(kind_rank(lk), kind_rank(rk));
    switch (lk) {
        case Kind::Bool: return order_of(*left.if_bool(), *right.if_bool());
        // Texts compare as unsigned bytes (char_traits<char>::compare uses memcmp).
        case Kind::String: return order_of(left.if_text()->compare(*right.if_text()), 0);
        case Kind::Date:
        case Kind::LocalTime:
        case Kind::Time:
        case Kind::LocalDateTime:
        // Date-times too: a leap second (23:59:60.5 is second 59 and 1.5 s) comes before the next second, as
        // `<` has it, only when seconds are compared before fractions; one count of nanoseconds puts it after.
        case Kind::DateTime: return same_kind_order(comparison::compare_values(left, right));
        case Kind::Duration: return compare_durations(*left.if_duration(), *right.if_duration());
        default: return std::weak_ordering::equivalent;  // one rank with no content order
    }
}

}  // namespace

std::weak_ordering compare_values_for_sort(const Value& left, const Value& right) {
    if (left.kind() != Kind::List || right.kind() != Kind::List) return compare_scalars(left, right);
    return comparison::compare_lists(
        *left.if_list(), *right.if_list(), std::weak_ordering::equivalent,
        [](const Value& a, const Value& b) { return compare_scalars(a, b); },
        [](std::size_t a, std::size_t b) { return order_of(a, b); });
}

}  // namespace quillmere::cypher::eval::sort_order
