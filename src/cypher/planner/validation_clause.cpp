// The checks of the write clauses and of pattern predicates: what DELETE may delete, which variables SET, CREATE
// and MERGE may use, the relationship shape CREATE and MERGE accept, MERGE rebinding, and where a pattern may
// stand as a predicate. Walks over expressions run on heap work lists, so deep input costs no C++ stack.
#include "cypher/planner/validation.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/parser/ascii.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/messages.h"

namespace quillmere::cypher::planner::validation {

namespace {

Result<void> require_bound(std::string_view name, const Scope& scope) {
    if (scope.find(name) == scope.end()) return messages::clause_undefined_variable(name);
    return {};
}

const std::optional<std::string>& element_variable(const ast::PatternElement& element) {
    return element.visit([](const auto& part) -> const std::optional<std::string>& { return part.variable; });
}

// The SET items against `scope`; `reject_patterns` also refuses a pattern predicate in a property value.
Result<void> check_set_items(std::span<const ast::SetItem> items, const Scope& scope, bool reject_patterns) {
    for (const ast::SetItem& item : items) {
        if (const auto* x = item.get_if<ast::Assignment>()) {
            QM_TRY(require_bound(x->variable, scope));
            QM_TRY(check_expr_variables(x->value, scope));
            if (reject_patterns) QM_TRY(reject_pattern_predicates(x->value));
        } else if (const auto* x = item.get_if<ast::SetItem::Label>()) {
            QM_TRY(require_bound(x->variable, scope));
        } else if (const auto* x = item.get_if<ast::SetItem::MapOverwrite>()) {
            QM_TRY(require_bound(x->variable, scope));
            QM_TRY(check_expr_variables(x->value, scope));
        } else if (const auto* x = item.get_if<ast::SetItem::MapMerge>()) {
            QM_TRY(require_bound(x->variable, scope));
            QM_TRY(check_expr_variables(x->value, scope));
        }
    }
    return {};
}

Result<void> check_inline_properties(const ast::PropertyMap& properties, const Scope& scope) {
    for (const auto& entry : properties) QM_TRY(check_expr_variables(entry.second, scope));
    return {};
}

// exists() reads its first argument alone.
bool is_exists_of_pattern(const ast::Expr& expr) {
    const auto* call = expr.kind.get_if<ast::ExprKind::FunctionCall>();
    return call != nullptr && !call->args.empty() && call->args.front().kind.is<ast::ExprKind::PatternPredicate>() &&
           parser::equals_ignoring_ascii_case(call->name, "exists");
}

// The single pattern predicate check: a lone bound node is no predicate; otherwise every element variable must
// be bound (the path variable is not looked at).
Result<void> check_pattern_predicate(const ast::Pattern& pattern, const Scope& scope) {
    if (pattern.elements.size() == 1) {
        if (const auto* node = pattern.elements.front().get_if<ast::NodePattern>();
            node != nullptr && node->variable && scope.contains(*node->variable)) {
            return messages::single_node_predicate();
        }
    }
    for (const ast::PatternElement& element : pattern.elements) {
        if (const std::optional<std::string>& variable = element_variable(element)) {
            QM_TRY(require_bound(*variable, scope));
        }
    }
    return {};
}

}  // namespace

Result<void> validate_delete_exprs(std::span<const ast::Expr> exprs, const Scope& scope) {
    for (const ast::Expr& expr : exprs) {
        const ast::ExprKind& kind = expr.kind;
        if (kind.is<ast::ExprKind::Literal>() || kind.is<ast::ExprKind::BinaryOp>()) {
            return messages::delete_not_deletable();
        }
        if (const auto* x = kind.get_if<ast::ExprKind::Variable>()) {
            QM_TRY(require_bound(x->name, scope));
            continue;
        }
        if (kind.is<ast::ExprKind::HasLabel>()) return messages::delete_label_predicate();
        const ast::Expr* base = &expr;
        while (const auto* index = base->kind.get_if<ast::ExprKind::Index>()) base = &*index->expr;
        if (const auto* x = base->kind.get_if<ast::ExprKind::Property>()) QM_TRY(require_bound(x->variable, scope));
        if (const auto* x = base->kind.get_if<ast::ExprKind::Variable>()) QM_TRY(require_bound(x->name, scope));
    }
    return {};
}

Result<void> validate_set_variables(std::span<const ast::SetItem> items, const Scope& scope) {
    return check_set_items(items, scope, /*reject_patterns=*/true);
}

Result<void> validate_create_patterns(std::span<const ast::Pattern> patterns, const Scope& scope) {
    // Names become usable element by element; a path variable never does, since the path exists only once the
    // whole pattern is created. The caller's scope holds every name the statement bound so far, so it is copied
    // only when a value may read a name bound earlier in this clause: a chain of clauses costs its length.
    std::vector<std::string_view> added;
    std::optional<Scope> grown;
    const auto check_values = [&](const ast::PropertyMap& properties) -> Result<void> {
        if (properties.empty()) return {};
        if (!grown && !added.empty()) {
            grown.emplace(scope);
            for (const std::string_view name : added) grown->emplace(name);
        }
        return check_inline_properties(properties, grown ? *grown : scope);
    };
    const auto bind = [&](const std::optional<std::string>& variable) {
        if (!variable) return;
        if (grown) {
            grown->insert(*variable);
        } else {
            added.push_back(*variable);
        }
    };
    for (const ast::Pattern& pattern : patterns) {
        for (const ast::PatternElement& element : pattern.elements) {
            if (const auto* node = element.get_if<ast::NodePattern>()) {
                QM_TRY(check_values(node->properties));
                bind(node->variable);
                continue;
            }
            const auto& rel = element.get<ast::RelPattern>();
            if (rel.rel_types.size() != 1) return messages::create_relationship_type_count();
            if (rel.direction == ast::RelDirection::Undirected) return messages::create_undirected_relationship();
            QM_TRY(check_values(rel.properties));
            bind(rel.variable);
        }
    }
    return {};
}

Result<void> validate_merge_pattern(const ast::Pattern& pattern, const Scope& scope,
                                    std::span<const ast::SetItem> on_create, std::span<const ast::SetItem> on_match) {
    Scope bound = scope;
    for (const ast::PatternElement& element : pattern.elements) {
        if (const auto* rel = element.get_if<ast::RelPattern>(); rel != nullptr && rel->rel_types.size() != 1) {
            return messages::merge_relationship_type_count();
        }
        if (const std::optional<std::string>& variable = element_variable(element)) bound.insert(*variable);
    }
    QM_TRY(check_set_items(on_create, bound, /*reject_patterns=*/false));
    return check_set_items(on_match, bound, /*reject_patterns=*/false);
}

Result<void> validate_merge_variable_rebinding(const ast::Pattern& pattern, const Scope& scope) {
    const std::vector<ast::PatternElement>& elements = pattern.elements;
    if (elements.size() == 1) {
        if (const auto* node = elements.front().get_if<ast::NodePattern>();
            node != nullptr && node->variable && scope.contains(*node->variable)) {
            return messages::merge_variable_already_bound(*node->variable);
        }
        return {};
    }
    if (elements.size() != 3) return {};
    for (const ast::PatternElement& element : elements) {
        // A bound node without labels is reused as an end of the merged relationship.
        if (const auto* node = element.get_if<ast::NodePattern>()) {
            if (node->variable && !node->labels.empty() && scope.contains(*node->variable)) {
                return messages::merge_variable_already_bound(*node->variable);
            }
        } else if (const auto& rel = element.get<ast::RelPattern>(); rel.variable && scope.contains(*rel.variable)) {
            return messages::merge_variable_already_bound(*rel.variable);
        }
    }
    return {};
}

Result<void> reject_pattern_predicates(const ast::Expr& expr) {
    // Children are pushed in reverse so they pop in written order.
    std::vector<const ast::Expr*> pending{&expr};
    while (!pending.empty()) {
        const ast::Expr* current = pending.back();
        pending.pop_back();
        const ast::ExprKind& kind = current->kind;
        if (kind.is<ast::ExprKind::PatternPredicate>()) return messages::pattern_expression_not_allowed();
        // exists() of a pattern is whether it matches, a Boolean as EXISTS { } gives, allowed wherever that is.
        if (is_exists_of_pattern(*current)) continue;
        expr_walk::push_children(*current,
                                 expr_walk::kOperators | expr_walk::kIndex | expr_walk::kCallArguments |
                                     expr_walk::kCase | expr_walk::kLists | expr_walk::kDotAccess,
                                 pending);
    }
    return {};
}

Result<void> validate_pattern_predicate_vars(const ast::Expr& where, const Scope& scope) {
    std::vector<const ast::Expr*> pending{&where};
    while (!pending.empty()) {
        const ast::Expr* current = pending.back();
        pending.pop_back();
        const ast::ExprKind& kind = current->kind;
        if (const auto* x = kind.get_if<ast::ExprKind::PatternPredicate>()) {
            QM_TRY(check_pattern_predicate(x->pattern, scope));
        } else {
            expr_walk::push_children(*current, expr_walk::kOperators, pending);
        }
    }
    return {};
}

}  // namespace quillmere::cypher::planner::validation
