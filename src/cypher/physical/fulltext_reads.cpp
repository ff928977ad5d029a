// Where a full-text lookup reads ids or a count in place of nodes (fulltext_reads.h).
#include "cypher/physical/fulltext_reads.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/physical/count_shapes.h"
#include "cypher/physical/needs.h"

namespace quillmere::cypher::physical {

namespace {

// Whether every column of the lookup's records is the variable or one of its parts that `allowed` (given the part
// after "v.") accepts.
template <class Allowed>
bool holds_only(const record::RecordSchema& own, const ir::FullTextLookup& lookup, Allowed&& allowed) {
    const std::string& variable = lookup.variable;
    const std::span<const std::string> names = own.names();
    return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        if (name == variable) return true;
        if (!name.starts_with(variable) || name.size() <= variable.size() || name[variable.size()] != '.') {
            return false;
        }
        return allowed(std::string_view(name).substr(variable.size() + 1));
    });
}

// Whether the lookup's records hold nothing of the node but what a record of ids fills or leaves unread: the
// variable, its id and labels (read by nothing above, read_above tells) and an unread score; no property.
bool holds_no_property(const record::RecordSchema& own, const ir::FullTextLookup& lookup) {
    return holds_only(own, lookup, [&](std::string_view key) {
        return key == "__id" || key == "__label" || key == "__labels" || (key == "__fts_score" && !lookup.ranked);
    });
}

// Whether the lookup's records hold only the node's own parts, no score it is ranked by: a count of them reads
// nothing of them (a count(DISTINCT v) asks for the whole node, to tell nodes apart, which the lookup does already).
bool holds_only_the_node(const record::RecordSchema& own, const ir::FullTextLookup& lookup) {
    return holds_only(own, lookup, [&](std::string_view key) { return !lookup.ranked || key != "__fts_score"; });
}

// Whether `project` gives its rows without reading anything that can fail (each item a variable, a property, a
// literal or a parameter, no `*`): a count of its rows may then skip it. `node` is the names the lookup's node goes
// by below it and becomes those it goes by above.
bool passes_node_on(const ir::Project& project, std::vector<std::string>& node) {
    if (project.is_return) return false;
    std::vector<std::string> above;
    for (const ast::ReturnItem& item : project.items) {
        const ast::ExprKind& kind = item.expr.kind;
        if (const auto* variable = kind.get_if<ast::ExprKind::Variable>()) {
            if (std::find(node.begin(), node.end(), variable->name) != node.end()) {
                above.push_back(item.alias ? *item.alias : variable->name);
            }
        } else if (!kind.is<ast::ExprKind::Property>() && !kind.is<ast::ExprKind::Literal>() &&
                   !kind.is<ast::ExprKind::Parameter>()) {
            return false;
        }
    }
    node = std::move(above);
    return true;
}

}  // namespace

FullTextChoice fulltext_read(const ir::FullTextLookup& lookup, const record::RecordSchema& own,
                             std::span<const ir::LogicalOp* const> above) {
    if (lookup.mode != 0 || lookup.lowered || lookup.residual) return {};
    // The Aggregate may stand over projections that only hand on or read what the rows hold: one row each.
    std::vector<std::string> node{lookup.variable};
    std::size_t at = 0;
    while (at < above.size() && above[at]->kind() == ir::OpKind::Project &&
           passes_node_on(*above[at]->get_if<ir::Project>(), node)) {
        ++at;
    }
    if (at < above.size()) {
        const auto* aggregate = above[at]->get_if<ir::Aggregate>();
        // count(v) is the number of rows: v is never null there, and the lookup gives each node once.
        const std::vector<std::string_view> names(node.begin(), node.end());
        if (aggregate != nullptr && aggregate->group_keys.empty() && counts_rows(*aggregate, names, true) &&
            holds_only_the_node(own, lookup)) {
            return {FullTextRead::Count, at + 1};
        }
    }
    if (!holds_no_property(own, lookup)) return {};
    if (read_above(lookup.variable, above, true)) return {};
    return {FullTextRead::Ids, 0};
}

}  // namespace quillmere::cypher::physical
