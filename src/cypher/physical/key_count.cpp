// Where counting the scanned nodes per key stands in for a scan and its aggregation (key_count.h).
#include "cypher/physical/key_count.h"

#include <algorithm>

#include "cypher/physical/counted_path.h"

namespace quillmere::cypher::physical {

namespace {

// Whether every aggregate is count(*) or count(v) of the scanned node (never null in the scan's rows, and given
// once, so also DISTINCT): each is then the number of the group's nodes.
bool counts_nodes(const ir::Aggregate& aggregate, std::string_view node) {
    if (aggregate.aggregates.empty()) return false;
    return std::all_of(aggregate.aggregates.begin(), aggregate.aggregates.end(), [node](const ir::AggregateExpr& each) {
        if (each.function != ir::AggregateFunction::Count || each.second_arg) return false;
        if (each.arg.kind.is<ast::ExprKind::Star>()) return !each.distinct;
        const auto* variable = each.arg.kind.get_if<ast::ExprKind::Variable>();
        return variable != nullptr && variable->name == node;
    });
}

}  // namespace

bool counts_by_keys(const ir::LogicalOp& source, std::span<const ir::LogicalOp* const> above) {
    const auto* scan = source.get_if<ir::Scan>();
    if (scan == nullptr || above.empty()) return false;
    const auto* aggregate = above.front()->get_if<ir::Aggregate>();
    if (aggregate == nullptr || aggregate->group_keys.empty() || !counts_nodes(*aggregate, scan->variable)) {
        return false;
    }
    for (const ast::Expr& key : aggregate->group_keys) {
        bool is_bare = false;
        const std::optional<std::string_view> variable = only_variable(key, is_bare);
        if (!variable || is_bare || *variable != scan->variable) return false;
    }
    return true;
}

}  // namespace quillmere::cypher::physical
