// Planning of DELETE, SET, REMOVE and MERGE: the write operators over a plan, and the statement forms built on
// them.
#include "cypher/planner/write_plan.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "cypher/planner/eager.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/messages.h"
#include "cypher/planner/multi.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/projection.h"

namespace quillmere::cypher::planner::write {

Result<ir::OpPtr> wrap_set_items(ir::OpPtr input, std::span<const ast::SetItem> items) {
    ir::OpPtr plan = std::move(input);
    std::size_t at = 0;
    while (at < items.size()) {
        QM_ASSIGN_OR_RETURN(plan, eager::update_input(std::move(plan)));
        if (items[at].is<ast::Assignment>()) {
            std::vector<ast::Assignment> run;
            for (; at < items.size() && items[at].is<ast::Assignment>(); ++at) {
                run.push_back(items[at].get<ast::Assignment>().clone());
            }
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::SetProperty{std::move(plan), std::move(run)}));
            continue;
        }
        const ast::SetItem& item = items[at++];
        if (const auto* label = item.get_if<ast::SetItem::Label>()) {
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::SetLabel{std::move(plan), label->variable, label->labels}));
        } else if (const auto* overwrite = item.get_if<ast::SetItem::MapOverwrite>()) {
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::SetProperties{std::move(plan), overwrite->variable,
                                                                            overwrite->value.clone(), false}));
        } else {
            const auto& merge = item.get<ast::SetItem::MapMerge>();
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(
                                          ir::SetProperties{std::move(plan), merge.variable, merge.value.clone(), true}));
        }
    }
    return plan;
}

Result<ir::OpPtr> remove_over(ir::OpPtr input, std::span<const ast::RemoveItem> items) {
    std::vector<ast::RemoveItem> copies;
    copies.reserve(items.size());
    for (const ast::RemoveItem& item : items) copies.push_back(item.clone());
    QM_ASSIGN_OR_RETURN(input, eager::update_input(std::move(input)));
    return ir::LogicalOp::make(ir::Remove{std::move(input), std::move(copies)});
}

Result<ir::OpPtr> delete_over(ir::OpPtr input, std::span<const ast::Expr> exprs, bool detach) {
    std::vector<ast::Expr> copies;
    copies.reserve(exprs.size());
    for (const ast::Expr& expr : exprs) copies.push_back(expr.clone());
    QM_ASSIGN_OR_RETURN(input, eager::update_input(std::move(input)));
    return ir::LogicalOp::make(ir::Delete{std::move(input), std::move(copies), detach});
}

Result<void> validate_remove_items(std::span<const ast::RemoveItem> items, const validation::Scope& scope) {
    for (const ast::RemoveItem& item : items) {
        const std::string& variable = item.is<ast::RemoveItem::Property>()
                                          ? item.get<ast::RemoveItem::Property>().variable
                                          : item.get<ast::RemoveItem::Label>().variable;
        if (!scope.contains(variable)) return messages::clause_undefined_variable(variable);
    }
    return {};
}

Result<void> check_merge_shape(const ast::Pattern& pattern) {
    const std::vector<ast::PatternElement>& elements = pattern.elements;
    if (elements.size() == 1) {
        if (!elements[0].is<ast::NodePattern>()) return messages::merge_pattern_start_node();
        return {};
    }
    if (elements.size() != 3) return messages::merge_pattern_length();
    if (!elements[0].is<ast::NodePattern>() || !elements[1].is<ast::RelPattern>() ||
        !elements[2].is<ast::NodePattern>()) {
        return messages::merge_relationship_shape();
    }
    if (elements[1].get<ast::RelPattern>().var_length) return messages::merge_var_length();
    return {};
}

Result<void> check_merge_fixed_length(const ast::Pattern& pattern) {
    for (const ast::PatternElement& element : pattern.elements) {
        const auto* rel = element.get_if<ast::RelPattern>();
        if (rel != nullptr && rel->var_length) return messages::merge_var_length();
    }
    return {};
}

