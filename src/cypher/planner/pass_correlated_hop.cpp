// A hop of a later MATCH from a node the clauses before it bound, planned as the right side of a correlated join,
// written as that hop streamed over the join's left side: the join reads the node again from its argument only to
// run the hop from it, once per left row, which the hop over the left rows does itself.
#include <algorithm>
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

// Whether the rows of `left` bind `variable`: the nearest projection under operators that keep every column (a
// Distinct, a Filter, an ordering, a SKIP or LIMIT) gives it as a bare item. Nothing else is looked through.
bool projects(const LogicalOp& left, std::string_view variable) {
    const LogicalOp* at = &left;
    while (at->kind() == ir::OpKind::Distinct || at->kind() == ir::OpKind::Filter || at->kind() == ir::OpKind::Sort ||
           at->kind() == ir::OpKind::Skip || at->kind() == ir::OpKind::Limit) {
        at = at->inputs().front();
    }
    const auto* project = at->get_if<ir::Project>();
    if (project == nullptr) return false;
    return std::any_of(project->items.begin(), project->items.end(), [variable](const ast::ReturnItem& item) {
        if (item.alias) return *item.alias == variable;
        const auto* name = item.expr.kind.get_if<ast::ExprKind::Variable>();
        return name != nullptr && name->name == variable;
    });
}

// The join `op` as its hop over its left side, where it is one: a correlated join that needs no relationship of
// the right side to differ from the left's, whose right side is an expansion from a read of a node the left rows
// bind (a labelled read then tests the left's node for the label). The hop then differs from none of the left's relationships, as over the argument it differed
// from none of the argument's (but those its pattern names again, which are its own variable's binding).
bool hop_over_left(LogicalOp& op) {
    auto* join = op.get_if<ir::CorrelatedJoin>();
    if (join == nullptr || join->unique_rels) return false;
    auto* hop = join->right->get_if<ir::Expand>();
    if (hop == nullptr || (hop->distinct_from && !hop->distinct_from->empty()) || !op.subplans().empty() ||
        !join->right->subplans().empty() || !hop->input->subplans().empty()) {
        return false;
    }
    const auto* scan = hop->input->get_if<ir::Scan>();
    if (scan == nullptr || scan->variable != hop->src) return false;
    if (is_positional(hop->src) || is_positional(hop->dst) ||
        (hop->rel_variable && is_positional(*hop->rel_variable)) || !projects(*join->left, hop->src)) {
        return false;
    }
    // The read of a labelled node from the argument is a test of the left's node for the label.
    ir::OpPtr left = std::move(join->left);
    if (!scan->label.empty()) {
        Result<ir::OpPtr> tested =
            LogicalOp::make(ir::Filter{std::move(left), helpers::label_test(hop->src, scan->label)});
        if (!tested.ok()) throw InternalError("a label test over a join's left side taller than the join");
        left = std::move(tested).value();
    }
    ir::Expand streamed = std::move(*hop);
    streamed.input = std::move(left);
    streamed.distinct_from = std::vector<std::string>{};
    op.payload() = std::move(streamed);
    return true;
}

}  // namespace

void correlated_hop(LogicalOp& plan) {
    post_order(plan, [](LogicalOp& op) { static_cast<void>(hop_over_left(op)); });
}

}  // namespace quillmere::cypher::planner::passes
