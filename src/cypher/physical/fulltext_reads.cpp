// Where a full-text lookup reads ids or a count in place of nodes (fulltext_reads.h).
#include "cypher/physical/fulltext_reads.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::cypher::physical {

namespace {

using ast::ExprKind;

bool is_bare(const ast::Expr& expr, std::string_view variable) {
    const auto* named = expr.kind.get_if<ExprKind::Variable>();
    return named != nullptr && named->name == variable;
}

// Whether `expr` is id(v): the node's id, which the records hold without the node being read.
bool is_id_of(const ast::Expr& expr, std::string_view variable) {
    const auto* call = expr.kind.get_if<ExprKind::FunctionCall>();
    if (call == nullptr || call->distinct || call->args.size() != 1 || !is_bare(call->args.front(), variable)) {
        return false;
    }
    const std::string_view name = call->name;
    return name.size() == 2 && std::tolower(static_cast<unsigned char>(name[0])) == 'i' &&
           std::tolower(static_cast<unsigned char>(name[1])) == 'd';
}

// Whether `root` reads anything of the node bound to `variable` but its id: names the variable other than inside
// id(v), or holds a pattern or subquery (which may).
bool reads_node(const ast::Expr& root, std::string_view variable) {
    std::vector<const ast::Expr*> pending{&root};
    while (!pending.empty()) {
        const ast::Expr& expr = *pending.back();
        pending.pop_back();
        if (is_id_of(expr, variable)) continue;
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

// Whether the operators above the lookup (nearest first, the root last) read its node beyond the id: up to the
// first projection or aggregation, an expression that reads it (reads_node) does; a count(v) of the bare variable
// without DISTINCT does not (ids count alike); reaching the root, a `*` item or any other operator does.
bool node_read_above(std::string_view variable, std::span<const ir::LogicalOp* const> above) {
    for (const ir::LogicalOp* next : above) {
        switch (next->kind()) {
            case ir::OpKind::Skip:
            case ir::OpKind::Limit:
                break;
            case ir::OpKind::Filter:
                if (reads_node(next->get_if<ir::Filter>()->predicate, variable)) return true;
                break;
            case ir::OpKind::Sort:
                for (const ast::SortItem& item : next->get_if<ir::Sort>()->items) {
                    if (reads_node(item.expr, variable)) return true;
                }
                break;
            case ir::OpKind::Project:
                return std::any_of(next->get_if<ir::Project>()->items.begin(),
                                   next->get_if<ir::Project>()->items.end(), [variable](const ast::ReturnItem& item) {
                                       return item.expr.kind.is<ExprKind::Star>() || reads_node(item.expr, variable);
                                   });
            case ir::OpKind::Aggregate: {
                const auto& aggregate = *next->get_if<ir::Aggregate>();
                for (const ast::Expr& key : aggregate.group_keys) {
                    if (reads_node(key, variable)) return true;
                }
                for (const ir::AggregateExpr& each : aggregate.aggregates) {
                    const bool counts_ids =
                        each.function == ir::AggregateFunction::Count && !each.distinct && is_bare(each.arg, variable);
                    if (!counts_ids && reads_node(each.arg, variable)) return true;
                    if (each.second_arg && reads_node(*each.second_arg, variable)) return true;
                }
                return false;
            }
            default:
                return true;
        }
    }
    return true;
}

// Whether the lookup's records hold nothing of the node but what a record of ids fills or leaves unread: the
// variable, its id and labels (read by nothing above, node_read_above tells) and an unread score; no property.
bool holds_no_property(const record::RecordSchema& own, const ir::FullTextLookup& lookup) {
    const std::string& variable = lookup.variable;
    const std::span<const std::string> names = own.names();
    return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        if (name == variable) return true;
        if (!name.starts_with(variable) || name.size() <= variable.size() || name[variable.size()] != '.') {
            return false;
        }
        const std::string_view key = std::string_view(name).substr(variable.size() + 1);
        return key == "__id" || key == "__label" || key == "__labels" || (key == "__fts_score" && !lookup.ranked);
    });
}

// Whether each aggregate of `aggregate` counts the lookup's rows: count(*) or count(v), v never null there.
bool counts_rows(const ir::Aggregate& aggregate, std::string_view variable) {
    if (!aggregate.group_keys.empty() || aggregate.aggregates.empty()) return false;
    return std::all_of(aggregate.aggregates.begin(), aggregate.aggregates.end(), [&](const ir::AggregateExpr& each) {
        if (each.function != ir::AggregateFunction::Count || each.distinct || each.second_arg) return false;
        return each.arg.kind.is<ExprKind::Star>() || is_bare(each.arg, variable);
    });
}

}  // namespace

FullTextChoice fulltext_read(const ir::FullTextLookup& lookup, const record::RecordSchema& own,
                             std::span<const ir::LogicalOp* const> above) {
    if (lookup.mode != 0 || lookup.lowered || lookup.residual || !holds_no_property(own, lookup)) return {};
    if (!above.empty()) {
        const auto* aggregate = above.front()->get_if<ir::Aggregate>();
        if (aggregate != nullptr && counts_rows(*aggregate, lookup.variable)) return {FullTextRead::Count, 1};
    }
    if (node_read_above(lookup.variable, above)) return {};
    return {FullTextRead::Ids, 0};
}

}  // namespace quillmere::cypher::physical
