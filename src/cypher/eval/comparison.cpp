// Query equality and ordering. Lists and maps nest without bound (parameters and stored values are not held to
// the parser's bracket limit), so both walks keep their pending pairs on a heap work list.
#include "cypher/eval/comparison.h"

#include <array>
#include <span>
#include <utility>
#include <vector>

#include "temporal/calendar.h"

namespace quillmere::cypher::eval::comparison {
namespace {

using types::Value;
using Kind = Value::Kind;

constexpr std::array<std::string_view, 16> kTypeNames = {
    "Null", "Boolean", "Integer", "Float", "String", "List", "Node", "Relationship",
    "Path", "Map", "Date", "LocalTime", "Time", "LocalDateTime", "DateTime", "Duration",
};
static_assert(kTypeNames.size() == static_cast<std::size_t>(Kind::Duration) + 1);

template <class T>
Ordering order_of(const T& a, const T& b) {
    if (a < b) return Ordering::Less;
    if (b < a) return Ordering::Greater;
    return Ordering::Equal;
}

// IEEE order: any NaN leaves the pair unordered.
Ordering order_floats(double a, double b) {
    if (a < b) return Ordering::Less;
    if (a > b) return Ordering::Greater;
    if (a == b) return Ordering::Equal;
    return Ordering::Unordered;
}

// An instant as whole seconds and a fraction: 64 bits hold every second of the calendar, offsets included.
struct Instant {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;
    friend auto operator<=>(const Instant&, const Instant&) = default;
};

Instant local_instant(const temporal::CypherLocalDateTime& ldt) {
    return Instant{temporal::local_seconds(ldt), ldt.time.nanos};
}

Instant utc_instant(const temporal::CypherDateTime& dt) {
    return Instant{temporal::local_seconds(dt.local) - dt.offset_seconds, dt.local.time.nanos};
}

// A time of day moved to UTC, wrapping around midnight.
Instant utc_time_of_day(const temporal::CypherTime& t) {
    const std::int64_t seconds = static_cast<std::int64_t>(t.time.second_of_day) - t.offset_seconds;
    return Instant{temporal::floor_mod(seconds, temporal::kSecondsPerDay), t.time.nanos};
}

Instant time_of_day(const temporal::CypherLocalTime& t) { return Instant{t.second_of_day, t.nanos}; }

Ordering order_dates(const temporal::CypherDate& a, const temporal::CypherDate& b) {
    return order_of(std::array<int, 3>{a.year, a.month, a.day}, std::array<int, 3>{b.year, b.month, b.day});
}

bool is_number(const Value& value) { return value.kind() == Kind::I64 || value.kind() == Kind::F64; }

// Two numbers: integers exactly, else both as floats.
Ordering order_numbers(const Value& left, const Value& right) {
    const std::int64_t* a = left.if_i64();
    const std::int64_t* b = right.if_i64();
    if (a != nullptr && b != nullptr) return order_of(*a, *b);
    return order_floats(a != nullptr ? static_cast<double>(*a) : *left.if_f64(),
                        b != nullptr ? static_cast<double>(*b) : *right.if_f64());
}

// The order of two values that are not both lists.
Ordering order_scalars(const Value& left, const Value& right) {
    if (is_number(left) && is_number(right)) return order_numbers(left, right);
    if (left.kind() != right.kind()) return Ordering::Unordered;
    switch (left.kind()) {
        case Kind::Bool: return order_of(*left.if_bool(), *right.if_bool());
        case Kind::String: return order_of(*left.if_text(), *right.if_text());  // char_traits: unsigned bytes
        case Kind::Date: return order_dates(*left.if_date(), *right.if_date());
        case Kind::LocalTime: return order_of(time_of_day(*left.if_local_time()), time_of_day(*right.if_local_time()));
        case Kind::Time: return order_of(utc_time_of_day(*left.if_time()), utc_time_of_day(*right.if_time()));
        case Kind::LocalDateTime:
            return order_of(local_instant(*left.if_local_date_time()), local_instant(*right.if_local_date_time()));
        case Kind::DateTime: return order_of(utc_instant(*left.if_date_time()), utc_instant(*right.if_date_time()));
        default: return Ordering::Unordered;  // nulls, entities, maps, durations
    }
}

// Equality of two non-null values that are not a list pair or a map pair: true or false.
bool scalars_equal(const Value& left, const Value& right) {
    if (is_number(left) && is_number(right)) return order_numbers(left, right) == Ordering::Equal;
    if (left.kind() != right.kind()) return false;
    switch (left.kind()) {
        case Kind::Bool: return *left.if_bool() == *right.if_bool();
        case Kind::String: return *left.if_text() == *right.if_text();
        case Kind::Node: return left.if_node()->id == right.if_node()->id;
        case Kind::Edge: return *left.if_edge() == *right.if_edge();
        case Kind::Path: return paths_equal(*left.if_path(), *right.if_path());
        case Kind::Date: return *left.if_date() == *right.if_date();
        case Kind::LocalTime: return *left.if_local_time() == *right.if_local_time();
        case Kind::Time: return *left.if_time() == *right.if_time();
        case Kind::LocalDateTime: return *left.if_local_date_time() == *right.if_local_date_time();
        case Kind::DateTime: return *left.if_date_time() == *right.if_date_time();
        case Kind::Duration: return *left.if_duration() == *right.if_duration();
        default: return false;  // lists and maps never reach here
    }
}

// The walk of values_equal. A false anywhere decides the whole comparison (each level stops at its first false
// and hands it up), so the pairs may be visited in any order; a null only counts when no false turns up.
class EqualityWalk {
  public:
    // The first pair is visited before anything is queued: a pair of scalars never touches the work list.
    Value run(const Value& left, const Value& right) {
        if (!visit(left, right)) return Value(false);
        while (!pending_.empty()) {
            const auto [a, b] = pending_.back();
            pending_.pop_back();
            if (!visit(*a, *b)) return Value(false);
        }
        return saw_null_ ? Value() : Value(true);
    }

