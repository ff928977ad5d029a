// A name renamed through the operators that read it. Each operator's own fields are renamed: its expressions,
// the variables it binds or starts from, its sort and grouping keys and its columns. The walk first runs on
// copies of the expressions to find what stops it, so a rename that cannot be made leaves the plan as it was.
#include "cypher/planner/plan_rename.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/column_name.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/plan_walk.h"

namespace quillmere::cypher::planner::plan_rename {

namespace {

using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;
using ir::OpKind;

// Renames `expr` in place when `apply`, else a copy of it: whether the rename can be made.
bool renamed_expr(Expr& expr, const NameMap& names, bool apply) {
    if (apply) return rename_reads(expr, names);
    Expr copy = expr.clone();
    return rename_reads(copy, names);
}

void rename_name(std::string& name, const NameMap& names) {
    if (auto found = names.find(name); found != names.end()) name = found->second;
}

void rename_name(std::optional<std::string>& name, const NameMap& names) {
    if (name) rename_name(*name, names);
}

// The variables of a clause's patterns, as an OPTIONAL MATCH keeps them; false where one names a path of
// `names` (a path is bound again there, never read).
bool renamed_patterns(std::vector<ast::Pattern>& patterns, const NameMap& names, bool apply) {
    for (ast::Pattern& pattern : patterns) {
        if (pattern.path_variable && names.contains(*pattern.path_variable)) return false;
        if (!apply) continue;
        for (ast::PatternElement& element : pattern.elements) {
            element.visit([&names](auto& node_or_rel) { rename_name(node_or_rel.variable, names); });
        }
    }
    return true;
}

// The column a projection item gives: its alias, else the text of its expression.
std::string column_of(const ast::ReturnItem& item) {
    return item.alias ? *item.alias : eval::column_name::expr_to_column_name(item.expr);
}

// Whether a `*` item of `project` shows one of `names`.
bool star_shows(const ir::Project& project, const NameMap& names) {
    if (project.star_scope.empty()) return true;
    return std::any_of(project.star_scope.begin(), project.star_scope.end(),
                       [&names](const std::string& name) { return names.contains(name); });
}

// A projection: its items read the new names. One without `*` names its own columns (`ends`): an item whose
// column would change keeps the old name as its alias. One with `*` hands its rows on, so no item of it may bind
// a renamed name again or change its column, and it may not show a renamed name in the result.
bool renamed_project(ir::Project& project, const NameMap& names, bool apply, bool& ends) {
    const bool has_star = std::any_of(project.items.begin(), project.items.end(),
                                      [](const ast::ReturnItem& item) { return item.expr.kind.is<ExprKind::Star>(); });
    if (has_star && project.is_return && star_shows(project, names)) return false;
    for (ast::ReturnItem& item : project.items) {
        if (item.expr.kind.is<ExprKind::Star>()) continue;
        if (has_star && item.alias && names.contains(*item.alias)) return false;
        const std::string column = column_of(item);
        Expr copy = item.expr.clone();
        if (!rename_reads(copy, names)) return false;
        const bool column_changes = !item.alias && eval::column_name::expr_to_column_name(copy) != column;
        if (has_star && column_changes) return false;
        if (!apply) continue;
        item.expr = std::move(copy);
        if (column_changes) item.alias = column;
    }
    if (apply) {
        for (std::string& name : project.star_scope) rename_name(name, names);
    }
    ends = !has_star;
    return true;
}

// An aggregation: its keys and aggregates read the new names, and a column whose name that changes is read
// under the new name above it (added to `names`). False where two columns would share a name.
bool renamed_aggregate(ir::Aggregate& aggregate, NameMap& names, bool apply) {
    NameMap columns;
    std::set<std::string, std::less<>> before;
    std::set<std::string, std::less<>> after;
    const auto note = [&](const std::string& old_name, const std::string& new_name) {
        before.insert(old_name);
        after.insert(new_name);
        if (old_name != new_name) columns.insert_or_assign(old_name, new_name);
    };
    for (Expr& key : aggregate.group_keys) {
        Expr copy = key.clone();
        if (!rename_reads(copy, names)) return false;
        note(eval::column_name::expr_to_column_name(key), eval::column_name::expr_to_column_name(copy));
        if (apply) key = std::move(copy);
    }
    for (ir::AggregateExpr& each : aggregate.aggregates) {
        ir::AggregateExpr copy = each.clone();
        if (!rename_reads(copy.arg, names)) return false;
        if (copy.second_arg && !rename_reads(*copy.second_arg, names)) return false;
        note(ir::agg_col_name(each), ir::agg_col_name(copy));
        if (apply) each = std::move(copy);
    }
    if (before.size() != after.size()) return false;
    for (auto& [old_name, new_name] : columns) names.insert_or_assign(old_name, std::move(new_name));
    return true;
}

// Renames the names of `names` in the fields of `op` (not its inputs), or only checks that it can (`apply`
// false). `ends`: `op` names its own columns, so nothing above it reads the old names. `names` grows by the
// columns of an aggregation whose names change.
bool renamed_op(LogicalOp& op, NameMap& names, bool apply, bool& ends) {
    ends = false;
    if (!op.subplans().empty()) return false;
    if (auto* project = op.get_if<ir::Project>()) return renamed_project(*project, names, apply, ends);
    if (auto* aggregate = op.get_if<ir::Aggregate>()) return renamed_aggregate(*aggregate, names, apply);
    switch (op.kind()) {
        case OpKind::Unwind:
            if (names.contains(op.get_if<ir::Unwind>()->variable)) return false;
            break;
        case OpKind::MaterializePath:
            if (names.contains(op.get_if<ir::MaterializePath>()->path_variable)) return false;
            break;
        case OpKind::ShortestPath:
            if (names.contains(op.get_if<ir::ShortestPath>()->path_variable)) return false;
            break;
        case OpKind::LeftOuterJoin: {
            auto& join = *op.get_if<ir::LeftOuterJoin>();
            const auto bound_again = [&names](const std::string& name) { return names.contains(name); };
            if (std::any_of(join.optional_vars.begin(), join.optional_vars.end(), bound_again)) return false;
            if (!renamed_patterns(join.patterns, names, apply)) return false;
            break;
        }
        case OpKind::SingleRow:
        case OpKind::Scan:
        case OpKind::IdLookup:
        case OpKind::IndexLookup:
        case OpKind::FullTextLookup:
        case OpKind::Expand:
        case OpKind::CrossProduct:
        case OpKind::Filter:
        case OpKind::Sort:
        case OpKind::Distinct:
        case OpKind::Skip:
        case OpKind::Limit:
        case OpKind::CorrelatedJoin:
        case OpKind::Eager:
            break;
        default:
            return false;  // it writes, calls, or joins branches of their own
    }
    for (Expr* expr : own_expressions(op)) {
        if (!renamed_expr(*expr, names, apply)) return false;
    }
    if (!apply) return true;
    std::visit(
        [&names](auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, ir::Scan> || std::is_same_v<T, ir::IdLookup> ||
                          std::is_same_v<T, ir::IndexLookup> || std::is_same_v<T, ir::FullTextLookup>) {
                rename_name(payload.variable, names);
            } else if constexpr (std::is_same_v<T, ir::Expand>) {
                rename_name(payload.src, names);
                rename_name(payload.dst, names);
                rename_name(payload.rel_variable, names);
                if (payload.distinct_from) {
                    for (std::string& name : *payload.distinct_from) rename_name(name, names);
                }
            } else if constexpr (std::is_same_v<T, ir::MaterializePath>) {
                for (std::string& name : payload.node_variables) rename_name(name, names);
                for (std::string& name : payload.rel_variables) rename_name(name, names);
            } else if constexpr (std::is_same_v<T, ir::ShortestPath>) {
                rename_name(payload.src, names);
                rename_name(payload.dst, names);
            }
        },
        op.payload());
    return true;
}

// Every operator of the side of a join that runs per row of the other: each reads the names as the row holds
// them. A projection or aggregation there would stand between some of them and the row: the side is left alone.
bool renamed_side(LogicalOp& side, const NameMap& names, bool apply) {
    std::vector<LogicalOp*> pending{&side};
    while (!pending.empty()) {
        LogicalOp* op = pending.back();
        pending.pop_back();
        if (op->kind() == OpKind::Project || op->kind() == OpKind::Aggregate) return false;
        NameMap same = names;
        bool ends = false;
        if (!renamed_op(*op, same, apply, ends)) return false;
        for (LogicalOp* input : op->inputs()) pending.push_back(input);
    }
    return true;
}

// Whether the rows of `side`, a side of a join that does not read the rows holding the names, may bind one.
bool may_bind_any(const LogicalOp& side, const NameMap& names) {
    const std::optional<NameSet> bound = names_bound(side);
    if (!bound) return true;
    return std::any_of(names.begin(), names.end(), [&bound](const auto& entry) { return bound->contains(entry.first); });
}

bool rename_walk(std::span<LogicalOp* const> above, const LogicalOp& from, const NameMap& names, bool apply) {
    NameMap current = names;
    const LogicalOp* child = &from;
    for (LogicalOp* op : above) {
        const LogicalOp* per_row_of = nullptr;  // the side the other side of a join runs per row of
        if (const auto* join = op->get_if<ir::CorrelatedJoin>()) per_row_of = join->left.get();
        if (const auto* join = op->get_if<ir::LeftOuterJoin>()) per_row_of = join->left.get();
        for (LogicalOp* input : op->inputs()) {
            if (input == child) continue;
            if (per_row_of == child) {
                if (!renamed_side(*input, current, apply)) return false;
            } else if (may_bind_any(*input, current)) {
                return false;
            }
        }
        bool ends = false;
        if (!renamed_op(*op, current, apply, ends)) return false;
        if (ends) return true;
        child = op;
    }
    return false;
}

}  // namespace

