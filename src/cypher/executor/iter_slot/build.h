// Building the slot-iterator tree of a plan: the label scan and the index lookup read storage through cursors
// as they are pulled and fill only their schema's slots; building writes nothing: CREATE, SET, REMOVE, DELETE,
// MERGE and the index statements write from their first pull, over an input the plan holds in an Eager where it
// reads what they write (planner/eager.h); joins stream their left side and rewind their right side, built once
// over the left records as its argument, per record (join.h); cross products and unions open their sides and
// branches when pulled; everything else works when pulled.
#pragma once

#include <functional>

#include "cypher/executor/context.h"
#include "cypher/executor/iter_slot/iterators.h"
#include "cypher/planner/ir.h"
#include "cypher/schema_infer/schema_infer.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::iter_slot {

struct ApplyArgument;

// Builds the iterator of a whole subtree that an operator opens itself (a cross product's side, a union's
// branch), as build_subtree does; errors as build_slot_iter_inner's.
using OpenSubtree = std::function<Result<SlotIterPtr>(const ir::LogicalOp& op)>;

// The iterator of a subtree an operator opens itself: build_slot_iter_inner of `op`. Borrows as that does.
[[nodiscard]] Result<SlotIterPtr> build_subtree(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                                                const executor::ExecContext& ctx,
                                                const schema_infer::PropertyRefs& refs);

// The root iterator of `op`'s tree, inputs built first. Every operator kind has a builder; one without would
// throw InternalError (a programming error). `op`, `conn`, `ctx` and `refs` are borrowed and
// must outlive the tree. Errors: those of the label scan, of the index lookup (a looked-up id without a node row
// gives NodeNotFound) and of the writes' subtrees, returned unchanged; writes those subtrees made stay in
// the caller's transaction. Recurses once per plan level (bounded by ir::kMaxPlanDepth).
[[nodiscard]] Result<SlotIterPtr> build_slot_iter_inner(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                                                        const executor::ExecContext& ctx,
                                                        const schema_infer::PropertyRefs& refs);

// The same for the right side of an Apply, whose records carry the columns of `argument` (borrowed from the
// Apply; null: the tree of a plan of its own, as above): the one-row seeds yield the argument record, the node
// sources are seeded by it (make_seeded_source), and the operators over them see its columns by slot. Writes,
// unions and their subtrees see no argument. Rewind the tree to re-open it for the next argument record.
[[nodiscard]] Result<SlotIterPtr> build_slot_iter_inner(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                                                        const executor::ExecContext& ctx,
                                                        const schema_infer::PropertyRefs& refs,
                                                        const ApplyArgument* argument);

}  // namespace quillmere::cypher::iter_slot
