// The per-thread slots holding the running query's parameter map and the evaluator of its comprehensions,
// quantifiers and EXISTS. The query entry installs them for one call; only the planner's constant folding reads
// them. The executor takes the parameters from its ExecContext, and the evaluator never reads the slots.
#pragma once

#include "cypher/eval/context.h"
#include "types/value.h"

namespace quillmere::cypher::eval {

// The running query's parameters on this thread, or nullptr when none were given. Set only through ParamsScope.
extern thread_local const types::PropertyMap* CURRENT_PARAMS;

// The layer above's evaluator of comprehensions, quantifiers and EXISTS for the running query on this thread, or
// nullptr outside a query (such expressions then fail as not built).
extern thread_local SubqueryEvaluator* CURRENT_SUBQUERIES;

// Installs a parameter map (or nullptr) in CURRENT_PARAMS for its lifetime and puts the previous pointer back
// when it ends, however the scope is left (exceptions included). Scopes nest; create and destroy one on the same
// thread. Not copyable or movable: the restore must happen exactly once, where the scope was opened. The map
// must outlive the scope.
class ParamsScope {
  public:
    explicit ParamsScope(const types::PropertyMap* params) : previous_(CURRENT_PARAMS) { CURRENT_PARAMS = params; }
    ~ParamsScope() { CURRENT_PARAMS = previous_; }
    ParamsScope(const ParamsScope&) = delete;
    ParamsScope& operator=(const ParamsScope&) = delete;

  private:
    const types::PropertyMap* previous_;
};

}  // namespace quillmere::cypher::eval
