// The updating writes on slot records: SET (a property, labels, a map), REMOVE and DELETE. Building one writes
// nothing; at its first pull it changes its input's records as it pulls them, row by row, item by item, each item
// reading its row with every change made before it (earlier rows' and other variables' of the same entity,
// row_refresh.h), and then hands on the changed records as the store holds them after the last change, so later
// operators read the new state. Where the input reads what the update changes, the plan holds it in an Eager, so
// every row is read in the state before the statement's change.
#pragma once

#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::executor::writes {

// The iterator of the update `op` (a kind ir::is_update_kind takes) over `input`, its records in `schema` (the
// operator's inferred schema; input slots are placed by name). Its first pull runs the update over every record of
// `input` and fails with the first error; writes made before an error stay in the caller's transaction. The
// changed records are held, charged to state.memory, until handed on; where the operator's rows are dropped (the
// root of a writing statement) none are kept and it gives none. Rewinding runs it again over the rewound input.
// `op`, `conn`, `ctx` and `state` are borrowed and must outlive the iterator.
// SET and REMOVE change row by row, item by item, what the item's variable names (write_target.h's rules, read
// from the record's slots): a variable holding anything but a node, relationship or null fails with its TypeError
// and writes nothing for that item; a null variable is passed over without evaluating anything, and so is a
// relationship no longer stored (deleted earlier in the statement). A relationship is addressed by its sequence
// number; a binding without one acts on the lowest-numbered parallel relationship only. Node changes move the
// node's index and full-text entries; the record's property and label slots follow what was stored, and an entity
// the record holds as a value is read afresh (write::refreshed_entity).
// - SET v.p = x: the value must be storable (write::validate_property_value); null removes the property.
// - SET v:A:B on nodes; a label the node has changes nothing.
// - SET v = map (replace) and SET v += map (merge; a null entry removes its key). A null value changes nothing;
//   any other non-map fails with SemanticError "SET properties requires a map value". Values are checked on
//   relationships only: a node takes any non-null value, maps included.
// - REMOVE v.p and REMOVE v:A:B. Removing a label the node lacks writes nothing and leaves the counters alone.
// DELETE / DETACH DELETE collects what every record names (write::collect_value_entities for a value; a bare
// variable is also marked "v.__deleted" = true in its record), then deletes (write::delete_collected). Without
// DETACH a node that still has relationships fails with ConstraintViolation/DeleteConnectedNode.
[[nodiscard]] OperatorPtr build_update(storage::sqlite::Connection& conn, const ir::LogicalOp& op, OperatorPtr input,
                                       record::RecordSchema schema, const executor::ExecContext& ctx,
                                       executor::QueryState& state);

}  // namespace quillmere::cypher::executor::writes
