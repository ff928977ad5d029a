// Building the operator tree of a physical plan, one iterator per physical operator: the label scan and the
// index lookup read storage through cursors as they are pulled and fill only their schema's slots; building writes
// nothing: CREATE, SET, REMOVE, DELETE, MERGE and the index statements write from their first pull, over an input
// the plan holds in an Eager where it reads what they write (planner/eager.h); joins stream their left side and
// rewind their right side, built once over the left records as its argument, per record (join.h); cross products
// and unions open their sides and branches when pulled; everything else works when pulled. Every choice is the
// physical plan's (cypher/physical/plan.h); the builder looks at no operator but the one it builds.
#pragma once

#include <cstdint>
#include <functional>

#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/physical/plan.h"
#include "cypher/planner/ir.h"
#include "cypher/schema_infer/schema_infer.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::executor {

namespace sources {
struct ApplyArgument;
}  // namespace sources

// Builds the iterator of a pipeline that an operator opens itself (a cross product's side, a union's branch), as
// build_pipeline does; errors as build_pipeline's.
using OpenSubtree = std::function<Result<OperatorPtr>(const physical::Pipeline& pipeline)>;

// The root iterator of `pipeline`, its first operator built first. Over `argument` (borrowed from the Apply whose
// right side the pipeline is, or is under; null: none) the argument leaves yield its record, the seeded sources
// read the node it binds, and the expansions leave its relationships to it. `pipeline`, `conn`, `ctx` and `state` are
// borrowed and must outlive the tree. Errors: those of the label scan, of the index lookup (a looked-up id without
// a node row gives NodeNotFound) and of the writes' subtrees, returned unchanged; writes those subtrees made stay
// in the caller's transaction. Recurses once per nested pipeline (bounded by ir::kMaxPlanDepth).
[[nodiscard]] Result<OperatorPtr> build_pipeline(storage::sqlite::Connection& conn,
                                                 const physical::Pipeline& pipeline,
                                                 const executor::ExecContext& ctx, executor::QueryState& state,
                                                 const sources::ApplyArgument* argument);

// How many physical operators build_pipeline has built in this process, by every thread: a count for tests that
// check a plan's operators are built once per statement, however many rows run through them. Never fails.
std::uint64_t operators_built();

}  // namespace quillmere::cypher::executor
