// Where counting relationships, degrees and nodes per key stands in for the rows they count (degree_count.h).
#include "cypher/physical/degree_count.h"

#include <algorithm>

#include "cypher/physical/count_shapes.h"
#include "cypher/record/key_buffer.h"

namespace quillmere::cypher::physical {

namespace {

using ast::ExprKind;

// One hop of one type from the scanned node `from` to another node, without inline properties, one way.
const ir::Expand* single_hop(const ir::LogicalOp& op, std::string_view from) {
    const auto* hop = op.get_if<ir::Expand>();
    if (hop == nullptr || !is_one_way_hop(*hop) || hop->rel_types.size() != 1 || hop->src != from ||
        hop->dst == hop->src) {
        return nullptr;
    }
    if (hop->rel_variable && (*hop->rel_variable == hop->src || *hop->rel_variable == hop->dst)) return nullptr;
    return hop;
}

// Whether every aggregate is count(*) or count(v) of a variable of `hop` (never null in its rows), not DISTINCT:
// each is then the number of rows.
bool counts_hop_rows(const ir::Aggregate& aggregate, const ir::Expand& hop) {
    const std::string_view variables[] = {hop.src, hop.dst, hop.rel_variable ? *hop.rel_variable : hop.src};
    return counts_rows(aggregate, variables, false);
}

}  // namespace

std::optional<std::pair<RelationshipCount, std::size_t>> relationship_count(
    const ir::LogicalOp& source, std::span<const ir::LogicalOp* const> above) {
    const auto* scan = source.get_if<ir::Scan>();
    if (scan == nullptr || !scan->label.empty() || above.size() < 2) return std::nullopt;
    const ir::Expand* hop = single_hop(*above[0], scan->variable);
    const auto* aggregate = above[1]->get_if<ir::Aggregate>();
    if (hop == nullptr || aggregate == nullptr || !aggregate->group_keys.empty() ||
        !counts_hop_rows(*aggregate, *hop)) {
        return std::nullopt;
    }
    return std::pair{RelationshipCount{hop, aggregate}, std::size_t{2}};
}

std::optional<std::pair<DegreeCount, std::size_t>> degree_count(const ir::LogicalOp& source,
                                                                std::span<const ir::LogicalOp* const> above) {
    const auto* scan = source.get_if<ir::Scan>();
    // A label holding ':' reads differently from the label column than from the node's record.
    if (scan == nullptr || scan->label.find(':') != std::string::npos) return std::nullopt;
    std::vector<std::string_view> src_labels;
    std::vector<std::string_view> dst_labels;
    if (!scan->label.empty()) src_labels.push_back(scan->label);
    DegreeCount count;
    std::size_t used = 0;
    for (; used < above.size(); ++used) {
        const ir::LogicalOp& op = *above[used];
        if (const auto* filter = op.get_if<ir::Filter>()) {
            // Before the hop only the scanned node is bound.
            const std::string_view dst = count.hop != nullptr ? std::string_view(count.hop->dst) : "";
            const LabelsOf ends[] = {{scan->variable, &src_labels}, {dst, &dst_labels}};
            if (!take_label_tests(*filter, std::span(ends, count.hop != nullptr ? 2 : 1))) return std::nullopt;
        } else if (op.get_if<ir::Expand>() != nullptr && count.hop == nullptr) {
            count.hop = single_hop(op, scan->variable);
            if (count.hop == nullptr) return std::nullopt;
        } else if (const auto* aggregate = op.get_if<ir::Aggregate>()) {
            count.aggregate = aggregate;
            break;
        } else {
            return std::nullopt;
        }
    }
    if (count.hop == nullptr || count.aggregate == nullptr || !counts_hop_rows(*count.aggregate, *count.hop)) {
        return std::nullopt;
    }
    const std::optional<KeyedBy> keyed = keyed_by(*count.aggregate);
    if (!keyed || (keyed->variable != count.hop->src && keyed->variable != count.hop->dst)) return std::nullopt;
    count.is_per_node = keyed->has_bare;
    count.groups_source = keyed->variable == count.hop->src;
    const ast::RelDirection hop_way = count.hop->direction;
    const ast::RelDirection reverse =
        hop_way == ast::RelDirection::Outgoing ? ast::RelDirection::Incoming : ast::RelDirection::Outgoing;
    count.direction = count.groups_source ? hop_way : reverse;
    count.grouped_labels = count.groups_source ? src_labels : dst_labels;
    count.other_labels = count.groups_source ? dst_labels : src_labels;
    return std::pair{std::move(count), used + 1};
}

bool counts_by_keys(const ir::LogicalOp& source, std::span<const ir::LogicalOp* const> above) {
    const auto* scan = source.get_if<ir::Scan>();
    if (scan == nullptr || above.empty()) return false;
    const auto* aggregate = above.front()->get_if<ir::Aggregate>();
    // count(v) is the number of the group's nodes: never null in the scan's rows, and given once, so also DISTINCT.
    const std::string_view node[] = {scan->variable};
    if (aggregate == nullptr || !counts_rows(*aggregate, node, true)) return false;
    const std::optional<KeyedBy> keyed = keyed_by(*aggregate);
    return keyed && !keyed->has_bare && keyed->variable == scan->variable;
}

std::optional<TopGroups> top_groups(const DegreeCount& count, const ir::Sort& sort, std::uint64_t rows_wanted,
                                    const record::RecordSchema& out) {
    const std::size_t keys = count.aggregate->group_keys.size();
    // Two items naming one column leave fewer columns than keys and aggregates: which one a record holds is the
    // record builder's matter, not this fold's. A bare key's node brings the columns of its properties along.
    std::size_t columns = out.size();
    if (count.is_per_node) columns -= out.field_slots(count.grouped()).size();
    if (sort.items.empty() || columns != keys + count.aggregate->aggregates.size()) return std::nullopt;
    TopGroups top;
    top.sort = &sort;
    top.rows_wanted = rows_wanted;
    top.is_by_counts = true;
    for (const ast::SortItem& item : sort.items) {
        const auto* named = item.expr.kind.get_if<ExprKind::Variable>();
        top.is_by_counts = top.is_by_counts && named != nullptr &&
                           std::any_of(count.aggregate->aggregates.begin(), count.aggregate->aggregates.end(),
                                       [&](const ir::AggregateExpr& each) { return ir::agg_col_name(each) == named->name; });
        std::optional<record::SlotId> slot;
        if (const auto* variable = item.expr.kind.get_if<ExprKind::Variable>()) {
            // A variable is its column's value only where no column holds a part of it ("v.key").
            if (out.field_slots(variable->name).empty()) slot = out.find(variable->name);
        } else if (const auto* property = item.expr.kind.get_if<ExprKind::Property>()) {
            // A key column is read as the property only where nothing else of the variable is bound, and the key
            // is no bookkeeping name (those stand for the entity's own parts).
            if (!out.contains(property->variable) && !property->key.starts_with("__")) {
                slot = out.find(record::KeyBuffer(property->variable, property->key).view());
                if (slot && *slot >= keys) slot.reset();
            }
        }
        if (!slot) return std::nullopt;
        top.columns.push_back(*slot);
    }
    return top;
}

}  // namespace quillmere::cypher::physical
