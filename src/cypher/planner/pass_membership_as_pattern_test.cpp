// Membership in a pattern comprehension of nodes is a test of the pattern: `x IN [(pattern) WHERE c | y]`, where
// y is a node the pattern binds afresh and x a node every row binds (never null), holds exactly where the pattern
// matches with y being x, so it is `EXISTS { (pattern with y as x) WHERE c with y as x }`, which plans as a
// semi-join from the nodes the row binds instead of building the whole list for each row. Every element of the
// list is a node and x is not null, so `IN` gives true or false and never null, as the test does; `NOT x IN
// [...]` becomes the negated test with it. Where x may be null (an optional side, anything but a node), y is
// bound outside the pattern, or the comprehension names its path, the expression stays as written.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/planner/expr_walk.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/plan_walk.h"

namespace quillmere::cypher::planner::passes {

namespace membership {

using ast::BinOp;
using ast::Expr;
using ast::ExprKind;

// Whether `name` may be bound in the rows `input` gives: some operator of it binds it, or the rows of an
// enclosing query do; also where what the input binds is not known.
bool may_be_bound(const PassContext& context, const ir::LogicalOp& input, const std::string& name) {
    if (context.bound_outside != nullptr && context.bound_outside->contains(name)) return true;
    const std::optional<NameSet> bound = names_bound(input);
    return !bound || bound->contains(name);
}

// The node pattern element of `pattern` named `name`, counted: how many elements carry the name, and whether
// one of them is a relationship.
struct Named {
    int nodes = 0;
    int relationships = 0;
};
Named named_in(const ast::Pattern& pattern, const std::string& name) {
    Named named;
    for (const ast::PatternElement& element : pattern.elements) {
        if (const auto* node = element.get_if<ast::NodePattern>()) {
            if (node->variable == name) ++named.nodes;
        } else if (element.get_if<ast::RelPattern>()->variable == name) {
            ++named.relationships;
        }
    }
    return named;
}

// Every reading of `from` in `expr` (outside bodies that bind a name `from` of their own) read as `to`.
void rename(Expr& expr, const std::string& from, const std::string& to) {
    const expr_walk::Rewriter rewriter{
        [&from, &to](Expr& at, const expr_walk::BoundNames& bound) {
            auto* variable = at.kind.get_if<ExprKind::Variable>();
            if (variable != nullptr && variable->name == from && !bound.contains(from)) variable->name = to;
            if (auto* property = at.kind.get_if<ExprKind::Property>();
                property != nullptr && property->variable == from && !bound.contains(from)) {
                property->variable = to;
            }
            if (auto* label = at.kind.get_if<ExprKind::HasLabel>();
                label != nullptr && label->variable == from && !bound.contains(from)) {
                label->variable = to;
            }
            return true;
        },
        [&from, &to](std::optional<std::string>& variable, const expr_walk::BoundNames& bound) {
            if (variable == from && !bound.contains(from)) variable = to;
        }};
    expr_walk::rewrite_in_place(expr, rewriter);
}

// The pattern test `member IN comprehension` is, when it is one (see the file's head); none otherwise. `input`
// gives the rows the expression is evaluated on.
std::optional<Expr> as_pattern_test(const PassContext& context, const ir::LogicalOp& input, const std::string& member,
                                    const ExprKind::PatternComprehension& comprehension) {
    const std::string* mapped = bare_variable(*comprehension.map_expr);
    if (mapped == nullptr || *mapped == member || comprehension.path_variable || comprehension.pattern.path_variable ||
        comprehension.pattern.shortest_path_mode != ast::ShortestPathMode::None) {
        return std::nullopt;
    }
    const Named named = named_in(comprehension.pattern, *mapped);
    if (named.nodes == 0 || named.relationships != 0) return std::nullopt;
    const Binding binding = binding_of(input, member);
    if (binding.as != BoundAs::Node || binding.optional) return std::nullopt;
    if (may_be_bound(context, input, *mapped)) return std::nullopt;

    ExprKind::Exists test;
    test.patterns.push_back(comprehension.pattern.clone());
    if (comprehension.where_clause) test.where_clause = ast::Box<Expr>((*comprehension.where_clause)->clone());
    // y becomes x in the pattern, its inline property values and the WHERE.
    Expr holder(ExprKind(ast::Box<ExprKind::Exists>(std::move(test))));
    rename(holder, *mapped, member);
    return holder;
}

void rewrite(const PassContext& context, const ir::LogicalOp& input, Expr& root) {
    const expr_walk::Rewriter rewriter{
        [&context, &input](Expr& expr, const expr_walk::BoundNames& bound) {
            auto* in = expr.kind.get_if<ExprKind::BinaryOp>();
            if (in == nullptr || in->op != BinOp::In) return true;
            const std::string* member = bare_variable(*in->left);
            const auto* comprehension = in->right->kind.get_if<ExprKind::PatternComprehension>();
            if (member == nullptr || comprehension == nullptr || !bound.empty()) return true;
            std::optional<Expr> test = as_pattern_test(context, input, *member, *comprehension);
            if (!test) return true;
            expr = std::move(*test);
            return false;
        },
        nullptr};
    expr_walk::rewrite_in_place(root, rewriter);
}

}  // namespace membership

void membership_as_pattern_test(const PassContext& context, ir::LogicalOp& plan) {
    post_order(plan, [&context](ir::LogicalOp& op) {
        switch (op.kind()) {
            case ir::OpKind::Filter:
            case ir::OpKind::Project:
            case ir::OpKind::Aggregate:
            case ir::OpKind::Sort:
            case ir::OpKind::Unwind:
                break;
            default:
                return;  // the expressions of other operators see rows other than their one input's
        }
        const ir::LogicalOp& input = *op.inputs().front();
        for (ast::Expr* root : own_expressions(op)) membership::rewrite(context, input, *root);
    });
}

}  // namespace quillmere::cypher::planner::passes
