#include "cypher/planner/plan_walk.h"

#include "cypher/planner/expr_walk.h"

namespace quillmere::cypher::planner {

namespace {

using ast::Expr;
using ast::ExprKind;

bool pattern_binds(const ast::Pattern& pattern, std::string_view variable) {
    if (pattern.path_variable == variable) return true;
    for (const ast::PatternElement& element : pattern.elements) {
        const std::optional<std::string>& name =
            element.visit([](const auto& part) -> const std::optional<std::string>& { return part.variable; });
        if (name == variable) return true;
    }
    return false;
}

}  // namespace

bool mentions_variable(const Expr& expr, std::string_view variable) {
    return expr_walk::any_expr(expr, [variable](const Expr& at) {
        const ExprKind& kind = at.kind;
        if (const auto* x = kind.get_if<ExprKind::Property>()) return x->variable == variable;
        if (const auto* x = kind.get_if<ExprKind::Variable>()) return x->name == variable;
        if (const auto* x = kind.get_if<ExprKind::HasLabel>()) return x->variable == variable;
        if (const auto* x = kind.get_if<ExprKind::PatternComprehension>()) return pattern_binds(x->pattern, variable);
        if (const auto* x = kind.get_if<ExprKind::PatternPredicate>()) return pattern_binds(x->pattern, variable);
        if (const auto* x = kind.get_if<ExprKind::Exists>()) {
            for (const ast::Pattern& pattern : x->patterns) {
                if (pattern_binds(pattern, variable)) return true;
            }
            return false;
        }
        return kind.is<ExprKind::ExistsSubquery>();
    });
}

}  // namespace quillmere::cypher::planner
