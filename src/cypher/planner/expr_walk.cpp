/*
 * Walks Cypher expression trees without recursion, either to rewrite them in place or to search
 * them, and tells the planner's checks which children to look at next. The rewrite keeps the
 * expressions still to be visited on a stack, each with an index into a shared list of bound
 * names, so a visitor can tell a name bound by an enclosing body from an outer one. It lists
 * children only after their parent's visit, so replacing an expression leaves no pointer into its
 * old subtree on the stack. The search works from two lists, expressions and statements, and stops
 * at the first expression accepted.
 */
#include "cypher/planner/expr_walk.h"

#include <type_traits>
#include <utility>

namespace quillmere::cypher::planner::expr_walk {

namespace {

using ast::Expr;
using ast::ExprKind;

struct Item {
    // Points into the tree being rewritten, so a visitor may replace the expression it is given
    // but must leave that expression's parents and siblings in place.
    Expr* expr;
    // Index in Walk::frames of the innermost name bound here, or -1 when no body encloses the
    // expression.
    std::int32_t scope;
};

struct Walk {
    const Rewriter& rewriter;
    // Grows only: items still on the stack may refer to any frame, so none is removed when a body
    // is done. Sibling bodies share a parent, which makes this a tree of scopes linked through
    // `parent`.
    std::vector<BoundNames::Frame> frames;
    std::vector<Item> stack;

    // In [x IN xs WHERE any(y IN x WHERE y > 0)], x gets frame 0 with parent -1 and y gets frame 1
    // with parent 0.
    std::int32_t bind(std::int32_t scope, std::string_view name) {
        frames.push_back({scope, name});
        return static_cast<std::int32_t>(frames.size() - 1);
    }

    void push(Expr& expr, std::int32_t scope) { stack.push_back({&expr, scope}); }
    // An absent part, such as a missing ELSE or slice bound, adds nothing to the stack.
    void push(std::optional<ast::Box<Expr>>& expr, std::int32_t scope) {
        if (expr) push(**expr, scope);
    }

    void pattern(ast::Pattern& pattern, std::int32_t scope) {
        for (ast::PatternElement& element : pattern.elements) {
            if (auto* node = element.get_if<ast::NodePattern>()) {
                // The hook may be left unset, and calling an empty std::function throws. It runs
                // at once, while the property values are stacked for later visits.
                if (rewriter.pattern_variable) rewriter.pattern_variable(node->variable, BoundNames(frames, scope));
                properties(node->properties, scope);
            } else if (auto* rel = element.get_if<ast::RelPattern>()) {
                if (rewriter.pattern_variable) rewriter.pattern_variable(rel->variable, BoundNames(frames, scope));
                properties(rel->properties, scope);
            }
        }
    }

    void properties(ast::PropertyMap& map, std::int32_t scope) {
        // The loop over the entries reads them as const, so the keys are copied first and each
        // value is then fetched through find(), which gives the mutable pointer the stack needs.
        std::vector<std::string> keys;
        keys.reserve(map.size());
        for (const auto& entry : map) keys.push_back(entry.first);
        for (const std::string& key : keys) {
            if (Expr* value = map.find(key)) push(*value, scope);
        }
    }

