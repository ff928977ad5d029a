#include "cypher/planner/aliases.h"

#include <optional>
#include <utility>
#include <vector>

#include "cypher/planner/aggregation.h"
#include "cypher/planner/expr_walk.h"

namespace quillmere::cypher::planner::helpers {

namespace {

using ast::Expr;
using ast::ExprKind;

// The entry an alias name resolves to where the walk stands, or null when the name is no alias there (not
// one, or rebound by an enclosing comprehension body).
const AliasEntry* find_alias(std::span<const AliasEntry> aliases, std::string_view name,
                             const expr_walk::BoundNames& bound) {
    for (const AliasEntry& entry : aliases) {
        if (entry.name != name) continue;
        return bound.contains(name) ? nullptr : &entry;
    }
    return nullptr;
}

// The variable a target is, when it is a bare variable.
const std::string* bare_variable(const Expr& target) {
    const auto* variable = target.kind.get_if<ExprKind::Variable>();
    return variable == nullptr ? nullptr : &variable->name;
}

}  // namespace

Expr replace_aliases(const Expr& expr, std::span<const AliasEntry> aliases) {
    Expr out = expr.clone();
    if (aliases.empty()) return out;
    auto visit = [aliases](Expr& node, const expr_walk::BoundNames& bound) {
        ExprKind& kind = node.kind;
        if (const auto* variable = kind.get_if<ExprKind::Variable>()) {
            const AliasEntry* entry = find_alias(aliases, variable->name, bound);
            if (entry != nullptr && entry->target != nullptr) node = entry->target->clone();
            return false;
        }
        if (const auto* property = kind.get_if<ExprKind::Property>()) {
            const AliasEntry* entry = find_alias(aliases, property->variable, bound);
            if (entry == nullptr || entry->target == nullptr) return false;
            if (const std::string* variable = bare_variable(*entry->target)) {
                node = Expr(ExprKind::Property{*variable, property->key});
            } else {
                std::string key = property->key;
                node = Expr(ExprKind::DotAccess{entry->target->clone(), std::move(key)});
            }
            return false;
        }
        if (auto* label = kind.get_if<ExprKind::HasLabel>()) {
            const AliasEntry* entry = find_alias(aliases, label->variable, bound);
            // A label test has no form over a computed value; it stays as written then.
            if (entry == nullptr || entry->target == nullptr) return false;
            if (const std::string* variable = bare_variable(*entry->target)) {
                node = Expr(ExprKind::HasLabel{*variable, std::move(label->labels)});
            }
            return false;
        }
        return true;
    };
    auto rename = [aliases](std::optional<std::string>& variable, const expr_walk::BoundNames& bound) {
        if (!variable) return;
        const AliasEntry* entry = find_alias(aliases, *variable, bound);
        if (entry == nullptr || entry->target == nullptr) return;
        if (const std::string* target = bare_variable(*entry->target)) *variable = *target;
    };
    expr_walk::rewrite_in_place(out, expr_walk::Rewriter{visit, rename});
    return out;
}

Expr resolve_sort_aliases(const Expr& expr, std::span<const ast::ReturnItem> items) {
    std::vector<AliasEntry> aliases;
    for (const ast::ReturnItem& item : items) {
        if (!item.alias) continue;
        // The alias of an aggregate call names the Aggregate's column and is read from there. An item that
        // computes over aggregates (count(*) + 1 AS c) has its column only above the sort: it resolves to its
        // expression, whose aggregate calls read the Aggregate's columns.
        const auto* call = item.expr.kind.get_if<ExprKind::FunctionCall>();
        const bool is_aggregate_call = call != nullptr && parse_agg_name(call->name).has_value();
        aliases.push_back({*item.alias, is_aggregate_call ? nullptr : &item.expr});
    }
    return replace_aliases(expr, aliases);
}

}  // namespace quillmere::cypher::planner::helpers
