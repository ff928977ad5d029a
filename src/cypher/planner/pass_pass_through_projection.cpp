// A projection that hands variables on, computing nothing, only narrows the rows to the names it lists. Where no
// operator outside it reads or binds a name it leaves out or a new name it gives one (above it, or beside it in a
// join), the rows read the same without it, and it goes: the operators above then meet the operators below it
// straight, as the counting and seeking operators of the physical plan look for them. A new name the operators
// above read (`WITH p AS q`) is renamed back in them (plan_rename.h), so they read the variable it renames.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/planner/expr_walk.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/plan_rename.h"
#include "cypher/planner/plan_walk.h"

namespace quillmere::cypher::planner::passes {

namespace {

using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;
using ir::OpKind;
using Names = std::set<std::string, std::less<>>;

// What a projection that only hands variables on gives: the names it hands on under their own names, and the
// new names of those it renames. Nothing for any other projection (a computed item, the statement's result).
struct HandedOn {
    Names kept;
    Names renamed;
    plan_rename::NameMap sources;   // each new name to the name its input holds it under
    bool keeps_every_name = false;  // a `*` that shows every name of its row
    bool has_star = false;
};

std::optional<HandedOn> handed_on(const ir::Project& project) {
    if (project.is_return) return std::nullopt;
    HandedOn out;
    for (const ast::ReturnItem& item : project.items) {
        if (item.expr.kind.is<ExprKind::Star>()) {
            out.kept.insert(project.star_scope.begin(), project.star_scope.end());
            out.keeps_every_name = out.keeps_every_name || project.star_scope.empty();
            out.has_star = true;
            continue;
        }
        const std::string* variable = bare_variable(item.expr);
        if (variable == nullptr) return std::nullopt;
        if (item.alias && *item.alias != *variable) {
            out.renamed.insert(*item.alias);
            out.sources.insert_or_assign(*item.alias, *variable);
        } else {
            out.kept.insert(*variable);
        }
    }
    // A name both kept and given by a rename is given twice: the projection is left alone.
    if (std::any_of(out.renamed.begin(), out.renamed.end(),
                    [&out](const std::string& name) { return out.kept.contains(name); })) {
        return std::nullopt;
    }
    return out;
}

// Whether `op` itself (not its inputs) reads or binds any of `names`. A DISTINCT reads every name of its rows, and
// unknown kinds (writes, calls, unions) count as touching every name.
bool touches(LogicalOp& op, const Names& names) {
    const auto named = [&names](const std::string& name) { return names.contains(name); };
    switch (op.kind()) {
        case OpKind::Scan:
            if (named(op.get_if<ir::Scan>()->variable)) return true;
            break;
        case OpKind::IdLookup:
            if (named(op.get_if<ir::IdLookup>()->variable)) return true;
            break;
        case OpKind::IndexLookup:
            if (named(op.get_if<ir::IndexLookup>()->variable)) return true;
            break;
        case OpKind::FullTextLookup:
            if (named(op.get_if<ir::FullTextLookup>()->variable)) return true;
            break;
        case OpKind::Expand: {
            const auto& hop = *op.get_if<ir::Expand>();
            if (named(hop.src) || named(hop.dst) || (hop.rel_variable && named(*hop.rel_variable))) return true;
            if (hop.distinct_from && std::any_of(hop.distinct_from->begin(), hop.distinct_from->end(), named)) {
                return true;
            }
            break;
        }
        case OpKind::Unwind:
            if (named(op.get_if<ir::Unwind>()->variable)) return true;
            break;
        case OpKind::MaterializePath: {
            // Its path lists the names of the pattern it was built from.
            const auto& path = *op.get_if<ir::MaterializePath>();
            if (named(path.path_variable)) return true;
            if (std::any_of(path.node_variables.begin(), path.node_variables.end(), named)) return true;
            if (std::any_of(path.rel_variables.begin(), path.rel_variables.end(), named)) return true;
            break;
        }
        case OpKind::ShortestPath: {
            const auto& path = *op.get_if<ir::ShortestPath>();
            if (named(path.src) || named(path.dst) || named(path.path_variable)) return true;
            break;
        }
        case OpKind::Project: {
            const auto& project = *op.get_if<ir::Project>();
            for (const ast::ReturnItem& item : project.items) {
                if (item.alias && named(*item.alias)) return true;
                if (!item.expr.kind.is<ExprKind::Star>()) continue;
                // A `*` shows every name of its rows, unless the names in scope there are listed; one that hands
                // its rows on reads none of them itself (what reads them above it is looked at there).
                if (project.star_scope.empty()) {
                    if (project.is_return) return true;
                    continue;
                }
                if (std::any_of(project.star_scope.begin(), project.star_scope.end(), named)) return true;
            }
            break;
        }
        case OpKind::LeftOuterJoin: {
            const auto& join = *op.get_if<ir::LeftOuterJoin>();
            if (std::any_of(join.optional_vars.begin(), join.optional_vars.end(), named)) return true;
            for (const ast::Pattern& pattern : join.patterns) {
                const Expr test(ExprKind::PatternPredicate{pattern.clone()});
                for (const std::string& name : names) {
                    if (mentions_variable(test, name)) return true;
                }
            }
            break;
        }
        case OpKind::Distinct:
            // It compares whole rows: every name they hold.
            return true;
        case OpKind::Aggregate:
        case OpKind::Filter:
        case OpKind::Sort:
        case OpKind::Skip:
        case OpKind::Limit:
        case OpKind::CrossProduct:
        case OpKind::CorrelatedJoin:
        case OpKind::SingleRow:
            break;
        default:
            return true;
    }
    for (const Expr* expr : own_expressions(op)) {
        for (const std::string& name : names) {
            if (mentions_variable(*expr, name)) return true;
        }
    }
    return false;
}

// Whether any operator of the tree under `root` touches any of `names`.
bool tree_touches(LogicalOp& root, const Names& names) {
    std::vector<LogicalOp*> pending{&root};
    while (!pending.empty()) {
        LogicalOp* op = pending.back();
        pending.pop_back();
        if (touches(*op, names)) return true;
        for (LogicalOp* input : op->inputs()) pending.push_back(input);
    }
    return false;
}

// An operator on the way down, with the index of the operator above it in the walk's list (its own for the root).
struct Step {
    LogicalOp* op;
    std::size_t above;
};

// Whether an operator outside the subtree at `at` in `steps` (the operators above it, and the other inputs of
// each) touches any of `names`.
bool touched_outside(const std::vector<Step>& steps, std::size_t at, const Names& names) {
    for (std::size_t below = at; steps[below].above != below;) {
        LogicalOp& parent = *steps[steps[below].above].op;
        if (touches(parent, names)) return true;
        for (LogicalOp* input : parent.inputs()) {
            if (input != steps[below].op && tree_touches(*input, names)) return true;
        }
        below = steps[below].above;
    }
    return false;
}

// The operators above the one at `at` in `steps`, its parent first.
std::vector<LogicalOp*> ancestors(const std::vector<Step>& steps, std::size_t at) {
    std::vector<LogicalOp*> out;
    for (std::size_t below = at; steps[below].above != below; below = steps[below].above) {
        out.push_back(steps[steps[below].above].op);
    }
    return out;
}

// The field of `parent` that holds `input`; null where the input is none of its `input`, `left` or `right`.
ir::OpPtr* slot_of(LogicalOp& parent, const LogicalOp* input) {
    return std::visit(
        [input](auto& payload) -> ir::OpPtr* {
            if constexpr (requires { payload.input; }) {
                if (payload.input.get() == input) return &payload.input;
            }
            if constexpr (requires {
                              payload.left;
                              payload.right;
                          }) {
                if (payload.left.get() == input) return &payload.left;
                if (payload.right.get() == input) return &payload.right;
            }
            return nullptr;
        },
        parent.payload());
}

// The names the rows under `project` bind that it leaves out, the names of the enclosing rows (`outside`, may be
// null) among them; nothing when they are not all known.
std::optional<Names> left_out(const ir::Project& project, const Names& kept, const Names* outside) {
    std::optional<Names> bound = names_bound(*project.input);
    if (!bound) return std::nullopt;
    if (outside != nullptr) bound->insert(outside->begin(), outside->end());
    for (const std::string& name : kept) bound->erase(name);
    return bound;
}

}  // namespace

void pass_through_projection(const PassContext& context, LogicalOp& plan) {
    std::vector<Step> steps;
    std::vector<Step> pending{{&plan, 0}};
    bool removed = false;
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        const std::size_t at = steps.size();
        steps.push_back({step.op, steps.empty() ? 0 : step.above});
        // Each input that is such a projection goes, as long as the next one down is one too.
        for (LogicalOp* input : step.op->inputs()) {
            LogicalOp* current = input;
            while (const auto* project = current->get_if<ir::Project>()) {
                const std::optional<HandedOn> names = handed_on(*project);
                if (!names) break;
                std::optional<Names> dropped =
                    names->keeps_every_name ? Names{} : left_out(*project, names->kept, context.bound_outside);
                ir::OpPtr* slot = slot_of(*step.op, current);
                if (!dropped || slot == nullptr) break;
                steps.push_back({current, at});
                const std::size_t here = steps.size() - 1;
                // A new name nothing outside reads is given to nothing: it goes with the projection. One that is
                // read is read under its old name instead, where nothing outside reads a name the projection
                // drops (the old name then means the variable it renames alone).
                Names unread = *dropped;
                unread.insert(names->renamed.begin(), names->renamed.end());
                bool blocked = !unread.empty() && touched_outside(steps, here, unread);
                if (blocked && !names->sources.empty() && !names->has_star && !touched_outside(steps, here, *dropped)) {
                    blocked = !plan_rename::rename_above(ancestors(steps, here), *current, names->sources);
                }
                steps.pop_back();
                if (blocked) break;
                ir::OpPtr below = std::move(current->get_if<ir::Project>()->input);
                *slot = std::move(below);
                current = slot->get();
                removed = true;
            }
            pending.push_back({current, at});
        }
    }
    if (removed) post_order(plan, [](LogicalOp&) {});
}

}  // namespace quillmere::cypher::planner::passes
