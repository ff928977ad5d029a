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

bool push_subexpressions(const Expr& expr, std::vector<const Expr*>& pending) {
    using K = ExprKindCases;
    const ExprKind& kind = expr.kind;
    const auto push_opt = [&pending](const std::optional<Box<Expr>>& child) {
        if (child) pending.push_back(&**child);
    };
    const auto push_all = [&pending](const std::vector<Expr>& children) {
        for (auto at = children.rbegin(); at != children.rend(); ++at) pending.push_back(&*at);
    };
    if (const auto* binary = kind.get_if<K::BinaryOp>()) {
        pending.push_back(&*binary->right);
        pending.push_back(&*binary->left);
    } else if (const auto* negation = kind.get_if<K::Not>()) {
        pending.push_back(&*negation->operand);
    } else if (const auto* is_null = kind.get_if<K::IsNull>()) {
        pending.push_back(&*is_null->operand);
    } else if (const auto* is_not_null = kind.get_if<K::IsNotNull>()) {
        pending.push_back(&*is_not_null->operand);
    } else if (const auto* call = kind.get_if<K::FunctionCall>()) {
        push_all(call->args);
    } else if (const auto* case_expr = kind.get_if<K::Case>()) {
        push_opt(case_expr->default_expr);
        for (auto at = case_expr->alternatives.rbegin(); at != case_expr->alternatives.rend(); ++at) {
            pending.push_back(&*at->second);
            pending.push_back(&*at->first);
        }
        push_opt(case_expr->operand);
    } else if (const auto* list = kind.get_if<K::List>()) {
        push_all(list->items);
    } else if (const auto* map = kind.get_if<K::MapLiteral>()) {
        for (auto at = map->entries.rbegin(); at != map->entries.rend(); ++at) pending.push_back(&at->second);
    } else if (const auto* index = kind.get_if<K::Index>()) {
        pending.push_back(&*index->index);
        pending.push_back(&*index->expr);
    } else if (const auto* dot = kind.get_if<K::DotAccess>()) {
        pending.push_back(&*dot->expr);
    } else if (const auto* slice = kind.get_if<K::Slice>()) {
        push_opt(slice->end);
        push_opt(slice->start);
        pending.push_back(&*slice->expr);
    } else if (const auto* comprehension = kind.get_if<K::ListComprehension>()) {
        push_opt(comprehension->map_expr);
        push_opt(comprehension->filter);
        pending.push_back(&*comprehension->list_expr);
    } else if (const auto* quantifier = kind.get_if<K::Quantifier>()) {
        pending.push_back(&*quantifier->predicate);
        pending.push_back(&*quantifier->list_expr);
    } else {
        return false;
    }
    return true;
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
