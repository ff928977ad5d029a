// Counts grouped by keys of the scanned node alone (`MATCH (p:Person) RETURN p.city, count(*)`): each node of the
// scan is one row of the aggregation, so the executor's CountByKeys counts the nodes per key in one pass over the
// node rows, decoding only what the keys read, in place of a record per node streamed into an Aggregate. This
// file decides where it stands in for a Scan and its Aggregate.
#pragma once

#include <span>

#include "cypher/planner/ir.h"

namespace quillmere::cypher::physical {

// Whether CountByKeys stands in for the label scan `source` (the first operator of a pipeline over no argument)
// and the first operator of `above` (the operators streamed over it, nearest first), which must be an Aggregate
// straight over the scan. The Aggregate: at least one key, every key reading the scanned node and nothing else (not
// the bare variable; no subquery, no random function), every aggregate count(*) or count(v) of the scanned node,
// count(v) also DISTINCT (the scan gives each node once).
bool counts_by_keys(const ir::LogicalOp& source, std::span<const ir::LogicalOp* const> above);

}  // namespace quillmere::cypher::physical
