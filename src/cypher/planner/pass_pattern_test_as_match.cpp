// A node read by a scan of its own and kept only where a pattern test through it holds is a far end of that
// pattern's matches: `MATCH (p {id: $id}), (f) WHERE (p)-[:R]->(f)` keeps, for each row, every node f that some
// match of `(p)-[:R]->(f)` reaches from it, once (a test holds or not, however many matches it has). So the scan
// and the test become the pattern matched per row from what the row binds, its ends made distinct, then the scan's
// own label and filters over f: a walk from the bound end in place of a test of every node. With nothing bound
// beside the scan (`MATCH (f) WHERE (:Person {id: $id})-[:R]->(f)`) the pattern is planned from its cheapest start,
// and stands in only where the cost model rates its matches no more than the nodes scanned.
// The row set is the same; its order is not kept (there is no ORDER BY to keep it). Only where nothing evaluated
// can fail: every conjunct of the filter, the scan's filters and the pattern's property values, since the new plan
// evaluates them over fewer rows. The pattern's own names (all but the scanned node and the row's) are its own,
// so they take anonymous names; a name the row binds must be a node it binds on every row.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/planner/anon.h"
#include "cypher/planner/cost.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/plan_walk.h"
#include "types/internal_error.h"

namespace quillmere::cypher::planner::passes {

namespace pattern_test_match {

using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;

ir::OpPtr made(LogicalOp::Payload payload) {
    Result<ir::OpPtr> op = LogicalOp::make(std::move(payload));
    if (!op.ok()) throw InternalError("an operator taller than the plan may grow");
    return std::move(op).value();
}

// The Scan at the bottom of `side` when the rest of it is Filters that cannot fail: the side binds that one node.
const ir::Scan* scanned_alone(const LogicalOp& side) {
    const LogicalOp* at = &side;
    while (const auto* filter = at->get_if<ir::Filter>()) {
        if (!at->subplans().empty() || can_fail(filter->predicate, *filter->input)) return nullptr;
        at = &*filter->input;
    }
    return at->get_if<ir::Scan>();
}

const std::optional<std::string>& variable_of(const ast::PatternElement& element) {
    return element.visit([](const auto& part) -> const std::optional<std::string>& { return part.variable; });
}

const ast::PropertyMap& properties_of(const ast::PatternElement& element) {
    return element.visit([](const auto& part) -> const ast::PropertyMap& { return part.properties; });
}

// Whether `pattern` can stand for the scan of `scanned` beside rows binding `before` (over `rows`, null for none):
// no path, every named node one of those or the scanned node (which it names), nothing in it that can fail.
bool is_walkable(const ast::Pattern& pattern, const std::string& scanned, const NameSet& before,
                 const LogicalOp* rows, const LogicalOp& tested) {
    if (pattern.path_variable || pattern.shortest_path_mode != ast::ShortestPathMode::None) return false;
    bool names_scanned = false;
    for (const ast::PatternElement& element : pattern.elements) {
        for (const auto& [key, value] : properties_of(element)) {
            if (can_fail(value, tested)) return false;
        }
        const std::optional<std::string>& variable = variable_of(element);
        if (!variable) continue;
        const bool is_node = element.get_if<ast::NodePattern>() != nullptr;
        if (*variable == scanned) {
            if (!is_node) return false;
            names_scanned = true;
        } else if (before.contains(*variable)) {
            if (!is_node || rows == nullptr) return false;
            const Binding binding = binding_of(*rows, *variable);
            if (binding.as != BoundAs::Node || binding.optional) return false;
        }
    }
    return names_scanned;
}

// `pattern` with the names it binds of its own made anonymous.
ast::Pattern with_own_names_anonymous(const ast::Pattern& pattern, const std::string& scanned, const NameSet& before) {
    ast::Pattern renamed = pattern.clone();
    std::map<std::string, std::string, std::less<>> renames;
    for (ast::PatternElement& element : renamed.elements) {
        const bool is_node = element.get_if<ast::NodePattern>() != nullptr;
        element.visit([&](auto& part) {
            if (!part.variable || *part.variable == scanned || before.contains(*part.variable)) return;
            auto [at, fresh] = renames.try_emplace(*part.variable);
            if (fresh) at->second = (is_node ? "_anon_" : "_anon_rel_") + std::to_string(take_anon_number());
            part.variable = at->second;
        });
    }
    return renamed;
}

// The first conjunct that is a pattern test the scan of `scanned` can become, where no other conjunct can fail.
std::optional<std::size_t> tested_conjunct(const std::vector<Expr>& conjuncts, const std::string& scanned,
                                           const NameSet& before, const LogicalOp* rows, const LogicalOp& tested) {
    std::optional<std::size_t> found;
    for (std::size_t at = 0; at < conjuncts.size(); ++at) {
        const auto* predicate = conjuncts[at].kind.get_if<ExprKind::PatternPredicate>();
        if (predicate != nullptr && !found && is_walkable(predicate->pattern, scanned, before, rows, tested)) {
            found = at;
        } else if (can_fail(conjuncts[at], tested)) {
            return std::nullopt;
        }
    }
    return found;
}

// `walk` under the scan's own conditions over the node it scans, its label, then its filters innermost first, and
// then narrowed to that node's distinct values.
ir::OpPtr distinct_far_ends(ir::OpPtr walk, const LogicalOp& scanned_side, const ir::Scan& scan) {
    std::vector<const Expr*> scan_filters;
    for (const LogicalOp* at = &scanned_side; const auto* own = at->get_if<ir::Filter>(); at = &*own->input) {
        scan_filters.push_back(&own->predicate);
    }
    if (!scan.label.empty()) {
        walk = made(ir::Filter{std::move(walk), Expr(ExprKind::HasLabel{scan.variable, {scan.label}})});
    }
    for (auto own = scan_filters.rbegin(); own != scan_filters.rend(); ++own) {
        walk = made(ir::Filter{std::move(walk), (*own)->clone()});
    }
    std::vector<ast::ReturnItem> kept;
    kept.push_back(ast::ReturnItem{Expr(ExprKind::Variable{scan.variable}), std::nullopt});
    return made(ir::Distinct{made(ir::Project{std::move(walk), std::move(kept)})});
}

// The input of a filter that binds one node by a scan of its own (under filters of it), and the rows beside it:
// the filter's input itself and none, or the sides of a cross product it stands over.
struct Sides {
    ir::OpPtr* scanned;
    ir::OpPtr* rows;
};
Sides sides_of(ir::Filter& filter) {
    auto* cross = filter.input->get_if<ir::CrossProduct>();
    if (cross == nullptr) return {&filter.input, nullptr};
    if (scanned_alone(*cross->right) != nullptr) return {&cross->right, &cross->left};
    return {&cross->left, &cross->right};
}

// The plan `filter` stands for, or null (see the file's head).
ir::OpPtr as_match(const PassContext& context, ir::Filter& filter, std::uint32_t height_left) {
    const auto [scanned_side, rows_side] = sides_of(filter);
    const ir::Scan* scan = scanned_alone(**scanned_side);
    if (scan == nullptr) return nullptr;
    std::optional<NameSet> before = rows_side != nullptr ? names_bound(**rows_side) : NameSet{};
    if (!before || before->contains(scan->variable)) return nullptr;
    std::vector<Expr> conjuncts = helpers::decompose_conjuncts(filter.predicate);
    const std::optional<std::size_t> tested = tested_conjunct(conjuncts, scan->variable, *before,
                                                              rows_side ? &**rows_side : nullptr, *filter.input);
    if (!tested) return nullptr;
    const ast::Pattern pattern = with_own_names_anonymous(
        conjuncts[*tested].kind.get_if<ExprKind::PatternPredicate>()->pattern, scan->variable, *before);
    Result<ir::OpPtr> walk =
        pattern::plan_patterns(context.conn, std::span<const ast::Pattern>(&pattern, 1), &*before, &*before);
    if (!walk.ok()) return nullptr;
    // With no rows beside it the walk runs once: it must not cost more than the scan and its tests.
    if (rows_side == nullptr &&
        cost::estimate_rows(context.conn, **walk) > cost::estimate_rows(context.conn, **scanned_side)) {
        return nullptr;
    }
    if ((*walk)->height() + (*scanned_side)->height() + (rows_side ? (*rows_side)->height() : 0) + 4 > height_left) {
        return nullptr;
    }
    ir::OpPtr right = distinct_far_ends(std::move(walk).value(), **scanned_side, *scan);
    if (rows_side != nullptr) right = made(ir::CorrelatedJoin{std::move(*rows_side), std::move(right), false});
    conjuncts.erase(conjuncts.begin() + static_cast<std::ptrdiff_t>(*tested));
    Result<std::optional<Expr>> rest = helpers::rebuild_conjunction(std::move(conjuncts));
    if (!rest.ok()) throw InternalError("a filter's remaining conjuncts stand deeper than the filter did");
    if (rest.value()) right = made(ir::Filter{std::move(right), std::move(*rest.value())});
    return right;
}

}  // namespace pattern_test_match

void pattern_test_as_match(const PassContext& context, ir::LogicalOp& plan) {
    if (context.bound_outside != nullptr) return;  // a subquery's plan: what the enclosing rows bind is not known here
    post_order(plan, [&context, &plan](ir::LogicalOp& op) {
        auto* filter = op.get_if<ir::Filter>();
        if (filter == nullptr || !op.subplans().empty()) return;
        const std::uint32_t above = plan.height() - op.height();
        if (above >= ir::kMaxPlanDepth) return;
        ir::OpPtr match = pattern_test_match::as_match(context, *filter, ir::kMaxPlanDepth - above);
        if (match != nullptr) op.payload() = std::move(match->payload());
    });
}

}  // namespace quillmere::cypher::planner::passes