    // Pushes the children of `expr`; the order of the visits plays no part in any rewrite.
    void children(Expr& expr, std::int32_t scope) {
        ExprKind& kind = expr.kind;
        if (auto* op = kind.get_if<ExprKind::BinaryOp>()) {
            push(*op->left, scope);
            push(*op->right, scope);
        } else if (auto* negation = kind.get_if<ExprKind::Not>()) {
            push(*negation->operand, scope);
        } else if (auto* is_null = kind.get_if<ExprKind::IsNull>()) {
            push(*is_null->operand, scope);
        } else if (auto* is_not_null = kind.get_if<ExprKind::IsNotNull>()) {
            push(*is_not_null->operand, scope);
        } else if (auto* call = kind.get_if<ExprKind::FunctionCall>()) {
            for (Expr& arg : call->args) push(arg, scope);
        } else if (auto* case_expr = kind.get_if<ExprKind::Case>()) {
            push(case_expr->operand, scope);
            for (auto& [when, then] : case_expr->alternatives) {
                push(*when, scope);
                push(*then, scope);
            }
            push(case_expr->default_expr, scope);
        } else if (auto* list = kind.get_if<ExprKind::List>()) {
            for (Expr& item : list->items) push(item, scope);
        } else if (auto* comprehension = kind.get_if<ExprKind::ListComprehension>()) {
            // The list stands outside the body: in [x IN x.items | x.id] the x of x.items is an
            // outer name, so only the filter and the mapping get the new frame.
            push(*comprehension->list_expr, scope);
            const std::int32_t body = bind(scope, comprehension->variable);
            push(comprehension->filter, body);
            push(comprehension->map_expr, body);
        } else if (auto* pattern_comprehension = kind.get_if<ExprKind::PatternComprehension>()) {
            // The pattern is walked in the outer scope. Variables of its nodes and relationships
            // get no frame, so BoundNames does not report them; only the path variable is bound,
            // and only for the WHERE and the mapping.
            pattern(pattern_comprehension->pattern, scope);
            const std::int32_t body = pattern_comprehension->path_variable
                                          ? bind(scope, *pattern_comprehension->path_variable)
                                          : scope;
            push(pattern_comprehension->where_clause, body);
            push(*pattern_comprehension->map_expr, body);
        } else if (auto* exists = kind.get_if<ExprKind::Exists>()) {
            for (ast::Pattern& each : exists->patterns) pattern(each, scope);
            push(exists->where_clause, scope);
        } else if (auto* map = kind.get_if<ExprKind::MapLiteral>()) {
            for (auto& entry : map->entries) push(entry.second, scope);
        } else if (auto* index = kind.get_if<ExprKind::Index>()) {
            push(*index->expr, scope);
            push(*index->index, scope);
        } else if (auto* access = kind.get_if<ExprKind::DotAccess>()) {
            push(*access->expr, scope);
        } else if (auto* slice = kind.get_if<ExprKind::Slice>()) {
            push(*slice->expr, scope);
            push(slice->start, scope);
            push(slice->end, scope);
        } else if (auto* quantifier = kind.get_if<ExprKind::Quantifier>()) {
            push(*quantifier->list_expr, scope);
            // As with a comprehension, the predicate sees the variable and the list does not.
            push(*quantifier->predicate, bind(scope, quantifier->variable));
        } else if (auto* predicate = kind.get_if<ExprKind::PatternPredicate>()) {
            pattern(predicate->pattern, scope);
        }
        // Literal, Property, Variable, Parameter, HasLabel and Star hold no expression; an EXISTS { } subquery
        // is a statement of its own and is left alone.
    }
};

// ---- the read-only walk over everything ----

// Drains the two work lists, calling `test` on each expression; true at the first one it accepts.
bool drain(std::vector<const Expr*>& exprs, std::vector<const ast::Statement*>& statements,
           const std::function<bool(const ast::Expr&)>& test) {
    const auto take_expr = [&exprs](const Expr& expr) { exprs.push_back(&expr); };
    const auto take_statement = [&statements](const ast::Statement& statement) { statements.push_back(&statement); };
    // A statement is opened only once no expression is pending. Both lists must be empty to end
    // the search, since an EXISTS subquery found in the last expression may still hold a match.
    while (!exprs.empty() || !statements.empty()) {
        if (!exprs.empty()) {
            const Expr& expr = *exprs.back();
            exprs.pop_back();
            // Tested before its children are listed, so an accepted expression ends the search
            // without its subtree being looked at.
            if (test(expr)) return true;
            each_child(expr.kind, take_expr, take_statement);
        } else {
            const ast::Statement& statement = *statements.back();
            statements.pop_back();
            // Into the statement's own form: taking the statement itself would only list it again.
            statement.visit([&](const auto& form) { each_child(form, take_expr, take_statement); });
        }
    }
    return false;
}

}  // namespace

bool any_expr(const ast::Expr& root, const std::function<bool(const ast::Expr&)>& test) {
    std::vector<const Expr*> exprs{&root};
    std::vector<const ast::Statement*> statements;
    return drain(exprs, statements, test);
}

// Starts with no expression pending, so drain opens the statement first and fills the expression
// list from it.
bool any_expr_in_statement(const ast::Statement& root, const std::function<bool(const ast::Expr&)>& test) {
    std::vector<const Expr*> exprs;
    std::vector<const ast::Statement*> statements{&root};
    return drain(exprs, statements, test);
}

bool BoundNames::contains(std::string_view name) const {
    // Follows parent links outwards from the innermost frame: from frame 1 with parent 0 it checks
    // 1, then 0, then stops at -1. A top of -1 skips the loop, so nothing is bound at the
    // outermost level.
    for (std::int32_t at = top_; at >= 0; at = (*frames_)[static_cast<std::size_t>(at)].parent) {
        if ((*frames_)[static_cast<std::size_t>(at)].name == name) return true;
    }
    return false;
}

void rewrite_in_place(ast::Expr& root, const Rewriter& rewriter) {
    Walk walk{rewriter, {}, {}};
    walk.push(root, -1);
    while (!walk.stack.empty()) {
        // Copied before the pop, because children() pushes onto the same vector and may move its
        // storage.
        const Item item = walk.stack.back();
        walk.stack.pop_back();
        // The children are read after the visit, so they are those of the replacement. A visitor
        // that turns a into a + 1 and returns true would meet the new a again, without end; it
        // must return false for a replacement that is already final.
        if (!rewriter.visit(*item.expr, BoundNames(walk.frames, item.scope))) continue;
        walk.children(*item.expr, item.scope);
    }
}

// True is the fallback, so a kind that is not listed here counts as a possible entity. With n in
// `pattern_bound`, n.age gives false, while m.age with m not in it gives true, since m may be a
// map that holds a node.
bool may_hold_entity(const ast::Expr& expr, const std::set<std::string, std::less<>>& pattern_bound) {
    const auto& kind = expr.kind;
    if (const auto* property = kind.get_if<ast::ExprKind::Property>()) {
        return !pattern_bound.contains(property->variable);
    }
    return !(kind.is<ast::ExprKind::Literal>() || kind.is<ast::ExprKind::BinaryOp>() ||
             kind.is<ast::ExprKind::List>() || kind.is<ast::ExprKind::MapLiteral>());
}

// True means the kind was entered, not that something was pushed: a call without arguments or an
// empty list returns true and adds nothing. At most one branch acts, because an expression has a
// single kind.
bool push_children(const ast::Expr& expr, unsigned enter, std::vector<const ast::Expr*>& pending) {
    const ast::ExprKind& kind = expr.kind;
    if ((enter & kOperators) != 0) {
        if (const auto* x = kind.get_if<ast::ExprKind::BinaryOp>()) {
            // Right before left, so that a + b yields a first when the caller pops from the back.
            pending.push_back(&*x->right);
            pending.push_back(&*x->left);
            return true;
        }
        if (const auto* x = kind.get_if<ast::ExprKind::Not>()) {
            pending.push_back(&*x->operand);
            return true;
        }
        if (const auto* x = kind.get_if<ast::ExprKind::IsNull>()) {
            pending.push_back(&*x->operand);
            return true;
        }
        if (const auto* x = kind.get_if<ast::ExprKind::IsNotNull>()) {
            pending.push_back(&*x->operand);
            return true;
        }
    }
    if ((enter & kCallArguments) != 0) {
        if (const auto* x = kind.get_if<ast::ExprKind::FunctionCall>()) {
            for (auto arg = x->args.rbegin(); arg != x->args.rend(); ++arg) pending.push_back(&*arg);
            return true;
        }
    }
    if ((enter & kLists) != 0) {
        if (const auto* x = kind.get_if<ast::ExprKind::List>()) {
            for (auto item = x->items.rbegin(); item != x->items.rend(); ++item) pending.push_back(&*item);
            return true;
        }
    }
    if ((enter & kIndex) != 0) {
        if (const auto* x = kind.get_if<ast::ExprKind::Index>()) {
            pending.push_back(&*x->index);
            pending.push_back(&*x->expr);
            return true;
        }
    }
    if ((enter & kCase) != 0) {
        if (const auto* x = kind.get_if<ast::ExprKind::Case>()) {
            // The ELSE goes in first to come off last: CASE v WHEN 1 THEN p ELSE q comes off as v,
            // 1, p, q.
            if (x->default_expr) pending.push_back(&**x->default_expr);
            for (auto alt = x->alternatives.rbegin(); alt != x->alternatives.rend(); ++alt) {
                pending.push_back(&*alt->second);
                pending.push_back(&*alt->first);
            }
            if (x->operand) pending.push_back(&**x->operand);
            return true;
        }
    }
    if ((enter & kDotAccess) != 0) {
        if (const auto* x = kind.get_if<ast::ExprKind::DotAccess>()) {
            pending.push_back(&*x->expr);
            return true;
        }
    }
    return false;
}

}  // namespace quillmere::cypher::planner::expr_walk
