// Finding the subqueries of a plan's expressions and planning them with the statement.
#include "cypher/planner/subplans.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/planner/aggregation.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/mod.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/pattern.h"
#include "types/internal_error.h"

namespace quillmere::cypher::planner::subplans {

namespace {

using ExprKind = ast::ExprKind;

bool is_site(const ast::Expr& expr) { return site_key(expr) != nullptr; }

// A name bound by a comprehension or quantifier body, and the frame it extends (-1: none).
struct Frame {
    std::int32_t parent;
    std::string_view name;
};

// Walks `root` on a heap work list, calling `visit(expr, frame)` for each expression, parents first, children in
// written order; `visit` returns whether to enter the children. Comprehension and quantifier bodies get a frame
// binding their variable.
template <class Visit>
void walk_expr(const ast::Expr& root, std::vector<Frame>& frames, std::int32_t top, Visit&& visit) {
    std::vector<std::pair<const ast::Expr*, std::int32_t>> pending{{&root, top}};
    std::vector<const ast::Expr*> children;
    while (!pending.empty()) {
        const auto [current, frame] = pending.back();
        pending.pop_back();
        if (!visit(*current, frame)) continue;
        const std::size_t before = pending.size();
        const auto push = [&pending](const ast::Expr& child, std::int32_t at) { pending.emplace_back(&child, at); };
        if (const auto* comprehension = current->kind.get_if<ExprKind::ListComprehension>()) {
            frames.push_back(Frame{frame, comprehension->variable});
            const auto body = static_cast<std::int32_t>(frames.size() - 1);
            push(*comprehension->list_expr, frame);
            if (comprehension->filter) push(**comprehension->filter, body);
            if (comprehension->map_expr) push(**comprehension->map_expr, body);
        } else if (const auto* quantifier = current->kind.get_if<ExprKind::Quantifier>()) {
            frames.push_back(Frame{frame, quantifier->variable});
            const auto body = static_cast<std::int32_t>(frames.size() - 1);
            push(*quantifier->list_expr, frame);
            push(*quantifier->predicate, body);
        } else {
            children.clear();
            auto collect = [&children](const ast::Expr& child) { children.push_back(&child); };
            const auto skip = [](const ast::Statement&) {};  // an EXISTS { } statement is a subquery's own
            expr_walk::each_child(current->kind, collect, skip);
            for (const ast::Expr* child : children) push(*child, frame);
        }
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(before), pending.end());
    }
}

// The names of the frames from the outermost to `top`.
std::vector<std::string_view> bound_names(const std::vector<Frame>& frames, std::int32_t top) {
    std::vector<std::string_view> names;
    for (std::int32_t at = top; at >= 0; at = frames[static_cast<std::size_t>(at)].parent) {
        names.push_back(frames[static_cast<std::size_t>(at)].name);
    }
    std::reverse(names.begin(), names.end());
    return names;
}

// Every variable a pattern subquery names (its patterns' variables, every variable and property base its
// expressions read, nested subqueries' included); nothing when it holds an EXISTS { statement }, whose reads
// are not listed: `reads_everything` is set then.
validation::Scope named_variables(const ast::Expr& site, bool& reads_everything) {
    validation::Scope names;
    std::vector<Frame> frames;
    walk_expr(site, frames, -1, [&](const ast::Expr& expr, std::int32_t) {
        if (const auto* variable = expr.kind.get_if<ExprKind::Variable>()) names.emplace(variable->name);
        if (const auto* property = expr.kind.get_if<ExprKind::Property>()) names.emplace(property->variable);
        if (const auto* label = expr.kind.get_if<ExprKind::HasLabel>()) names.emplace(label->variable);
        if (expr.kind.is<ExprKind::ExistsSubquery>()) reads_everything = true;
        return true;
    });
    const auto add_pattern = [&names](const ast::Pattern& pattern) {
        if (pattern.path_variable) names.emplace(*pattern.path_variable);
        for (const ast::PatternElement& element : pattern.elements) {
            element.visit([&names](const auto& part) {
                if (part.variable) names.emplace(*part.variable);
            });
        }
    };
    // The patterns of the site and of the subqueries inside it.
    walk_expr(site, frames, -1, [&](const ast::Expr& expr, std::int32_t) {
        if (const auto* comprehension = expr.kind.get_if<ExprKind::PatternComprehension>()) {
            add_pattern(comprehension->pattern);
            if (comprehension->path_variable) names.emplace(*comprehension->path_variable);
        } else if (const auto* exists = expr.kind.get_if<ExprKind::Exists>()) {
            for (const ast::Pattern& pattern : exists->patterns) add_pattern(pattern);
        } else if (const auto* predicate = expr.kind.get_if<ExprKind::PatternPredicate>()) {
            add_pattern(predicate->pattern);
        }
        return true;
    });
    return names;
}

Result<ir::OpPtr> with_where(ir::OpPtr plan, const std::optional<ast::Box<ast::Expr>>& where) {
    if (!where) return plan;
    return ir::LogicalOp::make(ir::Filter{std::move(plan), (*where)->clone()});
}

Status plan_operator_subplans(storage::sqlite::Connection& conn, ir::LogicalOp& op, const helpers::Folding& folding,
                              const ScopeOf& scope_of, const validation::Scope& enclosing);

// The pattern of a MERGE operator; null for any other.
const ast::Pattern* merge_pattern(const ir::LogicalOp& op) {
    if (const auto* merge = op.get_if<ir::Merge>()) return &merge->pattern;
    return nullptr;
}

// True for the shapes MERGE merges: one node, or node-relationship-node of one type and fixed length.
bool is_mergeable(const ast::Pattern& pattern) {
    const std::vector<ast::PatternElement>& elements = pattern.elements;
    if (elements.size() == 1) return elements[0].get_if<ast::NodePattern>() != nullptr;
    if (elements.size() != 3) return false;
    const auto* rel = elements[1].get_if<ast::RelPattern>();
    return elements[0].get_if<ast::NodePattern>() != nullptr && elements[2].get_if<ast::NodePattern>() != nullptr &&
           rel != nullptr && rel->rel_types.size() == 1 && !rel->var_length;
}

// Plans the subqueries of every operator of `plan`; `enclosing` holds the argument columns of the subplan `plan`
// is (empty for the statement's own plan), which every row of it carries.
Status plan_tree(storage::sqlite::Connection& conn, ir::LogicalOp& plan, const helpers::Folding& folding,
                 const ScopeOf& scope_of, const validation::Scope& enclosing) {
    std::vector<ir::LogicalOp*> operators;
    for_each_operator(plan, [&operators](const ir::LogicalOp& op) {
        operators.push_back(const_cast<ir::LogicalOp*>(&op));  // the walk is read-only; `plan` is ours to change
    });
    // The elements of a CREATE are evaluated on the rows of the Create that holds them, never on rows of their own.
    std::unordered_map<const ir::LogicalOp*, const ir::LogicalOp*> holder_of;
    for (const ir::LogicalOp* op : operators) {
        if (const auto* create = op->get_if<ir::Create>()) {
            for (const ir::OpPtr& each : create->ops) holder_of[each.get()] = op;
        }
    }
    for (ir::LogicalOp* op : operators) {
        const auto holder = holder_of.find(op);
        if (holder == holder_of.end()) {
            QM_TRY(plan_operator_subplans(conn, *op, folding, scope_of, enclosing));
            continue;
        }
        // The names of the Create's input rows, and those its elements bind.
        const ScopeOf holder_scope = [&scope_of, &holder](const ir::LogicalOp&) {
            validation::Scope scope = scope_of(*holder->second);
            for (const ir::OpPtr& element : holder->second->get_if<ir::Create>()->ops) {
                if (const auto* node = element->get_if<ir::CreateNode>(); node != nullptr && node->variable) {
                    scope.insert(*node->variable);
                } else if (const auto* edge = element->get_if<ir::CreateEdge>(); edge != nullptr && edge->variable) {
                    scope.insert(*edge->variable);
                }
            }
            return scope;
        };
        QM_TRY(plan_operator_subplans(conn, *op, folding, holder_scope, enclosing));
    }
    return ok_status();
}

Status plan_operator_subplans(storage::sqlite::Connection& conn, ir::LogicalOp& op, const helpers::Folding& folding,
                              const ScopeOf& scope_of, const validation::Scope& enclosing) {
    std::vector<ir::Subplan> made;
    std::optional<validation::Scope> outer;
    std::uint32_t site_number = 0;
    for_each_site(op, [&](const Site& site) {
        if (!outer) {
            outer = scope_of(op);
            outer->insert(enclosing.begin(), enclosing.end());
        }
        validation::Scope scope = *outer;
        for (const std::string_view name : site.bound) scope.emplace(name);
        ir::Subplan subplan;
        subplan.site = site_number++;
        subplan.form = site.expr.kind.is<ExprKind::PatternComprehension>() ? ir::Subplan::Form::RollUpApply
                                                                            : ir::Subplan::Form::SemiApply;
        bool reads_everything = site.expr.kind.is<ExprKind::ExistsSubquery>();
        const validation::Scope named = named_variables(site.expr, reads_everything);
        for (const std::string& name : scope) {
            if (reads_everything || named.contains(name)) subplan.arguments.push_back(name);
        }
        Result<ir::OpPtr> planned = plan_site(conn, site.expr, folding, scope);
        if (planned.ok()) {
            subplan.plan = std::move(planned).value();
        } else {
            subplan.error = planned.error();
        }
        made.push_back(std::move(subplan));
    });
    for (ir::Subplan& subplan : made) {
        if (subplan.plan == nullptr) continue;
        const validation::Scope arguments(subplan.arguments.begin(), subplan.arguments.end());
        QM_TRY(plan_tree(conn, *subplan.plan, folding, scope_of, arguments));
    }
    if (const ast::Pattern* pattern = merge_pattern(op)) {
        validation::Scope scope = scope_of(op);
        scope.insert(enclosing.begin(), enclosing.end());
        for (ir::Subplan& search : plan_merge_searches(conn, *pattern, scope)) {
            made.push_back(std::move(search));
            if (made.back().plan == nullptr) continue;
            const validation::Scope arguments(made.back().arguments.begin(), made.back().arguments.end());
            QM_TRY(plan_tree(conn, *made.back().plan, folding, scope_of, arguments));
        }
    }
    op.subplans() = std::move(made);
    return ok_status();
}

}  // namespace

