// The one entry through which a query text becomes rows, inside a transaction the caller owns: parse (through
// the parse cache when given), check parameters, install the per-thread parameter and pattern-cache slots, plan
// (through the plan cache when given), answer EXPLAIN, refuse writes in a read-only context, run, and after an
// index statement raise the index generation.
#pragma once

#include <string_view>

#include "cypher/executor/context.h"
#include "cypher/executor/exec.h"
#include "cypher/parse_cache.h"
#include "cypher/plan_cache.h"
#include "storage/sqlite/connection.h"
#include "transaction/index_generation.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher {

// The handle's caches, each borrowed and each optional on its own.
struct QueryCaches {
    parse_cache::ParseCache* parse_cache = nullptr;
    plan_cache::PlanCache* plan_cache = nullptr;
    transaction::IndexGeneration* index_generation = nullptr;
};

// `params` null: no map was given (no check is made, and a parameter fails where it is used); a present map,
// empty or not, is checked against the statement's references first. `ctx` is consumed by the call.
[[nodiscard]] Result<executor::Rows> execute_cypher(storage::sqlite::Connection& conn, std::string_view query,
                                                    const types::PropertyMap* params, executor::ExecContext ctx,
                                                    const QueryCaches& caches);

}  // namespace quillmere::cypher
