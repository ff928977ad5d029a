// Statement dispatch, and the statement kinds planned here: RETURN alone, UNWIND ..., UNION and the index
// statements.
#include "cypher/planner/statement.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/planner/aggregation.h"
#include "cypher/planner/create.h"
#include "cypher/planner/eager.h"
#include "cypher/planner/messages.h"
#include "cypher/planner/multi.h"
#include "cypher/planner/multi_clause.h"
#include "cypher/planner/projection.h"
#include "cypher/planner/validation.h"
#include "cypher/planner/write_plan.h"

namespace quillmere::cypher::planner::statement {

namespace {

const ast::Expr* optional_expr(const std::optional<ast::Expr>& expr) { return expr ? &*expr : nullptr; }

Result<ir::OpPtr> aggregate_over(ir::OpPtr plan, std::span<const ast::ReturnItem> items) {
    QM_ASSIGN_OR_RETURN(helpers::SplitAggregates split, helpers::split_aggregates(items));
    return ir::LogicalOp::make(ir::Aggregate{std::move(plan), std::move(split.keys), std::move(split.aggregates)});
}

std::vector<ast::SortItem> copy_sort_items(std::span<const ast::SortItem> items) {
    std::vector<ast::SortItem> copies;
    copies.reserve(items.size());
    for (const ast::SortItem& item : items) copies.push_back(item.clone());
    return copies;
}

Result<ir::OpPtr> plan_return_only(storage::sqlite::Connection& conn, const ast::ReturnStatement& stmt,
                                   const helpers::Folding& folding) {
    const std::vector<ast::ReturnItem>& items = stmt.return_clause.items;
    QM_ASSIGN_OR_RETURN(ir::OpPtr plan, ir::LogicalOp::make(ir::SingleRow{}));
    QM_TRY(validation::validate_return_variables(items, validation::Scope{}));
    const validation::VarKinds no_kinds;
    for (const ast::ReturnItem& item : items) QM_TRY(validation::validate_expr_types(item.expr, no_kinds));
    for (const ast::ReturnItem& item : items) QM_TRY(validation::validate_no_aggregation_in_list_comp(item.expr));
    if (helpers::any_item_aggregates(items)) {
        QM_ASSIGN_OR_RETURN(plan, aggregate_over(std::move(plan), items));
    }
    // The statement yields one row, so the order has no effect; the sort items are kept as written.
    if (!stmt.order_by.empty()) {
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Sort{std::move(plan), copy_sort_items(stmt.order_by)}));
    }
    QM_ASSIGN_OR_RETURN(plan, helpers::return_project(std::move(plan), items, nullptr));
    return helpers::plan_paging(conn, std::move(plan), stmt.return_clause.distinct, optional_expr(stmt.skip),
                                optional_expr(stmt.limit), folding);
}

// The WITH, UNWIND and MATCH clauses after an UNWIND (and its CREATE or WHERE), over `plan`. `scope` holds the
// names bound so far and follows the clauses; a later MATCH is planned against it.
Result<ir::OpPtr> apply_intermediate_clauses(storage::sqlite::Connection& conn, ir::OpPtr plan,
                                             std::span<const ast::IntermediateClause> clauses,
                                             validation::Scope& scope, const helpers::Folding& folding) {
    for (const ast::IntermediateClause& clause : clauses) {
        if (const auto* with = clause.get_if<ast::WithClause>()) {
            QM_ASSIGN_OR_RETURN(plan, multi::plan_with_scoped(conn, std::move(plan), *with, nullptr, &scope, folding));
            // The WITH's names replace the scope; `*` keeps every name bound before it in force, as it does in
            // a MATCH statement.
            scope = helpers::scope_after_with(*with, scope);
        } else if (const auto* unwind = clause.get_if<ast::UnwindClause>()) {
            QM_ASSIGN_OR_RETURN(plan,
                                ir::LogicalOp::make(ir::Unwind{std::move(plan), unwind->expr.clone(), unwind->alias}));
            scope.insert(unwind->alias);
        } else {
            const auto& match = clause.get<ast::IntermediateMatch>();
            QM_ASSIGN_OR_RETURN(plan, multi::plan_intermediate_match_with_scope(conn, std::move(plan), match, scope));
            scope.merge(validation::collect_pattern_variables(match.patterns));
            for (const ast::OptionalMatch& group : match.optional_patterns) {
                scope.merge(validation::collect_pattern_variables(group.patterns));
            }
        }
    }
    return plan;
}

