// ExecContext: what one query call lends every operator: the limits, the read-only flag, the procedure registry,
// the parameter map, the compiled-pattern cache and the memory and traversal-work counts of that query.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "cypher/eval/context.h"
#include "cypher/eval/regex_cache.h"
#include "types/memory_budget.h"
#include "cypher/executor/write_log.h"
#include "cypher/physical/plan.h"
#include "cypher/procedure/procedure.h"
#include "cypher/schema_infer/plan_memo.h"
#include "cypher/schema_infer/schema_infer.h"
#include "storage/edge/traversal.h"
#include "storage/sqlite/interrupt.h"
#include "temporal/instant.h"
#include "types/value.h"

namespace quillmere::cypher::executor {

// A default-constructed context is the fresh one: no procedures, no parameters, no row cap, a work budget of
// 10000000, a memory cap of 1 GiB, an empty pattern cache, no depth check, writable, no interrupt check. Callers
// then copy their handle's limits in. One query call owns it and lends it by const reference to every operator,
// which builds its evaluation contexts from it (subquery::make_eval_context); four parts change during a run: the
// pattern cache (regexes()), the memory count, which the operators that hold values charge and release, the
// traversal-work count, which every variable-length walk of the query charges (all input rows' walks together)
// against max_traversal_work, and the write log, which the writes fill.
// It moves but does not copy, so one query keeps one memory count and one work count.
struct ExecContext {
    static constexpr std::uint64_t kDefaultTraversalWork = 10000000;

    procedure::ProcedureRegistry procedures;
    std::uint64_t max_result_rows = 0;                       // rows a statement may return; 0: no cap
    std::uint64_t max_traversal_work = kDefaultTraversalWork;
    // The statement's parameter map (borrowed; null: none given). It must outlive the run.
    const types::PropertyMap* params = nullptr;
    mutable eval::regex_cache::RegexCache regex_cache;
    // The pattern cache of the statement a nested run belongs to (borrowed; null: this context's own regex_cache).
    eval::regex_cache::RegexCache* enclosing_regexes = nullptr;
    mutable types::MemoryBudget memory;                             // what the query's operators hold; cap 0: none
    mutable storage::edge::WorkCount traversal_work;         // what the query's walks have spent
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
    // The property references of the whole statement (borrowed; null outside a run), installed by the run that
    // starts the statement so the inputs of writes and joins run for it keep every property the statement reads.
    mutable const schema_infer::PropertyRefs* statement_refs = nullptr;
    // What the runs of a cached plan derive from it (borrowed; null: derived afresh), kept with the plan in the
    // plan cache; the query entry sets it for the plan it runs.
    const schema_infer::PlanMemo* plan_memo = nullptr;
    // The physical plan of that cached plan under the memo's references (borrowed; null: planned by the run).
    const physical::Plan* physical_plan = nullptr;
    // The runs of the statement's subqueries (EXISTS, pattern comprehensions) and their operator trees, kept for
    // the rest of the run: installed by the run over its plan's subplans (subquery::statement_subplans), else made
    // by subquery::make_eval_context at the first context it builds.
    mutable std::shared_ptr<eval::SubqueryEvaluator> subplans;
    // The entities the statement's writes have changed so far, which operators reading rows after a write consult
    // so that every later read sees the change (write_log.h).
    mutable WriteLog writes;

    // What a walk of this query charges: the query's work count against max_traversal_work (0: unlimited). The
    // context must outlive the walk.
    storage::edge::WorkBudget work_budget() const { return {&traversal_work, max_traversal_work}; }

    // The pattern cache the query's `=~` compiles through: the enclosing statement's when one is set, else its own.
    eval::regex_cache::RegexCache* regexes() const {
        return enclosing_regexes != nullptr ? enclosing_regexes : &regex_cache;
    }
};

}  // namespace quillmere::cypher::executor
