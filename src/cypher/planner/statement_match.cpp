// MATCH statement planning: the leading patterns and OPTIONAL MATCH groups, the WHERE with its index choice, the
// intermediate WITH, UNWIND and MATCH clauses with the scope each leaves, and the RETURN tail.
#include "cypher/planner/statement_match.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/planner/aggregation.h"
#include "cypher/planner/aliases.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/messages.h"
#include "cypher/planner/multi.h"
#include "cypher/planner/normalize_where.h"
#include "cypher/planner/normalize_with.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/projection.h"
#include "cypher/planner/validation.h"

namespace quillmere::cypher::planner::statement {

namespace {

using ast::Expr;
using ast::ExprKind;

// Name to whether it may hold a node or relationship; written by WITH, read by a later MATCH.
using ValueKinds = std::map<std::string, bool, std::less<>>;

bool any_item_aggregates(const std::vector<ast::ReturnItem>& items) {
    for (const ast::ReturnItem& item : items) {
        if (helpers::is_aggregate_fn(item.expr)) return true;
    }
    return false;
}

// The state that the intermediate clauses change.
struct ClauseScope {
    validation::Scope scope;
    validation::VarKinds var_kinds;
    ValueKinds value_kinds;
};

// `where` is checked as written; `remaining` (what normalization left of it, null: nothing) is planned.
Status plan_leading_where(storage::sqlite::Connection& conn, ir::OpPtr& plan, const Expr& where,
                          const Expr* remaining, const validation::VarKinds& var_kinds,
                          const validation::Scope& pattern_vars, bool in_subquery) {
    QM_TRY(helpers::check_match_where(where, var_kinds, pattern_vars, in_subquery));
    if (remaining != nullptr) {
        QM_ASSIGN_OR_RETURN(plan, helpers::plan_where(conn, std::move(plan), *remaining));
    }
    return ok_status();
}

// WITH replaces the scope by the names it projects; `*` keeps every name in force before it.
Status plan_with(storage::sqlite::Connection& conn, ir::OpPtr& plan, const ast::WithClause& clause,
                 ClauseScope& state, const helpers::Folding& folding) {
    for (const ast::ReturnItem& item : clause.items) QM_TRY(validation::reject_pattern_predicates(item.expr));
    QM_ASSIGN_OR_RETURN(plan,
                        multi::plan_with_scoped(conn, std::move(plan), clause, &state.scope, &state.scope, folding));
    validation::Scope before = std::move(state.scope);
    state.scope.clear();
    state.var_kinds.clear();
    state.value_kinds.clear();
    for (const ast::ReturnItem& item : clause.items) {
        if (item.expr.kind.is<ExprKind::Star>()) {
            state.scope.insert(before.begin(), before.end());
            continue;
        }
        std::optional<std::string> name = item.alias;
        if (!name) {
            if (const auto* variable = item.expr.kind.get_if<ExprKind::Variable>()) name = variable->name;
        }
        if (!name) continue;
        state.value_kinds.insert_or_assign(*name, expr_walk::may_hold_entity(item.expr));
        state.scope.insert(std::move(*name));
    }
    return ok_status();
}

// A node or single-hop relationship variable that a WITH bound to a plain value cannot be matched as an entity.
Status check_scalar_rebinding(const std::vector<ast::Pattern>& patterns, const ValueKinds& value_kinds) {
    for (const ast::Pattern& pattern : patterns) {
        for (const ast::PatternElement& element : pattern.elements) {
            const std::optional<std::string>* variable = nullptr;
            if (const auto* node = element.get_if<ast::NodePattern>()) {
                variable = &node->variable;
            } else if (const auto* rel = element.get_if<ast::RelPattern>()) {
                if (!rel->var_length) variable = &rel->variable;
            }
            if (variable == nullptr || !variable->has_value()) continue;
            auto found = value_kinds.find(**variable);
            if (found != value_kinds.end() && !found->second) return messages::variable_is_scalar(**variable);
        }
    }
    return ok_status();
}

// `is_joined`: the clause's patterns are planned already, in one chain with the clauses before it.
Status plan_later_match(storage::sqlite::Connection& conn, ir::OpPtr& plan, const ast::IntermediateMatch& clause,
                        ClauseScope& state, bool is_joined) {
    QM_TRY(check_scalar_rebinding(clause.patterns, state.value_kinds));
    QM_TRY(validation::validate_variable_types_with_map(clause.patterns, state.var_kinds));
    if (clause.where_clause) QM_TRY(validation::validate_expr_types(*clause.where_clause, state.var_kinds));
    QM_ASSIGN_OR_RETURN(plan, multi::plan_intermediate_match_with_scope(conn, std::move(plan), clause, state.scope,
                                                                        is_joined));
    state.scope.merge(validation::collect_pattern_variables(clause.patterns));
    for (const ast::OptionalMatch& group : clause.optional_patterns) {
        state.scope.merge(validation::collect_pattern_variables(group.patterns));
    }
    return ok_status();
}

// How many MATCH clauses from `first` on make one pattern graph: those that follow one another with no OPTIONAL
// MATCH between (the last may have its own), WITH, UNWIND or write.
std::size_t match_run(std::span<const ast::IntermediateClause> clauses, std::size_t first) {
    std::size_t end = first;
    while (end < clauses.size()) {
        const auto* match = clauses[end].get_if<ast::IntermediateMatch>();
        if (match == nullptr) break;
        ++end;
        if (!match->optional_patterns.empty()) break;
    }
    return end - first;
}

// The patterns of `count` MATCH clauses from `first` on, after `leading` (when not empty), each clause's list.
std::vector<std::span<const ast::Pattern>> run_patterns(std::span<const ast::Pattern> leading,
                                                        std::span<const ast::IntermediateClause> clauses,
                                                        std::size_t first, std::size_t count) {
    std::vector<std::span<const ast::Pattern>> patterns;
    if (!leading.empty()) patterns.push_back(leading);
    for (std::size_t at = first; at < first + count; ++at) {
        patterns.emplace_back(clauses[at].get<ast::IntermediateMatch>().patterns);
    }
    return patterns;
}

// `joined`: how many clauses from the first are MATCH clauses planned already with the statement's leading one.
Status plan_intermediate_clauses(storage::sqlite::Connection& conn, ir::OpPtr& plan,
                                 const std::vector<ast::IntermediateClause>& clauses, ClauseScope& state,
                                 const helpers::Folding& folding, std::size_t joined) {
    for (std::size_t at = 0; at < clauses.size(); ++at) {
        const ast::IntermediateClause& clause = clauses[at];
        if (at >= joined && clause.is<ast::IntermediateMatch>()) {
            // Consecutive MATCH clauses are one pattern graph on the right side of one join, where they make a
            // chain.
            const std::size_t run = match_run(clauses, at);
            if (run < 2) {
                QM_TRY(plan_later_match(conn, plan, clause.get<ast::IntermediateMatch>(), state, false));
                continue;
            }
            QM_ASSIGN_OR_RETURN(ir::OpPtr chain,
                                pattern::plan_clause_chain(conn, run_patterns({}, clauses, at, run), &state.scope));
            if (chain != nullptr) {
                QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::CorrelatedJoin{std::move(plan), std::move(chain),
                                                                                  false}));
            }
            for (std::size_t next = at; next < at + run; ++next) {
                QM_TRY(plan_later_match(conn, plan, clauses[next].get<ast::IntermediateMatch>(), state,
                                        chain != nullptr));
            }
            at += run - 1;
            continue;
        }
        if (const auto* with = clause.get_if<ast::WithClause>()) {
            QM_TRY(plan_with(conn, plan, *with, state, folding));
        } else if (const auto* unwind = clause.get_if<ast::UnwindClause>()) {
            QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Unwind{std::move(plan), unwind->expr.clone(),
                                                                     unwind->alias}));
            state.scope.insert(unwind->alias);
        } else if (const auto* match = clause.get_if<ast::IntermediateMatch>()) {
            QM_TRY(plan_later_match(conn, plan, *match, state, true));
        }
    }
    return ok_status();
}

}  // namespace

