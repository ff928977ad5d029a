// An OPTIONAL MATCH whose rows are kept above it only where it matched is a MATCH. A LeftOuterJoin pads a left row
// its patterns find nothing for with nulls for its new variables; where a filter above it is never true on such a
// row (`f IS NOT NULL`, `f.k > 1`, `f:L`, `(f)-->()` of a new variable f, or a conjunction holding one), every
// padded row goes there, and the rows that stay are those of the correlated join of the same patterns, with the
// clause's WHERE as a filter over it, as a later MATCH is planned.
// The filter is sought up through operators that keep or drop each row by itself and see no count of rows:
// projections (following the names that hold null on a padded row: a new variable handed on, or an expression null
// when one of them is), filters, orderings, DISTINCT and the left side of a join. Nothing that can fail may stand
// on the way, the filter itself included: a padded row it would have failed on no longer reaches it. An
// aggregation, SKIP, LIMIT, UNWIND or any other operator stops the search: it sees the padded rows as rows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/planner/passes.h"
#include "cypher/planner/plan_walk.h"
#include "cypher/planner/rewrite.h"
#include "types/internal_error.h"

namespace quillmere::cypher::planner::passes {

namespace optional_match {

using ast::BinOp;
using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;
using ir::OpKind;

// The names that hold null on a row the join padded.
using Nulled = std::vector<std::string>;

// How deep into an expression the tests below look; deeper, they answer no. Their own stack stays small.
constexpr std::size_t kDepthLooked = 64;

bool is_nulled(const Nulled& nulled, std::string_view name) {
    return std::find(nulled.begin(), nulled.end(), name) != nulled.end();
}

// Whether `expr` is null on every padded row: a nulled name, a property of one, or an operator that gives null
// for a null operand (a comparison, a string test, NOT, AND and OR of two such, IN a null list).
bool is_null_there(const Expr& expr, const Nulled& nulled, std::size_t depth = 0) {
    if (depth == kDepthLooked) return false;
    const auto operand = [&](const Expr& part) { return is_null_there(part, nulled, depth + 1); };
    const ExprKind& kind = expr.kind;
    if (const auto* variable = kind.get_if<ExprKind::Variable>()) return is_nulled(nulled, variable->name);
    if (const auto* property = kind.get_if<ExprKind::Property>()) return is_nulled(nulled, property->variable);
    if (const auto* access = kind.get_if<ExprKind::DotAccess>()) return operand(*access->expr);
    if (const auto* negation = kind.get_if<ExprKind::Not>()) return operand(*negation->operand);
    const auto* binary = kind.get_if<ExprKind::BinaryOp>();
    if (binary == nullptr) return false;
    switch (binary->op) {
        case BinOp::Eq:
        case BinOp::Neq:
        case BinOp::Lt:
        case BinOp::Gt:
        case BinOp::Lte:
        case BinOp::Gte:
        case BinOp::StartsWith:
        case BinOp::EndsWith:
        case BinOp::Contains:
        case BinOp::RegexMatch:
        case BinOp::Xor:
            return operand(*binary->left) || operand(*binary->right);
        case BinOp::And:
        case BinOp::Or:
            return operand(*binary->left) && operand(*binary->right);
        case BinOp::In:
            return operand(*binary->right);
        default:
            return false;
    }
}

// Whether a pattern test of `pattern` starts from a nulled node: it then finds nothing.
bool tests_from_nulled(const ast::Pattern& pattern, const Nulled& nulled) {
    return std::any_of(pattern.elements.begin(), pattern.elements.end(), [&](const ast::PatternElement& element) {
        const auto* node = element.get_if<ast::NodePattern>();
        return node != nullptr && node->variable && is_nulled(nulled, *node->variable);
    });
}

// Whether `expr` is never true on a padded row: null there, a test that a nulled value is not null, a label test or
// pattern test of a nulled node, a value null there IN a list, AND with such an operand, OR of two.
bool is_never_true_there(const Expr& expr, const Nulled& nulled, std::size_t depth = 0) {
    if (depth == kDepthLooked) return false;
    if (is_null_there(expr, nulled)) return true;
    const auto operand = [&](const Expr& part) { return is_never_true_there(part, nulled, depth + 1); };
    const ExprKind& kind = expr.kind;
    if (const auto* test = kind.get_if<ExprKind::IsNotNull>()) return is_null_there(*test->operand, nulled);
    if (const auto* test = kind.get_if<ExprKind::HasLabel>()) return is_nulled(nulled, test->variable);
    if (const auto* test = kind.get_if<ExprKind::PatternPredicate>()) return tests_from_nulled(test->pattern, nulled);
    if (const auto* test = kind.get_if<ExprKind::Exists>()) {
        return std::any_of(test->patterns.begin(), test->patterns.end(),
                           [&](const ast::Pattern& pattern) { return tests_from_nulled(pattern, nulled); });
    }
    const auto* binary = kind.get_if<ExprKind::BinaryOp>();
    if (binary == nullptr) return false;
    switch (binary->op) {
        case BinOp::In:
            return is_null_there(*binary->left, nulled);
        case BinOp::And:
            return operand(*binary->left) || operand(*binary->right);
        case BinOp::Or:
            return operand(*binary->left) && operand(*binary->right);
        default:
            return false;
    }
}

// The names a projection's rows hold null on a padded row, given those of its input.
Nulled nulled_after(const ir::Project& project, const Nulled& nulled) {
    Nulled after;
    for (const ast::ReturnItem& item : project.items) {
        if (item.expr.kind.is<ExprKind::Star>()) {
            after.insert(after.end(), nulled.begin(), nulled.end());
            continue;
        }
        const std::string* name = item.alias ? &*item.alias : bare_variable(item.expr);
        if (name != nullptr && is_null_there(item.expr, nulled)) after.push_back(*name);
    }
    return after;
}

// An operator and the position of the one above it in the walk's list.
struct Frame {
    LogicalOp* op;
    std::size_t parent;  // the root's is its own
};

// Whether the operators above the join at `at` (by `frames`) drop every row it pads before anything sees it as a
// row, failing nowhere on the way.
bool padded_rows_dropped_above(const std::vector<Frame>& frames, std::size_t at) {
    Nulled nulled = frames[at].op->get_if<ir::LeftOuterJoin>()->optional_vars;
    for (std::size_t below = at; below != 0 && !nulled.empty(); below = frames[below].parent) {
        const LogicalOp* child = frames[below].op;
        const LogicalOp& op = *frames[frames[below].parent].op;
        switch (op.kind()) {
            case OpKind::Filter: {
                const Expr& predicate = op.get_if<ir::Filter>()->predicate;
                if (can_fail(predicate, *op.get_if<ir::Filter>()->input)) return false;
                std::vector<const Expr*> conjuncts;
                flatten_top_level_and::walk(predicate, conjuncts);
                if (std::any_of(conjuncts.begin(), conjuncts.end(),
                                [&](const Expr* conjunct) { return is_never_true_there(*conjunct, nulled); })) {
                    return true;
                }
                break;
            }
            case OpKind::Project: {
                const auto& project = *op.get_if<ir::Project>();
                if (project.is_return ||
                    std::any_of(project.items.begin(), project.items.end(),
                                [&project](const ast::ReturnItem& item) { return can_fail(item.expr, *project.input); })) {
                    return false;
                }
                nulled = nulled_after(project, nulled);
                break;
            }
            case OpKind::Sort: {
                const auto& items = op.get_if<ir::Sort>()->items;
                const LogicalOp& sorted = *op.get_if<ir::Sort>()->input;
                const auto fails = [&sorted](const ast::SortItem& item) { return can_fail(item.expr, sorted); };
                if (std::any_of(items.begin(), items.end(), fails)) return false;
                break;
            }
            case OpKind::Distinct:
                break;
            case OpKind::CorrelatedJoin:
            case OpKind::CrossProduct:
            case OpKind::LeftOuterJoin: {
                // A left row's values stand in every row joined to it; the right side may run per left row.
                const std::vector<const LogicalOp*> sides = op.inputs();
                if (sides.front() != child || subtree_can_fail(*sides.back())) return false;
                const auto* outer = op.get_if<ir::LeftOuterJoin>();
                if (outer != nullptr && outer->predicate && can_fail(*outer->predicate, op)) return false;
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

// The join at `op` as the correlated join of its sides, under a filter of its WHERE. Stands one operator taller
// where there is a WHERE.
void as_match(LogicalOp& op) {
    auto& join = *op.get_if<ir::LeftOuterJoin>();
    ir::OpPtr left = std::move(join.left);
    ir::OpPtr right = std::move(join.right);
    std::optional<Expr> predicate = std::move(join.predicate);
    if (!predicate) {
        op.payload() = ir::CorrelatedJoin{std::move(left), std::move(right), false};
        return;
    }
    // As tall as the join was.
    Result<ir::OpPtr> matched = LogicalOp::make(ir::CorrelatedJoin{std::move(left), std::move(right), false});
    if (!matched.ok()) throw InternalError("a correlated join taller than the outer join of the same sides");
    op.payload() = ir::Filter{std::move(matched).value(), std::move(*predicate)};
}

}  // namespace optional_match

void optional_as_match(ir::LogicalOp& plan) {
    std::vector<optional_match::Frame> frames;
    std::vector<optional_match::Frame> pending{{&plan, 0}};
    while (!pending.empty()) {
        const optional_match::Frame next = pending.back();
        pending.pop_back();
        const std::size_t at = frames.size();
        frames.push_back({next.op, frames.empty() ? 0 : next.parent});
        for (ir::LogicalOp* input : next.op->inputs()) pending.push_back({input, at});
    }
    // Inner joins first: a rewrite changes only the join itself, never an operator above a join not yet looked at.
    // A join with a WHERE grows one taller, and so does all above it: only while the plan has room for that.
    std::uint32_t height = plan.height();
    for (std::size_t at = frames.size(); at-- > 0;) {
        ir::LogicalOp& op = *frames[at].op;
        const auto* join = op.get_if<ir::LeftOuterJoin>();
        if (join == nullptr || join->optional_vars.empty()) continue;
        if (!optional_match::padded_rows_dropped_above(frames, at)) continue;
        if (join->predicate) {
            if (height >= ir::kMaxPlanDepth) continue;
            ++height;
        }
        optional_match::as_match(op);
    }
    post_order(plan, [](ir::LogicalOp&) {});
}

}  // namespace quillmere::cypher::planner::passes
