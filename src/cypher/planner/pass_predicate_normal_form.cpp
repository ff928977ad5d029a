// One spelling per predicate, so that the passes and pattern planning after it look for one form only:
//   - a comparison puts a property read on the left, else a variable, where the side it moves past is a literal,
//     a parameter or a variable (`$x = p.id` is `p.id = $x`, `3 < p.age` is `p.age > 3`, `x = p.id` is `p.id = x`);
//   - `e IN [x]` is `e = x` (IN compares by equality, a null on either side gives null in both);
//   - `NOT NOT b` is `b` where b is Boolean by its kind (a comparison, a label or null test, a Boolean operator,
//     a quantifier or a pattern test): it fails or gives null exactly where the double negation does;
//   - `any(v IN list WHERE v = e)` (or `e = v`) is `e IN list` when e does not read v and the list is a literal
//     list or a parameter: true where some element equals e, else null where some comparison is null, else false,
//     in both spellings;
//   - a run of adjacent disjuncts `x = a OR x IN [b, c] OR x = d` testing one operand x (a property read or a
//     variable) against literals and parameters is `x IN [a, b, c, d]`: true where some value equals x, else null
//     where some comparison is null, else false, as the disjunction gives; nothing in the run can fail but x,
//     which fails the same way once;
//   - `NOT a = b` is `a <> b` and `NOT a <> b` is `a = b`: inequality is null exactly where equality is and the
//     opposite truth value elsewhere, over the same operands;
//   - `'L' IN labels(v)`, v a node the filter's rows bind (and no comprehension's own name), is `v:L`: both are
//     null for a null v, and otherwise whether v carries L;
//   - `NOT (a OR b)` is `NOT a AND NOT b` where a and b are Boolean by their kind: the same truth value in three
//     valued logic, b evaluated exactly where the disjunction evaluates it (a not true), so the conjuncts can go
//     down the plan apart.
// And of a filter's own conjuncts (not of a part nested in another operator, where the row would not be dropped):
//   - `x IS NOT NULL`, x a property read or a variable, goes where another conjunct compares x itself with a
//     literal, a parameter, a variable or a property read (by =, <>, an order, a string test, a regular expression
//     or IN a written list): that comparison is null for a null x, so it drops the row already, and nothing in
//     it can fail where the null test would have stopped the conjunction first.
#include <algorithm>
#include <utility>
#include <vector>

#include "cypher/parser/ascii.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/plan_walk.h"

