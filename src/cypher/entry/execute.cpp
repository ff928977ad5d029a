// The query entry: a query text, inside the caller's transaction, becomes rows.
#include "cypher/entry/execute.h"

#include <memory>
#include <utility>

#include "cypher/eval/params_slot.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/subquery.h"
#include "cypher/parser/mod.h"
#include "cypher/parser/resolve.h"
#include "cypher/planner/cost.h"
#include "cypher/planner/mod.h"

namespace quillmere::cypher {

QuerySlots::QuerySlots(const types::PropertyMap* params)
    : previous_params_(eval::CURRENT_PARAMS), previous_subqueries_(eval::CURRENT_SUBQUERIES) {
    eval::CURRENT_PARAMS = params;
    eval::CURRENT_SUBQUERIES = &executor::subquery::evaluator();
}

QuerySlots::~QuerySlots() {
    eval::CURRENT_SUBQUERIES = previous_subqueries_;
    eval::CURRENT_PARAMS = previous_params_;
}

Result<parse_cache::StatementPtr> parse_checked(std::string_view query, const types::PropertyMap* params,
                                                const QueryCaches& caches) {
    parse_cache::StatementPtr statement;
    if (caches.parse_cache != nullptr) {
        QM_ASSIGN_OR_RETURN(statement, caches.parse_cache->get_or_parse(query));
    } else {
        QM_ASSIGN_OR_RETURN(ast::Statement parsed, parser::parse(query));
        statement = std::make_shared<const ast::Statement>(std::move(parsed));
    }
    if (params != nullptr) QM_TRY(parser::resolve::validate_params(*statement, *params));
    return statement;
}

Result<plan_cache::PlanPtr> plan_query(storage::sqlite::Connection& conn, const ast::Statement& statement,
                                       std::string_view query, const types::PropertyMap* params,
                                       const executor::ExecContext& ctx, const QueryCaches& caches) {
    QM_ASSIGN_OR_RETURN(plan_cache::CachedPlan planned,
                        plan_query_with_memo(conn, statement, query, params, ctx, caches));
    return std::move(planned.plan);
}

Result<plan_cache::CachedPlan> plan_query_with_memo(storage::sqlite::Connection& conn,
                                                    const ast::Statement& statement, std::string_view query,
                                                    const types::PropertyMap* params,
                                                    const executor::ExecContext& ctx, const QueryCaches& caches) {
    auto plan = [&]() { return planner::plan_with_procedures(conn, statement, ctx.procedures, params); };
    if (caches.plan_cache != nullptr && caches.index_generation != nullptr &&
        plan_cache::is_plan_cacheable(statement)) {
        return caches.plan_cache->get_or_plan_with_memo(query, caches.index_generation->current(), plan);
    }
    QM_ASSIGN_OR_RETURN(ir::OpPtr planned, plan());
    return plan_cache::CachedPlan{plan_cache::PlanPtr(std::move(planned)), nullptr};
}

bool is_explain(const ast::Statement& statement) { return statement.is<ast::Statement::Explain>(); }

bool is_index_statement(const ir::LogicalOp& plan) {
    return plan.kind() == ir::OpKind::CreateIndex || plan.kind() == ir::OpKind::DropIndex;
}

Result<executor::Rows> execute_cypher(storage::sqlite::Connection& conn, std::string_view query,
                                      const types::PropertyMap* params, executor::ExecContext ctx,
                                      const QueryCaches& caches) {
    QM_ASSIGN_OR_RETURN(const parse_cache::StatementPtr statement, parse_checked(query, params, caches));
    ctx.params = params;
    const QuerySlots slots(params);
    QM_ASSIGN_OR_RETURN(const plan_cache::CachedPlan planned,
                        plan_query_with_memo(conn, *statement, query, params, ctx, caches));
    const plan_cache::PlanPtr& plan = planned.plan;
    ctx.plan_memo = planned.memo.get();
    if (is_explain(*statement)) return cost::format_explain(conn, *plan);
    if (ctx.read_only && !executor::is_read_only(*plan)) return executor::messages::write_in_read_transaction();
    QM_ASSIGN_OR_RETURN(executor::Rows rows, executor::execute_with_ctx(conn, *plan, ctx));
    if (is_index_statement(*plan) && caches.index_generation != nullptr) {
        caches.index_generation->raise_for_index_change();
    }
    return rows;
}

}  // namespace quillmere::cypher
