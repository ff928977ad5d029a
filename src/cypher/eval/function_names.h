// The fixed table of built-in function names (77 functions, then the 10 aggregates) and the name tests that
// semantic validation and the call frame use. Names match ASCII case-insensitively and byte for byte otherwise.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "cypher/ast/ast.h"

namespace quillmere::cypher::eval {

inline constexpr std::size_t kFunctionNameCount = 87;
inline constexpr std::size_t kAggregateNameCount = 10;

// The 87 names, lower-case ASCII, in their fixed order (the aggregates last). Name suggestions walk them in this
// order, so the order is part of the contract. The views point at static storage.
std::span<const std::string_view> function_names();

// True when `name`, with ASCII A-Z read as a-z and every other byte unchanged, equals one of the 87 names.
// The empty name is no function name. Allocates nothing.
bool is_known_function(std::string_view name);

// True for the 10 aggregate names (count, sum, avg, min, max, collect, percentileDisc, percentileCont, stDev,
// stDevP), under the same matching rule.
bool is_aggregate_function(std::string_view name);

// True for the constructors that give the current instant when called without a value (date, localtime, time,
// localdatetime, datetime and their .transaction, .statement and .realtime forms), under the same matching rule.
bool reads_clock(std::string_view name);

// True for a function call whose name is one of the aggregates.
bool is_aggregate_call(const ast::Expr& expr);

}  // namespace quillmere::cypher::eval
