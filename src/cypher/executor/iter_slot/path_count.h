// Counting the rows of a short chain of single hops without making them: an aggregation of counts over one or two
// single-hop expansions and filters on the chain's nodes is answered by dynamic programming over nodes. The
// weight of a node is the number of partial paths ending there; a hop adds each node's weight to the neighbours
// it reaches, once per relationship; each node's filters and keys are evaluated once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "cypher/executor/context.h"
#include "cypher/executor/iter_slot/iterators.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::iter_slot {

// How many operators, from `first` on, one count iterator replaces: `first` an Expand over records of `input`
// (the schema of its built input), `above` the operators the tree builds over it, nearest first. The run must
// end in the Aggregate and have this shape: one or two Expands of one hop (fixed length 1, no inline
// properties, Outgoing or Incoming, types given at most once each), each from the node the one before reached,
// with Filters between and above them; every conjunct of every filter reads exactly one node variable of the
// chain (its labels, its properties) and no subquery or random function; the aggregates are count(*) or
// count(v) of a chain node, not DISTINCT; group keys read the last node only and are not the bare variable.
// `input` must bind the first node and nothing else. Nothing when the shape does not fit.
std::optional<std::size_t> path_count_span(const ir::LogicalOp& first, const record_v2::RecordSchema& input,
                                           std::span<const ir::LogicalOp* const> above);

// The Aggregate's records over `input`, counted by nodes. `ops` are the operators path_count_span accepted
// (the Expands and Filters, then the Aggregate); `counted` is the schema of the Aggregate's input as the tree
// would build it (filters and keys are bound to it), `out` the Aggregate's own. The rows, their order and their
// values are the Aggregate's over the operators it replaces. The node weights and the groups are charged to the
// query's memory budget; nothing is charged to the traversal-work budget, as single hops charge none. `ops`,
// `conn` and `ctx` are borrowed and must outlive the iterator. Errors: the input's, storage reads (a reached
// node whose filters or keys read it and which has no node row is NodeNotFound), the filters' and keys'
// evaluation, the memory budget's LimitExceeded, an interrupt.
SlotIterPtr make_path_count(SlotIterPtr input, std::span<const ir::LogicalOp* const> ops,
                            record_v2::RecordSchema counted, record_v2::RecordSchema out,
                            storage::sqlite::Connection& conn, const executor::ExecContext& ctx);

}  // namespace quillmere::cypher::iter_slot