bool rename_reads(Expr& expr, const NameMap& names) {
    bool sound = true;
    const auto rename = [&names, &sound](std::string& name, const expr_walk::BoundNames& bound) {
        const auto found = names.find(name);
        if (found == names.end() || bound.contains(name)) return;
        if (bound.contains(found->second)) {
            sound = false;
        } else {
            name = found->second;
        }
    };
    expr_walk::Rewriter rewriter;
    rewriter.visit = [&rename, &sound](Expr& at, const expr_walk::BoundNames& bound) {
        ExprKind& kind = at.kind;
        if (kind.is<ExprKind::ExistsSubquery>()) {
            sound = false;
            return false;
        }
        if (auto* variable = kind.get_if<ExprKind::Variable>()) {
            rename(variable->name, bound);
            return false;
        }
        if (auto* property = kind.get_if<ExprKind::Property>()) {
            rename(property->variable, bound);
            return false;
        }
        if (auto* label = kind.get_if<ExprKind::HasLabel>()) {
            rename(label->variable, bound);
            return false;
        }
        return true;
    };
    rewriter.pattern_variable = [&rename](std::optional<std::string>& variable, const expr_walk::BoundNames& bound) {
        if (variable) rename(*variable, bound);
    };
    expr_walk::rewrite_in_place(expr, rewriter);
    return sound;
}

bool rename_above(std::span<LogicalOp* const> above, const LogicalOp& from, const NameMap& names) {
    if (!rename_walk(above, from, names, false)) return false;
    return rename_walk(above, from, names, true);
}

}  // namespace quillmere::cypher::planner::plan_rename
