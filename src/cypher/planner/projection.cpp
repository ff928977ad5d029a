/*
 * Builds the upper end of a statement's plan by wrapping the operator it is handed: each step
 * takes ownership of the plan so far and returns a taller one, or an error that ends the chain.
 * checked_return_tail runs the name and shape checks and passes on to apply_return_projection,
 * which stacks the operators through sort_items_for, return_project and plan_paging. Counts are
 * folded to plain numbers on the way, so the finished Skip and Limit hold no expression. The
 * remaining functions only read the syntax tree: the scope a WITH leaves, a statement's column
 * names, and the two tests that tell whether a folded count may outlive its statement.
 */
#include "cypher/planner/projection.h"

#include <optional>
#include <string>
#include <utility>

#include "cypher/eval/column_name.h"
#include "cypher/eval/function_names.h"
#include "cypher/eval/mod.h"
#include "cypher/planner/aggregation.h"
#include "cypher/planner/aliases.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/messages.h"
#include "cypher/planner/validation.h"
#include "cypher/record/slot_record.h"

namespace quillmere::cypher::planner::helpers {

namespace {

using ast::Expr;
using ast::ExprKind;

// Names come out in item order with repeats kept, and a null clause gives an empty list. A `*`
// item is named like any other expression; it is not expanded here.
std::vector<std::string> column_names(const ast::ReturnClause* return_clause) {
    std::vector<std::string> names;
    if (return_clause == nullptr) return names;
    names.reserve(return_clause->items.size());
    for (const ast::ReturnItem& item : return_clause->items) {
        names.push_back(item.alias ? *item.alias : eval::column_name::expr_to_column_name(item.expr));
    }
    return names;
}

// The pointer looks into the caller's optional, so it is good only while that clause lives. An
// absent clause becomes the null that column_names accepts.
const ast::ReturnClause* optional_clause(const std::optional<ast::ReturnClause>& clause) {
    return clause ? &*clause : nullptr;
}

// The first variable `expr` reads that no comprehension or quantifier inside it binds. Pattern comprehensions,
// EXISTS and pattern predicates are not entered: the names their patterns bind are their own.
std::optional<std::string> first_free_variable(const Expr& expr) {
    std::optional<std::string> found;
    // The walker hands its visitor a mutable Expr, so it runs over a copy and the caller's
    // expression stays const. The name is copied out too, since the clone is gone on return.
    Expr copy = expr.clone();
    expr_walk::Rewriter finder;
    finder.visit = [&found](Expr& at, const expr_walk::BoundNames& bound) {
        // Returning false keeps the walk out of a node's children. Once a name is found every
        // later visit stops here, so the first one met is the one reported.
        if (found) return false;
        const ExprKind& kind = at.kind;
        if (kind.is<ExprKind::PatternComprehension>() || kind.is<ExprKind::Exists>() ||
            kind.is<ExprKind::PatternPredicate>()) {
            return false;
        }
        const std::string* name = nullptr;
        // A property read and a label test hold their variable as a plain name, not as a child
        // Variable node, so each has to be looked at itself. In `n.age + 1` the name n comes from
        // the Property case; in `[x IN [1, 2] | x]` the x is in `bound` and is passed over.
        if (const auto* variable = kind.get_if<ExprKind::Variable>()) name = &variable->name;
        if (const auto* property = kind.get_if<ExprKind::Property>()) name = &property->variable;
        if (const auto* label = kind.get_if<ExprKind::HasLabel>()) name = &label->variable;
        if (name != nullptr && !bound.contains(*name)) found = *name;
        return !found;
    };
    expr_walk::rewrite_in_place(copy, finder);
    return found;
}

}  // namespace

Result<ir::OpPtr> apply_return_projection(storage::sqlite::Connection& conn, ir::OpPtr plan,
                                          const ast::ReturnClause& return_clause,
                                          std::span<const ast::SortItem> order_by, const Expr* skip,
                                          const Expr* limit, const validation::Scope* scope, const Folding& folding) {
    const std::span<const ast::ReturnItem> items = return_clause.items;
    const bool aggregates = any_item_aggregates(items);
    if (aggregates) {
        QM_ASSIGN_OR_RETURN(SplitAggregates split, split_aggregates(items));
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Aggregate{std::move(plan), std::move(split.keys),
                                                                    std::move(split.aggregates)}));
    }
    // The Sort goes below the projection so that a key can still read what the projection drops:
    // `RETURN n.name ORDER BY n.age` needs n.age, which is no longer a column above it.
    if (!order_by.empty()) {
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Sort{std::move(plan), sort_items_for(order_by, items,
                                                                                                aggregates)}));
    }
    QM_ASSIGN_OR_RETURN(plan, return_project(std::move(plan), items, scope));
    return plan_paging(conn, std::move(plan), return_clause.distinct, skip, limit, folding);
}

