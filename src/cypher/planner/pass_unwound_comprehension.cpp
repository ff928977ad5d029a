// UNWIND of a pattern comprehension gives one row per match of its pattern, each with the mapping of that match:
// `UNWIND [(pattern) WHERE c | e] AS v` is the pattern matched per row, as a MATCH after the rows would be (a
// correlated join whose right side is the pattern's chain, then WHERE c), with v the mapping. The names the
// pattern binds afresh are its own, so they take anonymous names the rest of the statement cannot read; where e
// is one of them, that node or relationship is named v itself, otherwise an UNWIND of the one-element list [e]
// binds v. The pattern's relationships differ from each other, not from the rows' (unique_rels off). Where a name
// the pattern shares with the rows may be null (an optional side) or is not a node, where the comprehension names
// its path, or where what the rows bind is not known, the UNWIND stays.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/planner/anon.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/plan_walk.h"
#include "types/internal_error.h"

namespace quillmere::cypher::planner::passes {

namespace unwound_comprehension {

using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;
using Renames = std::map<std::string, std::string, std::less<>>;

// Every reading of a name `renames` lists, in `expr` (outside bodies binding a name of their own), and every
// pattern variable so named, read as the name it maps to.
void rename(Expr& expr, const Renames& renames) {
    const auto renamed = [&renames](const std::string& name, const expr_walk::BoundNames& bound) -> const std::string* {
        if (bound.contains(name)) return nullptr;
        auto found = renames.find(name);
        return found == renames.end() ? nullptr : &found->second;
    };
    const expr_walk::Rewriter rewriter{
        [&renamed](Expr& at, const expr_walk::BoundNames& bound) {
            if (auto* variable = at.kind.get_if<ExprKind::Variable>()) {
                if (const std::string* to = renamed(variable->name, bound)) variable->name = *to;
            } else if (auto* property = at.kind.get_if<ExprKind::Property>()) {
                if (const std::string* to = renamed(property->variable, bound)) property->variable = *to;
            } else if (auto* label = at.kind.get_if<ExprKind::HasLabel>()) {
                if (const std::string* to = renamed(label->variable, bound)) label->variable = *to;
            }
            return true;
        },
        [&renamed](std::optional<std::string>& variable, const expr_walk::BoundNames& bound) {
            if (!variable) return;
            if (const std::string* to = renamed(*variable, bound)) variable = *to;
        }};
    expr_walk::rewrite_in_place(expr, rewriter);
}

// The match `unwind` stands for, or null (see the file's head). `height_left` is how much taller the
// operator may grow.
ir::OpPtr as_match(const PassContext& context, ir::Unwind& unwind, std::uint32_t height_left) {
    const auto* comprehension = unwind.expr.kind.get_if<ExprKind::PatternComprehension>();
    if (comprehension == nullptr || comprehension->path_variable || comprehension->pattern.path_variable ||
        comprehension->pattern.shortest_path_mode != ast::ShortestPathMode::None) {
        return nullptr;
    }
    std::optional<NameSet> before = names_bound(*unwind.input);
    if (!before || before->contains(unwind.variable)) return nullptr;
    // Names of the enclosing rows are bound too; a pattern naming one of them is left alone below (its binding is
    // not known here).
    if (context.bound_outside != nullptr) before->insert(context.bound_outside->begin(), context.bound_outside->end());
    const std::string* mapped = bare_variable(*comprehension->map_expr);
    Renames renames;
    bool mapped_is_matched = false;
    for (const ast::PatternElement& element : comprehension->pattern.elements) {
        const bool is_node = element.get_if<ast::NodePattern>() != nullptr;
        const std::optional<std::string>& variable =
            element.visit([](const auto& part) -> const std::optional<std::string>& { return part.variable; });
        if (!variable || renames.contains(*variable)) continue;
        if (before->contains(*variable)) {
            const Binding binding = binding_of(*unwind.input, *variable);
            if (!is_node || binding.as != BoundAs::Node || binding.optional) return nullptr;
            continue;
        }
        if (mapped != nullptr && *mapped == *variable) {
            renames.emplace(*variable, unwind.variable);
            mapped_is_matched = true;
        } else {
            const std::uint64_t number = take_anon_number();
            renames.emplace(*variable, (is_node ? "_anon_" : "_anon_rel_") + std::to_string(number));
        }
    }

    // The pattern, its WHERE and its mapping with the names of the match.
    Expr renamed = unwind.expr.clone();
    rename(renamed, renames);
    auto& own = *renamed.kind.get_if<ExprKind::PatternComprehension>();
    Result<ir::OpPtr> chain = pattern::plan_patterns(context.conn, std::span<const ast::Pattern>(&own.pattern, 1),
                                                     &*before, &*before);
    if (!chain.ok()) return nullptr;
    ir::OpPtr right = std::move(chain).value();
    if (right->height() + unwind.input->height() + 3 > height_left) return nullptr;
    // A chain from a node of the rows runs over them; anything else per row, on the right of a correlated join.
    ir::OpPtr streamed = chain_over_left(right, unwind.input);
    const bool joined = streamed == nullptr;
    if (!joined) right = std::move(streamed);
    if (own.where_clause) {
        Result<ir::OpPtr> filtered = LogicalOp::make(ir::Filter{std::move(right), (*own.where_clause)->clone()});
        if (!filtered.ok()) throw InternalError("a filter taller than the plan may grow");
        right = std::move(filtered).value();
    }
    if (!mapped_is_matched) {
        ExprKind::List one;
        one.items.push_back(own.map_expr->clone());
        Result<ir::OpPtr> unwound = LogicalOp::make(ir::Unwind{std::move(right), Expr(std::move(one)), unwind.variable});
        if (!unwound.ok()) throw InternalError("an UNWIND taller than the plan may grow");
        right = std::move(unwound).value();
    }
    if (!joined) return right;
    Result<ir::OpPtr> join = LogicalOp::make(ir::CorrelatedJoin{std::move(unwind.input), std::move(right), false});
    if (!join.ok()) throw InternalError("a correlated join taller than the plan may grow");
    return std::move(join).value();
}

}  // namespace unwound_comprehension

void unwound_comprehension_as_match(const PassContext& context, ir::LogicalOp& plan) {
    post_order(plan, [&context, &plan](ir::LogicalOp& op) {
        auto* unwind = op.get_if<ir::Unwind>();
        if (unwind == nullptr) return;
        // The join stands where the UNWIND stood: the plan may grow by what its right side is taller than that.
        const std::uint32_t above = plan.height() - op.height();
        if (above >= ir::kMaxPlanDepth) return;
        ir::OpPtr match = unwound_comprehension::as_match(context, *unwind, ir::kMaxPlanDepth - above);
        if (match != nullptr) op.payload() = std::move(match->payload());
    });
}

}  // namespace quillmere::cypher::planner::passes
