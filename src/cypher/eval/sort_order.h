// The one total-looking order of values used wherever rows are sorted or an extreme value is picked (ORDER BY,
// min, max). Unlike the query comparison of comparison.h it never fails and never gives "no order": values of
// kinds that cannot be compared by content fall back to a rank per kind.
#pragma once

#include <compare>

#include "types/value.h"

namespace quillmere::cypher::eval::sort_order {

// The order of `left` relative to `right`, ascending (maps first, null last). Booleans, numbers (an integer
// against a float as the nearest float; NaN after every number and equal to NaN; -0.0 equal to 0.0), strings by
// UTF-8 bytes, lists element by element (a proper prefix first) and temporal values of one kind by content:
// dates, times and date-times as `<` orders them (comparison::compare_values: times by UTC time of day, the day
// carry dropped, date-times by UTC instant, a leap second before the next second), durations field by field
// without normalisation. Other pairs compare their kind ranks: map, node, relationship, list, path, string, boolean,
// numbers and temporals, null; two values of one rank that content does not order compare equal (so the
// relation is not transitive over a mix of numbers and temporal values). Pure; nested lists are walked on a
// heap work list, so any depth costs the same stack.
std::weak_ordering compare_values_for_sort(const types::Value& left, const types::Value& right);

}  // namespace quillmere::cypher::eval::sort_order
