// The EXPLAIN lines of the physical choices (explain.h).
#include "cypher/physical/explain.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quillmere::cypher::physical {

namespace {

// The hops of a chain from its first node: "(a)-[:T*1..1]->(b)-[:U*1..1]->(c)".
std::string chain_text(const std::vector<const ir::Expand*>& hops) {
    std::string text = "(" + hops.front()->src + ")";
    for (const ir::Expand* hop : hops) text += cost::hop_text(*hop);
    return text;
}

// What an expansion leaves out of what it could fill, as a line's suffix: "" when it fills everything, after the
// node it ends at where the row holds it ("into p", with "read from p" where it is read from there). The
// destination's labels, a single hop's relationship, a walk's relationship list or their properties (each only
// where the pattern binds it), and, when it hands on only the input slots read above, the variables of those
// besides its own destination and relationship.
std::string needs_text(const ir::Expand& expand, const ExpandNeeds& needs) {
    std::vector<std::string> parts;
    if (!needs.into.empty()) {
        parts.push_back(needs.from_far_end ? fmt::format("into {0}, read from {0}", needs.into)
                                           : fmt::format("into {}", needs.into));
    }
    if (const std::string_view read = hop_read_text(needs.read); !read.empty()) parts.emplace_back(read);
    if (!needs.node_labels) parts.emplace_back("no labels");
    if (expand.rel_variable && !expand.var_length && !needs.hop_relationship) parts.emplace_back("no relationship");
    if (expand.rel_variable && expand.var_length) {
        if (!needs.walk_edges) {
            parts.emplace_back("no walk list");
        } else if (!needs.walk_edge_properties) {
            parts.emplace_back("no walk properties");
        }
    }
    if (!needs.reads_every_input) {
        // The destination and the relationship are always handed on: only the others read above are listed.
        std::vector<std::string> kept;
        for (const std::string& name : needs.read_names) {
            if (name != expand.dst && !(expand.rel_variable && name == *expand.rel_variable)) kept.push_back(name);
        }
        std::sort(kept.begin(), kept.end());
        kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
        parts.push_back(kept.empty() ? std::string("hands on no input")
                                     : fmt::format("hands on {}", fmt::join(kept, ", ")));
    }
    if (parts.empty()) return "";
    return fmt::format(" ({})", fmt::join(parts, ", "));
}

// What an index lookup probes besides every value `=` finds, as a line's suffix: " (exact values)" where it
// probes only the very values of its keys (MERGE's, which takes 1 but not 1.0); "" for any other source.
std::string lookup_text(const ir::LogicalOp& op) {
    const auto* lookup = op.get_if<ir::IndexLookup>();
    return lookup != nullptr && lookup->finds_same_values ? " (exact values)" : "";
}

// A count of relationships or degrees: "CountRelationships ()-[:T]->()", "CountDegrees (a:A)-[:T]->(b) by b
// (in-degree, keys=1, aggs=1)", with " top 3 by n DESC, b.id" where a TopN is folded in.
std::string counting_text(const Op& op) {
    const auto end = [](std::string_view name, const std::vector<std::string_view>& labels) {
        return fmt::format("({}{}{})", name, labels.empty() ? "" : ":", fmt::join(labels, ":"));
    };
    if (op.relationships) {
        const ir::Expand& hop = *op.relationships->hop;
        const bool is_in = hop.direction == ast::RelDirection::Incoming;
        return fmt::format("CountRelationships ({}){}-[:{}]-{}({}) (aggs={})", hop.src, is_in ? "<" : "",
                           hop.rel_types.front(), is_in ? "" : ">", hop.dst,
                           op.relationships->aggregate->aggregates.size());
    }
    const DegreeCount& count = *op.degrees;
    const ir::Expand& hop = *count.hop;
    const bool is_in = hop.direction == ast::RelDirection::Incoming;
    const auto& src_labels = count.groups_source ? count.grouped_labels : count.other_labels;
    const auto& dst_labels = count.groups_source ? count.other_labels : count.grouped_labels;
    std::string text = fmt::format(
        "CountDegrees {}{}-[:{}]-{}{} by {} ({}-degree, keys={}, aggs={})", end(hop.src, src_labels),
        is_in ? "<" : "", hop.rel_types.front(), is_in ? "" : ">", end(hop.dst, dst_labels), count.grouped(),
        count.direction == ast::RelDirection::Incoming ? "in" : "out", count.aggregate->group_keys.size(),
        count.aggregate->aggregates.size());
    if (count.top) {
        std::vector<std::string> items;
        for (std::size_t at = 0; at < count.top->columns.size(); ++at) {
            items.push_back(op.schema.names()[count.top->columns[at]] +
                            (count.top->sort->items[at].descending ? " DESC" : ""));
        }
        text += fmt::format(" top {} by {}", count.top->rows_wanted, fmt::join(items, ", "));
    }
    return text;
}

// What a full-text lookup reads in place of its nodes, as a line's suffix: " (ids only)", " (counted in the index,
// aggs=n)" for a FullTextCount, whose Aggregate has no line of its own; "" where it reads the nodes.
std::string fulltext_text(const Op& op) {
    switch (op.fulltext_read) {
        case FullTextRead::Nodes: return "";
        case FullTextRead::Ids: return " (ids only)";
        case FullTextRead::Count:
            return fmt::format(" (counted in the index, aggs={})",
                               op.covered.back()->get_if<ir::Aggregate>()->aggregates.size());
    }
    return "";
}

void note(const Op& op, cost::ExplainChoices& choices) {
    const auto choose = [&choices, &op](std::string text) {
        choices[op.logical] = cost::ExplainChoice{std::move(text), false};
    };
    for (const ir::LogicalOp* covered : op.covered) choices[covered] = cost::ExplainChoice{"", true};
    switch (op.kind) {
        case OpKind::DistinctEndsWalk: {
            std::vector<const ir::Expand*> hops{op.reach->first};
            if (op.reach->second != nullptr && op.reach->second != op.reach->first) hops.push_back(op.reach->second);
            std::string text = "DistinctEndsWalk " + chain_text(hops);
            // The labels its ends are tested for, in place of the Filter of them it runs.
            if (!op.reach->end_labels.empty()) {
                text += " (ends";
                for (const std::string_view label : op.reach->end_labels) text += fmt::format(" :{}", label);
                text += ")";
            }
            choose(std::move(text));
            break;
        }
        case OpKind::CountPaths:
            choose(fmt::format("CountPaths {} (keys={}, aggs={})", chain_text(op.chain->hops),
                               op.chain->aggregate->group_keys.size(), op.chain->aggregate->aggregates.size()));
            break;
        case OpKind::CountRelationships:
        case OpKind::CountDegrees:
            choose(counting_text(op));
            break;
        case OpKind::TwoHopCount: {
            // It reads the scan itself: its label shows on the first node.
            const auto& scan = *op.covered.front()->get_if<ir::Scan>();
            std::string chain = chain_text(op.chain->hops);
            if (!scan.label.empty()) chain.insert(1 + scan.variable.size(), ":" + scan.label);
            choose(fmt::format("TwoHopCount {} by ({}) (aggs={})", chain, op.chain->nodes[1],
                               op.chain->aggregate->aggregates.size()));
            break;
        }
        case OpKind::CountByKeys: {
            const auto& scan = *op.covered.front()->get_if<ir::Scan>();
            const auto& aggregate = *op.logical->get_if<ir::Aggregate>();
            choose(fmt::format("CountByKeys ({}{}{}) (keys={}, aggs={})", scan.variable, scan.label.empty() ? "" : ":",
                               scan.label, aggregate.group_keys.size(), aggregate.aggregates.size()));
            break;
        }
        case OpKind::TopN:
            choose(fmt::format("TopN {}", op.rows_wanted));
            break;
        case OpKind::IndexLookup:
            if (std::string suffix = lookup_text(*op.logical); !suffix.empty()) {
                choose(cost::op_text(*op.logical) + suffix);
            }
            break;
        case OpKind::FullTextLookup:
        case OpKind::FullTextCount:
            if (std::string suffix = fulltext_text(op); !suffix.empty()) choose(cost::op_text(*op.logical) + suffix);
            break;
        case OpKind::SeededSource: {
            const std::string suffix = lookup_text(*op.logical);
            if (op.is_seeded || !suffix.empty()) {
                choose((op.is_seeded ? "Seeded" : "") + cost::op_text(*op.logical) + suffix);
            }
            break;
        }
        case OpKind::Argument:
            choose("Argument");
            break;
        case OpKind::Limit:
            if (op.runs_writing_input) choose(cost::op_text(*op.logical) + " (input run for its writes)");
            break;
        case OpKind::MaterializePath:
            if (!op.builds_path_value) choose("MaterializePath (value unread)");
            break;
        case OpKind::Expand:
            if (std::string suffix = needs_text(*op.logical->get_if<ir::Expand>(), op.needs); !suffix.empty()) {
                choose(cost::op_text(*op.logical) + suffix);
            }
            break;
        case OpKind::Apply:
            if (op.hop) {
                std::string suffix = needs_text(*op.hop->expand, op.hop->needs);
                if (!suffix.empty()) suffix = ", " + suffix.substr(2, suffix.size() - 3);
                choose(cost::op_text(*op.logical) + " (hop over left rows" + suffix + ")");
            }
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
            for (const SubplanPlan& subplan : op.subplans) {
                if (subplan.pipeline != nullptr) pending.push_back(subplan.pipeline.get());
            }
        }
    }
    return choices;
}

}  // namespace quillmere::cypher::physical
