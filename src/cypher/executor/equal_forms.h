// The stored values a query's `=` holds equal to a lookup value. The id and index lookups stand in for equality
// filters, and `=` is numeric (1 = 1.0, 0.0 = -0.0, NaN equal to nothing) while a node id or an index entry
// matches one exact stored form, so a lookup probes every form that `=` would accept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "types/value.h"

namespace quillmere::cypher::executor::equal_forms {

// An inclusive run of integers, first <= last.
struct IntRange {
    std::int64_t first = 0;
    std::int64_t last = 0;

    // The number of integers in the run (at least 1).
    std::uint64_t size() const;
};

// The integers i with static_cast<double>(i) == value, which is how `=` compares an integer with a float: one
// integer for a whole value of magnitude up to 2^53, a run of neighbours above that (each rounds to the same
// float), nothing for a fraction, NaN, an infinity or a value beyond the 64-bit range. Pure.
std::optional<IntRange> integers_equal_to(double value);

// Whether the query's `=` is true between the two values (1 = 1.0; null and NaN are equal to nothing): the test
// a node found by a lookup, or given to one, must pass.
bool query_equal(const types::Value& left, const types::Value& right);

// What a probe for `key` must look for.
struct Probe {
    enum class Kind : std::uint8_t {
        Nothing,  // `=` with the key is never true (null, NaN): nothing is found
        Forms,    // exactly the stored values in `forms` are `=` to the key; each is one exact encoding
        Recheck,  // the forms cannot be listed (lists, maps, or more than the limit): compare candidates by `=`
    };
    Kind kind = Kind::Nothing;
    std::vector<types::Value> forms;
};

// The probe for `key` into `probe` (what it held before is replaced; its room for forms is kept for the next
// key), listing at most `max_forms` forms (more gives Recheck). An integer gives itself, the float of the same
// value and, for 0, also -0.0; a float gives itself, the other zero for a zero, and every integer of
// integers_equal_to; any other scalar gives itself.
void probe_for(const types::Value& key, std::size_t max_forms, Probe& probe);

}  // namespace quillmere::cypher::executor::equal_forms
