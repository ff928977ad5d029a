// The expression builder: parse-tree nodes of the expression rules to ast::Expr. Each function takes the
// per-parse context and one node of the rule it names and returns the built expression or the first error.
// The nodes must come from the tree the context was made for. Operators fold left; operands are built left to
// right. Every function refuses a tree deeper than ast::kMaxExprDepth with LimitExceeded "expression nesting
// depth", so later walks of the tree stay within a thread's stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/parser/build_context.h"
#include "cypher/parser/grammar.h"
#include "types/result.h"

namespace quillmere::cypher::parser {

// A name read from an identifier node: without its enclosing back-quotes when the text has at least two
// characters and starts and ends with one; otherwise as written. Nothing inside is unescaped.
std::string unquote_name(std::string_view text);

}  // namespace quillmere::cypher::parser

namespace quillmere::cypher::parser::expr {

// The entry for a node of rule `expr`. Holds one nesting guard (DepthGuard) while the subtree is built.
[[nodiscard]] Result<ast::Expr> parse_expr(BuildContext& ctx, ParseNode node);
// A node of rule `bool_expr` (a WHERE condition, a comprehension filter): its `expr` child.
[[nodiscard]] Result<ast::Expr> parse_bool_expr(BuildContext& ctx, ParseNode node);

// The text of an `integer_literal` node as a signed 64-bit integer; fails with "invalid integer literal: {reason}".
[[nodiscard]] Result<std::int64_t> parse_integer_text(std::string_view text);
// The text of a `float_literal` node as a double (-0.0 as +0.0); fails with "invalid float: ..." or "floating
// point value overflow".
[[nodiscard]] Result<double> parse_float_text(std::string_view text);

// The entries of a `property_map` node (the {key: expr, ...} of a node or relationship pattern), in source
// order, keys unquoted, duplicates kept; the caller decides how a repeated key is treated.
[[nodiscard]] Result<std::vector<std::pair<std::string, ast::Expr>>> parse_property_map(BuildContext& ctx,
                                                                                       ParseNode node);

}  // namespace quillmere::cypher::parser::expr