namespace {

std::vector<ast::SetItem> copy_set_items(std::span<const ast::SetItem> items) {
    std::vector<ast::SetItem> copies;
    copies.reserve(items.size());
    for (const ast::SetItem& item : items) copies.push_back(item.clone());
    return copies;
}

}  // namespace

Result<ir::OpPtr> merge_over(ir::OpPtr input, const ast::Pattern& pattern, std::span<const ast::SetItem> on_create,
                             std::span<const ast::SetItem> on_match) {
    if (!input) {
        return ir::LogicalOp::make(ir::Merge{pattern.clone(), copy_set_items(on_create), copy_set_items(on_match)});
    }
    return ir::LogicalOp::make(
        ir::MatchMerge{std::move(input), pattern.clone(), copy_set_items(on_create), copy_set_items(on_match)});
}

}  // namespace quillmere::cypher::planner::write

namespace quillmere::cypher::planner::statement {

namespace {

// The names a statement's MATCH patterns and OPTIONAL MATCH groups bind: the scope its write items are checked
// against.
template <class Stmt>
validation::Scope read_scope(const Stmt& stmt) {
    validation::Scope scope = validation::collect_pattern_variables(stmt.patterns);
    for (const ast::OptionalMatch& group : stmt.optional_patterns) {
        scope.merge(validation::collect_pattern_variables(group.patterns));
    }
    return scope;
}

// The statement's MATCH with its WHERE (helpers::plan_first_match: its rows are filtered before an OPTIONAL
// MATCH sees them); then the OPTIONAL MATCH groups, nested left-deep with the first innermost, each keeping its
// own WHERE as the join predicate.
template <class Stmt>
Result<ir::OpPtr> match_with_optional_groups(storage::sqlite::Connection& conn, const Stmt& stmt) {
    QM_ASSIGN_OR_RETURN(ir::OpPtr plan, helpers::plan_first_match(conn, stmt.patterns,
                                                                  stmt.where_clause ? &*stmt.where_clause : nullptr));
    validation::Scope bound = validation::collect_pattern_variables(stmt.patterns);
    for (const ast::OptionalMatch& group : stmt.optional_patterns) {
        QM_ASSIGN_OR_RETURN(pattern::OptionalMatchPlan optional, pattern::plan_optional_match(conn, group, bound));
        bound.insert(optional.optional_vars.begin(), optional.optional_vars.end());
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::LeftOuterJoin{std::move(plan), std::move(optional.plan),
                                                                        std::move(optional.optional_vars),
                                                                        std::move(optional.predicate)}));
    }
    return plan;
}

}  // namespace

Result<ir::OpPtr> plan_delete(storage::sqlite::Connection& conn, const ast::DeleteStatement& stmt,
                              const helpers::Folding& folding) {
    QM_TRY(validation::validate_delete_exprs(stmt.exprs, read_scope(stmt)));
    QM_ASSIGN_OR_RETURN(ir::OpPtr plan, match_with_optional_groups(conn, stmt));
    QM_ASSIGN_OR_RETURN(plan, write::delete_over(std::move(plan), stmt.exprs, stmt.detach));
    return helpers::statement_return_tail(conn, std::move(plan), stmt, read_scope(stmt), folding);
}

