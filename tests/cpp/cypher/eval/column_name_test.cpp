// Column names of un-aliased items: every expression kind, the parenthesising rule, calls with and without their
// written text, float literals in their shortest positional form, and trees as deep as the parser builds.
#include "cypher/eval/column_name.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/deep_input_support.h"
#include "cypher/ast/ast_builders.h"
#include "cypher/parser/mod.h"

namespace quillmere::cypher::eval::column_name {
namespace {

using namespace ast::testing;
using test_support::repeat;
using test_support::run_with_stack;

// The expression of the single item of "RETURN <text>", kept with its statement.
struct Parsed {
    // Owns the parsed tree. expr() hands out a reference into it, so a Parsed has to stay alive
    // for as long as that expression is read.
    ast::Statement statement;
    const ast::Expr& expr() const { return statement.get<ast::ReturnStatement>().return_clause.items.at(0).expr; }
};

// Puts "RETURN " before the text, so a table row writes just the item. Text that does not parse
// throws with the parser's message, since there is then no tree to name; the exception ends the
// test that asked.
Parsed parse_item(const std::string& text) {
    Result<ast::Statement> got = parser::parse("RETURN " + text);
    if (!got.ok()) throw std::runtime_error("does not parse: " + text + ": " + got.error().message());
    return Parsed{std::move(got).value()};
}

struct NameCase {
    std::string text;  // the item as written after RETURN
    std::string want;
};

// Runs text through the parser and then the renderer. Parentheses are not copied from the text but
// worked out from the tree: "(a * b) * c" and "a * b * c" get one name, while "a * (b * c)" keeps
// its pair because the grouping is on the right.
TEST(ColumnName, ParsedItems) {
    // The base of a key access stays bare when it is a variable or a chain of keys, as in
    // "n.address.city"; a subscript, a map literal or an operator there is wrapped, so "list[0].x"
    // becomes "(list[0]).x". A kind that is named only by its kind stays so inside a list or map,
    // as the last row shows.
    const NameCase kCases[] = {
        // Leaves.
        {"n.name", "n.name"},
        {"n", "n"},
        {"$p", "$p"},
        {"null", "null"},
        {"true", "true"},
        {"false", "false"},
        {"42", "42"},
        {"'x'", "'x'"},
        {"\"it's\"", "'it's'"},
        {"1.0", "1"},
        {"2.50", "2.5"},
        {"0.5", "0.5"},
        {"1e20", "100000000000000000000"},
        {"1.5e-7", "0.00000015"},
        {"0.1", "0.1"},
        {"[1, 2.50]", "[1, 2.5]"},
        {"[]", "[]"},
        {"{a: 1, b: 'x'}", "{a: 1, b: 'x'}"},
        {"{}", "{}"},
        {"n:Person:Admin", "(n:Person:Admin)"},
        {"n:Person", "(n:Person)"},
        // Operators and the parentheses they keep.
        {"NOT (a AND b)", "NOT a AND b"},
        {"NOT a", "NOT a"},
        {"(a + b) * c", "(a + b) * c"},
        {"a * (b * c)", "a * (b * c)"},
        {"a * b * c", "a * b * c"},
        {"(a * b) * c", "a * b * c"},
        {"a + b - c", "a + b - c"},
        {"a - (b + c)", "a - (b + c)"},
        {"a - (b - c)", "a - (b - c)"},
        {"(a OR b) AND c", "(a OR b) AND c"},
        {"(a AND b) OR c", "a AND b OR c"},
        {"a OR (b AND c)", "a OR b AND c"},
        {"a XOR (b OR c)", "a XOR (b OR c)"},
        {"(a XOR b) AND c", "(a XOR b) AND c"},
        {"a + b * c", "a + b * c"},
        {"2 ^ (3 ^ 4)", "2 ^ (3 ^ 4)"},
        {"(2 ^ 3) ^ 4", "2 ^ 3 ^ 4"},
        // Unary minus reaches the tree as a subtraction from zero (or a negative literal).
        {"-(a + b) * c", "(0 - (a + b)) * c"},
        {"-7", "-7"},
        {"-2.50", "-2.5"},
        {"(a = b) = c", "a = b = c"},
        {"a <> b", "a <> b"},
        {"a <= b AND a >= c", "a <= b AND a >= c"},
        {"a % 2 / 3", "a % 2 / 3"},
        {"x STARTS WITH 'a' OR x ENDS WITH 'b'", "x STARTS WITH 'a' OR x ENDS WITH 'b'"},
        {"x CONTAINS 'a'", "x CONTAINS 'a'"},
        {"x =~ 'a.*'", "x =~ 'a.*'"},
        {"x IN [1, 2]", "x IN [1, 2]"},
        {"(x + 1) IN [1]", "x + 1 IN [1]"},
        {"x IS NULL", "x IS NULL"},
        {"x.y IS NOT NULL", "x.y IS NOT NULL"},
        {"NOT x IS NULL", "NOT x IS NULL"},
        {"(a + b) IS NULL", "a + b IS NULL"},
        // Calls: the written text when the parser kept it.
        {"toUpper( 'a' )", "toUpper( 'a' )"},
        {"count(*)", "count(*)"},
        {"COUNT( * )", "COUNT( * )"},
        {"count(DISTINCT n.x)", "count(DISTINCT n.x)"},
        // Subscripts, slices and key access.
        {"list[0]", "list[0]"},
        {"list[i + 1]", "list[i + 1]"},
        {"list[1..]", "list[1..]"},
        {"list[..2]", "list[..2]"},
        {"list[1..2]", "list[1..2]"},
        {"(a + b).x", "(a + b).x"},
        {"n.address.city", "n.address.city"},
        {"n.address.city.zip", "n.address.city.zip"},
        {"{a: 1}.a", "({a: 1}).a"},
        {"list[0].x", "(list[0]).x"},
        // Kinds named only by their kind.
        {"CASE WHEN x THEN 1 END", "CASE"},
        {"CASE x WHEN 1 THEN 'a' ELSE 'b' END", "CASE"},
        {"[x IN list | x * 2]", "_expr"},
        {"[x IN list WHERE x > 1]", "_expr"},
        {"[(a)-->(b) | b.name]", "_expr"},
        {"EXISTS { MATCH (n) RETURN n }", "_expr"},
        {"all(x IN list WHERE x > 0)", "_expr"},
        {"none(x IN list WHERE x > 0)", "_expr"},
        {"[1, [x IN l | x], {k: CASE WHEN x THEN 1 END}]", "[1, _expr, {k: CASE}]"},
    };
    for (const NameCase& c : kCases) {
        SCOPED_TRACE(c.text);
        Parsed parsed = parse_item(c.text);
        EXPECT_EQ(expr_to_column_name(parsed.expr()), c.want);
    }
}

// Calls built without their written text, as the planner and the aggregate read-back build them.
ast::Expr call(std::string name, std::vector<ast::Expr> args, bool distinct = false) {
    // The last field, the written text, stays empty, so the name has to be put together from the
    // function name, the DISTINCT flag and the arguments.
    return ast::Expr(ast::ExprKind::FunctionCall{std::move(name), std::move(args), distinct, std::nullopt});
}

// An empty argument list is named like a star, "rand(*)", and a star in first place hides the
// argument after it. Where the written text is present it is used unchanged, so "f( )" keeps its
// inner space.
TEST(ColumnName, BuiltItems) {
    struct BuiltCase {
        std::string label;
        ast::Expr expr;
        std::string want;
    };
    // The smallest float, 5e-324, is written out without an exponent: 323 zeros after the point,
    // then the 5. Negative zero keeps its sign, although it compares equal to zero. The least
    // 64-bit integer has no positive counterpart, so a renderer that negated it before printing
    // would overflow.
    BuiltCase cases[] = {
        {"no arguments", call("rand", {}), "rand(*)"},
        {"star", call("count", exprs(ast::Expr(ast::ExprKind::Star{}))), "count(*)"},
        {"star first of two", call("count", exprs(ast::Expr(ast::ExprKind::Star{}), var("x"))), "count(*)"},
        {"distinct", call("count", exprs(prop("n", "x")), true), "count(DISTINCT n.x)"},
        {"two arguments", call("coalesce", exprs(var("a"), i64(1))), "coalesce(a, 1)"},
        {"name as written", call("COUNT", exprs(bin(var("a"), ast::BinOp::Add, i64(1)))), "COUNT(a + 1)"},
        {"written text wins", ast::Expr(ast::ExprKind::FunctionCall{"f", {}, false, "f( )"}), "f( )"},
        {"negative integer", i64(-7), "-7"},
        {"integer range", i64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {"negative zero", f64(-0.0), "-0"},
        {"NaN", f64(std::nan("")), "NaN"},
        {"infinity", f64(std::numeric_limits<double>::infinity()), "inf"},
        {"negative infinity", f64(-std::numeric_limits<double>::infinity()), "-inf"},
        {"smallest float", f64(5e-324), "0." + std::string(323, '0') + "5"},
        {"quote in string", str("it's"), "'it's'"},
        {"star alone", ast::Expr(ast::ExprKind::Star{}), "*"},
        {"label test without labels", ast::Expr(ast::ExprKind::HasLabel{"n", {}}), "(n)"},
    };
    for (const BuiltCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(expr_to_column_name(c.expr), c.want);
    }
}

// A child that binds looser than its parent is wrapped on either side; one of equal precedence is
// wrapped only on the right, because operators group to the left. So a + b under a subtraction is
// bare as the left operand but "(a + b)" as the right one, where x - a + b would mean something
// else.
TEST(ColumnName, OperandParenthesesFollowPrecedenceAndSide) {
    struct OperandCase {
        ast::BinOp child_op;
        ast::BinOp parent_op;
        bool is_left;
        std::string want;
    };
    const OperandCase kCases[] = {
        {ast::BinOp::Add, ast::BinOp::Mul, true, "(a + b)"},
        {ast::BinOp::Add, ast::BinOp::Mul, false, "(a + b)"},
        {ast::BinOp::Add, ast::BinOp::Sub, true, "a + b"},
        {ast::BinOp::Add, ast::BinOp::Sub, false, "(a + b)"},
        {ast::BinOp::Pow, ast::BinOp::Pow, false, "(a ^ b)"},
        {ast::BinOp::Mul, ast::BinOp::Add, false, "a * b"},
        {ast::BinOp::Or, ast::BinOp::Xor, true, "(a OR b)"},
        {ast::BinOp::Xor, ast::BinOp::And, false, "(a XOR b)"},
        {ast::BinOp::And, ast::BinOp::Or, false, "a AND b"},
        {ast::BinOp::In, ast::BinOp::Eq, false, "(a IN b)"},
        {ast::BinOp::Eq, ast::BinOp::And, true, "a = b"},
    };
    for (const OperandCase& c : kCases) {
        SCOPED_TRACE(c.want);
        ast::Expr child = bin(var("a"), c.child_op, var("b"));
        EXPECT_EQ(format_child_expr(child, precedence(c.parent_op), c.is_left), c.want);
    }
    // Only operator operands are ever wrapped.
    ast::Expr negation = ast::Expr(ast::ExprKind::Not{var("a")});
    // A power in this same place, on the right of a power, was wrapped above. NOT and a negative
    // literal stay bare there, so the kind of the node decides before its precedence does.
    EXPECT_EQ(format_child_expr(negation, precedence(ast::BinOp::Pow), false), "NOT a");
    EXPECT_EQ(format_child_expr(i64(-1), precedence(ast::BinOp::Pow), false), "-1");
}

// Naming runs on the executor's host threads (2 MiB stacks): trees at the parser's depth limit must be named in a
// small stack. The renderer's stack use does not depend on depth, so an eighth of that is plenty; a renderer that
// recursed per level would overflow it.
constexpr std::size_t kSmallStack = 256u << 10;

TEST(ColumnName, DeepTreesOnASmallStack) {
    constexpr std::size_t kDepth = ast::kMaxExprDepth;
    // A chain of + groups to the left, so kDepth - 1 additions over the first literal make a tree
    // kDepth levels deep: "1+1+1" has two additions and three levels.
    Parsed sum = parse_item("1" + repeat("+1", kDepth - 1));
    Parsed nots = parse_item(repeat("NOT ", kDepth - 1) + "x");
    ast::Expr right_nested = i64(1);
    ast::Expr lists = ast::Expr(ast::ExprKind::List{});
    ast::Expr keys = var("m");
    // Starts at 1 because each of the three seeds above already is one level.
    for (std::size_t level = 1; level < kDepth; ++level) {
        right_nested = bin(i64(1), ast::BinOp::Sub, std::move(right_nested));
        std::vector<ast::Expr> items;
        items.push_back(std::move(lists));
        lists = ast::Expr(ast::ExprKind::List{std::move(items)});
        // Each round adds two levels, an addition under a key access, so this tree ends 2 * kDepth
        // - 1 levels deep, and its parentheses open at the far left of the name.
        keys = ast::Expr(ast::ExprKind::DotAccess{bin(std::move(keys), ast::BinOp::Add, i64(1)), "k"});
    }
    // Declared outside the lambda so that the checks can read them after it, on the ordinary
    // stack. Building the trees also stays outside; just the naming has to fit the small stack.
    std::string sum_name, nots_name, right_name, lists_name, keys_name;
    run_with_stack(kSmallStack, [&] {
        sum_name = expr_to_column_name(sum.expr());
        nots_name = expr_to_column_name(nots.expr());
        right_name = expr_to_column_name(right_nested);
        lists_name = expr_to_column_name(lists);
        keys_name = expr_to_column_name(keys);
    });
    EXPECT_EQ(sum_name, "1" + repeat(" + 1", kDepth - 1));
    EXPECT_EQ(nots_name, repeat("NOT ", kDepth - 1) + "x");
    // The innermost subtraction has plain literals on both sides, so there is one pair of
    // parentheses fewer than there are subtractions. A depth of 4 gives three subtractions and two
    // pairs: "1 - (1 - (1 - 1))".
    EXPECT_EQ(right_name, repeat("1 - (", kDepth - 2) + "1 - 1" + repeat(")", kDepth - 2));
    EXPECT_EQ(lists_name, repeat("[", kDepth) + repeat("]", kDepth));
    // For a depth of 3 this is "((m + 1).k + 1).k": two rounds of the loop, each wrapping the
    // whole name made so far.
    EXPECT_EQ(keys_name, repeat("(", kDepth - 1) + "m" + repeat(" + 1).k", kDepth - 1));
}

}  // namespace
}  // namespace quillmere::cypher::eval::column_name
