// The walkers of the RETURN tail on deep expressions: each runs on a heap work list, so a tree far deeper than
// the tree builder makes costs no more stack than a shallow one.
#include <cstddef>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "common/deep_input_support.h"
#include "cypher/ast/ast_builders.h"
#include "cypher/planner/aggregation.h"
#include "cypher/planner/aliases.h"
#include "cypher/planner/projection.h"
#include "tail_support.h"

namespace quillmere::cypher::planner::helpers {
namespace {

using ast::Expr;
using ast::ExprKind;
using namespace ast::testing;

// deep and bottom_of both count by this constant, so a tree built by one can be descended by the
// other.
constexpr std::size_t kDepth = 20000;

// `bottom` under kDepth alternating subscripts, key accesses and CASE expressions.
Expr deep(Expr bottom) {
    // Each turn moves the tree so far into a new parent, so building takes a loop and copies no
    // subtree. Level 0 is a subscript just above the bottom; the last, 19999, leaves 1 modulo 3,
    // so the root is a key access.
    Expr at = std::move(bottom);
    for (std::size_t level = 0; level < kDepth; ++level) {
        switch (level % 3) {
            case 0: at = Expr(ExprKind::Index{std::move(at), i64(0)}); break;
            case 1: at = Expr(ExprKind::DotAccess{std::move(at), "k"}); break;
            default: {
                ExprKind::Case case_expr;
                case_expr.alternatives.emplace_back(i64(1), std::move(at));
                at = Expr(ExprKind(std::move(case_expr)));
            }
        }
    }
    return at;
}

// The expression at the bottom of deep().
const Expr& bottom_of(const Expr& top) {
    const Expr* at = &top;
    // Walks the levels from 19999 down to 0, the reverse of deep, so that each step asks for the
    // kind built at that level. The result points into the tree passed in, which must outlive it.
    for (std::size_t level = kDepth; level-- > 0;) {
        switch (level % 3) {
            case 0: at = &*at->kind.get<ExprKind::Index>().expr; break;
            case 1: at = &*at->kind.get<ExprKind::DotAccess>().expr; break;
            default: at = &*at->kind.get<ExprKind::Case>().alternatives.at(0).second;
        }
    }
    return *at;
}

TEST(TailWalkers, DeepExpressionsOnASmallStack) {
    const ast::ReturnStatement items = planner::testing::parse_return("n.k AS k, count(*) AS c");
    const Expr over_alias = deep(var("k"));
    const Expr over_count = deep(planner::testing::parse_expr("count(*)"));
    const Expr over_param = deep(Expr(ExprKind::Parameter{"p"}));
    // 256 KiB over 20000 levels is about 13 bytes a level, too little for a stack frame each. The
    // rewritten trees are locals of the lambda, so destroying them has to fit in this stack too.
    test_support::run_with_stack(256 * 1024, [&] {
        const Expr resolved = resolve_sort_aliases(over_alias, items.return_clause.items);
        EXPECT_EQ(bottom_of(resolved), prop("n", "k"));
        // Takes the resolved tree, not the original: k has to become n.k before it can match the
        // first item and turn into the column variable named n.k.
        const Expr columns = replace_grouped_subexprs(resolved, items.return_clause.items);
        EXPECT_EQ(bottom_of(columns), var("n.k"));
        const Expr count_column = replace_grouped_subexprs(over_count, items.return_clause.items);
        EXPECT_EQ(bottom_of(count_column), var("c"));
        EXPECT_TRUE(is_aggregate_fn(over_count));
        EXPECT_FALSE(is_aggregate_fn(over_alias));
        std::vector<const Expr*> leaves;
        collect_non_aggregate_leaves(over_count, leaves);
        EXPECT_TRUE(leaves.empty());
        // The leaf reported is the whole expression, by its address in the caller's tree, not the
        // k at its bottom.
        collect_non_aggregate_leaves(over_alias, leaves);
        ASSERT_EQ(leaves.size(), 1u);
        EXPECT_EQ(leaves[0], &over_alias);
        EXPECT_TRUE(plan_cache::expr_has_param(over_param));
        EXPECT_FALSE(plan_cache::expr_has_param(over_count));
    });
}

}  // namespace
}  // namespace quillmere::cypher::planner::helpers