Result<ir::OpPtr> plan_return_tail(storage::sqlite::Connection& conn, ir::OpPtr plan, const ReturnTail& tail,
                                   const validation::Scope& scope, const helpers::Folding& folding) {
    const std::vector<ast::ReturnItem>& items = tail.return_clause.items;
    QM_TRY(validation::validate_return_variables(items, scope));
    for (const ast::ReturnItem& item : items) QM_TRY(validation::reject_pattern_predicates(item.expr));
    for (const ast::ReturnItem& item : items) QM_TRY(validation::validate_no_aggregation_in_list_comp(item.expr));

    const bool aggregates = any_item_aggregates(items);
    if (aggregates) {
        QM_ASSIGN_OR_RETURN(helpers::SplitAggregates split, helpers::split_aggregates(items));
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Aggregate{std::move(plan), std::move(split.keys),
                                                                    std::move(split.aggregates)}));
        if (!tail.order_by.empty()) {
            QM_TRY(validation::validate_return_order_by_with_aggregates(items, tail.order_by));
        }
    } else if (!tail.order_by.empty()) {
        QM_TRY(validation::validate_no_aggregation_in_order_by(tail.order_by));
    }
    if (!tail.order_by.empty()) {
        QM_TRY(validation::validate_distinct_order_by(items, tail.order_by, tail.return_clause.distinct));
        std::vector<ast::SortItem> sort_items = multi::sort_items_for(tail.order_by, items, aggregates);
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Sort{std::move(plan), std::move(sort_items)}));
    }
    QM_ASSIGN_OR_RETURN(plan, helpers::return_project(std::move(plan), items, &scope));
    return helpers::plan_paging(conn, std::move(plan), tail.return_clause.distinct, tail.skip, tail.limit, folding);
}

