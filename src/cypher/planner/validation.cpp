// Scope building and the checks of clauses, aggregation and ordering (variable kinds, expression types and
// scopes live in validation_scope.cpp). The checks here accept what they are given until their refusals are
// built; the planners already call every one of them in the order their statements need.
#include "cypher/planner/validation.h"

#include <optional>
#include <vector>

namespace quillmere::cypher::planner::validation {

// ---- clauses ----

Scope collect_pattern_variables(std::span<const ast::Pattern> patterns) {
    Scope names;
    for (const ast::Pattern& pattern : patterns) {
        if (pattern.path_variable) names.insert(*pattern.path_variable);
        for (const ast::PatternElement& element : pattern.elements) {
            const std::optional<std::string>& variable = element.visit(
                [](const auto& part) -> const std::optional<std::string>& { return part.variable; });
            if (variable) names.insert(*variable);
        }
    }
    return names;
}

Result<void> validate_delete_exprs(std::span<const ast::Expr>, const Scope&) { return {}; }

Result<void> validate_set_variables(std::span<const ast::SetItem>, const Scope&) { return {}; }

Result<void> validate_create_patterns(std::span<const ast::Pattern>, const Scope&) { return {}; }

Result<void> validate_merge_pattern(const ast::Pattern&, const Scope&, std::span<const ast::SetItem>,
                                    std::span<const ast::SetItem>) {
    return {};
}

Result<void> validate_merge_variable_rebinding(const ast::Pattern&, const Scope&) { return {}; }

Result<void> reject_pattern_predicates(const ast::Expr&) { return {}; }

Result<void> validate_pattern_predicate_vars(const ast::Expr&, const Scope&) { return {}; }

// ---- aggregation and ordering ----

Result<void> validate_distinct_order_by(std::span<const ast::ReturnItem>, std::span<const ast::SortItem>, bool) {
    return {};
}

Result<void> validate_return_order_by_with_aggregates(std::span<const ast::ReturnItem>,
                                                      std::span<const ast::SortItem>) {
    return {};
}

Result<void> validate_no_aggregation_in_order_by(std::span<const ast::SortItem>) { return {}; }

Result<void> validate_agg_order_by_scope(std::span<const ast::ReturnItem>, std::span<const ast::SortItem>) {
    return {};
}

Result<void> validate_non_agg_leaves_in_scope(const ast::Expr&, const Scope&) { return {}; }

Result<void> validate_with_order_by_scope_input(const Scope&, std::span<const ast::ReturnItem>,
                                                std::span<const ast::SortItem>) {
    return {};
}

Result<void> validate_no_aggregation_in_list_comp(const ast::Expr&) { return {}; }

}  // namespace quillmere::cypher::planner::validation
