// The storage engine's query entries: the runner behind the one-shot transactions' query_with_params and the
// handle's execute_with_params, both paths. They build the query context from the handle's limits and call down
// into the engine's query entry.
#include <optional>
#include <utility>

#include "cypher/entry/execute.h"
#include "cypher/executor/context.h"
#include "db/database.h"
#include "temporal/instant.h"
#include "transaction/transaction.h"
#include "types/internal_error.h"

namespace quillmere {
namespace {

using Rows = cypher::record::ResultTable;

// `transaction_start`: when the caller's transaction began; nothing for a statement in a transaction of its own.
cypher::executor::ExecContext context_for(const transaction::Limits& limits, bool read_only,
                                          std::optional<temporal::Instant> transaction_start) {
    cypher::executor::ExecContext ctx;
    ctx.transaction_start = transaction_start;
    ctx.max_result_rows = limits.max_result_rows;
    ctx.max_traversal_work = limits.max_traversal_work;
    ctx.max_traversal_depth = limits.max_traversal_depth;
    ctx.max_query_memory = limits.max_query_memory;
    ctx.reclaimer = limits.reclaimer;
    ctx.read_only = read_only;
    ctx.interrupt = limits.interrupt;
    return ctx;
}

// The runner the handle lends its one-shot transactions (transaction::QueryRunner).
Result<Rows> run_in(const transaction::Transaction& tx, std::string_view query, const types::PropertyMap* params,
                    bool read_only) {
    const cypher::QueryCaches caches{tx.caches().parse_cache, tx.caches().plan_cache, &tx.index_generation(),
                                     tx.caches().kept_tree};
    return cypher::execute_cypher(tx.conn(), query, params, context_for(tx.limits(), read_only, tx.started()),
                                  caches);
}

// Keeps the handle's state in step with a statement's own transaction while it is open.
class StateFollower final : public cypher::OwnTransactionListener {
  public:
    explicit StateFollower(db::TxState& state) : state_(&state) {}
    void opened(bool reading) override { *state_ = reading ? db::TxState::Read : db::TxState::Write; }
    void ended() override { *state_ = db::TxState::None; }

  private:
    db::TxState* state_;
};

}  // namespace

namespace db {

transaction::QueryRunner Database::query_runner() { return &run_in; }

Result<Rows> Database::execute_with_params(std::string_view query, const types::PropertyMap* params) {
    if (tx_state_ == TxState::None) return execute_in_own_transaction(query, params);
    const cypher::QueryCaches caches{parse_cache_.get(), plan_cache_.get(), generation_.get(), kept_tree_.get()};
    return atomic_statement([&] {
        return cypher::execute_cypher(*conn_, query, params,
                                      context_for(limits_, tx_state_ == TxState::Read, tx_started_), caches);
    });
}

Result<Rows> Database::query_read_once(std::string_view query, const types::PropertyMap* params) {
    QM_TRY(ensure_no_active_tx("read_tx"));
    QM_ASSIGN_OR_RETURN(storage::sqlite::CachedStatement snapshot, transaction::begin_snapshot(*conn_, *generation_));
    // Dropped unfinished (a failed query), the transaction lets the snapshot go as a dropped guard's does.
    transaction::SqlTransaction tx(*conn_, *generation_, std::move(snapshot));
    const temporal::Instant started = temporal::system_instant();
    const cypher::QueryCaches caches{parse_cache_.get(), plan_cache_.get(), generation_.get(), kept_tree_.get()};
    QM_ASSIGN_OR_RETURN(Rows rows,
                        cypher::execute_cypher(*conn_, query, params, context_for(limits_, true, started), caches));
    QM_TRY(tx.commit());
    return rows;
}

Result<Rows> Database::execute_in_own_transaction(std::string_view query, const types::PropertyMap* params) {
    const cypher::QueryCaches caches{parse_cache_.get(), plan_cache_.get(), generation_.get(), kept_tree_.get()};
    StateFollower follower(tx_state_);
    return cypher::execute_in_own_transaction(*conn_, query, params, context_for(limits_, false, std::nullopt), caches,
                                              follower);
}

}  // namespace db
}  // namespace quillmere
