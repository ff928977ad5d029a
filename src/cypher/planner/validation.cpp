// Scope building, the reference walkers and the checks not yet moved to their own files. The checks' refusals
// come with semantic validation; until then each accepts what it is given, and the planners already call every
// one of them in the order their statements need. The clause checks live in validation_clause.cpp.
#include "cypher/planner/validation.h"

#include <optional>
#include <vector>

namespace quillmere::cypher::planner::validation {

namespace {

// The operands the reference walkers descend into: both sides of a BinaryOp, the operand of Not, IsNull and
// IsNotNull, every argument of a FunctionCall. Pushed onto `pending` in reverse, so they pop in written order.
void push_reference_children(const ast::Expr& expr, std::vector<const ast::Expr*>& pending) {
    const ast::ExprKind& kind = expr.kind;
    if (const auto* x = kind.get_if<ast::ExprKind::BinaryOp>()) {
        pending.push_back(&*x->right);
        pending.push_back(&*x->left);
    } else if (const auto* x = kind.get_if<ast::ExprKind::Not>()) {
        pending.push_back(&*x->operand);
    } else if (const auto* x = kind.get_if<ast::ExprKind::IsNull>()) {
        pending.push_back(&*x->operand);
    } else if (const auto* x = kind.get_if<ast::ExprKind::IsNotNull>()) {
        pending.push_back(&*x->operand);
    } else if (const auto* x = kind.get_if<ast::ExprKind::FunctionCall>()) {
        for (auto arg = x->args.rbegin(); arg != x->args.rend(); ++arg) pending.push_back(&*arg);
    }
}

// The variable a Property or a Variable names, else nothing.
const std::string* referenced_name(const ast::Expr& expr) {
    if (const auto* x = expr.kind.get_if<ast::ExprKind::Property>()) return &x->variable;
    if (const auto* x = expr.kind.get_if<ast::ExprKind::Variable>()) return &x->name;
    return nullptr;
}

bool is_arithmetic(ast::BinOp op) {
    switch (op) {
        case ast::BinOp::Add:
        case ast::BinOp::Sub:
        case ast::BinOp::Mul:
        case ast::BinOp::Div:
        case ast::BinOp::Mod:
        case ast::BinOp::Pow:
            return true;
        default:
            return false;
    }
}

VarKind element_kind(const ast::PatternElement& element) {
    return element.is<ast::NodePattern>() ? VarKind::Node : VarKind::Relationship;
}

}  // namespace

// ---- variable kinds and expression types ----

Result<VarKinds> validate_variable_types(std::span<const ast::Pattern> patterns) {
    VarKinds kinds;
    QM_TRY(validate_variable_types_with_map(patterns, kinds));
    return kinds;
}

Result<void> validate_variable_types_with_map(std::span<const ast::Pattern> patterns, VarKinds& kinds) {
    // Records each variable under the kind it is first written with; refusing a name written with two kinds
    // comes with semantic validation.
    for (const ast::Pattern& pattern : patterns) {
        if (pattern.path_variable) kinds.emplace(*pattern.path_variable, VarKind::Path);
        for (const ast::PatternElement& element : pattern.elements) {
            const std::optional<std::string>& variable = element.visit(
                [](const auto& part) -> const std::optional<std::string>& { return part.variable; });
            if (variable) kinds.emplace(*variable, element_kind(element));
        }
    }
    return {};
}

Result<void> validate_expr_types(const ast::Expr&, const VarKinds&) { return {}; }

// ---- scopes ----

Result<void> check_expr_variables(const ast::Expr&, const Scope&) { return {}; }

Result<void> validate_expr_in_scope(const ast::Expr&, const Scope&) { return {}; }

Result<void> validate_return_variables(std::span<const ast::ReturnItem>, const Scope&) { return {}; }

Result<void> check_duplicate_columns(std::span<const ast::ReturnItem>) { return {}; }

// ---- reference walkers ----

void collect_variables_from_expr(const ast::Expr& expr, Scope& names) {
    std::vector<const ast::Expr*> pending{&expr};
    while (!pending.empty()) {
        const ast::Expr* current = pending.back();
        pending.pop_back();
        if (const std::string* name = referenced_name(*current)) names.insert(*name);
        push_reference_children(*current, pending);
    }
}

bool expr_references_var(const ast::Expr& expr, std::string_view name) {
    std::vector<const ast::Expr*> pending{&expr};
    while (!pending.empty()) {
        const ast::Expr* current = pending.back();
        pending.pop_back();
        if (const std::string* found = referenced_name(*current); found != nullptr && *found == name) return true;
        push_reference_children(*current, pending);
    }
    return false;
}

bool predicate_uses_arithmetic_on(const ast::Expr& expr, std::string_view name) {
    std::vector<const ast::Expr*> pending{&expr};
    while (!pending.empty()) {
        const ast::Expr* current = pending.back();
        pending.pop_back();
        if (const auto* op = current->kind.get_if<ast::ExprKind::BinaryOp>(); op != nullptr && is_arithmetic(op->op)) {
            if (expr_references_var(*op->left, name) || expr_references_var(*op->right, name)) return true;
        }
        push_reference_children(*current, pending);
    }
    return false;
}

// ---- clauses ----

Scope collect_pattern_variables(std::span<const ast::Pattern> patterns) {
    Scope names;
    for (const ast::Pattern& pattern : patterns) {
        if (pattern.path_variable) names.insert(*pattern.path_variable);
        for (const ast::PatternElement& element : pattern.elements) {
            const std::optional<std::string>& variable = element.visit(
                [](const auto& part) -> const std::optional<std::string>& { return part.variable; });
            if (variable) names.insert(*variable);
        }
    }
    return names;
}

}  // namespace quillmere::cypher::planner::validation
