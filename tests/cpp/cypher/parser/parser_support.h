// Helpers for the parser tests: building an expression from its text, finding nodes in a query's parse tree,
// and a compact rendering of expression trees for comparisons.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/parser/build_context.h"
#include "cypher/parser/grammar.h"
#include "types/result.h"

namespace quillmere::cypher::parser::parser_test {

// Runs the grammar from `expr` over the whole of `text` (a grammar failure or a partial match throws
// InternalError: the test text itself is wrong) and builds the expression.
Result<ast::Expr> build_expr(std::string_view text);

// The first node of `rule` in pre-order.
std::optional<ParseNode> first_node(const ParseTree& tree, Rule rule);

// A compact rendering: variables by name, literals as written in Cypher ('s', 1, 1.5, true, null), n.k for a
// property, $p, Op(l, r) for BinaryOp, Not(x), IsNull(x), IsNotNull(x), f(args) with "DISTINCT " when set,
// [a, b], {k: v}, Index(e, i), Dot(e, k), Slice(e, s, e) with _ for a missing bound, n:A:B, *,
// Case(operand | when -> then, ... | else) with _ for a missing operand or else.
std::string render(const ast::Expr& expr);

// An error as "Kind/Code: message" for query errors (the message field alone, no hint or position) and as its
// display text for every other kind.
std::string describe(const types::GraphError& error);

// describe() of the error, or "ok" for a success.
template <class T>
std::string error_text(const Result<T>& result) {
    return result.ok() ? std::string("ok") : describe(result.error());
}

}  // namespace quillmere::cypher::parser::parser_test
