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

// The rungs of the operator ladder, loosest first; each takes a node of the rule it names.
[[nodiscard]] Result<ast::Expr> parse_xor_term(BuildContext& ctx, ParseNode node);
[[nodiscard]] Result<ast::Expr> parse_bool_term(BuildContext& ctx, ParseNode node);
[[nodiscard]] Result<ast::Expr> parse_bool_factor(BuildContext& ctx, ParseNode node);
[[nodiscard]] Result<ast::Expr> parse_predicate_expr(BuildContext& ctx, ParseNode node);
[[nodiscard]] Result<ast::Expr> parse_add_expr(BuildContext& ctx, ParseNode node);
[[nodiscard]] Result<ast::Expr> parse_mul_expr(BuildContext& ctx, ParseNode node);
[[nodiscard]] Result<ast::Expr> parse_exp_expr(BuildContext& ctx, ParseNode node);
[[nodiscard]] Result<ast::Expr> parse_in_expr(BuildContext& ctx, ParseNode node);

// Atoms with their postfix forms. Accepts a node of rule atom_expr or of any atom rule (variable, parameter,
// literal, function calls, case_expr, list and map literals, ...; the pattern-holding forms go through the
// context's hook) and of the rules expr, in_expr, add_expr, mul_expr and exp_expr.
[[nodiscard]] Result<ast::Expr> parse_atom_expr(BuildContext& ctx, ParseNode node);
// Applies one `subscript` node (index or slice) to `base`, which it takes over.
[[nodiscard]] Result<ast::Expr> parse_subscript(BuildContext& ctx, ast::Expr base, ParseNode node);

// A node of rule `literal`: integers (decimal, 0x, 0o), floats, strings, booleans and null.
[[nodiscard]] Result<ast::Expr> parse_literal(BuildContext& ctx, ParseNode node);
// The text of an `integer_literal` node as a signed 64-bit integer; fails with "invalid integer literal: {reason}".
[[nodiscard]] Result<std::int64_t> parse_integer_text(std::string_view text);

// Nodes of rules function_call, dotted_function_call and unknown_function_call.
[[nodiscard]] Result<ast::Expr> parse_function_call(BuildContext& ctx, ParseNode node);
[[nodiscard]] Result<ast::Expr> parse_dotted_function_call(BuildContext& ctx, ParseNode node);
[[nodiscard]] Result<ast::Expr> parse_unknown_function_call(BuildContext& ctx, ParseNode node);

// A node of rule `case_expr`.
[[nodiscard]] Result<ast::Expr> parse_case_expr(BuildContext& ctx, ParseNode node);

// The entries of a `property_map` node (the {key: expr, ...} of a node or relationship pattern), in source
// order, keys unquoted, duplicates kept; the caller decides how a repeated key is treated.
[[nodiscard]] Result<std::vector<std::pair<std::string, ast::Expr>>> parse_property_map(BuildContext& ctx,
                                                                                       ParseNode node);

}  // namespace quillmere::cypher::parser::expr