Result<ir::OpPtr> checked_return_tail(storage::sqlite::Connection& conn, ir::OpPtr plan,
                                      const ast::ReturnClause& return_clause,
                                      std::span<const ast::SortItem> order_by, const Expr* skip, const Expr* limit,
                                      const validation::Scope* scope, const Folding& folding, bool checks_names) {
    const std::vector<ast::ReturnItem>& items = return_clause.items;
    if (scope != nullptr && checks_names) QM_TRY(validation::validate_return_variables(items, *scope));
    // The order of the checks decides which error a statement with several faults reports. As
    // these are two separate loops, a pattern predicate in the last item is reported ahead of a
    // misplaced aggregate in the first.
    for (const ast::ReturnItem& item : items) QM_TRY(validation::reject_pattern_predicates(item.expr));
    for (const ast::ReturnItem& item : items) QM_TRY(validation::validate_no_aggregation_in_list_comp(item.expr));
    if (!order_by.empty()) {
        if (any_item_aggregates(items)) {
            QM_TRY(validation::validate_return_order_by_with_aggregates(items, order_by));
        } else {
            QM_TRY(validation::validate_no_aggregation_in_order_by(order_by));
        }
        QM_TRY(validation::validate_distinct_order_by(items, order_by, return_clause.distinct));
    }
    return apply_return_projection(conn, std::move(plan), return_clause, order_by, skip, limit, scope, folding);
}

std::vector<ast::SortItem> sort_items_for(std::span<const ast::SortItem> order_by,
                                         std::span<const ast::ReturnItem> items, bool over_aggregate) {
    std::vector<ast::SortItem> sort_items;
    sort_items.reserve(order_by.size());
    for (const ast::SortItem& sort : order_by) {
        // Aliases must be resolved before grouped parts are replaced, because the replacement
        // compares against the items' expressions. In `RETURN n.city AS c, count(*) ORDER BY c`, c
        // first becomes n.city, which then matches the grouping key and is read from its column.
        Expr key = resolve_sort_aliases(sort.expr, items);
        if (over_aggregate) key = replace_grouped_subexprs(key, items);
        sort_items.push_back(ast::SortItem{std::move(key), sort.descending});
    }
    return sort_items;
}

Result<ir::OpPtr> return_project(ir::OpPtr plan, std::span<const ast::ReturnItem> items,
                                 const validation::Scope* scope) {
    // Every RETURN's columns are named here, whatever clauses came before: a name given twice, or an item named
    // like a variable a `*` beside it shows, would leave one column holding the last value.
    QM_TRY(validation::check_duplicate_columns(items, scope));
    ir::Project project{std::move(plan), {}, true};
    project.items.reserve(items.size());
    bool has_star = false;
    for (const ast::ReturnItem& item : items) {
        // The items are borrowed from the statement while the Project owns its own, hence the
        // clone.
        project.items.push_back(item.clone());
        has_star = has_star || item.expr.kind.is<ExprKind::Star>();
    }
    if (has_star && scope != nullptr) {
        // An empty star_scope would show every column, the names the planner made up included.
        if (scope->empty()) return messages::return_star_without_variables();
        project.star_scope.assign(scope->begin(), scope->end());
    }
    return ir::LogicalOp::make(std::move(project));
}

// Starts from nothing, so a name the WITH doesn't carry goes out of scope. With {a, b} before,
// `WITH a, b.x AS y` leaves {a, y} and `WITH *, 1 AS z` leaves {a, b, z}. An unaliased item that
// is no bare variable adds no name and raises no error here.
validation::Scope scope_after_with(const ast::WithClause& with, const validation::Scope& before) {
    validation::Scope after;
    for (const ast::ReturnItem& item : with.items) {
        if (item.expr.kind.is<ExprKind::Star>()) {
            after.insert(before.begin(), before.end());
        } else if (item.alias) {
            after.insert(*item.alias);
        } else if (const auto* variable = item.expr.kind.get_if<ExprKind::Variable>()) {
            after.insert(variable->name);
        }
    }
    return after;
}

