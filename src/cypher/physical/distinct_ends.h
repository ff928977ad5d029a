// The distinct-ends walk in place of path enumeration: an expansion whose consumers read only the distinct end
// nodes of each input row runs as a breadth-first search over nodes, where that search gives exactly the ends the
// enumeration of relationship-unique paths gives. This file decides where it stands in; the search itself is the
// executor's DistinctEndsWalk.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"

namespace quillmere::cypher::physical {

// The search an expansion runs as. `first` is the walk, or the first of two single hops whose anonymous middle
// nothing reads; `second` is the second hop of such a pair (null for a walk). A walk of exactly two hops is such
// a pair, the walk both `first` and `second`. Both view the plan.
struct ReachPlan {
    const ir::Expand* first = nullptr;
    const ir::Expand* second = nullptr;
    bool reads_end = false;     // something above reads more of the end than its id (its properties, its labels)
    bool reads_labels = false;  // something above tests or reads the end's labels
    std::vector<std::string_view> middle_labels;  // of a pair: every label its middle must carry (views the plan)
    // A pair's second hop must differ from the first's relationship (both of one MATCH clause); else it may
    // walk that relationship back, as hops of two clauses joined in one chain may.
    bool hops_distinct = true;
    // The labels the end must carry, tested by the search in place of the Filter of them right above it (which
    // the walk then runs; views the plan). Empty: no such Filter.
    std::vector<std::string_view> end_labels;
    // On an Apply's right side, the schema of its argument records and the relationship variables of it that the
    // walked pattern names again (both borrowed from the Apply, as ExpandNeeds has them): the argument's other
    // relationships belong to an earlier pattern, which the walk may cross. Null: no argument.
    const record::RecordSchema* argument = nullptr;
    std::span<const std::string> rebound;
};

// When the consumers `above` (nearest first) need only the distinct ends of each input row — filters, then an
// aggregation whose aggregates are all count(DISTINCT ...) and whose keys do not read the end; every expression
// deterministic, none naming the relationships or the middle node — and the search is exact for `op` over an input
// of `input`'s schema, the plan of that search; otherwise nothing. Exact: a walk of at least 0 or 1 hops, or of
// exactly 2, without inline relationship properties, its relationship and end unbound by the input; or a pair of
// single hops, likewise unbound, the second over the first (`op`'s input) or over operators that hand the middle
// on as it is: Filters of label tests of the middle alone, which the search then runs, Distincts, and Projects of
// bare variables (one of them may rename the middle). Only the first `streamed` of `above` stream in `op`'s
// pipeline (the rest read its records past an Apply): only such a Filter of the end's labels is run by the search.
std::optional<ReachPlan> reach_plan(const ir::LogicalOp& op, const record::RecordSchema& input,
                                    std::span<const ir::LogicalOp* const> above,
                                    std::size_t streamed = static_cast<std::size_t>(-1));

// True when `op` is the first hop of a pair that reach_plan runs as one search from the hop above it, or one of
// the operators between the two: it then runs as no operator of its own (what it binds nobody reads), and the hop
// above searches both and tests the middle.
bool is_reach_pair_head(const ir::LogicalOp& op, const record::RecordSchema& input,
                        std::span<const ir::LogicalOp* const> above);

}  // namespace quillmere::cypher::physical
