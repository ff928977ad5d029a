// The planner entry: dispatch by statement kind, then the passes over the plan.
#include "cypher/planner/mod.h"

#include <atomic>
#include <utility>

#include "cypher/parser/ascii.h"
#include "cypher/planner/call_plan.h"
#include "cypher/planner/eager.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/statement.h"
#include "cypher/planner/statement_names.h"
#include "cypher/planner/validation.h"

namespace quillmere::cypher::planner {

namespace {

std::atomic<std::uint64_t> plans_made_count{0};

// The passes over the finished plan. `scores_read`: the statement may read a full-text score.
ir::OpPtr run_passes(storage::sqlite::Connection& conn, ir::OpPtr plan, bool scores_read,
                     const passes::PassSwitches& switches = {}, const validation::Scope* bound_outside = nullptr) {
    passes::run_passes(passes::PassContext{conn, scores_read, bound_outside}, *plan, switches);
    return plan;
}

// Whether score() is called anywhere in the statement, subqueries included ("score" in any letter case).
bool reads_scores(const ast::Statement& stmt) {
    return expr_walk::any_expr_in_statement(stmt, [](const ast::Expr& expr) {
        const auto* call = expr.kind.get_if<ast::ExprKind::FunctionCall>();
        return call != nullptr && parser::equals_ignoring_ascii_case(call->name, "score");
    });
}

}  // namespace

Result<ir::OpPtr> plan_with_procedures(storage::sqlite::Connection& conn, const ast::Statement& stmt,
                                       const procedure::ProcedureRegistry& procedures,
                                       const types::PropertyMap* params, eval::SubqueryEvaluator* subqueries,
                                       const passes::PassSwitches& switches) {
    plans_made_count.fetch_add(1, std::memory_order_relaxed);
    const ast::Statement* current = &stmt;
    while (const auto* explain = current->get_if<ast::Statement::Explain>()) current = &*explain->statement;
    if (const auto* call = current->get_if<ast::Statement::Call>()) {
        // The one reader of the registry and the parameters.
        QM_ASSIGN_OR_RETURN(ir::OpPtr plan, statement::plan_call(conn, *call, procedures, params, subqueries));
        QM_TRY(validation::check_statement_names(*current, procedures));
        return run_passes(conn, std::move(plan), true, switches);  // a procedure call writes nothing
    }
    QM_ASSIGN_OR_RETURN(ir::OpPtr plan, statement::plan_inner(conn, *current, false, helpers::Folding{params, subqueries}));
    // The checks above run where the clauses are planned and name functions only where types are checked; a
    // misspelt function anywhere else (UNWIND, WITH, ORDER BY, CREATE values, ...) would evaluate to null, so the
    // whole statement is searched once it has planned.
    QM_TRY(validation::check_unknown_functions(*current));
    // The clause planners check the names of the clauses they plan; this walk covers every clause of every form
    // and the subqueries, which are planned apart and would otherwise read an unbound name as null.
    QM_TRY(validation::check_statement_names(*current, procedures));
    // The statement returns no row of a writing root.
    eager::drop_root_rows(*plan);
    return run_passes(conn, std::move(plan), reads_scores(*current), switches);
}

Result<ir::OpPtr> plan_subquery(storage::sqlite::Connection& conn, const ast::Statement& stmt,
                                const helpers::Folding& folding, const validation::Scope* outer_scope) {
    plans_made_count.fetch_add(1, std::memory_order_relaxed);
    QM_ASSIGN_OR_RETURN(ir::OpPtr plan, statement::plan_inner(conn, stmt, true, folding, outer_scope));
    // The statement around a subquery may read the scores of what it returns.
    return run_passes(conn, std::move(plan), true, {}, outer_scope);
}

Result<ir::OpPtr> plan_pattern_subquery(storage::sqlite::Connection& conn, std::span<const ast::Pattern> patterns,
                                        const validation::Scope* bound) {
    plans_made_count.fetch_add(1, std::memory_order_relaxed);
    return pattern::plan_patterns(conn, patterns, nullptr, bound);
}

std::uint64_t plans_made() { return plans_made_count.load(std::memory_order_relaxed); }

}  // namespace quillmere::cypher::planner