Result<ir::OpPtr> plan_unwind(storage::sqlite::Connection& conn, const ast::UnwindStatement& stmt,
                              const helpers::Folding& folding) {
    QM_ASSIGN_OR_RETURN(ir::OpPtr plan, ir::LogicalOp::make(ir::EmptyRow{}));
    QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Unwind{std::move(plan), stmt.expr.clone(), stmt.alias}));
    validation::Scope scope{stmt.alias};

    if (const auto* create = stmt.body.get_if<ast::UnwindBody::Create>()) {
        // The UNWIND variable is not among the created names: a CREATE node of that name builds a CreateNode.
        validation::Scope created;
        std::uint64_t counter = 0;
        std::vector<ir::OpPtr> ops;
        for (const ast::Pattern& pattern : create->patterns) {
            QM_ASSIGN_OR_RETURN(std::vector<ir::OpPtr> pattern_ops,
                                pattern::plan_create_pattern_with_counter(pattern.elements, created, counter));
            for (ir::OpPtr& op : pattern_ops) ops.push_back(std::move(op));
        }
        QM_ASSIGN_OR_RETURN(plan, eager::create_input(std::move(plan), ops, scope));
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::MatchCreate{std::move(plan), std::move(ops)}));
        scope.merge(validation::collect_pattern_variables(create->patterns));
        QM_ASSIGN_OR_RETURN(plan, apply_intermediate_clauses(conn, std::move(plan), create->intermediate_clauses, scope,
                                                                folding));
        return helpers::statement_return_tail(conn, std::move(plan), *create, scope, folding);
    }

    const auto& body = stmt.body.get<ast::UnwindBody::Return>();
    if (body.where_clause) {
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Filter{std::move(plan), body.where_clause->clone()}));
    }
    QM_ASSIGN_OR_RETURN(plan, apply_intermediate_clauses(conn, std::move(plan), body.intermediate_clauses, scope,
                                                            folding));
    // The common RETURN tail, so ORDER BY sorts the rows the items are computed from (an expression over the
    // UNWIND variable included) rather than the projected columns alone.
    return helpers::apply_return_projection(conn, std::move(plan), body.return_clause, body.order_by,
                                            optional_expr(body.skip), optional_expr(body.limit), &scope, folding);
}

Result<ir::OpPtr> plan_union(storage::sqlite::Connection& conn, const ast::Statement::Union& stmt, bool subquery,
                             const helpers::Folding& folding, const validation::Scope* outer_scope) {
    // Columns are compared before any branch is planned, so differing columns are reported first.
    if (stmt.statements.size() >= 2) {
        const std::vector<std::string> first = helpers::statement_return_columns(stmt.statements.front());
        for (std::size_t branch = 1; branch < stmt.statements.size(); ++branch) {
            if (helpers::statement_return_columns(stmt.statements[branch]) != first) {
                return messages::union_columns_differ();
            }
        }
    }
    std::vector<ir::OpPtr> branches;
    branches.reserve(stmt.statements.size());
    for (const ast::Statement& branch : stmt.statements) {
        QM_ASSIGN_OR_RETURN(ir::OpPtr plan, plan_inner(conn, branch, subquery, folding, outer_scope));
        branches.push_back(std::move(plan));
    }
    return ir::LogicalOp::make(ir::Union{std::move(branches), stmt.all});
}

}  // namespace

Result<ir::OpPtr> plan_inner(storage::sqlite::Connection& conn, const ast::Statement& stmt, bool subquery,
                             const helpers::Folding& folding, const validation::Scope* outer_scope) {
    const ast::Statement* current = &stmt;
    while (const auto* explain = current->get_if<ast::Statement::Explain>()) current = &*explain->statement;

    if (const auto* x = current->get_if<ast::MatchStatement>()) {
        const multi::PlanOptions options{folding, multi::StatementForm::Reading, subquery, outer_scope};
        return multi::plan_multi_clause(conn, multi::as_clause_sequence(*x), options);
    }
    if (const auto* x = current->get_if<ast::CreateStatement>()) return plan_create(conn, *x, folding);
    if (const auto* x = current->get_if<ast::MatchCreateStatement>()) return plan_match_create(conn, *x, folding);
    if (const auto* x = current->get_if<ast::MatchMergeStatement>()) return plan_match_merge(conn, *x, folding);
    if (const auto* x = current->get_if<ast::DeleteStatement>()) return plan_delete(conn, *x, folding);
    if (const auto* x = current->get_if<ast::SetStatement>()) return plan_set(conn, *x, folding);
    if (const auto* x = current->get_if<ast::RemoveStatement>()) return plan_remove(conn, *x, folding);
    if (const auto* x = current->get_if<ast::MergeStatement>()) return plan_merge(conn, *x, folding);
    if (const auto* x = current->get_if<ast::UnwindStatement>()) return plan_unwind(conn, *x, folding);
    if (const auto* x = current->get_if<ast::ReturnStatement>()) return plan_return_only(conn, *x, folding);
    if (const auto* x = current->get_if<ast::MultiClauseStatement>()) {
        const multi::PlanOptions options{folding, multi::StatementForm::Writing, subquery, outer_scope};
        return multi::plan_multi_clause(conn, *x, options);
    }
    if (const auto* x = current->get_if<ast::Statement::Union>()) {
        return plan_union(conn, *x, subquery, folding, outer_scope);
    }
    if (const auto* x = current->get_if<ast::Statement::CreateIndex>()) {
        return ir::LogicalOp::make(ir::CreateIndex{x->label, x->properties});
    }
    if (const auto* x = current->get_if<ast::Statement::DropIndex>()) {
        return ir::LogicalOp::make(ir::DropIndex{x->label, x->properties});
    }
    return messages::unknown_procedure(current->get<ast::Statement::Call>().procedure_name);
}

}  // namespace quillmere::cypher::planner::statement