const void* site_key(const ast::Expr& expr) {
    if (const auto* comprehension = expr.kind.get_if<ExprKind::PatternComprehension>()) return comprehension;
    if (const auto* exists = expr.kind.get_if<ExprKind::Exists>()) return exists->patterns.data();
    if (const auto* predicate = expr.kind.get_if<ExprKind::PatternPredicate>()) return &predicate->pattern;
    if (const auto* subquery = expr.kind.get_if<ExprKind::ExistsSubquery>()) return &*subquery->statement;
    return nullptr;
}

void for_each_site(const ir::LogicalOp& op, const std::function<void(const Site& site)>& visit) {
    std::vector<const ast::Expr*> roots;
    auto collect = [&roots](const ast::Expr& expr) { roots.push_back(&expr); };
    // A statement (EXISTS { }) is a subquery's own: its expressions are not this walk's.
    const auto skip = [](const ast::Statement&) {};
    std::visit([&](const auto& payload) { expr_walk::each_child(payload, collect, skip); }, op.payload());
    std::vector<Frame> frames;
    for (const ast::Expr* root : roots) {
        walk_expr(*root, frames, -1, [&](const ast::Expr& expr, std::int32_t frame) {
            // An aggregate call outside an Aggregate is read back from the Aggregate's column, its arguments
            // never evaluated there.
            if (const auto* call = expr.kind.get_if<ExprKind::FunctionCall>()) {
                return !helpers::parse_agg_name(call->name).has_value();
            }
            if (!is_site(expr)) return true;
            const std::vector<std::string_view> bound = bound_names(frames, frame);
            visit(Site{expr, bound});
            return false;
        });
    }
}

