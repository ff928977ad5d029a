// The property-index lookup as a slot source: ids pulled one at a time from the index (executor::read::
// IndexIdStream), each node's stored record read by key when its id comes, so a LIMIT above stops the reading.
#pragma once

#include "cypher/executor/iter_slot/iterators.h"
#include "cypher/executor/memory_budget.h"
#include "cypher/planner/ir.h"
#include "cypher/record/record_view.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::iter_slot {

// The nodes the lookup finds that carry its label, in the order executor::read::IndexIdStream gives them (an
// index entry of a node without the label, which index upkeep never writes, is passed over), filtered by the
// lookup's residual.
// The keys are resolved now (a missing parameter fails here); storage is read when pulled. Errors when pulled:
// storage's, the record reader's, NodeNotFound for an index entry without a node row, and the residual's; what
// the lookup holds for keys whose forms cannot be listed is charged to `budget` (null: counted nowhere).
// Parameter keys and the residual read the parameters (and pattern cache) of `ctx`; expression keys are evaluated
// against `row`, the record the lookup runs for (an Apply's argument; null at the head of a plan). `conn`,
// `lookup`, `ctx` and `budget` must outlive the iterator; `row` is read only while building.
[[nodiscard]] Result<SlotIterPtr> build_index_lookup(storage::sqlite::Connection& conn, const ir::IndexLookup& lookup,
                                                     record_v2::RecordSchema schema, const executor::ExecContext& ctx,
                                                     executor::MemoryBudget* budget,
                                                     const record_view::RecordView* row = nullptr);

}  // namespace quillmere::cypher::iter_slot
