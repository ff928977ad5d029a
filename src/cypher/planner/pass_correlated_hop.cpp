// A chain of hops of a later MATCH from a node the clauses before it bound, planned as the right side of a
// correlated join (filters of what it binds between and over the hops), written as that chain streamed over the
// join's left side: the join reads the node again from its argument only to walk the chain from it, once per left
// row, which the chain over the left rows does itself.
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

using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;

// The planner names the unnamed ends of a shortest path by their place; an Apply's right side never sees the
// left's bindings of them, so a hop from one is no hop from the left's node.
bool is_positional(std::string_view name) { return name.starts_with("_sp_"); }

// Whether a name of `chain` (its hops' ends and relationships, its read's node) is one the planner gave by place.
bool names_positional(const std::vector<ir::Expand*>& hops, std::string_view read) {
    if (is_positional(read)) return true;
    return std::any_of(hops.begin(), hops.end(), [](const ir::Expand* hop) {
        return is_positional(hop->src) || is_positional(hop->dst) ||
               (hop->rel_variable && is_positional(*hop->rel_variable));
    });
}

// The join `op` as the chain of its right side over its left side, where it is one: a correlated join that needs
// no relationship of the right side to differ from the left's, whose right side is a chain_over_left. The plan
// grows by the chain's operators over the left (and a label test), less the join: at most `spare` operators
// taller, which that many fewer are then left.
bool chain_over_left_of(LogicalOp& op, std::uint32_t& spare) {
    auto* join = op.get_if<ir::CorrelatedJoin>();
    if (join == nullptr || join->unique_rels || !op.subplans().empty()) return false;
    std::uint32_t over_read = 0;
    const LogicalOp* read = join->right.get();
    while (read->kind() == ir::OpKind::Expand || read->kind() == ir::OpKind::Filter) {
        read = read->inputs().front();
        ++over_read;
    }
    const auto* scan = read->get_if<ir::Scan>();
    if (scan == nullptr) return false;
    const std::uint32_t growth = over_read + (scan->label.empty() ? 0 : 1);
    if (growth > spare + 1) return false;
    ir::OpPtr chain = chain_over_left(join->right, join->left);
    if (chain == nullptr) return false;
    spare -= std::min(spare, growth - 1);
    op.payload() = std::move(chain->payload());
    return true;
}

}  // namespace

ir::OpPtr chain_over_left(ir::OpPtr& chain, ir::OpPtr& left) {
    std::vector<ir::Expand*> hops;     // top first
    std::vector<LogicalOp*> over_read;  // every operator over the read, top first
    ir::OpPtr* slot = &chain;
    while (true) {
        if (!(*slot)->subplans().empty()) return nullptr;
        if (auto* hop = (*slot)->get_if<ir::Expand>()) {
            if (!hop->rel_variable) return nullptr;
            hops.push_back(hop);
        } else if ((*slot)->get_if<ir::Filter>() == nullptr) {
            break;
        }
        over_read.push_back(slot->get());
        if (auto* hop = (*slot)->get_if<ir::Expand>()) {
            slot = &hop->input;
        } else {
            slot = &(*slot)->get_if<ir::Filter>()->input;
        }
    }
    const auto* scan = (*slot)->get_if<ir::Scan>();
    if (hops.empty() || scan == nullptr || names_positional(hops, scan->variable)) return nullptr;
    const Binding binding = binding_of(*left, scan->variable);
    if (binding.as != BoundAs::Node) return nullptr;
    ir::OpPtr start = std::move(left);
    if (!scan->label.empty() || binding.optional) {
        // The read of a labelled node from the argument is a test of the left's node for the label; the read of
        // a node an OPTIONAL MATCH may leave null gives no row for the null.
        Expr test = scan->label.empty()
                        ? Expr(ExprKind::IsNotNull{ast::Box<Expr>(Expr(ExprKind::Variable{scan->variable}))})
                        : helpers::label_test(scan->variable, scan->label);
        Result<ir::OpPtr> tested = LogicalOp::make(ir::Filter{std::move(start), std::move(test)});
        if (!tested.ok()) throw InternalError("a test over the rows taller than the plan may be");
        start = std::move(tested).value();
    }
    // Over the argument a hop differed from the relationships the chain walked before it, and from none of the
    // argument's: over the left rows it lists those.
    std::vector<std::string> under;
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        if (!(*hop)->distinct_from) (*hop)->distinct_from = under;
        under.push_back(*(*hop)->rel_variable);
    }
    *slot = std::move(start);
    for (auto at = over_read.rbegin(); at != over_read.rend(); ++at) {
        if (!(*at)->refresh_height().ok()) throw InternalError("a chain over the rows taller than the plan may be");
    }
    return std::move(chain);
}

void correlated_hop(LogicalOp& plan) {
    std::uint32_t spare = plan.height() < ir::kMaxPlanDepth ? ir::kMaxPlanDepth - plan.height() : 0;
    post_order(plan, [&spare](LogicalOp& op) { static_cast<void>(chain_over_left_of(op, spare)); });
}

}  // namespace quillmere::cypher::planner::passes
