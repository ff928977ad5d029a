// What ORDER BY may name after RETURN or WITH, and where aggregate calls may not stand. Each check reads the
// tree and returns the first fault; the walks keep their work on the heap, so any depth costs the same stack.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/eval/column_name.h"
#include "cypher/planner/aggregation.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/messages.h"
#include "cypher/planner/suggest.h"
#include "cypher/planner/validation.h"

namespace quillmere::cypher::planner::validation {

namespace {

using NameSet = std::set<std::string, std::less<>>;

// Column names of the projection items, and the alias of each item that has one.
NameSet projected_names(std::span<const ast::ReturnItem> items) {
    NameSet names;
    for (const ast::ReturnItem& item : items) {
        names.insert(eval::column_name::expr_to_column_name(item.expr));
        if (item.alias) names.insert(*item.alias);
    }
    return names;
}

bool is_aggregate_name(std::string_view name) { return helpers::parse_agg_name(name).has_value(); }

}  // namespace

Result<void> validate_distinct_order_by(std::span<const ast::ReturnItem> items,
                                        std::span<const ast::SortItem> order_by, bool distinct) {
    if (!distinct || order_by.empty()) return {};
    const NameSet names = projected_names(items);
    // The variables returned whole: ordering by one of their properties keeps each distinct row one sort key.
    // The alias of such an item names the same entity, so it counts as well.
    NameSet variables;
    for (const ast::ReturnItem& item : items) {
        if (const auto* variable = item.expr.kind.get_if<ast::ExprKind::Variable>()) {
            variables.insert(variable->name);
            if (item.alias) variables.insert(*item.alias);
        }
    }
    for (const ast::SortItem& sort : order_by) {
        if (names.contains(eval::column_name::expr_to_column_name(sort.expr))) continue;
        const auto* property = sort.expr.kind.get_if<ast::ExprKind::Property>();
        if (property != nullptr && variables.contains(property->variable)) continue;
        return messages::order_by_not_in_return_distinct();
    }
    return {};
}

Result<void> validate_return_order_by_with_aggregates(std::span<const ast::ReturnItem> items,
                                                      std::span<const ast::SortItem> order_by) {
    const NameSet names = projected_names(items);
    for (const ast::SortItem& sort : order_by) {
        if (!helpers::is_aggregate_fn(sort.expr)) continue;
        std::vector<const ast::Expr*> leaves;
        helpers::collect_non_aggregate_leaves(sort.expr, leaves);
        for (const ast::Expr* leaf : leaves) {
            if (!names.contains(eval::column_name::expr_to_column_name(*leaf))) {
                return messages::order_by_not_in_return();
            }
        }
    }
    return {};
}

Result<void> validate_no_aggregation_in_order_by(std::span<const ast::SortItem> order_by) {
    for (const ast::SortItem& sort : order_by) {
        if (helpers::is_aggregate_fn(sort.expr)) return messages::aggregate_in_order_by_without_aggregation();
    }
    return {};
}

Result<void> validate_agg_order_by_scope(std::span<const ast::ReturnItem> items,
                                         std::span<const ast::SortItem> order_by) {
    Scope scope;
    for (const ast::ReturnItem& item : items) {
        if (item.alias) scope.insert(*item.alias);
        if (!helpers::is_aggregate_fn(item.expr)) collect_variables_from_expr(item.expr, scope);
    }
    for (const ast::SortItem& sort : order_by) QM_TRY(validate_non_agg_leaves_in_scope(sort.expr, scope));
    return {};
}

Result<void> validate_non_agg_leaves_in_scope(const ast::Expr& expr, const Scope& scope) {
    std::vector<const ast::Expr*> pending{&expr};
    while (!pending.empty()) {
        const ast::Expr& current = *pending.back();
        pending.pop_back();
        const ast::ExprKind& kind = current.kind;
        const std::string* name = nullptr;
        if (const auto* x = kind.get_if<ast::ExprKind::Property>()) {
            name = &x->variable;
        } else if (const auto* x = kind.get_if<ast::ExprKind::Variable>()) {
            name = &x->name;
        } else if (expr_walk::push_children(current, expr_walk::kOperators, pending)) {
            continue;
        } else if (const auto* x = kind.get_if<ast::ExprKind::FunctionCall>()) {
            // An aggregate's arguments are read on the input rows, where every name of the input is bound.
            if (!is_aggregate_name(x->name)) {
                for (auto arg = x->args.rbegin(); arg != x->args.rend(); ++arg) pending.push_back(&*arg);
            }
        }
        if (name != nullptr && !scope.contains(*name)) {
            return helpers::undefined_variable_error_with_props(*name, scope, {}, current.span);
        }
    }
    return {};
}

Result<void> validate_with_order_by_scope_input(const Scope& scope, std::span<const ast::ReturnItem> items,
                                                std::span<const ast::SortItem> order_by) {
    Scope visible = scope;
    for (const ast::ReturnItem& item : items) {
        // `*` carries every name on, so whatever ORDER BY names was bound before.
        if (item.expr.kind.is<ast::ExprKind::Star>()) return {};
        if (item.alias) visible.insert(*item.alias);
    }
    for (const ast::SortItem& sort : order_by) QM_TRY(validate_expr_in_scope(sort.expr, visible));
    return {};
}

Result<void> validate_no_aggregation_in_list_comp(const ast::Expr& expr) {
    std::vector<const ast::Expr*> pending{&expr};
    while (!pending.empty()) {
        const ast::Expr& current = *pending.back();
        pending.pop_back();
        constexpr unsigned kEnter = expr_walk::kOperators | expr_walk::kCallArguments | expr_walk::kLists;
        if (expr_walk::push_children(current, kEnter, pending)) continue;
        if (const auto* x = current.kind.get_if<ast::ExprKind::ListComprehension>()) {
            if (x->map_expr && helpers::is_aggregate_fn(**x->map_expr)) {
                return messages::aggregate_in_list_comprehension();
            }
            // Mapping, then filter, then list, so a nested comprehension is checked wherever it stands.
            pending.push_back(&*x->list_expr);
            if (x->filter) pending.push_back(&**x->filter);
            if (x->map_expr) pending.push_back(&**x->map_expr);
        }
    }
    return {};
}

}  // namespace quillmere::cypher::planner::validation