Result<ir::OpPtr> plan_paging(storage::sqlite::Connection& conn, ir::OpPtr plan, bool distinct, const Expr* skip,
                              const Expr* limit, const Folding& folding) {
    // Distinct has to sit under the paging so that rows are counted after duplicates go. Rows 1,
    // 1, 2, 3 with DISTINCT SKIP 1 LIMIT 1 become 1, 2, 3, then 2, 3, then 2; paging first would
    // give 1.
    if (distinct) {
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Distinct{std::move(plan)}));
    }
    // SKIP is folded before LIMIT, so when both counts are bad the SKIP error is the one returned.
    if (skip != nullptr) {
        QM_ASSIGN_OR_RETURN(std::uint64_t count, eval_skip_limit(*skip, conn, folding));
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Skip{std::move(plan), count}));
    }
    if (limit != nullptr) {
        QM_ASSIGN_OR_RETURN(std::uint64_t count, eval_skip_limit(*limit, conn, folding));
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Limit{std::move(plan), count}));
    }
    return plan;
}

Result<std::uint64_t> eval_skip_limit(const Expr& expr, storage::sqlite::Connection& conn, const Folding& folding) {
    // Plain number literals are settled without an evaluation. Other literals, such as null or a
    // string, fall through and are refused by the type tests at the end.
    if (const auto* literal = expr.kind.get_if<ExprKind::Literal>()) {
        if (const auto* integer = literal->value.get_if<ast::LiteralValue::I64>()) {
            // The sign is tested before the cast: -1 as an unsigned 64-bit count would be
            // 18446744073709551615.
            if (integer->value < 0) return messages::skip_limit_negative();
            return static_cast<std::uint64_t>(integer->value);
        }
        // Any float is refused, even a whole one such as 2.0; nothing is rounded.
        if (literal->value.is<ast::LiteralValue::F64>()) return messages::skip_limit_float();
    }
    // The count is folded here, before any row exists: a variable would read as null and be reported as a
    // null count at run time.
    if (const std::optional<std::string> variable = first_free_variable(expr)) {
        return messages::skip_limit_not_constant(*variable);
    }
    // A misspelt function would evaluate to null and be reported as a null count.
    QM_TRY(validation::check_unknown_functions(expr));
    const record::RecordSchema no_columns;
    const record::Record no_values;
    const record::SlotView empty_row(no_columns, no_values);
    eval::EvalContext context(&conn, folding.params, folding.subqueries);
    QM_ASSIGN_OR_RETURN(types::Value value, eval::eval_expr(expr, empty_row, context));
    // A computed count meets the same rules as a literal: `2 + 3` passes as 5, `2 - 3` is refused
    // as negative.
    if (const std::int64_t* integer = value.if_i64()) {
        if (*integer < 0) return messages::skip_limit_negative();
        return static_cast<std::uint64_t>(*integer);
    }
    if (value.is_null()) return messages::skip_limit_null();
    if (value.if_f64() != nullptr) return messages::skip_limit_float();
    return messages::skip_limit_not_integer();
}

std::vector<std::string> statement_return_columns(const ast::Statement& statement) {
    if (const auto* match = statement.get_if<ast::MatchStatement>()) return column_names(&match->return_clause);
    if (const auto* ret = statement.get_if<ast::ReturnStatement>()) return column_names(&ret->return_clause);
    if (const auto* create = statement.get_if<ast::CreateStatement>()) {
        return column_names(optional_clause(create->return_clause));
    }
    if (const auto* multi = statement.get_if<ast::MultiClauseStatement>()) {
        return column_names(optional_clause(multi->return_clause));
    }
    if (const auto* unwind = statement.get_if<ast::UnwindStatement>()) {
        // Only these two UNWIND bodies can give columns; any other falls out to the empty list at
        // the end, the same answer as for a statement without RETURN.
        if (const auto* body = unwind->body.get_if<ast::UnwindBody::Return>()) {
            return column_names(&body->return_clause);
        }
        if (const auto* body = unwind->body.get_if<ast::UnwindBody::Create>()) {
            return column_names(optional_clause(body->return_clause));
        }
    }
    return {};
}

}  // namespace quillmere::cypher::planner::helpers

namespace quillmere::cypher::plan_cache {

// With `LIMIT $n` and n = 5 the plan holds a Limit of 5; run again with n = 10, it would still
// stop at 5 rows.
bool expr_has_param(const ast::Expr& expr) {
    return planner::expr_walk::any_expr(
        expr, [](const ast::Expr& at) { return at.kind.is<ast::ExprKind::Parameter>(); });
}

// Only the function's name is looked at, not its arguments, so a call counts even when the
// arguments it has would keep it from reading the clock.
bool expr_reads_clock(const ast::Expr& expr) {
    return planner::expr_walk::any_expr(expr, [](const ast::Expr& at) {
        const auto* call = at.kind.get_if<ast::ExprKindCases::FunctionCall>();
        return call != nullptr && eval::reads_clock(call->name);
    });
}

}  // namespace quillmere::cypher::plan_cache
