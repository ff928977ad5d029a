// Deep trees: dropping, copy, equality and debug text never recurse from an expression into its children, so
// a million levels fit in a 256 KiB thread stack.
#include <cstddef>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cypher/ast/ast_builders.h"
#include "common/deep_input_support.h"
#include "cypher/ast/ast.h"

namespace quillmere::cypher::ast {
namespace {

using namespace testing;
using test_support::run_with_stack;

// Chains of `depth` expression levels, built without recursion.
Expr not_chain(std::size_t depth) {
    Expr e = i64(1);
    for (std::size_t level = 1; level < depth; ++level) e = Expr(ExprKind::Not{std::move(e)});
    return e;
}

// 1 + 1 + ... + 1 folded left-deep, as the tree builder folds an operator chain.
Expr add_chain(std::size_t depth) {
    Expr e = i64(1);
    for (std::size_t level = 1; level < depth; ++level) e = bin(std::move(e), BinOp::Add, i64(1));
    return e;
}

// [[[...]]]: children held directly in a list rather than boxed.
Expr list_chain(std::size_t depth) {
    Expr e = i64(1);
    for (std::size_t level = 1; level < depth; ++level) e = Expr(ExprKind::List{exprs(std::move(e))});
    return e;
}

// EXISTS { RETURN EXISTS { RETURN ... } }: the chain runs through statements.
Expr subquery_chain(std::size_t depth) {
    Expr e = i64(1);
    for (std::size_t level = 1; level < depth; ++level) {
        ReturnClause clause;
        clause.items.push_back(ReturnItem{std::move(e), std::nullopt});
        e = Expr(ExprKind::ExistsSubquery{Statement(ReturnStatement{std::move(clause), {}, std::nullopt, std::nullopt})});
    }
    return e;
}

struct ChainCase {
    const char* name;
    Expr (*build)(std::size_t);
    std::size_t depth;
    std::size_t exprs_per_level;
};

const ChainCase kChains[] = {
    {"NOT run", not_chain, 1000000, 1},
    {"left-deep addition", add_chain, 1000000, 2},
    {"nested lists", list_chain, 1000000, 1},
    {"nested EXISTS subqueries", subquery_chain, 100000, 1},
};

TEST(DeepTree, DropsWithoutRecursionOnA256KiBStack) {
    for (const ChainCase& c : kChains) {
        SCOPED_TRACE(c.name);
        std::optional<Expr> tree = c.build(c.depth);
        run_with_stack(256 * 1024, [&tree] { tree.reset(); });
        EXPECT_FALSE(tree.has_value());
    }
}

std::size_t count(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Copy, equality and debug text keep their work lists on the heap, so they need no more stack for a hundred
// thousand levels than for one: far beyond the kMaxExprDepth the parser allows.
TEST(DeepTree, ClonesComparesAndPrintsOnA256KiBStack) {
    constexpr std::size_t kDepth = 100000;
    static_assert(kDepth > 10 * kMaxExprDepth);
    for (const ChainCase& c : kChains) {
        SCOPED_TRACE(c.name);
        const Expr tree = c.build(kDepth);
        std::string source_text;
        std::string copy_text;
        bool equal = false;
        bool equal_after_change = true;
        run_with_stack(256 * 1024, [&] {
            Expr copy = tree.clone();
            equal = copy == tree;
            source_text = debug_string(tree);
            copy_text = debug_string(copy);
            copy.span.start = 1;  // spans never count
            equal_after_change = copy == tree;
            copy.kind = ExprKind::Star{};
            equal_after_change = equal_after_change && !(copy == tree);
        });
        EXPECT_TRUE(equal);
        EXPECT_TRUE(equal_after_change);
        EXPECT_EQ(copy_text, source_text);
        EXPECT_EQ(count(source_text, "Expr { kind: "), (kDepth - 1) * c.exprs_per_level + 1);
        EXPECT_TRUE(source_text.ends_with("span: Span { start: 0, end: 0, line: 0, col: 0 } }"));
    }
}

}  // namespace
}  // namespace quillmere::cypher::ast
