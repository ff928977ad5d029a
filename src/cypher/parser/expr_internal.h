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

// left op right, spanning both.
Result<Built> make_binary(Built left, ast::BinOp op, Built right);

// The child the grammar always supplies; its absence is a broken invariant.
ParseNode nth_child(ParseNode node, std::size_t index);

// Builds any node of the expression ladder (expr down to atom_expr) or of an atom rule. Links of the ladder
// that hold a single operand are followed in a loop, not by recursion, and every `expr` node passed enters one
// nesting guard (DepthGuard), held until the build returns; so only real operators, suffixes and atoms add
// stack frames, and a run of parentheses adds none.
Result<Built> build_node(BuildContext& ctx, ParseNode node);
// The atom rules and atom_expr (postfix forms); other rules go back to build_node.
Result<Built> build_atom(BuildContext& ctx, ParseNode node);
Result<Built> build_subscript(BuildContext& ctx, Built base, ParseNode node);
Result<Built> build_literal(BuildContext& ctx, ParseNode node);
Result<Built> build_call(BuildContext& ctx, ParseNode node, Rule name_rule, bool is_dotted);
Result<Built> build_case(BuildContext& ctx, ParseNode node);
// A form that holds patterns or statements, built through the context's hook.
Result<Built> build_pattern_form(BuildContext& ctx, ParseNode node);

}  // namespace quillmere::cypher::parser::expr::detail
