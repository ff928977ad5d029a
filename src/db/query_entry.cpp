// The storage engine's query entries: the one-shot transactions' query_with_params and the handle's
// execute_with_params, both paths. They build the query context from the handle's limits and call down into
// the engine's query entry.
#include <cstdint>
#include <utility>

#include "cypher/entry/execute.h"
#include "cypher/executor/exec.h"
#include "cypher/planner/cost.h"
#include "db/database.h"
#include "transaction/savepoint.h"
#include "transaction/transaction.h"
#include "types/internal_error.h"

namespace quillmere {
namespace {

using Rows = std::vector<cypher::record::NamedRecord>;

cypher::executor::ExecContext context_for(const transaction::Limits& limits, bool read_only) {
    cypher::executor::ExecContext ctx;
    ctx.max_result_rows = limits.max_result_rows;
    ctx.max_traversal_work = limits.max_traversal_work;
    ctx.max_traversal_depth = limits.max_traversal_depth;
    ctx.memory.set_max_bytes(limits.max_query_memory);
    ctx.read_only = read_only;
    ctx.interrupt = limits.interrupt;
    return ctx;
}

Result<Rows> run_in(const transaction::Transaction& tx, std::string_view query, const types::PropertyMap* params,
                    bool read_only) {
    const cypher::QueryCaches caches{tx.caches().parse_cache, tx.caches().plan_cache, &tx.index_generation()};
    return cypher::execute_cypher(tx.conn(), query, params, context_for(tx.limits(), read_only), caches);
}

}  // namespace

namespace transaction {

Result<QueryRows> ReadTransaction::query_with_params(std::string_view query, const types::PropertyMap* params) {
    return run_in(*this, query, params, true);
}

Result<QueryRows> WriteTransaction::query_with_params(std::string_view query, const types::PropertyMap* params) {
    return run_atomic(conn(), index_generation(), [&] { return run_in(*this, query, params, false); });
}

}  // namespace transaction

namespace db {

Result<Rows> Database::execute_with_params(std::string_view query, const types::PropertyMap* params) {
    if (tx_state_ == TxState::None) return execute_in_own_transaction(query, params);
    const cypher::QueryCaches caches{parse_cache_.get(), plan_cache_.get(), generation_.get()};
    return atomic_statement([&] {
        return cypher::execute_cypher(conn_, query, params, context_for(limits_, tx_state_ == TxState::Read), caches);
    });
}

Result<Rows> Database::execute_in_own_transaction(std::string_view query, const types::PropertyMap* params) {
    const cypher::QueryCaches caches{parse_cache_.get(), plan_cache_.get(), generation_.get()};
    QM_ASSIGN_OR_RETURN(const cypher::parse_cache::StatementPtr statement,
                        cypher::parse_checked(query, params, caches));
    // An EXPLAIN runs no transaction, so the schema cookie is read here: an index another connection made or
    // dropped since this handle last looked retires the cached plans before the lookup.
    const bool explaining = cypher::is_explain(*statement);
    if (explaining) QM_TRY(generation_->observe_schema_cookie(conn_));
    cypher::executor::ExecContext ctx = context_for(limits_, false);
    ctx.params = params;
    const cypher::QuerySlots slots(params);
    const std::uint64_t planned_under = generation_->current();
    QM_ASSIGN_OR_RETURN(cypher::plan_cache::CachedPlan planned,
                        cypher::plan_query_with_memo(conn_, *statement, query, params, ctx, caches));
    if (explaining) return cypher::cost::format_explain(conn_, *planned.plan);

    // Planning happens before BEGIN, which reads the schema cookie: when it moved since this handle last looked
    // (another connection made or dropped an index), the statement is planned again inside the transaction.
    // Whether a statement writes does not depend on the indexes, so the transaction's kind stays right.
    const bool reading = cypher::executor::is_read_only(*planned.plan);
    QM_TRY(transaction::begin(conn_, *generation_, reading ? transaction::kBeginDeferred : transaction::kBeginImmediate));
    tx_state_ = reading ? TxState::Read : TxState::Write;
    if (generation_->current() != planned_under) {
        Result<cypher::plan_cache::CachedPlan> replanned =
            cypher::plan_query_with_memo(conn_, *statement, query, params, ctx, caches);
        const bool still_right = replanned.ok() && cypher::executor::is_read_only(*replanned->plan) == reading;
        if (!still_right) {
            (void)transaction::rollback(conn_, *generation_);
            tx_state_ = TxState::None;
            if (replanned.ok()) throw InternalError("an index change turned a statement between reading and writing");
            return replanned.error();
        }
        planned = std::move(replanned).value();
    }
    const cypher::plan_cache::PlanPtr& plan = planned.plan;
    ctx.plan_memo = planned.memo.get();

    Result<Rows> rows = cypher::executor::execute_with_ctx(conn_, *plan, ctx);
    Status ended = ok_status();
    if (rows.ok()) {
        // Raised inside the transaction, so that a COMMIT that fails and rolls back raises it once more.
        if (cypher::is_index_statement(*plan)) generation_->raise_for_index_change();
        ended = transaction::commit(conn_, *generation_);
    }
    if (!rows.ok() || !ended.ok()) {
        // The statement's failure (or COMMIT's) is what the caller sees; a failing ROLLBACK is not reported.
        if (conn_.in_transaction()) (void)transaction::rollback(conn_, *generation_);
        tx_state_ = TxState::None;
        if (!rows.ok()) return rows;
        return ended.error();
    }
    tx_state_ = TxState::None;
    return rows;
}

}  // namespace db
}  // namespace quillmere
