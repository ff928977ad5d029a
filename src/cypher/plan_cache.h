// The per-handle cache of plans by query text and index generation: 128 entries, first in first out, one lock.
// A miss plans outside the lock; planning errors are returned and never stored. Raising the index generation
// retires every cached plan at once, since their keys can no longer be hit. Also the test of which statements
// may be cached at all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/bounded_cache.h"
#include "cypher/physical/plan.h"
#include "cypher/planner/ir.h"
#include "cypher/schema_infer/plan_memo.h"
#include "types/result.h"

namespace quillmere::cypher::plan_cache {

// A cached plan. Shared and immutable: whoever needs to change one clones it (LogicalOp::clone).
using PlanPtr = std::shared_ptr<const ir::LogicalOp>;
// Plans the statement on a miss; the query entries pass one that calls planner::plan_with_procedures with the
// connection, the statement, the context and the parameter map.
using PlanFn = std::function<Result<ir::OpPtr>()>;

// A cached plan with its memo (what its runs derive from the plan alone) and its physical plan under the memo's
// references, all kept for as long as the entry or a caller holds any. A statement the cache may not hold has
// them too, made for its one run (with_physical_plan).
struct CachedPlan {
    PlanPtr plan;
    std::shared_ptr<const schema_infer::PlanMemo> memo;
    std::shared_ptr<const physical::Plan> physical;
    bool is_read_only = false;  // ir::is_read_only(*plan), asked of every run
};

// `planned` with its memo and its physical plan, made now: what the cache keeps of a statement, and what a
// statement the cache may not hold runs with.
[[nodiscard]] CachedPlan with_physical_plan(ir::OpPtr planned);

class PlanCache {
  public:
    static constexpr std::size_t kCapacity = 128;

    // An empty cache of kCapacity plans.
    PlanCache() = default;
    // One lock guards one map: a copy could not share it.
    PlanCache(const PlanCache&) = delete;
    PlanCache& operator=(const PlanCache&) = delete;

    // The plan cached under (`text`, `generation`), both compared exactly. On a miss `plan` runs outside the lock
    // and its plan is stored, the oldest entry leaving when the cache is full; when another thread stored the key
    // meanwhile, its entry stays and this call returns its own plan. A planning error is returned unchanged and
    // not stored. Call only for statements is_plan_cacheable accepts. Thread-safe.
    [[nodiscard]] Result<PlanPtr> get_or_plan(std::string_view text, std::uint64_t generation, const PlanFn& plan);
    // get_or_plan's plan together with its memo, under the same rules.
    [[nodiscard]] Result<CachedPlan> get_or_plan_with_memo(std::string_view text, std::uint64_t generation,
                                                           const PlanFn& plan);
    // The plan cached under (`text`, `generation`), or none. Only statements is_plan_cacheable accepts are ever
    // stored, so a hit needs no test of the statement. Thread-safe.
    [[nodiscard]] std::optional<CachedPlan> find(std::string_view text, std::uint64_t generation) const;

    std::size_t size() const { return cache_.size(); }
    // False once a failure under the lock abandoned it; every call then plans afresh and stores nothing.
    bool usable() const { return cache_.usable(); }

  private:
    BoundedCache<TextGenerationKey, CachedPlan, TextGenerationHash, TextGenerationEqual> cache_{kCapacity};
};

// True when the statement's plan may be taken from and put into the plan cache: not for index statements, a
// CALL statement or a multi-clause statement with a CALL clause, nor when a SKIP or LIMIT (of the RETURN tail or
// of any WITH) holds a parameter or a call that may read the clock anywhere, since those counts are folded into
// the plan. An EXPLAIN is judged by
// the statement it explains; a UNION is cacheable when every branch is.
bool is_plan_cacheable(const ast::Statement& statement);

// expr_has_param, the parameter search of the test, is declared with SKIP and LIMIT folding
// (cypher/planner/projection.h), which uses it too.

// True when a WITH among `clauses` has a SKIP or LIMIT holding a parameter or a call that may read the clock.
bool intermediates_block_caching(const std::vector<ast::IntermediateClause>& clauses);

}  // namespace quillmere::cypher::plan_cache
