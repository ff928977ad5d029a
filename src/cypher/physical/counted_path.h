// Counted paths in place of made rows: an aggregation of counts over one or two single-hop expansions and
// filters on the chain's nodes is answered by dynamic programming over nodes (the executor's CountPaths). This
// file decides where it stands in and takes the chain apart for it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"

namespace quillmere::cypher::physical {

// The operators one CountPaths runs, taken apart: its hops, the chain's nodes, each node's filter conjuncts and the
// aggregation. Views the plan.
struct CountedChain {
    std::vector<const ir::Expand*> hops;
    std::vector<std::string_view> nodes;                   // a, b[, c]
    std::vector<std::vector<const ast::Expr*>> conjuncts;  // by node
    const ir::Aggregate* aggregate = nullptr;
    // The second hop must take another relationship than the first (both of one MATCH clause); else a row may
    // walk one relationship twice, as hops of two clauses joined in one chain may.
    bool hops_distinct = true;
};

// The conjuncts of a predicate: the operands of its top-level ANDs, in written order, appended to `out`.
void split_conjuncts(const ast::Expr& expr, std::vector<const ast::Expr*>& out);

// The one variable `root` reads (a bare variable, a property or a label test of it), or nothing when it reads
// none, more than one, binds variables of its own, holds a subquery or calls a random function (evaluated once
// per node rather than once per row, it would differ). `is_bare` tells whether the whole expression is that
// variable.
std::optional<std::string_view> only_variable(const ast::Expr& root, bool& is_bare);

// The chain a CountPaths runs from `first` on, with how many operators of `above` (the operators the plan streams
// over `first`, nearest first) it takes in: `first` an Expand over records of `input`. The run must end in the
// Aggregate and have this shape: one or two Expands of one hop (fixed length 1, no inline properties, Outgoing or
// Incoming, types given at most once each), each from the node the one before reached, with Filters between and
// above them; every conjunct of every filter reads exactly one node variable of the chain (its labels, its
// properties) and no subquery or random function; the aggregates are count(*) or count(v) of a chain node, not
// DISTINCT; group keys read the last node only and are not the bare variable. `input` must bind the first node and
// nothing else. Nothing when the shape does not fit.
std::optional<std::pair<CountedChain, std::size_t>> counted_chain(const ir::LogicalOp& first,
                                                                  const record::RecordSchema& input,
                                                                  std::span<const ir::LogicalOp* const> above);

}  // namespace quillmere::cypher::physical
