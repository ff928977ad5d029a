// The query entry: a query text, inside the caller's transaction or one of its own, becomes rows.
#include "cypher/entry/execute.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "cypher/executor/messages.h"
#include "cypher/executor/subquery.h"
#include "cypher/literal_params.h"
#include "cypher/parser/mod.h"
#include "cypher/parser/resolve.h"
#include "cypher/physical/explain.h"
#include "cypher/planner/cost.h"
#include "cypher/planner/mod.h"
#include "cypher/planner/subplans.h"
#include "cypher/schema_infer/schema_infer.h"
#include "temporal/instant.h"
#include "transaction/transaction.h"
#include "types/internal_error.h"
#include "types/memory_budget.h"

namespace quillmere::cypher {

Result<parse_cache::StatementPtr> parse_checked(std::string_view query, const types::PropertyMap* params,
                                                const QueryCaches& caches) {
    parse_cache::ParsedPtr parsed;
    if (caches.parse_cache != nullptr) {
        QM_ASSIGN_OR_RETURN(parsed, caches.parse_cache->get_or_parse(query));
    } else {
        QM_ASSIGN_OR_RETURN(parsed, parse_cache::parse(query));
    }
    if (params != nullptr) QM_TRY(parser::resolve::validate_param_names(parsed->parameters, *params));
    return parse_cache::statement_of(parsed);
}

Result<plan_cache::PlanPtr> plan_query(storage::sqlite::Connection& conn, const ast::Statement& statement,
                                       std::string_view query, const types::PropertyMap* params,
                                       const executor::ExecContext& ctx, const QueryCaches& caches) {
    QM_ASSIGN_OR_RETURN(plan_cache::CachedPlan planned,
                        plan_query_with_memo(conn, statement, query, params, ctx, caches));
    return std::move(planned.plan);
}

namespace {

// The names of the rows that reach `op`'s expressions: its inputs' columns that are no entity's own keys. `known`
// holds the schemas of a plan's operators (schema_infer::infer_all), inferred once for all the operators asked
// about; an operator it lacks (one of a subquery's plan) is inferred afresh.
planner::validation::Scope row_names(const ir::LogicalOp& op,
                                     const std::unordered_map<const ir::LogicalOp*, record::RecordSchema>& known) {
    planner::validation::Scope names;
    for (const ir::LogicalOp* input : op.inputs()) {
        const auto found = known.find(input);
        const record::RecordSchema schema = found != known.end()
                                                ? found->second
                                                : schema_infer::infer_with_props(*input, schema_infer::PropertyRefs{});
        for (const std::string& name : schema.names()) {
            if (name.find('.') == std::string::npos) names.insert(name);
        }
    }
    return names;
}

}  // namespace

Result<plan_cache::CachedPlan> plan_query_with_memo(storage::sqlite::Connection& conn,
                                                    const ast::Statement& statement, std::string_view query,
                                                    const types::PropertyMap* params,
                                                    const executor::ExecContext& ctx, const QueryCaches& caches) {
    auto plan = [&]() -> Result<ir::OpPtr> {
        eval::SubqueryEvaluator* subqueries = &executor::evaluator();
        QM_ASSIGN_OR_RETURN(ir::OpPtr planned,
                            planner::plan_with_procedures(conn, statement, ctx.procedures, params, subqueries));
        const planner::helpers::Folding folding{params, subqueries};
        // Only operators holding a subquery are asked about, and a plan without one needs no schemas.
        std::optional<std::unordered_map<const ir::LogicalOp*, record::RecordSchema>> known;
        const auto scope_of = [&known, &planned](const ir::LogicalOp& op) {
            if (!known) known = schema_infer::infer_all(*planned, schema_infer::PropertyRefs{});
            return row_names(op, *known);
        };
        QM_TRY(planner::subplans::plan_subplans(conn, *planned, folding, scope_of));
        return planned;
    };
    if (caches.plan_cache != nullptr && caches.index_generation != nullptr) {
        const std::uint64_t generation = caches.index_generation->current();
        if (std::optional<plan_cache::CachedPlan> hit = caches.plan_cache->find(query, generation)) {
            return std::move(*hit);
        }
        if (plan_cache::is_plan_cacheable(statement)) {
            return caches.plan_cache->get_or_plan_with_memo(query, generation, plan);
        }
    }
    QM_ASSIGN_OR_RETURN(ir::OpPtr planned, plan());
    return plan_cache::with_physical_plan(std::move(planned));
}

bool is_explain(const ast::Statement& statement) { return statement.is<ast::Statement::Explain>(); }

bool is_index_statement(const ir::LogicalOp& plan) {
    return plan.kind() == ir::OpKind::CreateIndex || plan.kind() == ir::OpKind::DropIndex;
}

namespace {

// The EXPLAIN of a planned statement: its plan as it runs, each physical choice on its line.
record::ResultTable explain(storage::sqlite::Connection& conn, const plan_cache::CachedPlan& planned) {
    const cost::ExplainChoices choices = physical::explain_choices(*planned.physical);
    return cost::format_explain(conn, *planned.plan, &choices);
}

// The map a statement with lifted literals runs with: their hidden values, then the caller's entries (the hidden
// names sort first, so the map needs no sorting; a caller's key of that form could not be read and is left out).
// None when nothing was lifted: the caller's map is read in place.
std::optional<types::PropertyMap> run_parameters(types::PropertyMap lifted, const types::PropertyMap* params) {
    if (lifted.empty()) return std::nullopt;
    std::vector<types::PropertyMap::Entry> entries(lifted.begin(), lifted.end());
    if (params != nullptr) {
        entries.reserve(entries.size() + params->size());
        for (const types::PropertyMap::Entry& entry : *params) {
            if (!literal_params::is_hidden_name(entry.first)) entries.push_back(entry);
        }
    }
    return types::PropertyMap(std::move(entries));
}

// Begins the statement's own transaction for `planned`. BEGIN reads the schema cookie: when it moved since
// `planned_under` (another connection made or dropped an index), the statement is planned again inside the
// transaction. Whether a statement writes does not depend on the indexes, so the transaction's kind stays right.
template <class Replan>
Status begin_own_transaction(storage::sqlite::Connection& conn, OwnTransactionListener& own,
                             transaction::IndexGeneration& generation, std::uint64_t planned_under,
                             const Replan& replan, plan_cache::CachedPlan& planned) {
    const bool reading = planned.is_read_only;
    QM_TRY(transaction::begin(conn, generation, reading ? transaction::Access::Read : transaction::Access::Write));
    own.opened(reading);
    if (generation.current() == planned_under) return ok_status();
    Result<plan_cache::CachedPlan> replanned = replan();
    if (replanned.ok() && replanned->is_read_only == reading) {
        planned = std::move(replanned).value();
        return ok_status();
    }
    (void)transaction::rollback(conn, generation);
    own.ended();
    if (replanned.ok()) throw InternalError("an index change turned a statement between reading and writing");
    return replanned.error();
}

// Runs a planned statement, a reading one through the handle's kept tree when it has one.
Result<record::ResultTable> run_planned(storage::sqlite::Connection& conn, plan_cache::CachedPlan& planned,
                                        executor::ExecContext& ctx, const QueryCaches& caches) {
    const bool is_index_change = is_index_statement(*planned.plan);
    ctx.plan_memo = planned.memo.get();
    ctx.physical_plan = planned.physical.get();
    // The kept tree takes the plan over for the run (it keeps its own hold where it keeps the tree).
    Result<record::ResultTable> rows =
        caches.kept_tree != nullptr && planned.is_read_only
            ? caches.kept_tree->run(conn,
                                    executor::KeptPlan{std::move(planned.plan), std::move(planned.memo),
                                                       std::move(planned.physical)},
                                    ctx)
            : executor::execute_with_ctx(conn, *planned.plan, ctx);
    // Raised inside the transaction, so that a COMMIT that fails and rolls back raises it once more.
    if (rows.ok() && is_index_change && caches.index_generation != nullptr) {
        caches.index_generation->raise_for_index_change();
    }
    return rows;
}

// Ends the statement's own transaction: COMMIT after its rows, ROLLBACK after its failure or COMMIT's. That
// failure is what the caller sees; a failing ROLLBACK is not reported.
Result<record::ResultTable> end_own_transaction(storage::sqlite::Connection& conn,
                                                transaction::IndexGeneration& generation, OwnTransactionListener& own,
                                                Result<record::ResultTable> rows) {
    const Status ended = rows.ok() ? transaction::commit(conn, generation) : ok_status();
    if ((!rows.ok() || !ended.ok()) && conn.in_transaction()) (void)transaction::rollback(conn, generation);
    own.ended();
    if (!ended.ok()) return ended.error();
    return rows;
}

// The one sequence of a statement's steps; `own` null: inside the caller's transaction.
Result<record::ResultTable> run_statement(storage::sqlite::Connection& conn, std::string_view query,
                                          const types::PropertyMap* params, executor::ExecContext ctx,
                                          const QueryCaches& caches, OwnTransactionListener* own) {
    transaction::IndexGeneration* generation = caches.index_generation;
    if (own != nullptr && generation == nullptr) {
        throw InternalError("a statement's own transaction needs the index generation");
    }
    // "now" for the whole statement: every row and every call of it reads these same instants.
    const temporal::Instant started = temporal::system_instant();
    ctx.clock = eval::QueryClock{started, ctx.transaction_start.value_or(started)};
    QM_ASSIGN_OR_RETURN(literal_params::Prepared prepared, literal_params::prepare(query, caches.parse_cache));
    if (params != nullptr) QM_TRY(parser::resolve::validate_param_names(prepared.parsed->parameters, *params));
    const parse_cache::StatementPtr statement = parse_cache::statement_of(prepared.parsed);
    const std::string_view plan_key = prepared.plan_key;
    const std::optional<types::PropertyMap> with_lifted = run_parameters(std::move(prepared.lifted), params);
    const types::PropertyMap* run_params = with_lifted ? &*with_lifted : params;
    const bool explaining = is_explain(*statement);
    // An EXPLAIN runs no transaction, so the schema cookie is read here: an index another connection made or
    // dropped since this handle last looked retires the cached plans before the lookup.
    if (own != nullptr && explaining) QM_TRY(generation->observe_schema_cookie(conn));
    ctx.params = run_params;
    // The lifted values were part of the text, which was never counted: only the caller's map is.
    ctx.params_bytes = params != nullptr ? types::properties_bytes(*params) : 0;
    const std::uint64_t planned_under = generation != nullptr ? generation->current() : 0;
    QM_ASSIGN_OR_RETURN(plan_cache::CachedPlan planned,
                        plan_query_with_memo(conn, *statement, plan_key, run_params, ctx, caches));
    if (explaining) return explain(conn, planned);
    const bool reading = planned.is_read_only;
    if (ctx.read_only && !reading) return executor::messages::write_in_read_transaction();
    // The run holds the map against its memory cap; a map past the cap alone fails here, before a transaction
    // is begun for it, with the error the run would give.
    QM_TRY(types::MemoryBudget(ctx.max_query_memory).check(ctx.params_bytes));
    if (own != nullptr) {
        const auto replan = [&]() { return plan_query_with_memo(conn, *statement, plan_key, run_params, ctx, caches); };
        QM_TRY(begin_own_transaction(conn, *own, *generation, planned_under, replan, planned));
    }
    Result<record::ResultTable> rows = run_planned(conn, planned, ctx, caches);
    if (own == nullptr) return rows;
    return end_own_transaction(conn, *generation, *own, std::move(rows));
}

}  // namespace

Result<record::ResultTable> execute_cypher(storage::sqlite::Connection& conn, std::string_view query,
                                           const types::PropertyMap* params, executor::ExecContext ctx,
                                           const QueryCaches& caches) {
    return run_statement(conn, query, params, std::move(ctx), caches, nullptr);
}

Result<record::ResultTable> execute_in_own_transaction(storage::sqlite::Connection& conn, std::string_view query,
                                                       const types::PropertyMap* params, executor::ExecContext ctx,
                                                       const QueryCaches& caches, OwnTransactionListener& listener) {
    return run_statement(conn, query, params, std::move(ctx), caches, &listener);
}

}  // namespace quillmere::cypher
