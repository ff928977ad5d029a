// The EXPLAIN lines of the physical choices (explain.h).
#include "cypher/physical/explain.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quillmere::cypher::physical {

namespace {

// One hop as EXPLAIN writes an Expand's: "-[:T*1..3]->(b)".
std::string hop_text(const ir::Expand& hop) {
    const std::string types = hop.rel_types.empty() ? "*" : fmt::format("{}", fmt::join(hop.rel_types, "|"));
    return fmt::format("-[:{}*{}..{}]->({})", types, hop.min_hops, hop.max_hops, hop.dst);
}

// The hops of a chain from its first node: "(a)-[:T*1..1]->(b)-[:U*1..1]->(c)".
std::string chain_text(const std::vector<const ir::Expand*>& hops) {
    std::string text = "(" + hops.front()->src + ")";
    for (const ir::Expand* hop : hops) text += hop_text(*hop);
    return text;
}

void note(const Op& op, cost::ExplainChoices& choices) {
    const auto choose = [&choices, &op](std::string text) {
        choices[op.logical] = cost::ExplainChoice{std::move(text), false};
    };
    for (const ir::LogicalOp* covered : op.covered) choices[covered] = cost::ExplainChoice{"", true};
    switch (op.kind) {
        case OpKind::DistinctEndsWalk: {
            std::vector<const ir::Expand*> hops{op.reach->first};
            if (op.reach->second != nullptr) hops.push_back(op.reach->second);
            choose("DistinctEndsWalk " + chain_text(hops));
            break;
        }
        case OpKind::CountPaths:
            choose(fmt::format("CountPaths {} (keys={}, aggs={})", chain_text(op.chain->hops),
                               op.chain->aggregate->group_keys.size(), op.chain->aggregate->aggregates.size()));
            break;
        case OpKind::TopN:
            choose(fmt::format("TopN {}", op.rows_wanted));
            break;
        case OpKind::SeededSource:
            if (op.is_seeded) choose("Seeded" + cost::op_text(*op.logical));
            break;
        case OpKind::Argument:
            choose("Argument");
            break;
        case OpKind::MaterializePath:
            if (!op.builds_path_value) choose("MaterializePath (value unread)");
            break;
        case OpKind::Apply:
            if (op.hop) choose(cost::op_text(*op.logical) + " (hop over left rows)");
            break;
        default:
            break;
    }
}

}  // namespace

cost::ExplainChoices explain_choices(const Plan& plan) {
    cost::ExplainChoices choices;
    std::vector<const Pipeline*> pending{&plan.root()};
    while (!pending.empty()) {
        const Pipeline& pipeline = *pending.back();
        pending.pop_back();
        for (const Op& op : pipeline.ops) {
            note(op, choices);
            for (const Pipeline& input : op.inputs) pending.push_back(&input);
        }
    }
    return choices;
}

}  // namespace quillmere::cypher::physical
