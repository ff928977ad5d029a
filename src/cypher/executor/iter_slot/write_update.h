// The updating writes on slot records: SET (a property, labels, a map), REMOVE and DELETE. Each drains its whole
// input before it changes anything, so every row is read in the state before the statement's change; then it
// changes row by row, item by item, and hands on the changed records, in which later operators read the new state.
#pragma once

#include "cypher/executor/context.h"
#include "cypher/executor/iter_slot/iterators.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::iter_slot {

// True for the kinds build_update takes: SetProperty, SetLabel, SetProperties, Remove and Delete.
bool is_update_kind(ir::OpKind kind);

// Runs the update `op` (a kind is_update_kind takes) over every record of `input` now, then returns the iterator
// of the changed records in `schema` (the operator's inferred schema; input slots are placed by name). What each
// change does, its errors and what the records then hold follow executor::write's operators of the same kind
// (write.h): a variable names a relationship, a node or nothing by the slots of its row (write_target.h), a
// relationship no longer stored or a null variable is passed over, DELETE collects from every row before it
// deletes anything and marks "v.__deleted" of each bare variable. The drained records are charged to ctx.memory.
// Writes made before an error stay in the caller's transaction. `op`, `conn` and `ctx` are borrowed for the call.
[[nodiscard]] Result<SlotIterPtr> build_update(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                                               SlotIterPtr input, record_v2::RecordSchema schema,
                                               const executor::ExecContext& ctx);

}  // namespace quillmere::cypher::iter_slot
