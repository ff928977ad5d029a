// A hop of a later MATCH from a node the clauses before it bound, planned as the right side of a correlated join
// (under the filters of what it binds), written as that hop streamed over the join's left side, the filters over
// it: the join reads the node again from its argument only to run the hop from it, once per left row, which the hop
// over the left rows does itself.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/planner/helpers.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/plan_walk.h"
#include "types/internal_error.h"

namespace quillmere::cypher::planner::passes {

namespace {

using ir::LogicalOp;

// The planner names the unnamed ends of a shortest path by their place; an Apply's right side never sees the
// left's bindings of them, so a hop from one is no hop from the left's node.
bool is_positional(std::string_view name) { return name.starts_with("_sp_"); }

// Whether the rows of `left` bind `variable` to a node: the nearest operator under operators that keep every
// column (a Distinct, a Filter, an ordering, a SKIP or LIMIT) gives it as a bare item of a projection, reads it as
// a node source, or ends a hop at it. Nothing else is looked through.
bool projects(const LogicalOp& left, std::string_view variable) {
    const LogicalOp* at = &left;
    while (at->kind() == ir::OpKind::Distinct || at->kind() == ir::OpKind::Filter || at->kind() == ir::OpKind::Sort ||
           at->kind() == ir::OpKind::Skip || at->kind() == ir::OpKind::Limit) {
        at = at->inputs().front();
    }
    if (const auto* hop = at->get_if<ir::Expand>()) return hop->dst == variable;
    if (const auto* scan = at->get_if<ir::Scan>()) return scan->variable == variable;
    if (const auto* lookup = at->get_if<ir::IdLookup>()) return lookup->variable == variable;
    if (const auto* lookup = at->get_if<ir::IndexLookup>()) return lookup->variable == variable;
    const auto* project = at->get_if<ir::Project>();
    if (project == nullptr) return false;
    return std::any_of(project->items.begin(), project->items.end(), [variable](const ast::ReturnItem& item) {
        if (item.alias) return *item.alias == variable;
        const auto* name = item.expr.kind.get_if<ast::ExprKind::Variable>();
        return name != nullptr && name->name == variable;
    });
}

// The join `op` as its hop over its left side, where it is one: a correlated join that needs no relationship of
// the right side to differ from the left's, whose right side is an expansion (under filters of what it binds)
// from a read of a node the left rows bind (a labelled read then tests the left's node for the label). The hop
// then differs from none of the left's relationships, as over the argument it differed from none of the
// argument's (but those its pattern names again, which are its own variable's binding); the filters stay over it,
// reading the left's names there as they read the argument's. The plan grows by the filters kept over the hop
// (and a label test), at most `spare` operators taller, which that many fewer are then left.
bool hop_over_left(LogicalOp& op, std::uint32_t& spare) {
    auto* join = op.get_if<ir::CorrelatedJoin>();
    if (join == nullptr || join->unique_rels || !op.subplans().empty()) return false;
    LogicalOp* hop_op = join->right.get();
    std::vector<LogicalOp*> filters;  // top first
    while (hop_op->kind() == ir::OpKind::Filter && hop_op->subplans().empty()) {
        filters.push_back(hop_op);
        hop_op = hop_op->inputs().front();
    }
    auto* hop = hop_op->get_if<ir::Expand>();
    if (hop == nullptr || (hop->distinct_from && !hop->distinct_from->empty()) || !hop_op->subplans().empty() ||
        !hop->input->subplans().empty()) {
        return false;
    }
    const auto* scan = hop->input->get_if<ir::Scan>();
    if (scan == nullptr || scan->variable != hop->src) return false;
    if (is_positional(hop->src) || is_positional(hop->dst) ||
        (hop->rel_variable && is_positional(*hop->rel_variable)) || !projects(*join->left, hop->src)) {
        return false;
    }
    const auto growth = static_cast<std::uint32_t>(filters.size() + (scan->label.empty() ? 0 : 1));
    if (growth > spare) return false;
    spare -= growth;
    // The read of a labelled node from the argument is a test of the left's node for the label.
    ir::OpPtr left = std::move(join->left);
    if (!scan->label.empty()) {
        Result<ir::OpPtr> tested =
            LogicalOp::make(ir::Filter{std::move(left), helpers::label_test(hop->src, scan->label)});
        if (!tested.ok()) throw InternalError("a label test over a join's left side taller than the plan may be");
        left = std::move(tested).value();
    }
    ir::Expand streamed = std::move(*hop);
    streamed.input = std::move(left);
    streamed.distinct_from = std::vector<std::string>{};
    hop_op->payload() = std::move(streamed);
    // The join takes the place of the right side's top operator (the hop itself, or the top filter over it); the
    // operators under that stand over the taller left side now.
    static_cast<void>(hop_op->refresh_height());
    for (auto filter = filters.rbegin(); filter != filters.rend() && *filter != join->right.get(); ++filter) {
        static_cast<void>((*filter)->refresh_height());
    }
    ir::OpPtr right = std::move(join->right);
    op.payload() = std::move(right->payload());
    return true;
}

}  // namespace

void correlated_hop(LogicalOp& plan) {
    std::uint32_t spare = plan.height() < ir::kMaxPlanDepth ? ir::kMaxPlanDepth - plan.height() : 0;
    post_order(plan, [&spare](LogicalOp& op) { static_cast<void>(hop_over_left(op, spare)); });
}

}  // namespace quillmere::cypher::planner::passes
