// The size of a pattern comprehension counts its pattern's matches, whatever each element is: size() counts the
// elements of a list, nulls included. So `size([(pattern) WHERE c | e])` is `size([(pattern) WHERE c | 1])`, the
// form `size((pattern))` is read as, which builds no element from the matched entities. Only a mapping that
// cannot fail is dropped (a literal, a parameter, a variable, a property or label test of a variable the pattern
// binds): another may fail on some match, which the count must still report.
// A size compared with a bound that only tells none from some (`= 0`, `< 1`: none; `> 0`, `<> 0`, `>= 1`: some,
// either way round) is the pattern's test, `NOT EXISTS { pattern WHERE c }` or `EXISTS { .. }`, which stops at the
// first match instead of listing them all: an anti-join or a semi-join. Both give false or true, never null (the
// size of a comprehension from a null node is 0, and its test is false). The test sees fewer matches than the
// list does, so it stands in only where nothing evaluated per match can fail: a mapping as above, a WHERE made of
// comparisons, null tests, label tests of what the pattern binds and Boolean operators over them, and inline
// property values, each compared or tested value a literal, a parameter, a variable or a property of what the
// pattern binds. A named path stays listed.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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

// Whether `expr`, evaluated for a match of `comprehension`'s pattern, cannot fail (see the file's head): as a
// Boolean (`is_test`) a comparison, a null test, a label test of what the pattern binds, a Boolean literal or null,
// or AND, OR, XOR or NOT of such (an operand of another type fails them); as a value a literal, a parameter, a
// variable or a property of what the pattern binds (a property of anything else may fail).
bool cannot_fail_per_match(const ExprKind::PatternComprehension& comprehension, const Expr& expr, bool is_test) {
    std::vector<std::pair<const Expr*, bool>> pending{{&expr, is_test}};
    while (!pending.empty()) {
        const auto [at, test] = pending.back();
        pending.pop_back();
        const ExprKind& kind = at->kind;
        if (const auto* literal = kind.get_if<ExprKind::Literal>()) {
            const bool is_truth =
                literal->value.is<ast::LiteralValue::Bool>() || literal->value.is<ast::LiteralValue::Null>();
            if (test && !is_truth) return false;
            continue;
        }
        if (!test) {
            const auto* property = kind.get_if<ExprKind::Property>();
            const bool is_value = kind.is<ExprKind::Parameter>() || kind.is<ExprKind::Variable>() ||
                                  (property != nullptr && pattern_binds(comprehension, property->variable));
            if (!is_value) return false;
            continue;
        }
        if (const auto* binary = kind.get_if<ExprKind::BinaryOp>()) {
            const bool is_logical =
                binary->op == ast::BinOp::And || binary->op == ast::BinOp::Or || binary->op == ast::BinOp::Xor;
            if (!is_logical && !ast::is_value_comparison(binary->op)) return false;
            pending.emplace_back(&*binary->left, is_logical);
            pending.emplace_back(&*binary->right, is_logical);
        } else if (const auto* negated = kind.get_if<ExprKind::Not>()) {
            pending.emplace_back(&*negated->operand, true);
        } else if (const auto* is_null = kind.get_if<ExprKind::IsNull>()) {
            pending.emplace_back(&*is_null->operand, false);
        } else if (const auto* not_null = kind.get_if<ExprKind::IsNotNull>()) {
            pending.emplace_back(&*not_null->operand, false);
        } else if (const auto* label = kind.get_if<ExprKind::HasLabel>()) {
            if (!pattern_binds(comprehension, label->variable)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Whether the pattern's test may stand for `comprehension`'s size compared with a bound (see the file's head).
bool tested_alike(const ExprKind::PatternComprehension& comprehension) {
    if (comprehension.path_variable || comprehension.pattern.path_variable ||
        comprehension.pattern.shortest_path_mode != ast::ShortestPathMode::None) {
        return false;
    }
    if (!is_one(*comprehension.map_expr) && !mapping_cannot_fail(comprehension)) return false;
    if (comprehension.where_clause && !cannot_fail_per_match(comprehension, **comprehension.where_clause, true)) {
        return false;
    }
    for (const ast::PatternElement& element : comprehension.pattern.elements) {
        const bool fails = element.visit([&comprehension](const auto& part) {
            return std::any_of(part.properties.begin(), part.properties.end(), [&comprehension](const auto& entry) {
                return !cannot_fail_per_match(comprehension, entry.second, false);
            });
        });
        if (fails) return false;
    }
    return true;
}

// Whether comparing a count by `op` (the count on the left) with `bound` keeps the rows where it is not 0 (true)
// or where it is 0 (false); none for any other comparison.
std::optional<bool> keeps_some(ast::BinOp op, std::int64_t bound) {
    using ast::BinOp;
    if ((op == BinOp::Eq && bound == 0) || (op == BinOp::Lt && bound == 1)) return false;
    if (((op == BinOp::Gt || op == BinOp::Neq) && bound == 0) || (op == BinOp::Gte && bound == 1)) return true;
    return std::nullopt;
}

// `op` with its operands swapped: `a < b` is `b > a`.
ast::BinOp mirrored(ast::BinOp op) {
    using ast::BinOp;
    switch (op) {
        case BinOp::Lt: return BinOp::Gt;
        case BinOp::Gt: return BinOp::Lt;
        case BinOp::Lte: return BinOp::Gte;
        case BinOp::Gte: return BinOp::Lte;
        default: return op;
    }
}

// The pattern test `expr` is, when it compares the size of a comprehension with a bound that only tells none
// from some; none otherwise.
std::optional<Expr> as_pattern_test(Expr& expr) {
    auto* binary = expr.kind.get_if<ExprKind::BinaryOp>();
    if (binary == nullptr || !ast::is_value_comparison(binary->op)) return std::nullopt;
    ast::BinOp op = binary->op;
    ExprKind::PatternComprehension* comprehension = sized_comprehension(*binary->left);
    const auto* literal = binary->right->kind.get_if<ExprKind::Literal>();
    if (comprehension == nullptr) {
        comprehension = sized_comprehension(*binary->right);
        literal = binary->left->kind.get_if<ExprKind::Literal>();
        op = mirrored(op);
    }
    const auto* bound = literal == nullptr ? nullptr : literal->value.get_if<ast::LiteralValue::I64>();
    if (comprehension == nullptr || bound == nullptr || !tested_alike(*comprehension)) return std::nullopt;
    const std::optional<bool> some = keeps_some(op, bound->value);
    if (!some) return std::nullopt;
    ExprKind::Exists test;
    test.patterns.push_back(std::move(comprehension->pattern));
    if (comprehension->where_clause) test.where_clause = std::move(comprehension->where_clause);
    Expr exists(ExprKind(ast::Box<ExprKind::Exists>(std::move(test))), expr.span);
    if (*some) return exists;
    return Expr(ExprKind::Not{ast::Box<Expr>(std::move(exists))}, expr.span);
}

void count_matches(Expr& root) {
    const expr_walk::Rewriter rewriter{
        [](Expr& expr, const expr_walk::BoundNames&) {
            if (std::optional<Expr> test = as_pattern_test(expr)) {
                expr = std::move(*test);
                return false;
            }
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