namespace quillmere::cypher::planner::passes {

namespace {

using ast::BinOp;
using ast::Expr;
using ast::ExprKind;

bool is_value(const Expr& expr) { return expr.kind.is<ExprKind::Literal>() || expr.kind.is<ExprKind::Parameter>(); }

// How strongly a comparison side belongs on the left: a property read, then a variable, then anything else.
int left_rank(const Expr& expr) {
    if (expr.kind.is<ExprKind::Property>()) return 2;
    return expr.kind.is<ExprKind::Variable>() ? 1 : 0;
}

// The comparison that holds with its two sides swapped; none for an operator that is no comparison.
std::optional<BinOp> mirrored(BinOp op) {
    switch (op) {
        case BinOp::Eq: return BinOp::Eq;
        case BinOp::Neq: return BinOp::Neq;
        case BinOp::Lt: return BinOp::Gt;
        case BinOp::Gt: return BinOp::Lt;
        case BinOp::Lte: return BinOp::Gte;
        case BinOp::Gte: return BinOp::Lte;
        default: return std::nullopt;
    }
}

bool swap_value_to_right(Expr& expr) {
    auto* binary = expr.kind.get_if<ExprKind::BinaryOp>();
    if (binary == nullptr || left_rank(*binary->right) <= left_rank(*binary->left)) return false;
    // Only a side that cannot fail moves behind the other, so the first failure stays the first.
    if (!is_value(*binary->left) && !binary->left->kind.is<ExprKind::Variable>()) return false;
    const std::optional<BinOp> op = mirrored(binary->op);
    if (!op) return false;
    std::swap(binary->left, binary->right);
    binary->op = *op;
    return true;
}

bool in_one_element_as_equality(Expr& expr) {
    auto* binary = expr.kind.get_if<ExprKind::BinaryOp>();
    if (binary == nullptr || binary->op != BinOp::In) return false;
    auto* list = binary->right->kind.get_if<ExprKind::List>();
    if (list == nullptr || list->items.size() != 1) return false;
    Expr element = std::move(list->items.front());
    *binary->right = std::move(element);
    binary->op = BinOp::Eq;
    return true;
}

bool double_negation(Expr& expr) {
    auto* outer = expr.kind.get_if<ExprKind::Not>();
    if (outer == nullptr) return false;
    auto* inner = outer->operand->kind.get_if<ExprKind::Not>();
    if (inner == nullptr || !is_boolean_kind(*inner->operand)) return false;
    Expr kept = std::move(*inner->operand);
    expr = std::move(kept);
    return true;
}

// The side of `v = e` (either way round) that is not the bare variable `variable`, when the other one is.
Expr* other_side_of(ExprKind::BinaryOp& equality, std::string_view variable) {
    const auto is_it = [&](const Expr& side) {
        const auto* name = side.kind.get_if<ExprKind::Variable>();
        return name != nullptr && name->name == variable;
    };
    if (is_it(*equality.left)) return &*equality.right;
    if (is_it(*equality.right)) return &*equality.left;
    return nullptr;
}

bool any_equal_as_in(Expr& expr) {
    auto* quantifier = expr.kind.get_if<ExprKind::Quantifier>();
    if (quantifier == nullptr || quantifier->kind != ast::QuantifierKind::Any) return false;
    const Expr& list = *quantifier->list_expr;
    if (!list.kind.is<ExprKind::List>() && !list.kind.is<ExprKind::Parameter>()) return false;
    auto* equality = quantifier->predicate->kind.get_if<ExprKind::BinaryOp>();
    if (equality == nullptr || equality->op != BinOp::Eq) return false;
    Expr* value = other_side_of(*equality, quantifier->variable);
    if (value == nullptr || mentions_variable(*value, quantifier->variable)) return false;
    Expr left = std::move(*value);
    Expr right = std::move(*quantifier->list_expr);
    const Span span = expr.span;
    expr = Expr(ExprKind::BinaryOp{ast::Box<Expr>(std::move(left)), BinOp::In, ast::Box<Expr>(std::move(right))},
                span);
    return true;
}

// The disjuncts of the OR `expr`, nested ORs included, in written order (views into `expr`).
std::vector<Expr*> disjuncts_of(Expr& expr) {
    std::vector<Expr*> pending{&expr};
    std::vector<Expr*> leaves;
    while (!pending.empty()) {
        Expr* current = pending.back();
        pending.pop_back();
        auto* binary = current->kind.get_if<ExprKind::BinaryOp>();
        if (binary != nullptr && binary->op == BinOp::Or) {
            pending.push_back(&*binary->right);
            pending.push_back(&*binary->left);
        } else {
            leaves.push_back(current);
        }
    }
    return leaves;
}

// Of `x = v` (either way round) or `x IN [v, ...]`, x a property read or a variable and every v a literal or a
// parameter: x, and the value side. Nulls for anything else.
struct Membership {
    const Expr* operand = nullptr;
    Expr* values = nullptr;  // v of an equality, the list of an IN
};
Membership membership_of(Expr& expr) {
    auto* binary = expr.kind.get_if<ExprKind::BinaryOp>();
    if (binary == nullptr) return {};
    if (binary->op == BinOp::Eq) {
        if (left_rank(*binary->left) > 0 && is_value(*binary->right)) return {&*binary->left, &*binary->right};
        if (left_rank(*binary->right) > 0 && is_value(*binary->left)) return {&*binary->right, &*binary->left};
        return {};
    }
    const auto* list = binary->op == BinOp::In ? binary->right->kind.get_if<ExprKind::List>() : nullptr;
    if (list == nullptr || left_rank(*binary->left) == 0) return {};
    for (const Expr& item : list->items) {
        if (!is_value(item)) return {};
    }
    return {&*binary->left, &*binary->right};
}

bool same_operand(const Membership& a, const Membership& b) {
    return a.operand != nullptr && b.operand != nullptr && *a.operand == *b.operand;
}

bool memberships_as_in(Expr& expr) {
    const auto* binary = expr.kind.get_if<ExprKind::BinaryOp>();
    if (binary == nullptr || binary->op != BinOp::Or) return false;
    const std::vector<Expr*> leaves = disjuncts_of(expr);
    std::vector<Membership> tests;
    for (Expr* leaf : leaves) tests.push_back(membership_of(*leaf));
    bool is_merged = false;
    for (std::size_t index = 1; index < leaves.size(); ++index) is_merged |= same_operand(tests[index - 1], tests[index]);
    // Only a chain with two adjacent tests of one operand changes, so the rule stops once applied.
    if (!is_merged) return false;
    const Span span = expr.span;
    std::vector<Expr> merged;
    for (std::size_t index = 0; index < leaves.size();) {
        std::size_t end = index + 1;
        while (end < leaves.size() && same_operand(tests[index], tests[end])) ++end;
        if (end == index + 1) {
            merged.push_back(std::move(*leaves[index]));
            index = end;
            continue;
        }
        std::vector<Expr> values;
        for (std::size_t at = index; at < end; ++at) {
            if (auto* list = tests[at].values->kind.get_if<ExprKind::List>()) {
                for (Expr& item : list->items) values.push_back(std::move(item));
            } else {
                values.push_back(std::move(*tests[at].values));
            }
        }
        merged.emplace_back(ExprKind::BinaryOp{ast::Box<Expr>(tests[index].operand->clone()), BinOp::In,
                                               ast::Box<Expr>(Expr(ExprKind::List{std::move(values)}, span))},
                            span);
        index = end;
    }
    Expr result = std::move(merged.front());
    for (std::size_t index = 1; index < merged.size(); ++index) {
        result = Expr(ExprKind::BinaryOp{ast::Box<Expr>(std::move(result)), BinOp::Or,
                                         ast::Box<Expr>(std::move(merged[index]))},
                      span);
    }
    expr = std::move(result);
    return true;
}

bool negated_equality(Expr& expr) {
    auto* negation = expr.kind.get_if<ExprKind::Not>();
    auto* binary = negation != nullptr ? negation->operand->kind.get_if<ExprKind::BinaryOp>() : nullptr;
    if (binary == nullptr || (binary->op != BinOp::Eq && binary->op != BinOp::Neq)) return false;
    binary->op = binary->op == BinOp::Eq ? BinOp::Neq : BinOp::Eq;
    Expr kept = std::move(*negation->operand);
    expr = std::move(kept);
    return true;
}

bool label_membership_as_test(Expr& expr, const expr_walk::BoundNames& bound, const ir::LogicalOp* rows) {
    auto* binary = expr.kind.get_if<ExprKind::BinaryOp>();
    if (rows == nullptr || binary == nullptr || binary->op != BinOp::In) return false;
    const auto* literal = binary->left->kind.get_if<ExprKind::Literal>();
    const auto* label = literal != nullptr ? literal->value.get_if<ast::LiteralValue::String>() : nullptr;
    const auto* call = binary->right->kind.get_if<ExprKind::FunctionCall>();
    if (label == nullptr || call == nullptr || call->distinct || call->args.size() != 1 ||
        !parser::equals_ignoring_ascii_case(call->name, "labels")) {
        return false;
    }
    const std::string* variable = bare_variable(call->args.front());
    if (variable == nullptr || bound.contains(*variable) || binding_of(*rows, *variable).as != BoundAs::Node) {
        return false;
    }
    ExprKind::HasLabel test{*variable, {label->value}};
    const Span span = expr.span;
    expr = Expr(std::move(test), span);
    return true;
}

bool negated_disjunction(Expr& expr) {
    auto* negation = expr.kind.get_if<ExprKind::Not>();
    auto* disjunction = negation != nullptr ? negation->operand->kind.get_if<ExprKind::BinaryOp>() : nullptr;
    if (disjunction == nullptr || disjunction->op != BinOp::Or || !is_boolean_kind(*disjunction->left) ||
        !is_boolean_kind(*disjunction->right)) {
        return false;
    }
    const Span span = expr.span;
    const auto negated = [span](ast::Box<Expr>& operand) {
        return ast::Box<Expr>(Expr(ExprKind::Not{ast::Box<Expr>(std::move(*operand))}, span));
    };
    Expr conjunction(ExprKind::BinaryOp{negated(disjunction->left), BinOp::And, negated(disjunction->right)}, span);
    expr = std::move(conjunction);
    return true;
}

bool apply_one_rule(Expr& expr, const expr_walk::BoundNames& bound, const ir::LogicalOp* rows) {
    return double_negation(expr) || negated_equality(expr) || negated_disjunction(expr) || swap_value_to_right(expr) ||
           in_one_element_as_equality(expr) || any_equal_as_in(expr) || memberships_as_in(expr) ||
           label_membership_as_test(expr, bound, rows);
}

bool is_plain_operand(const Expr& expr) {
    return is_value(expr) || expr.kind.is<ExprKind::Variable>() || expr.kind.is<ExprKind::Property>();
}

// The filter's conjuncts without the null tests another conjunct makes redundant; unchanged when none goes.
void drop_implied_null_tests(Expr& predicate) {
    std::vector<Expr> conjuncts = helpers::decompose_conjuncts(predicate);
    if (conjuncts.size() < 2) return;
    std::vector<bool> implied(conjuncts.size(), false);
    for (std::size_t at = 0; at < conjuncts.size(); ++at) {
        const auto* test = conjuncts[at].kind.get_if<ExprKind::IsNotNull>();
        implied[at] = test != nullptr &&
                      (test->operand->kind.is<ExprKind::Property>() || bare_variable(*test->operand) != nullptr) &&
                      std::any_of(conjuncts.begin(), conjuncts.end(),
                                  [&](const Expr& other) { return rejects_null_of(other, *test->operand); });
    }
    std::vector<Expr> kept;
    for (std::size_t at = 0; at < conjuncts.size(); ++at) {
        if (!implied[at]) kept.push_back(std::move(conjuncts[at]));
    }
    if (kept.size() == conjuncts.size()) return;
    // At most as tall as the conjunction it replaces, so the depth limit cannot refuse it.
    Result<std::optional<Expr>> rebuilt = helpers::rebuild_conjunction(std::move(kept));
    if (rebuilt.ok() && rebuilt->has_value()) predicate = std::move(**rebuilt);
}

}  // namespace

bool rejects_null_of(const Expr& conjunct, const Expr& operand) {
    const auto* binary = conjunct.kind.get_if<ExprKind::BinaryOp>();
    if (binary == nullptr) return false;
    if (ast::is_value_comparison(binary->op) || binary->op == BinOp::StartsWith || binary->op == BinOp::EndsWith ||
        binary->op == BinOp::Contains || binary->op == BinOp::RegexMatch) {
        return (*binary->left == operand && is_plain_operand(*binary->right)) ||
               (*binary->right == operand && is_plain_operand(*binary->left));
    }
    const auto* list = binary->op == BinOp::In ? binary->right->kind.get_if<ExprKind::List>() : nullptr;
    return list != nullptr && *binary->left == operand &&
           std::all_of(list->items.begin(), list->items.end(), is_plain_operand);
}

bool is_boolean_kind(const Expr& expr) {
    if (const auto* binary = expr.kind.get_if<ExprKind::BinaryOp>()) {
        return binary->op != BinOp::Add && binary->op != BinOp::Sub && binary->op != BinOp::Mul &&
               binary->op != BinOp::Div && binary->op != BinOp::Mod && binary->op != BinOp::Pow;
    }
    return expr.kind.is<ExprKind::Not>() || expr.kind.is<ExprKind::IsNull>() || expr.kind.is<ExprKind::IsNotNull>() ||
           expr.kind.is<ExprKind::HasLabel>() || expr.kind.is<ExprKind::Quantifier>() ||
           expr.kind.is<ExprKind::Exists>() || expr.kind.is<ExprKind::ExistsSubquery>() ||
           expr.kind.is<ExprKind::PatternPredicate>();
}

void normalize_predicate(Expr& predicate, const ir::LogicalOp* rows) {
    const expr_walk::Rewriter rewriter{[rows](Expr& expr, const expr_walk::BoundNames& bound) {
                                           while (apply_one_rule(expr, bound, rows)) {
                                           }
                                           return true;
                                       },
                                       nullptr};
    expr_walk::rewrite_in_place(predicate, rewriter);
}

void predicate_normal_form(ir::LogicalOp& plan) {
    post_order(plan, [](ir::LogicalOp& op) {
        if (auto* filter = op.get_if<ir::Filter>()) {
            normalize_predicate(filter->predicate, &*filter->input);
            drop_implied_null_tests(filter->predicate);
        }
    });
}

}  // namespace quillmere::cypher::planner::passes
