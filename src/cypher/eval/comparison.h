// Query equality and ordering of values, and the type names of the evaluator's messages. Query equality is
// three-valued and numeric across integers and floats; it is not the structural equality of types::Value
// (bit patterns, used for null tests and hashing) nor the executor's sort order. All functions are pure, never
// fail, and use the same stack at any nesting depth of lists and maps.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "types/value.h"

namespace quillmere::cypher::eval::comparison {

// The order of two values; `Unordered` (no order) is distinct from `Equal`.
enum class Ordering : std::uint8_t { Less, Equal, Greater, Unordered };

// `=`: the Boolean true or false, or null when either side is null or a nested comparison meets a null and
// none is false. Integers equal floats numerically; floats follow IEEE (NaN never equal, 0.0 equals -0.0);
// nodes are equal by id; relationships structurally, so two bound from storage are equal only when they are
// one stored relationship (its sequence number counts, see types::Edge); times and date-times by their fields,
// not their instant.
types::Value values_equal(const types::Value& left, const types::Value& right);

// The order behind < > <= >=: numbers (NaN unordered), strings by UTF-8 bytes, Booleans, lists element by
// element (a proper prefix first), and temporal values of one kind in time order, times and date-times by
// their UTC instant. Any null, mixed kinds and kinds without an order (maps, nodes, relationships, paths,
// durations) are `Unordered`.
Ordering compare_values(const types::Value& left, const types::Value& right);

// Pairwise `values_equal`: false for different lengths or any false pair, else null when a pair was null.
types::Value lists_equal(std::span<const types::Value> left, std::span<const types::Value> right);
// False for different key sets or any false entry pair, else null when an entry pair was null.
types::Value maps_equal(const types::PropertyMap& left, const types::PropertyMap& right);
// Same node ids in order, and relationships with the same ends, type and sequence number (or none) in order
// (properties not compared).
bool paths_equal(const types::PathValue& left, const types::PathValue& right);

// "Null", "Boolean", "Integer", "Float", "String", "List", "Node", "Relationship", "Path", "Map", "Date",
// "LocalTime", "Time", "LocalDateTime", "DateTime" or "Duration".
std::string_view value_type_name(const types::Value& value);

}  // namespace quillmere::cypher::eval::comparison
