// Copy, equality, debug text and dropping of expressions.
#include "cypher/ast/expr.h"

#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/generic_ops.h"

namespace quillmere::cypher::ast {

// Dropping a deep tree recursively would overflow the stack (a long operator chain folds into a tree as deep as
// the chain is long), so the children are moved out into a work list and dropped one at a time, each after its
// own children were moved out in turn. Copy, equality and debug text use work lists in the same way.
Expr::~Expr() {
    if (detail::is_leaf(*this)) return;
    detail::Graveyard graveyard;
    detail::take_exprs(kind, graveyard);
    while (!graveyard.boxed.empty() || !graveyard.held.empty()) {
        if (!graveyard.boxed.empty()) {
            Box<Expr> next = std::move(graveyard.boxed.back());
            graveyard.boxed.pop_back();
            detail::take_exprs(next->kind, graveyard);
        } else {
            Expr next = std::move(graveyard.held.back());
            graveyard.held.pop_back();
            detail::take_exprs(next.kind, graveyard);
        }
    }
}

Expr Expr::clone() const { return detail::deep_copy(*this); }
bool operator==(const Expr& a, const Expr& b) { return detail::deep_equal(a, b); }

ExprKind ExprKind::clone() const { return detail::deep_copy(*this); }
bool operator==(const ExprKind& a, const ExprKind& b) { return detail::deep_equal(a, b); }

LiteralValue LiteralValue::clone() const { return detail::deep_copy(*this); }
bool operator==(const LiteralValue& a, const LiteralValue& b) { return detail::deep_equal(a, b); }

template void append_debug(const Expr&, std::string&);
template void append_debug(const ExprKind&, std::string&);
template void append_debug(const LiteralValue&, std::string&);
template void append_debug(const BinOp&, std::string&);
template void append_debug(const QuantifierKind&, std::string&);
template void append_debug(const std::vector<Expr>&, std::string&);

}  // namespace quillmere::cypher::ast
