// The size of a pattern comprehension counts its pattern's matches, whatever each element is: size() counts the
// elements of a list, nulls included. So `size([(pattern) WHERE c | e])` is `size([(pattern) WHERE c | 1])`, the
// form `size((pattern))` is read as, which builds no element from the matched entities. Only a mapping that
// cannot fail is dropped (a literal, a parameter, a variable, a property or label test of a variable the pattern
// binds): another may fail on some match, which the count must still report.
#include <string>
#include <vector>

#include "cypher/parser/ascii.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/plan_walk.h"

namespace quillmere::cypher::planner::passes {

namespace comprehension_count {

using ast::Expr;
using ast::ExprKind;

bool pattern_binds(const ExprKind::PatternComprehension& comprehension, const std::string& name) {
    if (comprehension.path_variable == name || comprehension.pattern.path_variable == name) return true;
    for (const ast::PatternElement& element : comprehension.pattern.elements) {
        const std::optional<std::string>& variable =
            element.visit([](const auto& part) -> const std::optional<std::string>& { return part.variable; });
        if (variable == name) return true;
    }
    return false;
}

bool mapping_cannot_fail(const ExprKind::PatternComprehension& comprehension) {
    const ExprKind& kind = comprehension.map_expr->kind;
    if (kind.is<ExprKind::Literal>() || kind.is<ExprKind::Parameter>() || kind.is<ExprKind::Variable>()) return true;
    if (const auto* property = kind.get_if<ExprKind::Property>()) return pattern_binds(comprehension, property->variable);
    if (const auto* label = kind.get_if<ExprKind::HasLabel>()) return pattern_binds(comprehension, label->variable);
    return false;
}

bool is_one(const Expr& expr) {
    const auto* literal = expr.kind.get_if<ExprKind::Literal>();
    const auto* integer = literal == nullptr ? nullptr : literal->value.get_if<ast::LiteralValue::I64>();
    return integer != nullptr && integer->value == 1;
}

// The comprehension `expr` takes the size of, when it is size() of one.
ExprKind::PatternComprehension* sized_comprehension(Expr& expr) {
    auto* call = expr.kind.get_if<ExprKind::FunctionCall>();
    if (call == nullptr || call->args.size() != 1 || call->distinct ||
        !parser::equals_ignoring_ascii_case(call->name, "size")) {
        return nullptr;
    }
    auto* comprehension = call->args.front().kind.get_if<ExprKind::PatternComprehension>();
    return comprehension;
}

void count_matches(Expr& root) {
    const expr_walk::Rewriter rewriter{
        [](Expr& expr, const expr_walk::BoundNames&) {
            ExprKind::PatternComprehension* comprehension = sized_comprehension(expr);
            if (comprehension != nullptr && !is_one(*comprehension->map_expr) && mapping_cannot_fail(*comprehension)) {
                *comprehension->map_expr = Expr(ExprKind::Literal{ast::LiteralValue::I64{1}});
            }
            return true;
        },
        nullptr};
    expr_walk::rewrite_in_place(root, rewriter);
}

}  // namespace comprehension_count

void comprehension_size_as_count(ir::LogicalOp& plan) {
    post_order(plan, [](ir::LogicalOp& op) {
        for (ast::Expr* root : own_expressions(op)) comprehension_count::count_matches(*root);
    });
}

}  // namespace quillmere::cypher::planner::passes
