// Shared by the expression builder's files: an expression under construction together with the depth of its
// tree, so every fold can refuse a tree deeper than ast::kMaxExprDepth without walking it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/parser/build_context.h"
#include "cypher/parser/grammar.h"
#include "types/internal_error.h"
#include "types/result.h"

namespace quillmere::cypher::parser::expr::detail {

// An expression under construction: empty until a builder fills it. Builders write their result into a Built
// the caller owns and return only a Status, which keeps the frames of the recursive builders small.
struct Built {
    std::optional<ast::Expr> expr;
    std::size_t depth = 0;  // levels of the tree: 1 for a leaf

    void set(ast::Expr value, std::size_t value_depth) {
        expr = std::move(value);
        depth = value_depth;
    }
    // The built expression, leaving this empty. Precondition: filled.
    ast::Expr take() {
        ast::Expr value = std::move(*expr);
        expr.reset();
        return value;
    }
};

// The builders recurse once per nesting level of the input, so their frames are kept small: error texts are
// made out of line (these cold helpers) and the per-rule builders are not inlined into the dispatcher, whose
// frame would otherwise hold the locals of every rule at once.

// LimitExceeded "expression nesting depth" for a tree one level past ast::kMaxExprDepth.
[[gnu::cold]] types::GraphError tree_too_deep();
// The syntax error "{what}: {detail}", as in "unexpected expr: star".
[[gnu::cold, gnu::noinline]] types::GraphError unexpected(std::string_view what, std::string_view detail);
[[gnu::cold, gnu::noinline]] types::GraphError unexpected(std::string_view what, Rule rule);
// The broken invariant of a node that lacks a child the grammar always supplies.
[[noreturn, gnu::cold, gnu::noinline]] void missing_child(ParseNode node, std::string_view what);

// A node holding children of the given depths: 1 + the deepest, refused past ast::kMaxExprDepth.
Result<std::size_t> parent_depth(std::size_t deepest_child);

// `acc` becomes acc op right, spanning both; `right` is left empty.
Status make_binary(Built& acc, ast::BinOp op, Built& right);

// Builds any node of the expression ladder (expr down to atom_expr) or of an atom rule into `out`. Links of
// the ladder that hold a single operand are followed in a loop, not by recursion, and every `expr` node passed
// enters one nesting guard (DepthGuard), held until the build returns; so only real operators, suffixes and
// atoms add stack frames, and a run of parentheses adds none.
Status build_node(BuildContext& ctx, ParseNode node, Built& out);
// The atom rules and atom_expr (postfix forms); other rules go back to build_node.
Status build_atom(BuildContext& ctx, ParseNode node, Built& out);
// Applies one `subscript` node to the expression in `base`.
Status build_subscript(BuildContext& ctx, ParseNode node, Built& base);
Status build_literal(BuildContext& ctx, ParseNode node, Built& out);
Status build_call(BuildContext& ctx, ParseNode node, Rule name_rule, bool is_dotted, Built& out);
Status build_case(BuildContext& ctx, ParseNode node, Built& out);
// A form that holds patterns or statements, built through the context's hook.
Status build_pattern_form(BuildContext& ctx, ParseNode node, Built& out);

}  // namespace quillmere::cypher::parser::expr::detail
