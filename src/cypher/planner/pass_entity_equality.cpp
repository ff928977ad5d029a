// Two nodes are equal when they are the same node: `a = b` of two variables the plan binds to nodes is
// `id(a) = id(b)`, which the id seek can turn into a lookup. A variable counts as a node where a scan, a lookup or
// a hop's end binds it below the filter (or a projection hands such a one on). Under the optional side of a join
// either may be null, which `=` and `id()` both answer with null. Relationships stay compared as they are: id()
// gives a node's id and null for anything else.
#include <string>
#include <utility>
#include <vector>

#include "cypher/planner/expr_walk.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/plan_walk.h"

namespace quillmere::cypher::planner::passes {

namespace entity_ids {

using ast::Expr;
using ast::ExprKind;
using ir::LogicalOp;

// Whether the rows of `top` hold a node (or null) under `name`, by what binds it below.
bool is_node(const LogicalOp& top, const std::string& name) { return binding_of(top, name).as == BoundAs::Node; }

Expr id_of(const std::string& variable, Span span) {
    std::vector<Expr> args;
    args.emplace_back(ExprKind::Variable{variable}, span);
    return Expr(ExprKind(ast::Box<ExprKind::FunctionCall>(ExprKind::FunctionCall{"id", std::move(args), false, std::nullopt})),
                span);
}

// Rewrites each `a = b` of `predicate` whose two variables `input` binds to nodes, outside every comprehension or
// quantifier that binds either name.
void compare_ids(Expr& predicate, const LogicalOp& input) {
    const expr_walk::Rewriter rewriter{
        [&input](Expr& expr, const expr_walk::BoundNames& bound) {
            auto* binary = expr.kind.get_if<ExprKind::BinaryOp>();
            if (binary == nullptr || binary->op != ast::BinOp::Eq) return true;
            const std::string* left = bare_variable(*binary->left);
            const std::string* right = bare_variable(*binary->right);
            if (left == nullptr || right == nullptr || bound.contains(*left) || bound.contains(*right)) return true;
            if (!is_node(input, *left) || !is_node(input, *right)) return true;
            Expr left_id = id_of(*left, binary->left->span);
            Expr right_id = id_of(*right, binary->right->span);
            *binary->left = std::move(left_id);
            *binary->right = std::move(right_id);
            return false;
        },
        nullptr};
    expr_walk::rewrite_in_place(predicate, rewriter);
}

}  // namespace entity_ids

void entity_equality(ir::LogicalOp& plan) {
    post_order(plan, [](ir::LogicalOp& op) {
        if (auto* filter = op.get_if<ir::Filter>()) entity_ids::compare_ids(filter->predicate, *filter->input);
    });
}

}  // namespace quillmere::cypher::planner::passes
