// What the operators above a streamed operator read of what it binds (needs.h).
#include "cypher/physical/needs.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "types/internal_error.h"

namespace quillmere::cypher::physical {

namespace {

using ast::ExprKind;

// The variables of a hop whose slots the needs are about: its destination node and its relationship (none when
// unnamed).
struct Bound {
    std::string_view dst;
    const std::string* rel = nullptr;
};

void note_variable(std::string_view name, Bound bound, ExpandNeeds& needs) {
    if (name == bound.dst) needs.node_labels = true;
    if (bound.rel != nullptr && name == *bound.rel) {
        needs.walk_edges = true;
        needs.walk_edge_properties = true;
        needs.hop_relationship = true;
    }
}

bool is_bare(const ast::Expr& expr, std::string_view variable) {
    const auto* named = expr.kind.get_if<ast::ExprKind::Variable>();
    return named != nullptr && named->name == variable;
}

// Whether `expr` is id(v): the node's id, which records hold without the node being read.
bool is_id_of(const ast::Expr& expr, std::string_view variable) {
    const auto* call = expr.kind.get_if<ExprKind::FunctionCall>();
    if (call == nullptr || call->distinct || call->args.size() != 1 || !is_bare(call->args.front(), variable)) {
        return false;
    }
    const std::string_view name = call->name;
    return name.size() == 2 && std::tolower(static_cast<unsigned char>(name[0])) == 'i' &&
           std::tolower(static_cast<unsigned char>(name[1])) == 'd';
}

void note_expr(const ast::Expr& root, Bound bound, ExpandNeeds& needs) {
    std::vector<const ast::Expr*> pending{&root};
    while (!pending.empty()) {
        const ast::Expr& expr = *pending.back();
        pending.pop_back();
        if (is_id_of(expr, bound.dst)) {
            // The destination's id, which the hop always writes: nothing more of the node is read.
            needs.read_names.emplace_back(bound.dst);
            continue;
        }
        const ExprKind& kind = expr.kind;
        if (kind.is<ExprKind::Exists>() || kind.is<ExprKind::ExistsSubquery>() ||
            kind.is<ExprKind::PatternPredicate>() || kind.is<ExprKind::PatternComprehension>()) {
            // A pattern subquery may bind any variable of the row again, a walk's list included.
            needs = ExpandNeeds{};
            return;
        }
        if (const auto* variable = expr.kind.get_if<ExprKind::Variable>()) {
            note_variable(variable->name, bound, needs);
            needs.read_names.push_back(variable->name);
        } else if (const auto* test = expr.kind.get_if<ExprKind::HasLabel>()) {
            needs.read_names.push_back(test->variable);
            if (test->variable == bound.dst) needs.node_labels = true;
            if (bound.rel != nullptr && test->variable == *bound.rel) needs.hop_relationship = true;
        } else if (const auto* property = expr.kind.get_if<ExprKind::Property>()) {
            needs.read_names.push_back(property->variable);
            // The planner's label tests read "v.__labels"; the row's own keys are read like labels.
            if (property->variable == bound.dst && property->key.starts_with("__")) needs.node_labels = true;
            if (bound.rel != nullptr && property->variable == *bound.rel) needs.hop_relationship = true;
        }
        ast::push_subexpressions(expr, pending);
    }
}

void note_expr(const ast::Expr& root, const ir::Expand& op, ExpandNeeds& needs) {
    note_expr(root, Bound{op.dst, op.rel_variable ? &*op.rel_variable : nullptr}, needs);
}

bool is_variable(const ast::Expr& expr, std::string_view name) {
    const auto* variable = expr.kind.get_if<ExprKind::Variable>();
    return variable != nullptr && variable->name == name;
}

// Whether `root` names `variable` (but inside id(variable) when `apart_from_id`), or holds a pattern or subquery
// (which may).
bool names(const ast::Expr& root, std::string_view variable, bool apart_from_id) {
    std::vector<const ast::Expr*> pending{&root};
    while (!pending.empty()) {
        const ast::Expr& expr = *pending.back();
        pending.pop_back();
        if (apart_from_id && is_id_of(expr, variable)) continue;
        if (ast::push_subexpressions(expr, pending)) continue;
        if (const auto* named = expr.kind.get_if<ExprKind::Variable>()) {
            if (named->name == variable) return true;
        } else if (const auto* property = expr.kind.get_if<ExprKind::Property>()) {
            if (property->variable == variable) return true;
        } else if (const auto* test = expr.kind.get_if<ExprKind::HasLabel>()) {
            if (test->variable == variable) return true;
        } else if (!expr.kind.is<ExprKind::Literal>() && !expr.kind.is<ExprKind::Parameter>() &&
                   !expr.kind.is<ExprKind::Star>()) {
            return true;
        }
    }
    return false;
}


}  // namespace

void note_read(const ast::Expr& expr, const ir::Expand& op, ExpandNeeds& needs) { note_expr(expr, op, needs); }

bool must_differ(const ir::Expand& hop, std::string_view earlier) {
    if (!hop.distinct_from) return true;
    return std::find(hop.distinct_from->begin(), hop.distinct_from->end(), earlier) != hop.distinct_from->end();
}

const ir::LogicalOp& existence_reader() {
    static const ir::OpPtr projection = [] {
        Result<ir::OpPtr> row = ir::LogicalOp::make(ir::SingleRow{});
        if (!row.ok()) throw InternalError("a one-row leaf could not be built");
        Result<ir::OpPtr> built = ir::LogicalOp::make(ir::Project{std::move(*row), {}});
        if (!built.ok()) throw InternalError("an empty projection could not be built");
        return std::move(*built);
    }();
    return *projection;
}

namespace {

// Whether the operators above (nearest first) read how many times a row comes: not when they lead to an
// existence test only through filters, projections, sorts, DISTINCT and LIMIT, which keep whether a row comes.
bool reads_row_count(std::span<const ir::LogicalOp* const> above) {
    for (const ir::LogicalOp* next : above) {
        if (next == &existence_reader()) return false;
        switch (next->kind()) {
            case ir::OpKind::Filter:
            case ir::OpKind::Project:
            case ir::OpKind::Sort:
            case ir::OpKind::Distinct:
            case ir::OpKind::Limit:
                break;
            default:
                return true;
        }
    }
    return true;
}

// What the operators above read of the hop's slots (expand_needs, but for the row count).
ExpandNeeds expand_slot_needs(const ir::Expand& op, std::span<const ir::LogicalOp* const> above) {
    ExpandNeeds needs{false, false, false, false, false, {}, nullptr, {}, true, HopRead::Cursor, {}, false};
    for (std::size_t at = 0; at < above.size(); ++at) {
        const ir::LogicalOp* next = above[at];
        switch (next->kind()) {
            case ir::OpKind::Skip:
            case ir::OpKind::Limit:
                break;
            case ir::OpKind::Filter: note_expr(next->get_if<ir::Filter>()->predicate, op, needs); break;
            case ir::OpKind::Sort:
                for (const ast::SortItem& item : next->get_if<ir::Sort>()->items) note_expr(item.expr, op, needs);
                break;
            case ir::OpKind::Unwind: note_expr(next->get_if<ir::Unwind>()->expr, op, needs); break;
            case ir::OpKind::Expand:
                for (const auto& [key, value] : next->get_if<ir::Expand>()->rel_properties) note_expr(value, op, needs);
                needs.walk_edges = true;
                needs.hop_relationship = true;
                needs.reads_every_input = true;
                break;
            case ir::OpKind::MaterializePath: {
                // A path is assembled from the walk's list, with its relationships' properties only when the
                // path's value is read; its nodes are read by the path itself.
                const auto& path = *next->get_if<ir::MaterializePath>();
                const auto& rels = path.rel_variables;
                needs.reads_every_input = true;
                if (op.rel_variable && std::find(rels.begin(), rels.end(), *op.rel_variable) != rels.end()) {
                    needs.walk_edges = true;
                    needs.hop_relationship = true;
                    if (path_value_needed(path, above.subspan(at + 1))) needs.walk_edge_properties = true;
                }
                break;
            }
            case ir::OpKind::Project:
                for (const ast::ReturnItem& item : next->get_if<ir::Project>()->items) {
                    if (item.expr.kind.is<ExprKind::Star>()) return ExpandNeeds{};  // hands every slot on
                    note_expr(item.expr, op, needs);
                }
                return needs;
            case ir::OpKind::Aggregate: {
                const auto& aggregate = *next->get_if<ir::Aggregate>();
                for (const ast::Expr& key : aggregate.group_keys) note_expr(key, op, needs);
                for (const ir::AggregateExpr& each : aggregate.aggregates) {
                    const bool counts_destination =
                        each.function == ir::AggregateFunction::Count && is_variable(each.arg, op.dst) &&
                        !(op.rel_variable && *op.rel_variable == op.dst);
                    if (!counts_destination) note_expr(each.arg, op, needs);
                    if (each.second_arg) note_expr(*each.second_arg, op, needs);
                }
                return needs;
            }
            default:
                return ExpandNeeds{};
        }
    }
    return ExpandNeeds{};
}

}  // namespace

ExpandNeeds expand_needs(const ir::Expand& op, std::span<const ir::LogicalOp* const> above) {
    ExpandNeeds needs = expand_slot_needs(op, above);
    needs.row_count = reads_row_count(above);
    return needs;
}

namespace {

// Whether the operators above (nearest first) read something of `variable` that an expression reads where
// `names_it(expr)` says so, by the rules of read_above.
// With `past_hops`, a hop that does not end at `variable` and whose relationship tests do not name it hands the
// variable on without reading it. With `reads_id`, reading the node's id is a read (count(DISTINCT variable)
// reads it; count(variable) reads nothing).
template <class Names>
bool read_above_by(std::string_view variable, std::span<const ir::LogicalOp* const> above, const Names& names_it,
                   bool reads_id, bool past_hops = false) {
    const auto any_names = [&](const auto& items, const auto& expr_of) {
        return std::any_of(items.begin(), items.end(), [&](const auto& item) { return names_it(expr_of(item)); });
    };
    for (const ir::LogicalOp* next : above) {
        switch (next->kind()) {
            case ir::OpKind::Expand: {
                const auto& hop = *next->get_if<ir::Expand>();
                if (!past_hops || hop.dst == variable || (hop.rel_variable && *hop.rel_variable == variable)) {
                    return true;
                }
                if (std::any_of(hop.rel_properties.begin(), hop.rel_properties.end(),
                                [&](const auto& property) { return names_it(property.second); })) {
                    return true;
                }
                break;
            }
            case ir::OpKind::Skip:
            case ir::OpKind::Limit:
                break;
            case ir::OpKind::Filter:
                if (names_it(next->get_if<ir::Filter>()->predicate)) return true;
                break;
            case ir::OpKind::Sort:
                if (any_names(next->get_if<ir::Sort>()->items, [](const ast::SortItem& item) -> const ast::Expr& {
                        return item.expr;
                    })) {
                    return true;
                }
                break;
            case ir::OpKind::Project: {
                // A `*` hands the variable on as a column like any other name in scope.
                const auto& items = next->get_if<ir::Project>()->items;
                return std::any_of(items.begin(), items.end(), [&](const ast::ReturnItem& item) {
                    return item.expr.kind.is<ast::ExprKind::Star>() || names_it(item.expr);
                });
            }
            case ir::OpKind::Aggregate: {
                const auto& aggregate = *next->get_if<ir::Aggregate>();
                if (any_names(aggregate.group_keys, [](const ast::Expr& key) -> const ast::Expr& { return key; })) {
                    return true;
                }
                for (const ir::AggregateExpr& each : aggregate.aggregates) {
                    const bool counts_it = each.function == ir::AggregateFunction::Count &&
                                           (!each.distinct || !reads_id) && is_bare(each.arg, variable);
                    if (!counts_it && names_it(each.arg)) return true;
                    if (each.second_arg && names_it(*each.second_arg)) return true;
                }
                return false;
            }
            default:
                return true;
        }
    }
    return true;
}

}  // namespace

bool read_above(std::string_view variable, std::span<const ir::LogicalOp* const> above, bool apart_from_id) {
    return read_above_by(
        variable, above, [&](const ast::Expr& expr) { return names(expr, variable, apart_from_id); }, !apart_from_id);
}

bool node_read_above(std::string_view variable, std::span<const ir::LogicalOp* const> above) {
    return read_above_by(
        variable, above, [&](const ast::Expr& expr) { return names(expr, variable, true); }, false, true);
}

bool reads_labels(const ast::Expr& expr, std::string_view variable) {
    // What an expression above an expansion reading `variable` as its destination needs of the destination.
    ExpandNeeds needs{false, false, false, false, false, {}, nullptr, {}, true, HopRead::Cursor, {}, false};
    note_expr(expr, Bound{variable}, needs);
    return needs.node_labels;
}

bool labels_read_above(std::string_view variable, std::span<const ir::LogicalOp* const> above) {
    return read_above_by(
        variable, above, [&](const ast::Expr& expr) { return reads_labels(expr, variable); }, false);
}

bool path_value_needed(const ir::MaterializePath& op, std::span<const ir::LogicalOp* const> above) {
    return read_above(op.path_variable, above, false);
}

}  // namespace quillmere::cypher::physical
