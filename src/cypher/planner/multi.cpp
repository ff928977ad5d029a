// WITH planning: one WITH clause, aggregating or not.
#include "cypher/planner/multi.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/column_name.h"
#include "cypher/planner/aggregation.h"
#include "cypher/planner/messages.h"
#include "cypher/planner/projection.h"
#include "cypher/planner/validation.h"

namespace quillmere::cypher::planner::multi {

namespace {

using ast::Expr;
using ast::ExprKind;

// An item may go without AS only when its column name is obvious: a property, a variable or `*`.
bool needs_alias(const ast::ReturnItem& item) {
    if (item.alias) return false;
    return !(item.expr.kind.is<ExprKind::Property>() || item.expr.kind.is<ExprKind::Variable>() ||
             item.expr.kind.is<ExprKind::Star>());
}

Result<ir::OpPtr> project(ir::OpPtr input, const std::vector<ast::ReturnItem>& items) {
    return ir::LogicalOp::make(ir::Project{std::move(input), ast::clone_all<ast::ReturnItem>(items), false});
}

// The Sort of a non-aggregating WITH: ORDER BY may name the WITH's aliases and the names bound before the WITH.
// Nothing is built without ORDER BY.
Result<ir::OpPtr> plan_plain_sort(ir::OpPtr input, const ast::WithClause& clause,
                                  const validation::Scope* outer_scope) {
    if (clause.order_by.empty()) return input;
    for (const ast::SortItem& sort : clause.order_by) {
        if (helpers::is_aggregate_fn(sort.expr)) return messages::aggregate_in_order_by_without_aggregation();
    }
    if (outer_scope != nullptr) {
        QM_TRY(validation::validate_with_order_by_scope_input(*outer_scope, clause.items, clause.order_by));
    }
    std::vector<ast::SortItem> sort_items = helpers::sort_items_for(clause.order_by, clause.items, false);
    return ir::LogicalOp::make(ir::Sort{std::move(input), std::move(sort_items)});
}

// Every aggregate call in ORDER BY must be one the WITH projects, by column name or alias.
Status check_order_by_aggregates_projected(const ast::WithClause& clause) {
    std::set<std::string, std::less<>> projected;
    for (const ast::ReturnItem& item : clause.items) {
        if (!helpers::is_aggregate_fn(item.expr)) continue;
        projected.insert(eval::column_name::expr_to_column_name(item.expr));
        if (item.alias) projected.insert(*item.alias);
    }
    for (const ast::SortItem& sort : clause.order_by) {
        std::vector<const Expr*> calls;
        helpers::collect_aggregate_calls(sort.expr, calls);
        for (const Expr* call : calls) {
            if (!projected.contains(eval::column_name::expr_to_column_name(*call))) {
                return messages::order_by_aggregate_not_projected();
            }
        }
    }
    return ok_status();
}

// Whether the WITH's items name exactly the columns the Aggregate under them gives, as it names them: each a
// bare variable under its own name (a grouping key's column) or an aggregate call (its column, by its alias or
// text). Their Project then hands on what it is given, and the counting rules see the Aggregate as RETURN's.
bool projects_aggregate_columns(const std::vector<ast::ReturnItem>& items) {
    return std::all_of(items.begin(), items.end(), [](const ast::ReturnItem& item) {
        if (const auto* call = item.expr.kind.get_if<ExprKind::FunctionCall>()) {
            return helpers::parse_agg_name(call->name).has_value();
        }
        const auto* variable = item.expr.kind.get_if<ExprKind::Variable>();
        return variable != nullptr && (!item.alias || *item.alias == variable->name);
    });
}

// Aggregate, Sort (its keys read the Aggregate's columns), then Project where it does more than hand the
// Aggregate's columns on.
Result<ir::OpPtr> plan_aggregating_with(ir::OpPtr input, const ast::WithClause& clause) {
    QM_ASSIGN_OR_RETURN(helpers::SplitAggregates split, helpers::split_aggregates(clause.items));
    QM_ASSIGN_OR_RETURN(ir::OpPtr plan, ir::LogicalOp::make(ir::Aggregate{std::move(input), std::move(split.keys),
                                                                          std::move(split.aggregates)}));
    if (!clause.order_by.empty()) {
        QM_TRY(validation::validate_agg_order_by_scope(clause.items, clause.order_by));
        QM_TRY(check_order_by_aggregates_projected(clause));
        std::vector<ast::SortItem> sort_items = helpers::sort_items_for(clause.order_by, clause.items, true);
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Sort{std::move(plan), std::move(sort_items)}));
    }
    if (projects_aggregate_columns(clause.items)) return plan;
    return project(std::move(plan), clause.items);
}

