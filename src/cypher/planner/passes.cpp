// The order of work over a built plan. Normal forms come first, so that every later pass meets one spelling of
// each predicate and aggregate; the seeks then turn filters over scans into lookups; last, a hop a later MATCH
// runs from a node bound before streams over the rows that bind it.
#include "cypher/planner/passes.h"

#include <algorithm>

#include "cypher/planner/rewrite.h"

namespace quillmere::cypher::planner::passes {

std::optional<Pass> pass_named(std::string_view name) {
    const auto* found = std::find(kPassNames.begin(), kPassNames.end(), name);
    if (found == kPassNames.end()) return std::nullopt;
    return static_cast<Pass>(found - kPassNames.begin());
}

void run_passes(const PassContext& context, ir::LogicalOp& plan, const PassSwitches& switches) {
    if (switches.is_on(Pass::PredicateNormalForm)) predicate_normal_form(plan);
    if (switches.is_on(Pass::AggregateNormalForm)) aggregate_normal_form(plan);
    if (switches.is_on(Pass::IdSeek)) rewrite_id_filter_to_lookup(plan);
    if (switches.is_on(Pass::FullTextSeek)) rewrite_text_filter_to_fts(context.conn, plan, context.scores_read);
    if (switches.is_on(Pass::CorrelatedHop)) correlated_hop(plan);
}

}  // namespace quillmere::cypher::planner::passes