Result<ir::OpPtr> plan_site(storage::sqlite::Connection& conn, const ast::Expr& expr, const helpers::Folding& folding,
                            const validation::Scope& scope) {
    if (const auto* comprehension = expr.kind.get_if<ExprKind::PatternComprehension>()) {
        ast::Pattern pattern = comprehension->pattern.clone();
        if (comprehension->path_variable) pattern.path_variable = *comprehension->path_variable;
        QM_ASSIGN_OR_RETURN(ir::OpPtr plan,
                            plan_pattern_subquery(conn, std::span<const ast::Pattern>(&pattern, 1), &scope));
        QM_ASSIGN_OR_RETURN(plan, with_where(std::move(plan), comprehension->where_clause));
        // The mapping as the one item of a RETURN over the pattern's rows, so the rows keep what it reads (whole
        // entities included) and it sees them as a projection does.
        std::vector<ast::ReturnItem> items;
        items.push_back(ast::ReturnItem{comprehension->map_expr->clone(), std::string(kMappedColumn)});
        QM_ASSIGN_OR_RETURN(plan, ir::LogicalOp::make(ir::Project{std::move(plan), std::move(items), true}));
        passes::run_passes(passes::PassContext{conn, true, &scope}, *plan);
        return plan;
    }
    if (const auto* exists = expr.kind.get_if<ExprKind::Exists>()) {
        QM_ASSIGN_OR_RETURN(ir::OpPtr plan, plan_pattern_subquery(conn, exists->patterns, &scope));
        QM_ASSIGN_OR_RETURN(plan, with_where(std::move(plan), exists->where_clause));
        // A subquery's plan is a plan like any other: its WHERE reaches its scans as a statement's does.
        passes::run_passes(passes::PassContext{conn, true, &scope}, *plan);
        return plan;
    }
    if (const auto* predicate = expr.kind.get_if<ExprKind::PatternPredicate>()) {
        return plan_pattern_subquery(conn, std::span<const ast::Pattern>(&predicate->pattern, 1), &scope);
    }
    if (const auto* subquery = expr.kind.get_if<ExprKind::ExistsSubquery>()) {
        return plan_subquery(conn, *subquery->statement, folding, &scope);
    }
    throw InternalError("plan_site called on an expression that is no subquery");
}

