// Helpers the read operators share: a node's bindings, resolving an index lookup key, reading a node binding.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "cypher/eval/context.h"
#include "cypher/eval/sort_order.h"
#include "cypher/planner/ir.h"
#include "cypher/record/record_view.h"
#include "types/error.h"
#include "types/reclaimer.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor {

// The executor's one order of values (ORDER BY, min, max); it lives with the evaluator so both layers use it.
using eval::sort_order::compare_values_for_sort;

// A node's keys as a match binds them under `variable`, each passed to `bind` (name, value) in this order:
// `variable` = the id, "v.k" for every property but the row's own bookkeeping keys, "v.__label" (labels joined by
// ":"), "v.__labels" (list of labels), "v.__id" = the id. A name is valid only during its call.
void for_each_node_binding(const types::Node& node, std::string_view variable,
                           const std::function<void(std::string_view name, types::Value value)>& bind);

// The value a lookup key asks for when its lookup runs for `row`: a literal key's value; a parameter's value from
// ectx.params() (the statement's map, null when none was given), where a parameter that no given, non-empty map
// holds fails with ArgumentError/MissingParameter "missing parameter: $p" (phase "runtime"); an expression key
// evaluated against `row` with `ectx` (its errors unchanged). `row` is the row the lookup runs for: the outer row
// on the right side of a correlated join; no bindings at the head of a plan.
[[nodiscard]] Result<types::Value> resolve_lookup_key(const ir::LookupKey& key, const record::RecordView& row,
                                                      eval::EvalContext& ectx);

// From this many values on, a list built value by value has its buffer doubled by grow_list_in_steps.
inline constexpr std::size_t kListGrownInSteps = std::size_t{1} << 16;

// Doubles `list`'s buffer, moving its values a few thousand at a time between polls of `ectx`'s interrupt: a buffer
// of millions takes a while to move and the new one to fault in. The old buffer goes to `reclaimer` (null: freed
// here). Fails only with the interrupt's error, which leaves `list` with values moved out, fit only to be dropped.
[[nodiscard]] Status grow_list_in_steps(types::List& list, const eval::EvalContext& ectx, types::Reclaimer* reclaimer);

}  // namespace quillmere::cypher::executor
