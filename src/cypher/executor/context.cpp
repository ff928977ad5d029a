// A run's state made from what the query is given, and the evaluation contexts the executor builds from both.
#include "cypher/executor/context.h"

#include "cypher/executor/subquery.h"

namespace quillmere::cypher::executor {

QueryState::QueryState(const ExecContext& given, const physical::Plan* plan)
    : memory(given.max_query_memory), max_traversal_work(given.max_traversal_work) {
    memory.set_reclaimer(given.reclaimer);
    subplans = statement_subplans(given, *this, plan);
}

eval::EvalContext make_eval_context(storage::sqlite::Connection& conn, const ExecContext& ctx, QueryState& state) {
    // Read through the context's own field: a kept operator tree points it at each run's map.
    eval::EvalContext context(&conn, &ctx.params, state.subplans.get(), state.regexes());
    if (ctx.clock) context.set_clock(&*ctx.clock);
    context.set_memory(&state.memory);
    return context;
}

}  // namespace quillmere::cypher::executor
