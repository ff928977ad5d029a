// Column names of un-aliased RETURN and WITH items: one canonical text per expression. The planner checks and
// scopes columns by it, the executor stores values under it and aggregate read-back looks values up by it, so the
// text is exact to the character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cypher/ast/ast.h"

namespace quillmere::cypher::eval::column_name {

// Binding strength for parenthesising: OR 1, XOR 2, AND 3, comparisons and string/list predicates 5, + - 6,
// * / % 7, ^ 8.
std::uint8_t precedence(ast::BinOp op);

// The column name of `expr`. Pure; never fails. Renders from a heap work list, so the stack used does not grow
// with the depth of the tree.
std::string expr_to_column_name(const ast::Expr& expr);

// The text of one operand of a binary operator whose precedence is `parent_precedence`. Only a BinaryOp operand
// is ever parenthesised: when it binds more loosely than the parent, or equally on the right side (every operator
// counts as left-associative, ^ included).
std::string format_child_expr(const ast::Expr& child, std::uint8_t parent_precedence, bool is_left);

}  // namespace quillmere::cypher::eval::column_name
