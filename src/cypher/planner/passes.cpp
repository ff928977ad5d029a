// The order of work over a built plan. Normal forms come first, so that every later pass meets one spelling of
// each predicate and aggregate; the seeks then turn filters over scans into lookups.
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
    if (switches.is_on(Pass::FilterPushdown)) filter_pushdown(context, plan);
    if (switches.is_on(Pass::IdSeek)) rewrite_id_filter_to_lookup(plan);
    if (switches.is_on(Pass::IndexSeek)) index_seek(context, plan);
    if (switches.is_on(Pass::FullTextSeek)) rewrite_text_filter_to_fts(context.conn, plan, context.scores_read);
}

}  // namespace quillmere::cypher::planner::passes