namespace {

// Whether `=` finds every value `value` can take: a literal of a kind other than a float (NaN), or null (which
// MERGE refuses before it searches).
bool is_found_by_equality(const ast::Expr& value) {
    const auto* literal = value.kind.get_if<ExprKind::Literal>();
    return literal != nullptr && !literal->value.is<ast::LiteralValue::F64>();
}

// Whether MERGE hands the search the value of `value`, evaluated once: anything but a literal, a parameter or a
// variable, which the search reads as cheaply itself.
bool is_handed_in(const ast::Expr& value) {
    return !value.kind.is<ExprKind::Literal>() && !value.kind.is<ExprKind::Parameter>() &&
           !value.kind.is<ExprKind::Variable>();
}

// One of MERGE's searches of `search` (the pattern, its elements named) with `arguments` in byte order, under
// `scope`, the names the MERGE's input binds.
ir::Subplan plan_merge_search(storage::sqlite::Connection& conn, const ast::Pattern& search,
                              std::vector<std::string> arguments, ir::Subplan::Form form,
                              const validation::Scope& scope) {
    ir::Subplan subplan;
    subplan.form = form;
    subplan.arguments = std::move(arguments);
    // The argument's names may key an index lookup, as the left side's names do for a correlated MATCH; and the
    // search starts where MATCH would: at a node the input binds, else an index seek, else the smallest label.
    const validation::Scope outer(subplan.arguments.begin(), subplan.arguments.end());
    Result<ir::OpPtr> planned =
        pattern::plan_patterns(conn, std::span<const ast::Pattern>(&search, 1), &outer, &scope);
    if (!planned.ok()) {
        subplan.error = planned.error();
        return subplan;
    }
    // MERGE takes only the very values of its maps, so its index lookups probe their own encoding alone and skip
    // the other numeric forms `=` would also find.
    std::vector<ir::LogicalOp*> pending{planned.value().get()};
    while (!pending.empty()) {
        ir::LogicalOp* op = pending.back();
        pending.pop_back();
        if (auto* lookup = op->get_if<ir::IndexLookup>()) lookup->finds_same_values = true;
        for (ir::LogicalOp* input : op->inputs()) pending.push_back(input);
    }
    subplan.plan = std::move(planned).value();
    return subplan;
}

}  // namespace

