// WITH planning: one WITH clause in one of its four shapes, and a later MATCH correlated with the plan so far.
#include "cypher/planner/multi.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/column_name.h"
#include "cypher/planner/aggregation.h"
#include "cypher/planner/aliases.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/messages.h"
#include "cypher/planner/pattern.h"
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

bool any_item_aggregates(const std::vector<ast::ReturnItem>& items) {
    for (const ast::ReturnItem& item : items) {
        if (helpers::is_aggregate_fn(item.expr)) return true;
    }
    return false;
}

std::vector<ast::ReturnItem> copy_items(const std::vector<ast::ReturnItem>& items) {
    std::vector<ast::ReturnItem> copy;
    copy.reserve(items.size());
    for (const ast::ReturnItem& item : items) copy.push_back(item.clone());
    return copy;
}

Result<ir::OpPtr> project(ir::OpPtr input, const std::vector<ast::ReturnItem>& items) {
    return ir::LogicalOp::make(ir::Project{std::move(input), copy_items(items), false});
}

// Where the Sort of a non-aggregating WITH stands: below the projection, its keys reading the WITH's aliases as
// what they name, or over rows that hold the WITH's items beside the names bound before it, its keys as written.
enum class SortRows : std::uint8_t { Input, Widened };

// The Sort of a non-aggregating WITH: ORDER BY may name the WITH's aliases and the names bound before the WITH.
// Nothing is built without ORDER BY.
Result<ir::OpPtr> plan_plain_sort(ir::OpPtr input, const ast::WithClause& clause,
                                  const validation::Scope* outer_scope, SortRows rows) {
    if (clause.order_by.empty()) return input;
    for (const ast::SortItem& sort : clause.order_by) {
        if (helpers::is_aggregate_fn(sort.expr)) return messages::aggregate_in_order_by_without_aggregation();
    }
    if (outer_scope != nullptr) {
        QM_TRY(validation::validate_with_order_by_scope_input(*outer_scope, clause.items, clause.order_by));
    }
    std::vector<ast::SortItem> sort_items;
    if (rows == SortRows::Input) {
        sort_items = sort_items_for(clause.order_by, clause.items, false);
    } else {
        sort_items.reserve(clause.order_by.size());
        for (const ast::SortItem& sort : clause.order_by) sort_items.push_back(sort.clone());
    }
    return ir::LogicalOp::make(ir::Sort{std::move(input), std::move(sort_items)});
}

// Whether a subquery (an EXISTS, a pattern predicate, a pattern comprehension) stands anywhere in `expr`.
bool holds_subquery(const Expr& expr) {
    return expr_walk::any_expr(expr, [](const Expr& at) {
        const ExprKind& kind = at.kind;
        return kind.is<ExprKind::ExistsSubquery>() || kind.is<ExprKind::Exists>() ||
               kind.is<ExprKind::PatternPredicate>() || kind.is<ExprKind::PatternComprehension>();
    });
}

std::string column_of(const ast::ReturnItem& item) {
    return item.alias ? *item.alias : eval::column_name::expr_to_column_name(item.expr);
}

// Shape D, a non-aggregating WITH whose WHERE holds a subquery. A subquery sees the names of the row it runs on,
// and substituting aliases reaches neither into an EXISTS { statement } nor a pattern variable whose alias names
// a computed value, so the WHERE is tested on rows that hold the WITH's items beside each name of `in_force` that
// no item's column takes: there it sees what the WITH projects and, as shape B lets it, the names bound before.
// The Sort follows on the same rows, then a Project keeps only the WITH's own columns.
Result<ir::OpPtr> plan_where_over_items(ir::OpPtr input, const ast::WithClause& clause,
                                        const validation::Scope& in_force, const validation::Scope* outer_scope) {
    const bool has_star = std::any_of(clause.items.begin(), clause.items.end(), [](const ast::ReturnItem& item) {
        return item.expr.kind.is<ExprKind::Star>();
    });
    std::vector<ast::ReturnItem> widened;
    // A `*` carries every name on already, and none of the items may take a name of it.
    if (!has_star) {
        validation::Scope columns;
        for (const ast::ReturnItem& item : clause.items) columns.insert(column_of(item));
        for (const std::string& name : in_force) {
            if (!columns.contains(name)) widened.push_back(ast::ReturnItem{Expr(ExprKind::Variable{name}), {}});
        }
    }
    const bool carries_more = !widened.empty();
    for (const ast::ReturnItem& item : clause.items) widened.push_back(item.clone());
    QM_ASSIGN_OR_RETURN(ir::OpPtr plan, ir::LogicalOp::make(ir::Project{std::move(input), std::move(widened), false}));
    QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Filter{std::move(plan), clause.where_clause->clone()}));
    QM_ASSIGN_OR_RETURN(plan, plan_plain_sort(std::move(plan), clause, outer_scope, SortRows::Widened));
    if (!carries_more) return plan;
    // Each column read back under its own name, so nothing is evaluated twice.
    std::vector<ast::ReturnItem> own;
    own.reserve(clause.items.size());
    for (const ast::ReturnItem& item : clause.items) {
        own.push_back(ast::ReturnItem{Expr(ExprKind::Variable{column_of(item)}), {}});
    }
    return ir::LogicalOp::make(ir::Project{std::move(plan), std::move(own), false});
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