  private:
    // False when the lengths differ; otherwise queues the element pairs.
    bool push_lists(std::span<const Value> left, std::span<const Value> right) {
        if (left.size() != right.size()) return false;
        for (std::size_t i = 0; i < left.size(); ++i) pending_.emplace_back(&left[i], &right[i]);
        return true;
    }

    // False when the key sets differ; otherwise queues the entry pairs. Both maps are sorted by key.
    bool push_maps(const types::PropertyMap& left, const types::PropertyMap& right) {
        if (left.size() != right.size()) return false;
        for (auto a = left.begin(), b = right.begin(); a != left.end(); ++a, ++b) {
            if (a->first != b->first) return false;
        }
        for (auto a = left.begin(), b = right.begin(); a != left.end(); ++a, ++b) {
            pending_.emplace_back(&a->second, &b->second);
        }
        return true;
    }

    // False when the pair is unequal; nested pairs are queued.
    bool visit(const Value& left, const Value& right) {
        if (left.is_null() || right.is_null()) {
            saw_null_ = true;
            return true;
        }
        if (const auto* a = left.if_list()) {
            const auto* b = right.if_list();
            return b != nullptr && push_lists(*a, *b);
        }
        if (const auto* a = left.if_map()) {
            const auto* b = right.if_map();
            return b != nullptr && push_maps(*a, *b);
        }
        return scalars_equal(left, right);
    }

    std::vector<std::pair<const Value*, const Value*>> pending_;
    bool saw_null_ = false;
};

}  // namespace

Value values_equal(const Value& left, const Value& right) {
    EqualityWalk walk;
    return walk.run(left, right);
}

bool paths_equal(const types::PathValue& left, const types::PathValue& right) {
    if (left.nodes.size() != right.nodes.size() || left.edges.size() != right.edges.size()) return false;
    for (std::size_t i = 0; i < left.nodes.size(); ++i) {
        if (left.nodes[i].id != right.nodes[i].id) return false;
    }
    for (std::size_t i = 0; i < left.edges.size(); ++i) {
        const types::Edge& a = left.edges[i];
        const types::Edge& b = right.edges[i];
        if (a.seq != b.seq || a.src != b.src || a.dst != b.dst || a.label != b.label) return false;
    }
    return true;
}

Ordering compare_values(const Value& left, const Value& right) {
    const auto* left_list = left.if_list();
    const auto* right_list = right.if_list();
    if (!left_list || !right_list) return order_scalars(left, right);
    return compare_lists(
        *left_list, *right_list, Ordering::Equal, [](const Value& a, const Value& b) { return order_scalars(a, b); },
        [](std::size_t a, std::size_t b) { return order_of(a, b); });
}

std::string_view value_type_name(const Value& value) { return kTypeNames[value.variant_index()]; }

}  // namespace quillmere::cypher::eval::comparison
