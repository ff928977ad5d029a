// The order of work over a built plan. Normal forms come first, so that every later pass meets one spelling of
// each predicate and aggregate; the seeks then turn filters over scans into lookups. An OPTIONAL MATCH only
// tested for a match becomes that test before the aggregates are normalised, as it drops the counts it decides.
// Last, a hop a later MATCH runs from a node bound before streams over the rows that bind it.
#include "cypher/planner/passes.h"

#include <algorithm>

#include "cypher/planner/rewrite.h"

namespace quillmere::cypher::planner::passes {

std::optional<Pass> pass_named(std::string_view name) {
    const auto* found = std::find(kPassNames.begin(), kPassNames.end(), name);
    if (found == kPassNames.end()) return std::nullopt;
    return static_cast<Pass>(found - kPassNames.begin());
}

const std::string* bare_variable(const ast::Expr& expr) {
    const auto* variable = expr.kind.get_if<ast::ExprKind::Variable>();
    return variable == nullptr ? nullptr : &variable->name;
}

const std::string* handed_on_as(const ir::Project& project, const std::string& name) {
    for (const ast::ReturnItem& item : project.items) {
        if (item.expr.kind.is<ast::ExprKind::Star>()) return &name;
        const std::string* from = bare_variable(item.expr);
        const std::string& column = item.alias ? *item.alias : (from != nullptr ? *from : std::string{});
        if (column == name) return from;
    }
    return nullptr;
}

void run_passes(const PassContext& context, ir::LogicalOp& plan, const PassSwitches& switches) {
    if (switches.is_on(Pass::PredicateNormalForm)) predicate_normal_form(plan);
    if (switches.is_on(Pass::OptionalAsAntiJoin)) optional_as_anti_join(plan);
    if (switches.is_on(Pass::ComprehensionSizeAsCount)) comprehension_size_as_count(plan);
    if (switches.is_on(Pass::EntityEquality)) entity_equality(plan);
    if (switches.is_on(Pass::AggregateNormalForm)) aggregate_normal_form(plan);
    if (switches.is_on(Pass::FilterPushdown)) filter_pushdown(context, plan);
    if (switches.is_on(Pass::IdSeek)) rewrite_id_filter_to_lookup(plan);
    if (switches.is_on(Pass::IndexSeek)) index_seek(context, plan);
    if (switches.is_on(Pass::FullTextSeek)) rewrite_text_filter_to_fts(context.conn, plan, context.scores_read);
    if (switches.is_on(Pass::CorrelatedHop)) correlated_hop(plan);
}

}  // namespace quillmere::cypher::planner::passes
