/*
 * Answers questions about a plan that a pass must settle before it changes names: which
 * expressions an operator holds, whether an expression may read a variable, and which names an
 * operator's rows carry. The expressions come back as pointers into the operator, so a caller can
 * rewrite them in place. The other two answers are cautious: a subquery counts as reading any
 * variable, and a plan whose names cannot all be told gives no set instead of a partial one. No
 * state is kept between calls.
 */
#include "cypher/planner/plan_walk.h"

#include <optional>
#include <string>
#include <vector>

#include "cypher/planner/expr_walk.h"

namespace quillmere::cypher::planner {

namespace {

using ast::Expr;
using ast::ExprKind;

// True when the variable names the path or one of the pattern's nodes or relationships. An unnamed
// part holds an empty optional, which equals no string, not even an empty one.
bool pattern_binds(const ast::Pattern& pattern, std::string_view variable) {
    if (pattern.path_variable == variable) return true;
    for (const ast::PatternElement& element : pattern.elements) {
        const std::optional<std::string>& name =
            element.visit([](const auto& part) -> const std::optional<std::string>& { return part.variable; });
        if (name == variable) return true;
    }
    return false;
}

// The name of a projection item, or nothing for an unnamed computed item.
const std::string* item_name(const ast::ReturnItem& item) {
    // The alias comes first because it hides the variable's own name: `n AS m` gives m, plain `n`
    // gives n, and `n.age` without an alias gives null. The pointer leads into `item` and lasts no
    // longer than it.
    if (item.alias) return &*item.alias;
    if (const auto* variable = item.expr.kind.get_if<ExprKind::Variable>()) return &variable->name;
    return nullptr;
}

}  // namespace

// The pointers stay good only while the operator's expressions stay where they are, so a caller
// may change an expression through them but must not add or remove any while using the list.
std::vector<ast::Expr*> own_expressions(ir::LogicalOp& op) {
    std::vector<ast::Expr*> roots;
    // The walk lists the operator's expressions read-only; the operator is the caller's to change.
    auto collect = [&roots](const ast::Expr& expr) { roots.push_back(const_cast<ast::Expr*>(&expr)); };
    // Nested statements are passed over, so expressions inside them are missing from the result.
    const auto skip = [](const ast::Statement&) {};
    std::visit([&](const auto& payload) { expr_walk::each_child(payload, collect, skip); }, op.payload());
    return roots;
}

// Matches by name alone, without regard to scope: a name that a comprehension binds for itself
// still counts. A true answer therefore means the variable may be read, not that it surely is.
bool mentions_variable(const Expr& expr, std::string_view variable) {
    return expr_walk::any_expr(expr, [variable](const Expr& at) {
        const ExprKind& kind = at.kind;
        if (const auto* x = kind.get_if<ExprKind::Property>()) return x->variable == variable;
        if (const auto* x = kind.get_if<ExprKind::Variable>()) return x->name == variable;
        if (const auto* x = kind.get_if<ExprKind::HasLabel>()) return x->variable == variable;
        // Pattern variables are plain strings inside the pattern, not Variable expressions, so the
        // checks above would miss them.
        if (const auto* x = kind.get_if<ExprKind::PatternComprehension>()) return pattern_binds(x->pattern, variable);
        if (const auto* x = kind.get_if<ExprKind::PatternPredicate>()) return pattern_binds(x->pattern, variable);
        if (const auto* x = kind.get_if<ExprKind::Exists>()) {
            for (const ast::Pattern& pattern : x->patterns) {
                if (pattern_binds(pattern, variable)) return true;
            }
            return false;
        }
        // An EXISTS subquery counts as a mention whatever the variable is, as its text is not
        // searched here.
        return kind.is<ExprKind::ExistsSubquery>();
    });
}

// Walks down from `root` with a stack, adding the names each operator binds and going on to its
// input only where the input's names still show in the rows. Projections and aggregations set
// their own names, so the walk normally ends there. An empty result means the names are unknown;
// may_bind_any in the rename code then assumes a clash.
std::optional<NameSet> names_bound(const ir::LogicalOp& root) {
    NameSet names;
    std::vector<const ir::LogicalOp*> pending{&root};
    auto add = [&names](const std::string& name) { names.insert(name); };
    while (!pending.empty()) {
        const ir::LogicalOp* op = pending.back();
        pending.pop_back();
        if (const auto* scan = op->get_if<ir::Scan>()) {
            add(scan->variable);
        } else if (const auto* index = op->get_if<ir::IndexLookup>()) {
            add(index->variable);
        } else if (const auto* id = op->get_if<ir::IdLookup>()) {
            add(id->variable);
        } else if (const auto* text = op->get_if<ir::FullTextLookup>()) {
            add(text->variable);
        } else if (const auto* expand = op->get_if<ir::Expand>()) {
            // Only the far node and the relationship are added; `src` is not, and the names
            // already in the rows come from walking the input.
            add(expand->dst);
            if (expand->rel_variable) add(*expand->rel_variable);
            pending.push_back(expand->input.get());
        } else if (const auto* unwind = op->get_if<ir::Unwind>()) {
            add(unwind->variable);
            pending.push_back(unwind->input.get());
        } else if (const auto* path = op->get_if<ir::MaterializePath>()) {
            add(path->path_variable);
            pending.push_back(path->input.get());
        } else if (const auto* shortest = op->get_if<ir::ShortestPath>()) {
            add(shortest->path_variable);
            add(shortest->src);
            add(shortest->dst);
            pending.push_back(shortest->input.get());
        } else if (const auto* project = op->get_if<ir::Project>()) {
            for (const ast::ReturnItem& item : project->items) {
                if (item.expr.kind.is<ExprKind::Star>()) {
                    // With no recorded scope, `*` stands for whatever the input binds, so the walk
                    // goes on below. `WITH *, a.x AS y` over a scan of a then gives a and y.
                    if (project->star_scope.empty()) {
                        pending.push_back(project->input.get());
                    } else {
                        names.insert(project->star_scope.begin(), project->star_scope.end());
                    }
                } else if (const std::string* name = item_name(item)) {
                    add(*name);
                } else {
                    // One unnamed computed item makes the whole answer unknown, even when the
                    // other items have names.
                    return std::nullopt;
                }
            }
        } else if (const auto* aggregate = op->get_if<ir::Aggregate>()) {
            for (const Expr& key : aggregate->group_keys) {
                const auto* variable = key.kind.get_if<ExprKind::Variable>();
                // Only keys that are plain variables are accepted; a key such as `n.age` makes the
                // answer unknown. The input is not walked, because its other names do not pass the
                // grouping.
                if (variable == nullptr) return std::nullopt;
                add(variable->name);
            }
            for (const ir::AggregateExpr& each : aggregate->aggregates) add(ir::agg_col_name(each));
        } else if (op->get_if<ir::SingleRow>() != nullptr) {
            // no names
        } else if (op->get_if<ir::Union>() != nullptr) {
            // The first branch alone supplies the names, so a union must have at least one branch
            // here.
            pending.push_back(op->get_if<ir::Union>()->branches.front().get());
        } else if (op->get_if<ir::Filter>() != nullptr || op->get_if<ir::Sort>() != nullptr ||
                   op->get_if<ir::Distinct>() != nullptr || op->get_if<ir::Skip>() != nullptr ||
                   op->get_if<ir::Limit>() != nullptr || op->get_if<ir::Eager>() != nullptr ||
                   op->get_if<ir::CrossProduct>() != nullptr || op->get_if<ir::CorrelatedJoin>() != nullptr ||
                   op->get_if<ir::LeftOuterJoin>() != nullptr) {
            // These operators add no names of their own, so the names are those of their inputs,
            // both sides in the case of a join.
            for (const ir::LogicalOp* input : op->inputs()) pending.push_back(input);
        } else {
            // An operator kind without a case above lands here, so a new one makes the names
            // unknown until it is given its own case.
            return std::nullopt;
        }
    }
    return names;
}

}  // namespace quillmere::cypher::planner