// The names the WITH hands on, in the order its items give them (those `*` keeps in `in_force`'s order); nothing
// when it has a `*` and `in_force` is null.
std::optional<std::vector<std::string>> names_handed_on(const ast::WithClause& clause,
                                                        const validation::Scope* in_force) {
    std::vector<std::string> names;
    std::set<std::string, std::less<>> seen;
    const auto hand_on = [&](const std::string& name) {
        if (seen.insert(name).second) names.push_back(name);
    };
    for (const ast::ReturnItem& item : clause.items) {
        if (item.expr.kind.is<ExprKind::Star>()) {
            if (in_force == nullptr) return std::nullopt;
            for (const std::string& name : *in_force) hand_on(name);
        } else if (item.alias) {
            hand_on(*item.alias);
        } else if (const auto* variable = item.expr.kind.get_if<ExprKind::Variable>()) {
            hand_on(variable->name);
        }
    }
    return names;
}

// An unaliased property item binds no name, yet its column is named as that property of its variable ("n.k"). Where
// the WITH does not hand that variable on, a later clause binding the name anew (CREATE (n), MATCH (n), UNWIND ...
// AS n) would take the column for its own property: such a WITH ends in a projection of the names it hands on.
Result<ir::OpPtr> drop_unnamed_columns(ir::OpPtr plan, const ast::WithClause& clause,
                                       const validation::Scope* in_force) {
    const std::optional<std::vector<std::string>> names = names_handed_on(clause, in_force);
    if (!names) return plan;
    const bool leaves_column = std::any_of(clause.items.begin(), clause.items.end(), [&](const ast::ReturnItem& item) {
        const auto* property = item.expr.kind.get_if<ExprKind::Property>();
        return !item.alias && property != nullptr &&
               std::find(names->begin(), names->end(), property->variable) == names->end();
    });
    if (!leaves_column) return plan;
    std::vector<ast::ReturnItem> items;
    items.reserve(names->size());
    for (const std::string& name : *names) items.push_back(ast::ReturnItem{Expr(ExprKind::Variable{name}), std::nullopt});
    return ir::LogicalOp::make(ir::Project{std::move(plan), std::move(items), false});
}

}  // namespace

Result<ir::OpPtr> plan_with_scoped(storage::sqlite::Connection& conn, ir::OpPtr input, const ast::WithClause& clause,
                                   const validation::Scope* outer_scope, const validation::Scope* in_force,
                                   const helpers::Folding& folding) {
    QM_TRY(validation::check_duplicate_columns(clause.items, in_force));
    for (const ast::ReturnItem& item : clause.items) {
        if (needs_alias(item)) return messages::with_expression_needs_alias();
    }
    // The WHERE sees what the WITH gives and nothing else: a name bound before and not carried on would read
    // as null there, so it is refused while every name in force is known.
    if (clause.where_clause && in_force != nullptr) {
        QM_TRY(validation::check_expr_variables(*clause.where_clause, helpers::scope_after_with(clause, *in_force)));
    }
    ir::OpPtr plan;
    if (helpers::any_item_aggregates(clause.items)) {
        QM_ASSIGN_OR_RETURN(plan, plan_aggregating_with(std::move(input), clause));
    } else {
        QM_ASSIGN_OR_RETURN(plan, plan_plain_sort(std::move(input), clause, outer_scope));
        QM_ASSIGN_OR_RETURN(plan, project(std::move(plan), clause.items));
    }
    QM_ASSIGN_OR_RETURN(plan, helpers::plan_paging(conn, std::move(plan), clause.distinct,
                                                   clause.skip ? &*clause.skip : nullptr,
                                                   clause.limit ? &*clause.limit : nullptr, folding));
    // The WHERE filters the rows the WITH gives, after its ORDER BY, SKIP and LIMIT, and reads each alias from
    // its column, so no item is evaluated twice.
    if (clause.where_clause) {
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Filter{std::move(plan), clause.where_clause->clone()}));
    }
    return drop_unnamed_columns(std::move(plan), clause, in_force);
}

}  // namespace quillmere::cypher::planner::multi
