// Where counting relationships and degrees stands in for a hop and its aggregation (degree_count.h).
#include "cypher/physical/degree_count.h"

#include <algorithm>

#include "cypher/physical/counted_path.h"
#include "cypher/record/key_buffer.h"

namespace quillmere::cypher::physical {

namespace {

using ast::ExprKind;

// A label as storage names one: a label test of a name holding ':' would be read differently from the label
// column (labels joined by ':') than from the node's record, so such a run is left to enumeration.
bool is_plain_label(std::string_view label) { return label.find(':') == std::string_view::npos; }

// One hop of one type from the scanned node `from` to another node, without inline properties, one way.
const ir::Expand* single_hop(const ir::LogicalOp& op, std::string_view from) {
    const auto* hop = op.get_if<ir::Expand>();
    if (hop == nullptr || hop->var_length || hop->min_hops != 1 || hop->max_hops != 1 ||
        !hop->rel_properties.empty() || hop->direction == ast::RelDirection::Undirected ||
        hop->rel_types.size() != 1 || hop->src != from || hop->dst == hop->src) {
        return nullptr;
    }
    if (hop->rel_variable && (*hop->rel_variable == hop->src || *hop->rel_variable == hop->dst)) return nullptr;
    return hop;
}

// Whether every aggregate is count(*) or count(v) of a variable of `hop` (never null in its rows), not DISTINCT:
// each is then the number of rows.
bool counts_rows(const ir::Aggregate& aggregate, const ir::Expand& hop) {
    if (aggregate.aggregates.empty()) return false;
    return std::all_of(aggregate.aggregates.begin(), aggregate.aggregates.end(), [&hop](const ir::AggregateExpr& each) {
        if (each.function != ir::AggregateFunction::Count || each.distinct || each.second_arg) return false;
        if (each.arg.kind.is<ExprKind::Star>()) return true;
        const auto* variable = each.arg.kind.get_if<ExprKind::Variable>();
        if (variable == nullptr) return false;
        return variable->name == hop.src || variable->name == hop.dst ||
               (hop.rel_variable && variable->name == *hop.rel_variable);
    });
}

}  // namespace

bool label_test(const ast::Expr& expr, std::string_view& variable, std::vector<std::string_view>& labels) {
    if (const auto* test = expr.kind.get_if<ExprKind::HasLabel>()) {
        if (test->labels.empty()) return false;
        variable = test->variable;
        labels.assign(test->labels.begin(), test->labels.end());
        return true;
    }
    const auto* binary = expr.kind.get_if<ExprKind::BinaryOp>();
    if (binary == nullptr || binary->op != ast::BinOp::In) return false;
    const auto* literal = binary->left->kind.get_if<ExprKind::Literal>();
    const auto* property = binary->right->kind.get_if<ExprKind::Property>();
    if (literal == nullptr || property == nullptr || property->key != "__labels") return false;
    const auto* text = literal->value.get_if<ast::LiteralValue::String>();
    if (text == nullptr) return false;
    variable = property->variable;
    labels.assign(1, text->value);
    return true;
}

namespace {

// Sorts the label tests of `filter` into `src_labels` and `dst_labels`; false when a conjunct is anything else.
bool take_label_tests(const ir::Filter& filter, const ir::Expand* hop, std::string_view src,
                      std::vector<std::string_view>& src_labels, std::vector<std::string_view>& dst_labels) {
    std::vector<const ast::Expr*> conjuncts;
    split_conjuncts(filter.predicate, conjuncts);
    for (const ast::Expr* conjunct : conjuncts) {
        std::string_view variable;
        std::vector<std::string_view> tested;
        if (!label_test(*conjunct, variable, tested)) return false;
        std::vector<std::string_view>* labels = nullptr;
        if (variable == src) {
            labels = &src_labels;
        } else if (hop != nullptr && variable == hop->dst) {
            labels = &dst_labels;
        } else {
            return false;
        }
        for (const std::string_view label : tested) {
            if (!is_plain_label(label)) return false;
            labels->push_back(label);
        }
    }
    return true;
}

}  // namespace

std::optional<std::pair<RelationshipCount, std::size_t>> relationship_count(
    const ir::LogicalOp& source, std::span<const ir::LogicalOp* const> above) {
    const auto* scan = source.get_if<ir::Scan>();
    if (scan == nullptr || !scan->label.empty() || above.size() < 2) return std::nullopt;
    const ir::Expand* hop = single_hop(*above[0], scan->variable);
    const auto* aggregate = above[1]->get_if<ir::Aggregate>();
    if (hop == nullptr || aggregate == nullptr || !aggregate->group_keys.empty() || !counts_rows(*aggregate, *hop)) {
        return std::nullopt;
    }
    return std::pair{RelationshipCount{hop, aggregate}, std::size_t{2}};
}

std::optional<std::pair<DegreeCount, std::size_t>> degree_count(const ir::LogicalOp& source,
                                                                std::span<const ir::LogicalOp* const> above) {
    const auto* scan = source.get_if<ir::Scan>();
    if (scan == nullptr || !is_plain_label(scan->label)) return std::nullopt;
    std::vector<std::string_view> src_labels;
    std::vector<std::string_view> dst_labels;
    if (!scan->label.empty()) src_labels.push_back(scan->label);
    DegreeCount count;
    std::size_t used = 0;
    for (; used < above.size(); ++used) {
        const ir::LogicalOp& op = *above[used];
        if (const auto* filter = op.get_if<ir::Filter>()) {
            if (!take_label_tests(*filter, count.hop, scan->variable, src_labels, dst_labels)) return std::nullopt;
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
    if (count.hop == nullptr || count.aggregate == nullptr || count.aggregate->group_keys.empty() ||
        !counts_rows(*count.aggregate, *count.hop)) {
        return std::nullopt;
    }
    std::optional<std::string_view> keyed;
    for (const ast::Expr& key : count.aggregate->group_keys) {
        bool is_bare = false;
        const std::optional<std::string_view> variable = only_variable(key, is_bare);
        if (!variable || (keyed && *keyed != *variable)) return std::nullopt;
        keyed = variable;
        count.is_per_node = count.is_per_node || is_bare;
    }
    if (*keyed != count.hop->src && *keyed != count.hop->dst) return std::nullopt;
    count.groups_source = *keyed == count.hop->src;
    const ast::RelDirection hop_way = count.hop->direction;
    const ast::RelDirection reverse =
        hop_way == ast::RelDirection::Outgoing ? ast::RelDirection::Incoming : ast::RelDirection::Outgoing;
    count.direction = count.groups_source ? hop_way : reverse;
    count.grouped_labels = count.groups_source ? src_labels : dst_labels;
    count.other_labels = count.groups_source ? dst_labels : src_labels;
    return std::pair{std::move(count), used + 1};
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
