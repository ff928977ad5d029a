// What one query call works with, in two parts: ExecContext, what the query is given (limits, the read-only flag,
// the procedure registry, the parameter map, the clock, the cached plan), which nothing changes while it runs; and
// QueryState, what the run changes (the memory and traversal-work counts, the compiled-pattern cache, the write
// log, the statement's property references, the runs of its subqueries). Operators are lent both: the given part
// by const reference, the state by reference.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "cypher/eval/context.h"
#include "cypher/eval/regex_cache.h"
#include "cypher/executor/writes/variable_index.h"
#include "cypher/executor/writes/write_log.h"
#include "cypher/physical/plan.h"
#include "cypher/procedure/procedure.h"
#include "cypher/schema_infer/plan_memo.h"
#include "cypher/schema_infer/schema_infer.h"
#include "storage/edge/traversal.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/interrupt.h"
#include "temporal/instant.h"
#include "types/memory_budget.h"
#include "types/reclaimer.h"
#include "types/value.h"

namespace quillmere::cypher::executor {

// A default-constructed context is the fresh one: no procedures, no parameters, no row cap, a work budget of
// 10000000, a memory cap of 1 GiB, no depth check, writable, no interrupt check. Callers then copy their handle's
// limits in, and the query entry sets the clock, the parameters and the cached plan before the run. One query
// call owns it and lends it by const reference to the run and every operator; nothing of it changes while the
// query runs.
struct ExecContext {
    static constexpr std::uint64_t kDefaultTraversalWork = 10000000;

    procedure::ProcedureRegistry procedures;
    std::uint64_t max_result_rows = 0;                       // rows a statement may return; 0: no cap
    std::uint64_t max_traversal_work = kDefaultTraversalWork;
    std::uint64_t max_query_memory = types::MemoryBudget::kDefaultMaxBytes;  // 0: no cap
    // Where the query's holders send large storage as they drop it (borrowed; null: each frees its own).
    types::Reclaimer* reclaimer = nullptr;
    // The statement's parameter map (borrowed; null: none given). It must outlive the run.
    const types::PropertyMap* params = nullptr;
    // What the parameter map occupies (types::properties_bytes), set by the query entry with `params`: the run
    // charges it to its memory count before its first row and holds it to its end, as the statement holds the
    // map. 0 for a nested run, whose statement's run counts the map.
    std::uint64_t params_bytes = 0;
    std::uint32_t max_traversal_depth = 0;                   // 0: unchecked
    bool read_only = false;
    // When the statement's transaction began, set by the caller whose transaction it is; nothing for a statement
    // run in a transaction of its own, whose transaction begins with it.
    std::optional<temporal::Instant> transaction_start;
    // The clock the statement's date(), datetime(), ... read, set by the query entry when it takes the statement
    // up; nothing outside a statement (each call then reads the system clock).
    std::optional<eval::QueryClock> clock;
    // The host's interrupt check (borrowed; null: none), installed on the connection while the plan runs.
    const storage::sqlite::InterruptCheck* interrupt = nullptr;
    // What the runs of a cached plan derive from it (borrowed; null: derived afresh), kept with the plan in the
    // plan cache; the query entry sets it for the plan it runs.
    const schema_infer::PlanMemo* plan_memo = nullptr;
    // The physical plan of that cached plan under the memo's references (borrowed; null: planned by the run).
    const physical::Plan* physical_plan = nullptr;
};

// What one run changes, made by whoever starts the run (executor::execute_with_ctx for a statement; a nested run
// outside a statement makes its own) and lent by reference to every operator of the run and of its subqueries.
// The memory count, which the operators that hold values charge and release, and the traversal-work count, which
// every variable-length walk of the run charges (all input rows' walks together), are one per run; so are the
// pattern cache, the write log the writes fill, and the runs of the statement's subqueries. The subquery runs
// point back at the state and its given context, so the state neither copies nor moves, and `given` must outlive
// it.
struct QueryState {
    // The state of a run of `plan` under `given`: budgets capped by its limits, and its subqueries run as `plan`
    // planned them (subquery::statement_subplans; null plan: each subquery planned at its first evaluation). The
    // plan is borrowed and must outlive the state.
    explicit QueryState(const ExecContext& given, const physical::Plan* plan = nullptr);
    QueryState(const QueryState&) = delete;  // the subquery runs point at this one
    QueryState& operator=(const QueryState&) = delete;

    eval::regex_cache::RegexCache regex_cache;
    // The pattern cache of the statement a nested run belongs to (borrowed; null: this state's own regex_cache).
    eval::regex_cache::RegexCache* enclosing_regexes = nullptr;
    types::MemoryBudget memory;                    // what the run's operators hold
    storage::edge::WorkCount traversal_work;       // what the run's walks have spent
    std::uint64_t max_traversal_work = 0;          // the given cap on traversal_work (0: unlimited)
    // The property references of the whole statement (borrowed; null: those of the plan being run), set by the run
    // that starts the statement so the inputs of writes and joins run for it keep every property the statement
    // reads.
    const schema_infer::PropertyRefs* statement_refs = nullptr;
    // The runs of the statement's subqueries (EXISTS, pattern comprehensions) and their operator trees, kept for
    // the rest of the run; every evaluation context of the run evaluates its subqueries through it.
    std::unique_ptr<eval::SubqueryEvaluator> subplans;
    // The entities the statement's writes have changed so far, which operators reading rows after a write consult
    // so that every later read sees the change (write_log.h).
    writes::WriteLog writes;
    // The variables of the records the statement's writes refresh, found once for the whole statement.
    writes::VariableIndex write_variables;
    // The runs of a kept operator tree started after its first (executor::KeptTree): what an operator keeps for
    // one statement's life starts over when it moves.
    std::uint64_t runs = 0;

    // What a walk of this run charges: the run's work count against max_traversal_work (0: unlimited). The state
    // must outlive the walk.
    storage::edge::WorkBudget work_budget() { return {&traversal_work, max_traversal_work}; }

    // The pattern cache the run's `=~` compiles through: the enclosing statement's when one is set, else its own.
    eval::regex_cache::RegexCache* regexes() {
        return enclosing_regexes != nullptr ? enclosing_regexes : &regex_cache;
    }
};

// An evaluation context over `conn`, the parameter map and clock of `ctx` and the pattern cache, memory count and
// subquery runs of `state`. All three are borrowed and must outlive it; the map is read through ctx.params at each
// use, so pointing that field at another map changes what the context reads.
eval::EvalContext make_eval_context(storage::sqlite::Connection& conn, const ExecContext& ctx, QueryState& state);

}  // namespace quillmere::cypher::executor