Result<ir::OpPtr> plan_set(storage::sqlite::Connection& conn, const ast::SetStatement& stmt,
                           const helpers::Folding& folding) {
    QM_TRY(validation::validate_set_variables(stmt.items, read_scope(stmt)));
    QM_ASSIGN_OR_RETURN(ir::OpPtr plan, match_with_optional_groups(conn, stmt));
    QM_ASSIGN_OR_RETURN(plan, write::wrap_set_items(std::move(plan), stmt.items));

    // A later MATCH is joined against the names the MATCH patterns bind, not those a WITH between them projects.
    // `visible` follows the names in force, which a RETURN * shows.
    validation::Scope bound = validation::collect_pattern_variables(stmt.patterns);
    validation::Scope visible = read_scope(stmt);
    for (const ast::IntermediateClause& clause : stmt.intermediate_clauses) {
        if (const auto* with = clause.get_if<ast::WithClause>()) {
            QM_ASSIGN_OR_RETURN(plan,
                                multi::plan_with_scoped(conn, std::move(plan), *with, nullptr, &visible, folding));
            visible = helpers::scope_after_with(*with, visible);
        } else if (const auto* unwind = clause.get_if<ast::UnwindClause>()) {
            QM_ASSIGN_OR_RETURN(plan,
                                ir::LogicalOp::make(ir::Unwind{std::move(plan), unwind->expr.clone(), unwind->alias}));
            visible.insert(unwind->alias);
        } else {
            const auto& match = clause.get<ast::IntermediateMatch>();
            QM_ASSIGN_OR_RETURN(plan, multi::plan_intermediate_match_with_scope(conn, std::move(plan), match, bound));
            bound.merge(validation::collect_pattern_variables(match.patterns));
            visible.merge(validation::collect_pattern_variables(match.patterns));
            for (const ast::OptionalMatch& group : match.optional_patterns) {
                visible.merge(validation::collect_pattern_variables(group.patterns));
            }
        }
    }
    return helpers::statement_return_tail(conn, std::move(plan), stmt, visible, folding);
}

Result<ir::OpPtr> plan_remove(storage::sqlite::Connection& conn, const ast::RemoveStatement& stmt,
                              const helpers::Folding& folding) {
    QM_TRY(write::validate_remove_items(stmt.items, read_scope(stmt)));
    QM_ASSIGN_OR_RETURN(ir::OpPtr plan, match_with_optional_groups(conn, stmt));
    QM_ASSIGN_OR_RETURN(plan, write::remove_over(std::move(plan), stmt.items));
    return helpers::statement_return_tail(conn, std::move(plan), stmt, read_scope(stmt), folding);
}

Result<ir::OpPtr> plan_merge(storage::sqlite::Connection& conn, const ast::MergeStatement& stmt,
                             const helpers::Folding& folding) {
    QM_TRY(validation::validate_merge_pattern(stmt.pattern, validation::Scope{}, stmt.on_create, stmt.on_match));
    QM_TRY(write::check_merge_shape(stmt.pattern));
    QM_ASSIGN_OR_RETURN(ir::OpPtr plan, write::merge_over(nullptr, stmt.pattern, stmt.on_create, stmt.on_match));
    return helpers::statement_return_tail(conn, std::move(plan), stmt,
                            validation::collect_pattern_variables(std::span<const ast::Pattern>(&stmt.pattern, 1)), folding);
}

Result<ir::OpPtr> plan_match_merge(storage::sqlite::Connection& conn, const ast::MatchMergeStatement& stmt,
                                   const helpers::Folding& folding) {
    const validation::Scope scope = validation::collect_pattern_variables(stmt.patterns);
    QM_TRY(validation::validate_merge_pattern(stmt.merge_pattern, scope, stmt.on_create, stmt.on_match));
    QM_TRY(validation::validate_merge_variable_rebinding(stmt.merge_pattern, scope));
    // The executor would merge a single hop for a hop range; refuse it as MERGE alone does.
    QM_TRY(write::check_merge_fixed_length(stmt.merge_pattern));
    QM_ASSIGN_OR_RETURN(ir::OpPtr plan, helpers::plan_first_match(conn, stmt.patterns,
                                                                  stmt.where_clause ? &*stmt.where_clause : nullptr));
    QM_ASSIGN_OR_RETURN(plan, write::merge_over(std::move(plan), stmt.merge_pattern, stmt.on_create, stmt.on_match));
    validation::Scope visible = scope;
    visible.merge(validation::collect_pattern_variables(std::span<const ast::Pattern>(&stmt.merge_pattern, 1)));
    return helpers::statement_return_tail(conn, std::move(plan), stmt, visible, folding);
}

}  // namespace quillmere::cypher::planner::statement
