// The order of work over a built plan. Normal forms come first, so that every later pass meets one spelling of
// each predicate and aggregate; the seeks then turn filters over scans into lookups. An OPTIONAL MATCH only
// tested for a match becomes that test, and then one whose rows a filter above keeps only where it matched becomes
// a MATCH, before the aggregates are normalised: the test drops the counts it decides, the MATCH leaves names that
// are never null. So do membership in a pattern comprehension (a pattern test) and an UNWIND of one (the pattern
// matched). A list collected and read only through its first elements gets its LIMIT, a DISTINCT of rows distinct
// already goes, and an ordering goes under the projections over it, before the filters move: the filter of the
// collected values' nulls moves down like any other.
// With the filters at their operators and the seeks made, each chain of hops is walked again from the node its
// filters make cheapest to start at (the seeks' own code seeking it there).
// Then a hop a later MATCH runs from a node bound before streams over the rows that bind it (found by the
// projection that hands the node on), and last the projections that only hand variables on go, renamed or not.
// That is last because the passes before it make such projections (an UNWIND of a collected list as `e AS v`, a
// grouping without aggregates as the projection of its keys) and meet the others without needing them gone: the
// filters move through a projection reading what it gives for its names, and a later MATCH's chain streams over
// the rows from the projection that hands its node on.
#include "cypher/planner/passes.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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

Binding binding_of(const ir::LogicalOp& top, std::string name) {
    using ir::OpKind;
    struct Step {
        const ir::LogicalOp* op;
        std::string name;
        bool optional;
    };
    std::vector<Step> pending{{&top, std::move(name), false}};
    while (!pending.empty()) {
        const Step step = std::move(pending.back());
        pending.pop_back();
        const ir::LogicalOp* op = step.op;
        const std::string& wanted = step.name;
        const bool optional = step.optional;
        const auto down = [&pending, optional](const ir::LogicalOp& input, const std::string& as, bool optional_side) {
            pending.push_back(Step{&input, as, optional || optional_side});
        };
        switch (op->kind()) {
            case OpKind::Scan:
                if (op->get_if<ir::Scan>()->variable == wanted) return {BoundAs::Node, optional};
                break;
            case OpKind::IdLookup:
                if (op->get_if<ir::IdLookup>()->variable == wanted) return {BoundAs::Node, optional};
                break;
            case OpKind::IndexLookup:
                if (op->get_if<ir::IndexLookup>()->variable == wanted) return {BoundAs::Node, optional};
                break;
            case OpKind::FullTextLookup:
                if (op->get_if<ir::FullTextLookup>()->variable == wanted) return {BoundAs::Node, optional};
                break;
            case OpKind::Expand: {
                const auto& hop = *op->get_if<ir::Expand>();
                if (hop.dst == wanted) return {BoundAs::Node, optional};
                if (hop.rel_variable == wanted) return {BoundAs::Relationship, optional, hop.var_length};
                down(*hop.input, wanted, false);
                break;
            }
            case OpKind::MaterializePath: {
                const auto& path = *op->get_if<ir::MaterializePath>();
                if (path.path_variable == wanted) return {BoundAs::Path, optional};
                down(*path.input, wanted, false);
                break;
            }
            case OpKind::Filter:
            case OpKind::Sort:
            case OpKind::Skip:
            case OpKind::Limit:
            case OpKind::Distinct:
            case OpKind::Eager:
                down(*op->inputs().front(), wanted, false);
                break;
            case OpKind::CrossProduct:
            case OpKind::CorrelatedJoin:
                for (const ir::LogicalOp* side : op->inputs()) down(*side, wanted, false);
                break;
            case OpKind::LeftOuterJoin: {
                // The optional side repeats the names it starts from; the left side binds them for every row.
                const auto& join = *op->get_if<ir::LeftOuterJoin>();
                down(*join.right, wanted, true);
                down(*join.left, wanted, false);
                break;
            }
            case OpKind::Project: {
                const auto& project = *op->get_if<ir::Project>();
                if (const std::string* from = handed_on_as(project, wanted)) down(*project.input, *from, false);
                break;
            }
            default:
                break;  // anything else may bind the name to any value
        }
    }
    return {};
}

void run_passes(const PassContext& context, ir::LogicalOp& plan, const PassSwitches& switches) {
    if (switches.is_on(Pass::PredicateNormalForm)) predicate_normal_form(plan);
    if (switches.is_on(Pass::OptionalAsAntiJoin)) optional_as_anti_join(plan);
    if (switches.is_on(Pass::OptionalAsMatch)) optional_as_match(plan);
    if (switches.is_on(Pass::ComprehensionSizeAsCount)) comprehension_size_as_count(plan);
    if (switches.is_on(Pass::MembershipAsPatternTest)) membership_as_pattern_test(context, plan);
    if (switches.is_on(Pass::UnwoundComprehensionAsMatch)) unwound_comprehension_as_match(context, plan);
    if (switches.is_on(Pass::UnwoundCollectAsRows)) unwound_collect_as_rows(plan);
    if (switches.is_on(Pass::EntityEquality)) entity_equality(context, plan);
    if (switches.is_on(Pass::AggregateNormalForm)) aggregate_normal_form(plan);
    if (switches.is_on(Pass::SlicedCollectAsLimit)) sliced_collect_as_limit(plan);
    if (switches.is_on(Pass::RedundantDistinct)) redundant_distinct(plan);
    if (switches.is_on(Pass::SortBelowProjection)) sort_below_projection(plan);
    if (switches.is_on(Pass::FilterPushdown)) filter_pushdown(context, plan);
    if (switches.is_on(Pass::HopTypeTest)) hop_type_test(plan);
    if (switches.is_on(Pass::PatternTestAsMatch)) pattern_test_as_match(context, plan);
    if (switches.is_on(Pass::IdSeek)) rewrite_id_filter_to_lookup(plan);
    if (switches.is_on(Pass::IndexSeek)) index_seek(context, plan);
    if (switches.is_on(Pass::FullTextSeek)) rewrite_text_filter_to_fts(context.conn, plan, context.scores_read);
    if (switches.is_on(Pass::ChainStart)) chain_start(context, plan);
    if (switches.is_on(Pass::CorrelatedHop)) correlated_hop(plan);
    if (switches.is_on(Pass::PassThroughProjection)) pass_through_projection(context, plan);
}

}  // namespace quillmere::cypher::planner::passes