std::string merge_key_variable(std::size_t element, std::size_t position) {
    return std::string(kMergeElement) + "_key" + std::to_string(element) + "_" + std::to_string(position);
}

std::vector<ir::Subplan> plan_merge_searches(storage::sqlite::Connection& conn, const ast::Pattern& pattern,
                                             const validation::Scope& scope) {
    std::vector<ir::Subplan> searches;
    if (!is_mergeable(pattern)) {
        searches.emplace_back().form = ir::Subplan::Form::Match;
        return searches;
    }
    ast::Pattern search = pattern.clone();
    search.path_variable.reset();
    validation::Scope reads;
    std::vector<std::string> keys;
    bool needs_wide = false;
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < search.elements.size(); ++at) {
        search.elements[at].visit([&](auto& part) {
            if (!part.variable) part.variable = std::string(kMergeElement) + std::to_string(at);
            reads.emplace(*part.variable);
            // A bound end's map is not evaluated by MERGE: the search evaluates it.
            const bool hands_in = !scope.contains(*part.variable);
            std::vector<std::string> property_keys;
            for (const auto& entry : part.properties) property_keys.push_back(entry.first);
            for (std::size_t position = 0; position < property_keys.size(); ++position) {
                ast::Expr& value = *part.properties.find(property_keys[position]);
                needs_wide = needs_wide || !is_found_by_equality(value);
                if (hands_in && is_handed_in(value)) {
                    keys.push_back(merge_key_variable(at, position));
                    value = ast::Expr(ExprKind::Variable{keys.back()});
                    continue;
                }
                walk_expr(value, frames, -1, [&reads](const ast::Expr& expr, std::int32_t) {
                    if (const auto* variable = expr.kind.get_if<ExprKind::Variable>()) reads.emplace(variable->name);
                    if (const auto* property = expr.kind.get_if<ExprKind::Property>()) reads.emplace(property->variable);
                    if (const auto* label = expr.kind.get_if<ExprKind::HasLabel>()) reads.emplace(label->variable);
                    return true;
                });
            }
        });
    }
    std::vector<std::string> arguments = keys;
    for (const std::string& name : scope) {
        if (reads.contains(name)) arguments.push_back(name);
    }
    std::sort(arguments.begin(), arguments.end());
    searches.push_back(plan_merge_search(conn, search, std::move(arguments), ir::Subplan::Form::Match, scope));
    if (needs_wide) {
        // Without the maps the search reads only the pattern's variables the input binds.
        std::vector<std::string> bound;
        for (ast::PatternElement& element : search.elements) {
            element.visit([&](auto& part) {
                part.properties.clear();
                if (scope.contains(*part.variable)) bound.push_back(*part.variable);
            });
        }
        std::sort(bound.begin(), bound.end());
        bound.erase(std::unique(bound.begin(), bound.end()), bound.end());
        searches.push_back(plan_merge_search(conn, search, std::move(bound), ir::Subplan::Form::WideMatch, scope));
    }
    return searches;
}

Status plan_subplans(storage::sqlite::Connection& conn, ir::LogicalOp& plan, const helpers::Folding& folding,
                     const ScopeOf& scope_of) {
    return plan_tree(conn, plan, folding, scope_of, validation::Scope{});
}

}  // namespace quillmere::cypher::planner::subplans
