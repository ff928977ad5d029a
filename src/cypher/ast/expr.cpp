// Dropping of expressions, and the expressions that a statement or an expression holds.
#include "cypher/ast/expr.h"

#include <algorithm>
#include <cstddef>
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

ExprKind ExprKind::clone() const { return TreeOps<ExprKind>::clone(*this); }

bool push_subexpressions(const Expr& expr, std::vector<const Expr*>& pending) {
    using K = ExprKindCases;
    const ExprKind& kind = expr.kind;
    if (detail::is_leaf(expr) || kind.is<K::PatternComprehension>() || kind.is<K::Exists>() ||
        kind.is<K::ExistsSubquery>() || kind.is<K::PatternPredicate>()) {
        return false;
    }
    const std::size_t first = pending.size();
    append_outer_exprs(kind, pending);
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    return true;
}

namespace {

template <class T>
void append_outer(const T& value, std::vector<const Expr*>& out) {
    auto add = [&out](const auto& slot) { out.push_back(&detail::unbox(slot)); };
    detail::each_expr(value, add);
}

}  // namespace

void append_outer_exprs(const Statement& statement, std::vector<const Expr*>& out) { append_outer(statement, out); }
void append_outer_exprs(const ExprKind& kind, std::vector<const Expr*>& out) { append_outer(kind, out); }

}  // namespace quillmere::cypher::ast
