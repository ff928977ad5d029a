// Lookup forms of equality keys.
#include "cypher/executor/equal_forms.h"

#include <cmath>
#include <limits>

#include "cypher/eval/comparison.h"

namespace quillmere::cypher::executor::equal_forms {

namespace {

using types::Value;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The midpoint of lo <= hi without overflow (the unsigned difference always fits).
std::int64_t midpoint(std::int64_t lo, std::int64_t hi) {
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + span / 2);
}

// The least integer whose float is at least `value`; none when even the largest integer's float is below it.
// Integer-to-float conversion never decreases, so a binary search over the whole range finds it.
std::optional<std::int64_t> least_at_or_above(double value) {
    if (static_cast<double>(kMax) < value) return std::nullopt;
    std::int64_t lo = kMin;
    std::int64_t hi = kMax;
    while (lo < hi) {
        const std::int64_t mid = midpoint(lo, hi);
        if (static_cast<double>(mid) >= value) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

// The greatest integer whose float is at most `value`; none when even the smallest integer's float is above it.
std::optional<std::int64_t> greatest_at_or_below(double value) {
    if (static_cast<double>(kMin) > value) return std::nullopt;
    std::int64_t lo = kMin;
    std::int64_t hi = kMax;
    while (lo < hi) {
        // Rounds up, so that lo = mid always moves forward.
        const std::uint64_t odd = (static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo)) % 2;
        const std::int64_t mid = midpoint(lo, hi) + static_cast<std::int64_t>(odd);
        if (static_cast<double>(mid) <= value) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return lo;
}

}  // namespace

std::uint64_t IntRange::size() const {
    return static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) + 1;
}

bool query_equal(const Value& left, const Value& right) {
    const Value equal = eval::comparison::values_equal(left, right);
    const bool* truth = equal.if_bool();
    return truth != nullptr && *truth;
}

std::optional<IntRange> integers_equal_to(double value) {
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    const std::optional<std::int64_t> first = least_at_or_above(value);
    const std::optional<std::int64_t> last = greatest_at_or_below(value);
    if (!first || !last || *first > *last) return std::nullopt;
    return IntRange{*first, *last};
}

void probe_for(const Value& key, std::size_t max_forms, Probe& probe) {
    probe.kind = Probe::Kind::Nothing;
    probe.forms.clear();
    switch (key.kind()) {
        case Value::Kind::Null: return;
        case Value::Kind::I64: {
            const std::int64_t integer = *key.if_i64();
            probe.forms.emplace_back(integer);
            probe.forms.emplace_back(static_cast<double>(integer));
            if (integer == 0) probe.forms.emplace_back(-0.0);
            break;
        }
        case Value::Kind::F64: {
            const double number = *key.if_f64();
            if (std::isnan(number)) return;
            probe.forms.emplace_back(number);
            if (number == 0.0) probe.forms.emplace_back(std::signbit(number) ? 0.0 : -0.0);
            if (const std::optional<IntRange> integers = integers_equal_to(number)) {
                if (integers->size() > max_forms) {
                    probe.forms.clear();
                    probe.kind = Probe::Kind::Recheck;
                    return;
                }
                for (std::int64_t integer = integers->first;; ++integer) {
                    probe.forms.emplace_back(integer);
                    if (integer == integers->last) break;
                }
            }
            break;
        }
        case Value::Kind::List:
        case Value::Kind::Map:
        case Value::Kind::Node:
        case Value::Kind::Edge:
        case Value::Kind::Path: probe.kind = Probe::Kind::Recheck; return;
        default: probe.forms.push_back(key); break;
    }
    if (probe.forms.size() > max_forms) {
        probe.forms.clear();
        probe.kind = Probe::Kind::Recheck;
        return;
    }
    probe.kind = Probe::Kind::Forms;
}

}  // namespace quillmere::cypher::executor::equal_forms
