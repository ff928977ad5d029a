// Counted paths in place of made rows: an aggregation of counts over one or two single-hop expansions and
// filters on the chain's nodes is answered by dynamic programming over nodes (the executor's CountPaths), or over
// a scan by a sum over middle nodes (TwoHopCount). This file decides where they stand in and takes the chain apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"

namespace quillmere::cypher::physical {

// One Filter of a counted chain: it tests the rows of its first `hops` hops, once they are made, as one
// conjunction of all its conjuncts (each of which reads one chain node).
struct ChainFilter {
    std::size_t hops = 0;
    std::size_t conjunct_count = 0;  // past one, each conjunct is an operand of an AND: not Boolean fails
    std::vector<std::vector<const ast::Expr*>> by_node;  // its conjuncts by chain node, in written order
    bool may_fail = false;  // some conjunct may fail to evaluate (cannot_fail says which cannot)
};

// The operators one CountPaths runs, taken apart: its hops, the chain's nodes, each node's filter conjuncts, the
// Filters as they stand between and over the hops, and the aggregation. Views the plan.
struct CountedChain {
    // The Filters that may fail a CountPaths counts at most: each is carried as two more counts over the hops.
    static constexpr std::size_t kMaxFailingFilters = 3;

    std::vector<const ir::Expand*> hops;
    std::vector<std::string_view> nodes;                   // a, b[, c]
    std::vector<std::vector<const ast::Expr*>> conjuncts;  // by node
    std::vector<ChainFilter> filters;                      // in plan order
    const ir::Aggregate* aggregate = nullptr;
    // The second hop must take another relationship than the first (both of one MATCH clause); else a row may
    // walk one relationship twice, as hops of two clauses joined in one chain may.
    bool hops_distinct = true;
    std::vector<std::string> types;  // the types the hops name, each once

    // The position of `type` in `types` (their count when it is none of them).
    std::size_t type_index(std::string_view type) const;
    // Whether a relationship of `type` that the second hop lists from b to y may be the first hop's, which
    // relationship uniqueness then drops: hops that must differ, the first listing that type, and the hops going
    // opposite ways (every such relationship is walked back from y) or the relationship a self-loop (y = b).
    bool may_walk_back(std::string_view type, std::uint64_t from, std::uint64_t to) const;
};

// The chain a CountPaths runs from `first` on, with how many operators of `above` (the operators the plan streams
// over `first`, nearest first) it takes in: `first` an Expand over records of `input`. The run must end in the
// Aggregate and have this shape: one or two Expands of one hop (fixed length 1, no inline properties, Outgoing or
// Incoming, types given at most once each), each from the node the one before reached, with Filters between and
// above them; every conjunct of every filter reads exactly one node variable of the chain (its labels, its
// properties) and no subquery or random function; the aggregates are count(*) or count(v) of a chain node, not
// DISTINCT; group keys read the last node only and are not the bare variable. `input` must bind the first node and
// nothing else; at most kMaxFailingFilters of the Filters may fail. Nothing when the shape does not fit.
std::optional<std::pair<CountedChain, std::size_t>> counted_chain(const ir::LogicalOp& first,
                                                                  const record::RecordSchema& input,
                                                                  std::span<const ir::LogicalOp* const> above);

// Whether `chain` counts the relationships of one hop from each node of its input, in one group: one hop, no
// filter, no grouping key. The count per input node is then that node's degree over the type and direction, which
// the hop's own read lists (the adjacency entries alone where the type's facts allow, hop_read.h) while CountPaths
// lists every relationship through the adjacency cursor; where the input is a few nodes (a lookup, an argument,
// not a scan) the hop and its Aggregate answer it, making no row the count does not take.
bool is_one_hop_degree(const CountedChain& chain);

// The count of two-hop paths as a sum over the middle node: where a counted chain is two hops of one type each
// from every node of a scan, with no grouping, the executor's TwoHopCount answers it from whole-table passes
// (the sets of nodes each node's filters pass, then per middle node its matching in- and out-relationships).
// Whether the counted chain `chain` (counted_chain's) is counted so: two hops, each naming exactly one
// relationship type, and no grouping keys (its aggregates are counts of rows, as counted_chain requires), over
// the records of `input`, the logical operators of the chain's input pipeline, which must be a Scan binding the
// chain's first node and then only Filters without subqueries, in a pipeline over no argument (so not a lookup, a
// seeded source or an OPTIONAL MATCH's right side: the CountPaths reads from the few nodes those give), and no
// conjunct of those Filters or the chain's may fail (cannot_fail): TwoHopCount tests every node of a label before
// it knows which of them rows reach, which only a test that cannot fail may do unseen.
// TwoHopCount then stands in for those operators too: when true, the Filters' predicates (each reads the first
// node alone, the only variable of its records, once per node as the scan gives each node once) are added to the
// first node's conjuncts.
bool counts_by_middle(CountedChain& chain, std::span<const ir::LogicalOp* const> input);

}  // namespace quillmere::cypher::physical