Result<ir::OpPtr> plan_match(storage::sqlite::Connection& conn, const ast::MatchStatement& stmt, bool in_subquery,
                             const helpers::Folding& folding, const validation::Scope* outer_scope) {
    // The normalized form is planned in place of the statement as written, so a WHERE moved into a MATCH chooses
    // its index lookups; it moves nothing more the second time.
    if (std::optional<ast::MatchStatement> normalized = normalize::move_with_where_into_match(stmt)) {
        return plan_match(conn, *normalized, in_subquery, folding, outer_scope);
    }
    // Without the names of an enclosing query a WITH's drops are not all known, so only a statement of its own
    // loses its pass-through WITHs and has its WITH DISTINCT counted as count(DISTINCT).
    if (!in_subquery && outer_scope == nullptr) {
        if (std::optional<ast::MatchStatement> normalized = normalize::drop_pass_through_withs(stmt)) {
            return plan_match(conn, *normalized, in_subquery, folding, outer_scope);
        }
        if (std::optional<ast::MatchStatement> normalized = normalize::count_distinct_for_with_distinct(stmt)) {
            return plan_match(conn, *normalized, in_subquery, folding, outer_scope);
        }
    }
    ClauseScope state;
    QM_ASSIGN_OR_RETURN(state.var_kinds, validation::validate_variable_types(stmt.patterns));
    for (const ast::ReturnItem& item : stmt.return_clause.items) {
        QM_TRY(validation::validate_expr_types(item.expr, state.var_kinds));
    }
    ir::OpPtr plan;
    std::size_t joined = 0;  // the MATCH clauses after the leading one planned with it
    // The names bound before the patterns are known at the top, or from the enclosing query's scope.
    const validation::Scope nothing_bound;
    const validation::Scope* bound_before = outer_scope != nullptr ? outer_scope
                                            : in_subquery           ? nullptr
                                                                    : &nothing_bound;
    // The WHERE conjuncts an inline label or property would have given are planned as one, so the patterns
    // start where that spelling would; the WHERE is still checked as written.
    std::optional<normalize::InlinedWhere> inlined;
    if (stmt.where_clause && bound_before != nullptr) {
        inlined = normalize::move_where_into_patterns(stmt.patterns, *stmt.where_clause, *bound_before);
    }
    const Expr* remaining_where = stmt.where_clause ? &*stmt.where_clause : nullptr;
    if (inlined) remaining_where = inlined->where ? &*inlined->where : nullptr;
    const std::vector<ast::Pattern>& patterns = inlined ? inlined->patterns : stmt.patterns;
    if (patterns.empty()) {
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::SingleRow{}));
    } else {
        // A node an id conjunct finds starts its chain as a node bound before would.
        validation::Scope start_bound;
        if (inlined && !inlined->found_by_id.empty()) {
            start_bound = *bound_before;
            start_bound.merge(inlined->found_by_id);
        }
        const validation::Scope* starts = start_bound.empty() ? bound_before : &start_bound;
        // A statement of its own keys its lookups with expressions of literals and parameters, as a later clause
        // does; a subquery's first clause keys them with literals and parameters alone.
        const validation::Scope* keys_read = bound_before == &nothing_bound ? &nothing_bound : nullptr;
        // The MATCH clauses right after the leading one are one pattern graph with it, where they make a chain.
        if (stmt.optional_patterns.empty()) joined = match_run(stmt.intermediate_clauses, 0);
        if (joined > 0) {
            QM_ASSIGN_OR_RETURN(plan, pattern::plan_clause_chain(
                                          conn, run_patterns(patterns, stmt.intermediate_clauses, 0, joined),
                                          keys_read, starts));
            if (plan == nullptr) joined = 0;
        }
        if (plan == nullptr) {
            QM_ASSIGN_OR_RETURN(plan, pattern::plan_patterns(conn, patterns, keys_read, starts));
        }
    }
    validation::Scope pattern_vars = validation::collect_pattern_variables(stmt.patterns);
    // The WHERE belongs to the MATCH: it sees the MATCH's names and the enclosing query's, and its rows are
    // filtered before an OPTIONAL MATCH after it sees them.
    if (stmt.where_clause) {
        validation::Scope where_scope = pattern_vars;
        if (outer_scope != nullptr) where_scope.insert(outer_scope->begin(), outer_scope->end());
        QM_TRY(plan_leading_where(conn, plan, *stmt.where_clause, remaining_where, state.var_kinds, where_scope,
                                  in_subquery));
    }
    for (const ast::OptionalMatch& group : stmt.optional_patterns) {
        QM_ASSIGN_OR_RETURN(pattern::OptionalMatchPlan optional,
                            pattern::plan_optional_match(conn, group, pattern_vars));
        pattern_vars.insert(optional.optional_vars.begin(), optional.optional_vars.end());
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::LeftOuterJoin{std::move(plan), std::move(optional.plan),
                                                                        std::move(optional.optional_vars),
                                                                        std::move(optional.predicate)}));
    }
    // The enclosing query's names come after the OPTIONAL MATCH groups: those join only what their own left
    // side binds.
    if (outer_scope != nullptr) pattern_vars.insert(outer_scope->begin(), outer_scope->end());
    state.scope = pattern_vars;
    QM_TRY(plan_intermediate_clauses(conn, plan, stmt.intermediate_clauses, state, folding, joined));
    const ReturnTail tail{stmt.return_clause, stmt.order_by, stmt.skip ? &*stmt.skip : nullptr,
                          stmt.limit ? &*stmt.limit : nullptr};
    return plan_return_tail(conn, std::move(plan), tail, state.scope, folding);
}

}  // namespace quillmere::cypher::planner::statement
