// The count of two-hop paths as a sum over the middle node: where a counted chain is two hops of one type each
// from every node of a scan, with no grouping, the executor's TwoHopCount answers it from whole-table passes
// (the sets of nodes each end's filters pass, then per middle node its matching in- and out-relationships). This
// file decides where it stands in for a CountPaths.
#pragma once

#include <span>

#include "cypher/physical/counted_path.h"
#include "cypher/planner/ir.h"

namespace quillmere::cypher::physical {

// Whether the counted chain `chain` (counted_chain's) is counted by TwoHopCount: two hops, each naming exactly one
// relationship type, and no grouping keys (its aggregates are counts of rows, as counted_chain requires), over
// the records of `input`, the logical operators of the chain's input pipeline, which must be a Scan binding the
// chain's first node, then only Filters, in a pipeline over no argument (so not a lookup, a seeded source or an
// OPTIONAL MATCH's right side, which give few first nodes: the CountPaths reads from those alone).
bool counts_by_middle(const CountedChain& chain, std::span<const ir::LogicalOp* const> input);

}  // namespace quillmere::cypher::physical
