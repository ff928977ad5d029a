// The count of two-hop paths as a sum over the middle node: where a counted chain is two hops of one type each
// from every node of a scan, with no grouping, the executor's TwoHopCount answers it from whole-table passes
// (the sets of nodes each node's filters pass, then per middle node its matching in- and out-relationships). This
// file decides where it stands in for a Scan and its CountPaths.
#pragma once

#include <span>

#include "cypher/physical/counted_path.h"
#include "cypher/planner/ir.h"

namespace quillmere::cypher::physical {

// Whether the counted chain `chain` (counted_chain's) is counted by TwoHopCount: two hops, each naming exactly one
// relationship type, and no grouping keys (its aggregates are counts of rows, as counted_chain requires), over
// the records of `input`, the logical operators of the chain's input pipeline, which must be a Scan binding the
// chain's first node and then only Filters without subqueries, in a pipeline over no argument (so not a lookup, a
// seeded source or an OPTIONAL MATCH's right side: the CountPaths reads from the few nodes those give).
// TwoHopCount then stands in for those operators too: when true, the Filters' predicates (each reads the first
// node alone, the only variable of its records, once per node as the scan gives each node once) are added to the
// first node's conjuncts.
bool counts_by_middle(CountedChain& chain, std::span<const ir::LogicalOp* const> input);

}  // namespace quillmere::cypher::physical
