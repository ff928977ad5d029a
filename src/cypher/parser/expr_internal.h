// Shared by the expression builder's files: an expression under construction together with the depth of its
// tree, so every fold can refuse a tree deeper than ast::kMaxExprDepth without walking it.
#pragma once

#include <cstddef>
#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/parser/build_context.h"
#include "cypher/parser/grammar.h"
#include "types/internal_error.h"
#include "types/result.h"

namespace quillmere::cypher::parser::expr::detail {

struct Built {
    ast::Expr expr;
    std::size_t depth = 1;  // levels of the tree: 1 for a leaf
};

// LimitExceeded "expression nesting depth" for a tree one level past ast::kMaxExprDepth.
types::GraphError tree_too_deep();

// A node holding children of the given depths: 1 + the deepest, refused past ast::kMaxExprDepth.
Result<std::size_t> parent_depth(std::size_t deepest_child);

// left op right, spanning both.
Result<Built> make_binary(Built left, ast::BinOp op, Built right);

// The child the grammar always supplies; its absence is a broken invariant.
ParseNode nth_child(ParseNode node, std::size_t index);

// Builders by rule, with depth. The public functions of expr.h wrap these.
Result<Built> build_expr(BuildContext& ctx, ParseNode node);  // enters the nesting guard
Result<Built> build_bool_factor(BuildContext& ctx, ParseNode node);
Result<Built> build_predicate_expr(BuildContext& ctx, ParseNode node);
Result<Built> build_add_expr(BuildContext& ctx, ParseNode node);
Result<Built> build_mul_expr(BuildContext& ctx, ParseNode node);
Result<Built> build_exp_expr(BuildContext& ctx, ParseNode node);
Result<Built> build_in_expr(BuildContext& ctx, ParseNode node);
Result<Built> build_atom(BuildContext& ctx, ParseNode node);
Result<Built> build_subscript(BuildContext& ctx, Built base, ParseNode node);
Result<Built> build_literal(BuildContext& ctx, ParseNode node);
Result<Built> build_call(BuildContext& ctx, ParseNode node, Rule name_rule, bool is_dotted);
Result<Built> build_case(BuildContext& ctx, ParseNode node);
// A form that holds patterns or statements, built through the context's hook.
Result<Built> build_pattern_form(BuildContext& ctx, ParseNode node);

}  // namespace quillmere::cypher::parser::expr::detail
