// Expressions as deep as the parser lets through evaluate, and get their column names, on a thread with a
// 2 MiB stack under the sanitizers: operator, NOT, unary minus, dot-access, subscript and slice chains
// (up to ast::kMaxExprDepth), and the deepest bracket and expression nesting.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/deep_input_support.h"
#include "cypher/ast/expr.h"
#include "cypher/eval/column_name.h"
#include "cypher/eval/eval_fixture.h"

namespace quillmere::testing {
namespace {

using test_support::repeat;
using types::Value;

constexpr std::size_t kSmallStack = 2 * 1024 * 1024;
constexpr std::size_t kDepth = cypher::ast::kMaxExprDepth;

struct DeepCase {
    std::string_view name;
    std::size_t deepest_tried;  // the search for the deepest accepted form starts here and goes down
    std::size_t at_least;       // the deepest accepted form must reach this, or the case tests nothing
    std::function<std::string(std::size_t)> text;
    std::function<Expected(std::size_t)> want;
};

Value nested_list(std::size_t depth) {
    Value value(1);
    for (std::size_t level = 0; level < depth; ++level) value = Value(types::List{std::move(value)});
    return value;
}

std::string nested(std::string_view open, std::string_view middle, std::string_view close, std::size_t times) {
    return repeat(open, times) + std::string(middle) + repeat(close, times);
}

// The deepest form the parser accepts, at most `deepest_tried` (a form accepted at some depth is accepted at
// every smaller one, so a binary search finds it).
std::size_t deepest_accepted(const DeepCase& c) {
    std::size_t accepted = 0;
    std::size_t refused = c.deepest_tried + 1;
    while (refused - accepted > 1) {
        const std::size_t middle = accepted + (refused - accepted) / 2;
        if (cypher::parser::parse("RETURN " + c.text(middle)).ok()) {
            accepted = middle;
        } else {
            refused = middle;
        }
    }
    return accepted;
}

TEST_F(EvalTest, DeepExpressionsFitASmallStack) {
    const std::string non_list = "TypeError(InvalidArgumentType) at runtime: cannot index a non-list value";
    const DeepCase cases[] = {
        {"left-deep sum", kDepth + 1, kDepth - 8, [](std::size_t n) { return "1" + repeat(" + 1", n - 1); },
         [](std::size_t n) { return Expected(static_cast<std::int64_t>(n)); }},
        {"right-nested power", kDepth + 1, kDepth - 8, [](std::size_t n) { return "1" + repeat(" ^ 1", n - 1); },
         [](std::size_t) { return Expected(1.0); }},
        {"connective chain", kDepth + 1, kDepth - 8, [](std::size_t n) { return "true" + repeat(" AND true", n - 1); },
         [](std::size_t) { return Expected(true); }},
        {"NOT chain", kDepth + 1, kDepth - 8, [](std::size_t n) { return repeat("NOT ", n) + "true"; },
         [](std::size_t n) { return Expected(n % 2 == 0); }},
        {"unary minus chain", kDepth + 1, 1000, [](std::size_t n) { return repeat("-", n) + "x"; },
         [](std::size_t n) { return Expected(n % 2 == 0 ? 5 : -5); }},
        {"dot chain", kDepth + 1, kDepth - 8, [](std::size_t n) { return "[m][0]" + repeat(".a", n); },
         [](std::size_t n) { return n == 1 ? Expected(1) : Expected(Value()); }},
        {"slice chain", kDepth + 1, kDepth - 8, [](std::size_t n) { return "[1, 2, 3]" + repeat("[1..]", n); },
         [](std::size_t n) {
             return n == 1 ? Expected(types::List{2, 3}) : n == 2 ? Expected(types::List{3}) : Expected(types::List{});
         }},
        {"subscript chain", kDepth + 1, kDepth - 8, [](std::size_t n) { return "[l][0]" + repeat("[0]", n); },
         [non_list](std::size_t n) { return n == 1 ? Expected(1) : Expected::fails(non_list); }},
        {"nested lists", 260, 250, [](std::size_t n) { return nested("[", "1", "]", n); },
         [](std::size_t n) { return Expected(nested_list(n)); }},
        {"nested CASE", 260, 100, [](std::size_t n) { return nested("CASE WHEN true THEN ", "x", " END", n); },
         [](std::size_t) { return Expected(5); }},
        {"nested calls", 260, 100, [](std::size_t n) { return nested("count(", "*", ")", n); },
         [](std::size_t) { return Expected(Value()); }},
    };
    for (const DeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t depth = deepest_accepted(c);
        ASSERT_GE(depth, c.at_least);
        ParsedExpr parsed(c.text(depth));
        bool finished = false;
        std::string column;
        Result<Value> got = Value();
        test_support::run_with_stack(kSmallStack, [&] {
            cypher::eval::EvalContext context(&db_.conn(), nullptr);
            got = cypher::eval::eval_expr(parsed.expr(), row_, context);
            column = cypher::eval::column_name::expr_to_column_name(parsed.expr());
            finished = true;
        });
        ASSERT_TRUE(finished);
        EXPECT_FALSE(column.empty());
        const Expected want = c.want(depth);
        if (want.value) {
            ASSERT_TRUE(got.ok()) << got.error().message();
            EXPECT_EQ(got.value(), *want.value);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().message(), want.error);
        }
    }
}

}  // namespace
}  // namespace quillmere::testing
