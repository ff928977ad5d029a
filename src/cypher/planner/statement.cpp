// Statement dispatch: every clause sequence to the one clause planner; UNION and the index statements here.
#include "cypher/planner/statement.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/planner/clause_sequence.h"
#include "cypher/planner/messages.h"
#include "cypher/planner/multi_clause.h"
#include "cypher/planner/projection.h"

namespace quillmere::cypher::planner::statement {

namespace {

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

    if (const auto* x = current->get_if<ast::MultiClauseStatement>()) {
        const multi::PlanOptions options{folding, multi::StatementForm::Writing, subquery, outer_scope};
        return multi::plan_multi_clause(conn, *x, options);
    }
    // Every other form that reads or writes the graph is planned as the clause sequence it says, so a MATCH plans
    // alike whichever clause leads to it.
    if (std::optional<multi::ClauseSequence> sequence = multi::as_clause_sequence(*current)) {
        const multi::PlanOptions options{folding, sequence->form, subquery, outer_scope};
        return multi::plan_multi_clause(conn, sequence->statement, options);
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
