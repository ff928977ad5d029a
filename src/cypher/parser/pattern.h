// The pattern builders: pattern lists, pattern items (named paths and the shortest-path wrappers), the chain of
// node and relationship elements, property maps and hop ranges. They shape the tree only: no scoping, no
// check of hop ranges or names beyond the grammar.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/parser/build_context.h"
#include "cypher/parser/grammar.h"
#include "types/result.h"

namespace quillmere::cypher::parser::pattern {

// The longest hop range an open-ended `*` stands for: `[*]`, `[*2..]` and `[*..]` end at this many hops.
inline constexpr std::uint32_t kDefaultMaxHops = 50;

// A `pattern_list` node: one pattern per `pattern_item` child, in source order.
[[nodiscard]] Result<std::vector<ast::Pattern>> parse_pattern_list(BuildContext& ctx, ParseNode node);

// A `pattern_item` node: a plain pattern, or a named path `p = ...` with an optional shortestPath or
// allShortestPaths wrapper.
[[nodiscard]] Result<ast::Pattern> parse_pattern_item(BuildContext& ctx, ParseNode node);

// A node whose children are a `node_pattern` followed by pairs of `rel_pattern` and `node_pattern` (rules
// pattern, create_pattern and pattern_predicate; the node's own rule is not read). The result has no path
// variable and the shortest-path mode None.
[[nodiscard]] Result<ast::Pattern> parse_pattern_inner(BuildContext& ctx, ParseNode node);

// A `property_map` node. Keys lose their back-quotes; the later of two equal keys wins.
[[nodiscard]] Result<ast::PropertyMap> parse_property_map(BuildContext& ctx, ParseNode node);

// One bound of a hop range: an optional "+" and decimal digits whose value fits in 32 unsigned bits. Anything
// else fails with ArithmeticError/NumberOutOfRange "var-length hop count `{text}` is out of range (must fit in
// u32)".
[[nodiscard]] Result<std::uint32_t> parse_var_length_bound(std::string_view text);

}  // namespace quillmere::cypher::parser::pattern
