// CREATE and the index statements on slot records. CREATE runs its elements once per input record (a statement's
// first CREATE over the single empty record), each record extended by what they made, in the same slots the read
// operators fill for a matched node or relationship. Building one writes nothing: it writes at its first pull,
// taking its input a part at a time (the plan holds the input in an Eager where it reads what CREATE writes).
#pragma once

#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::executor::writes {

// The iterator of `op` (a Create, CreateIndex or DropIndex), its records in `schema` (the operator's inferred
// schema). Its first pull does the writing and fails with the first error; rewinding makes it write again at the
// next pull. `input` is a Create's built input (input slots are placed by name) and null for the index statements.
// Each element of the pattern (a node or a relationship, in pattern order) is written through storage
// (write::create_indexed_node for a node) and, when it has a variable, bound into the record in the slots a read
// operator fills for it; values are evaluated on the record as it grows, so they read the input's columns and what
// the elements before made. Before anything is written for a record, each pattern node the input binds must hold a
// node or null (else its TypeError), and a relationship end held as null fails with create_null_end; an end deleted
// since it was bound fails with NodeNotFound. The relationships are written together (storage/edge/new_edges.h),
// with what they store, their sequence numbers and counters exactly those of writing each on its own, and the ends
// the input binds are looked up together, before the first record; a value that reads relationships (a pattern,
// EXISTS) sees those made before it. An index statement creates or drops a property index through storage, gives
// no record and returns the storage error (IndexExists, IndexNotFound, InvalidIndex, InvalidName) unchanged; the
// query entry retires cached plans after a successful one. A Create holds its records, charged to state.memory,
// until they are handed on, after its last input record has run; where its rows are dropped (the root of a writing
// statement) it keeps and gives none. Writes made before an error stay in the caller's transaction. `op`, `conn`,
// `ctx` and `state` are borrowed and must outlive the iterator.
[[nodiscard]] OperatorPtr build_create(storage::sqlite::Connection& conn, const ir::LogicalOp& op, OperatorPtr input,
                                       record::RecordSchema schema, const executor::ExecContext& ctx,
                                       executor::QueryState& state);

}  // namespace quillmere::cypher::executor::writes