// Shape C: Aggregate, Sort (its keys read the Aggregate's columns), Project, then the WHERE on the projected row.
Result<ir::OpPtr> plan_aggregating_with(ir::OpPtr input, const ast::WithClause& clause) {
    QM_ASSIGN_OR_RETURN(helpers::SplitAggregates split, helpers::split_aggregates(clause.items));
    QM_ASSIGN_OR_RETURN(ir::OpPtr plan, ir::LogicalOp::make(ir::Aggregate{std::move(input), std::move(split.keys),
                                                                          std::move(split.aggregates)}));
    if (!clause.order_by.empty()) {
        QM_TRY(validation::validate_agg_order_by_scope(clause.items, clause.order_by));
        QM_TRY(check_order_by_aggregates_projected(clause));
        std::vector<ast::SortItem> sort_items = sort_items_for(clause.order_by, clause.items, true);
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Sort{std::move(plan), std::move(sort_items)}));
    }
    QM_ASSIGN_OR_RETURN(plan, project(std::move(plan), clause.items));
    if (clause.where_clause) {
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Filter{std::move(plan), clause.where_clause->clone()}));
    }
    return plan;
}

}  // namespace

std::vector<ast::SortItem> sort_items_for(std::span<const ast::SortItem> order_by,
                                         std::span<const ast::ReturnItem> items, bool over_aggregate) {
    std::vector<ast::SortItem> sort_items;
    sort_items.reserve(order_by.size());
    for (const ast::SortItem& sort : order_by) {
        Expr key = helpers::resolve_sort_aliases(sort.expr, items);
        if (over_aggregate) key = helpers::replace_grouped_subexprs(key, items);
        sort_items.push_back(ast::SortItem{std::move(key), sort.descending});
    }
    return sort_items;
}

Result<ir::OpPtr> plan_with_scoped(storage::sqlite::Connection& conn, ir::OpPtr input, const ast::WithClause& clause,
                                   const validation::Scope* outer_scope, const validation::Scope* in_force,
                                   const helpers::Folding& folding) {
    QM_TRY(validation::check_duplicate_columns(clause.items, in_force));
    for (const ast::ReturnItem& item : clause.items) {
        if (needs_alias(item)) return messages::with_expression_needs_alias();
    }
    ir::OpPtr plan;
    if (any_item_aggregates(clause.items)) {
        QM_ASSIGN_OR_RETURN(plan, plan_aggregating_with(std::move(input), clause));
    } else if (clause.where_clause && in_force != nullptr && holds_subquery(*clause.where_clause)) {
        QM_ASSIGN_OR_RETURN(plan, plan_where_over_items(std::move(input), clause, *in_force, outer_scope));
    } else {
        plan = std::move(input);
        if (clause.where_clause) {
            // The condition is tested before the projection, so it reads the WITH's aliases as what they name.
            Expr predicate = substitute_aliases(*clause.where_clause, alias_map_of(clause.items));
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Filter{std::move(plan), std::move(predicate)}));
        }
        QM_ASSIGN_OR_RETURN(plan, plan_plain_sort(std::move(plan), clause, outer_scope, SortRows::Input));
        QM_ASSIGN_OR_RETURN(plan, project(std::move(plan), clause.items));
    }
    return helpers::plan_paging(conn, std::move(plan), clause.distinct, clause.skip ? &*clause.skip : nullptr,
                                clause.limit ? &*clause.limit : nullptr, folding);
}

Result<ir::OpPtr> plan_intermediate_match_with_scope(storage::sqlite::Connection& conn, ir::OpPtr input,
                                                     const ast::IntermediateMatch& clause,
                                                     const validation::Scope& scope) {
    ir::OpPtr plan = std::move(input);
    if (!clause.patterns.empty()) {
        for (const ast::Pattern& pattern : clause.patterns) {
            if (pattern.path_variable && scope.contains(*pattern.path_variable)) {
                return messages::path_variable_already_defined(*pattern.path_variable);
            }
        }
        QM_ASSIGN_OR_RETURN(ir::OpPtr right, pattern::plan_patterns(conn, clause.patterns, &scope));
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::CorrelatedJoin{std::move(plan), std::move(right), false}));
    }
    // The WHERE belongs to the MATCH: its rows are filtered before an OPTIONAL MATCH after it sees them.
    if (clause.where_clause) {
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Filter{std::move(plan), clause.where_clause->clone()}));
    }
    validation::Scope bound = scope;
    bound.merge(validation::collect_pattern_variables(clause.patterns));
    for (const ast::OptionalMatch& group : clause.optional_patterns) {
        QM_ASSIGN_OR_RETURN(pattern::OptionalMatchPlan optional, pattern::plan_optional_match(conn, group, bound));
        bound.insert(optional.optional_vars.begin(), optional.optional_vars.end());
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::LeftOuterJoin{std::move(plan), std::move(optional.plan),
                                                                        std::move(optional.optional_vars),
                                                                        std::move(optional.predicate)}));
    }
    return plan;
}

}  // namespace quillmere::cypher::planner::multi
