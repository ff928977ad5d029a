// Deep copy: a copy equals its source, prints the same text (spans included) and shares nothing with it.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "cypher/ast/ast_builders.h"
#include "cypher/ast/ast.h"
#include "types/internal_error.h"

namespace quillmere::cypher::ast {
namespace {

using namespace testing;

Span at(std::uint32_t k) { return span(k, k + 2, 1, k + 1); }

// Builds p = (a:Person {name, age, city})-[r:KNOWS*1..3]->(b). The property values take the spans
// at(k), at(k + 1) and at(k + 2), so two calls with different k give unequal patterns.
Pattern person_knows(std::uint32_t k) {
    std::vector<std::pair<std::string, Expr>> written;
    written.emplace_back("name", str("Ann", at(k)));
    written.emplace_back("age", i64(42, at(k + 1)));
    written.emplace_back("city", str("Oslo", at(k + 2)));
    Pattern p;
    p.elements.emplace_back(node("a", {"Person"}, props(std::move(written))));
    p.elements.emplace_back(rel({"KNOWS"}, RelDirection::Outgoing, std::pair{1u, 3u}, "r"));
    p.elements.emplace_back(node("b"));
    p.path_variable = "p";
    return p;
}

// One list holding an expression of every kind, each with its own span.
Expr every_kind() {
    // The tests reach into this list by index: 8 is the function call, 11 the pattern
    // comprehension, 13 the EXISTS subquery. A kind inserted before those shifts them, and get()
    // then throws for the wrong variant.
    std::vector<Expr> items;
    std::uint32_t k = 0;
    // Hands out 0, 1, 2 and so on. C++ leaves the evaluation order of function arguments open, so
    // no test should expect a given number on a given node.
    auto next = [&k] { return k++; };
    items.push_back(lit(LiteralValue::Null{}, at(next())));
    items.push_back(prop("n", "age", at(next())));
    items.push_back(var("n", at(next())));
    items.push_back(Expr(ExprKind::Parameter{"p"}, at(next())));
    items.push_back(bin(var("a", at(next())), BinOp::Add, f64(0.5, at(next())), at(next())));
    items.push_back(Expr(ExprKind::Not{var("a", at(next()))}, at(next())));
    items.push_back(Expr(ExprKind::IsNull{var("a", at(next()))}, at(next())));
    items.push_back(Expr(ExprKind::IsNotNull{var("a", at(next()))}, at(next())));
    items.push_back(Expr(ExprKind::FunctionCall{"sum", exprs(var("x", at(next()))), true, "sum(DISTINCT x)"}, at(next())));
    ExprKind::Case c;
    c.operand = Box<Expr>(var("x", at(next())));
    c.alternatives.emplace_back(i64(1, at(next())), str("one", at(next())));
    c.default_expr = Box<Expr>(str("other", at(next())));
    items.push_back(Expr(std::move(c), at(next())));
    items.push_back(Expr(ExprKind::ListComprehension{"x", var("xs", at(next())), Box<Expr>(var("x", at(next()))), std::nullopt}, at(next())));
    items.push_back(Expr(ExprKind::PatternComprehension{"p", person_knows(next()), std::nullopt, var("b", at(next()))}, at(next())));
    items.push_back(Expr(ExprKind::Exists{list_of<Pattern>(person_knows(next())), Box<Expr>(var("a", at(next())))}, at(next())));
    ReturnClause inner;
    inner.items.push_back(ReturnItem{var("a", at(next())), "b"});
    items.push_back(Expr(ExprKind::ExistsSubquery{Statement(ReturnStatement{std::move(inner), {}, std::nullopt, i64(3, at(next()))})}, at(next())));
    // The keys are written z before a because a map literal keeps its written order, unlike the
    // property map of a pattern.
    ExprKind::MapLiteral map;
    map.entries.emplace_back("z", i64(1, at(next())));
    map.entries.emplace_back("a", i64(2, at(next())));
    items.push_back(Expr(std::move(map), at(next())));
    items.push_back(Expr(ExprKind::Index{var("l", at(next())), i64(0, at(next()))}, at(next())));
    items.push_back(Expr(ExprKind::DotAccess{var("m", at(next())), "k"}, at(next())));
    items.push_back(Expr(ExprKind::Slice{var("l", at(next())), Box<Expr>(i64(1, at(next()))), std::nullopt}, at(next())));
    items.push_back(Expr(ExprKind::Quantifier{QuantifierKind::Any, "x", var("l", at(next())), var("x", at(next()))}, at(next())));
    items.push_back(Expr(ExprKind::HasLabel{"n", {"A"}}, at(next())));
    items.push_back(Expr(ExprKind::PatternPredicate{person_knows(next())}, at(next())));
    items.push_back(Expr(ExprKind::Star{}, at(next())));
    // By now k is one past the last number handed out, so the list's own span starts after that
    // number.
    return Expr(ExprKind::List{std::move(items)}, at(k));
}

TEST(Clone, ExpressionCopyIsEqualAndIndependent) {
    const Expr source = every_kind();
    // The text is taken before the copy is changed. If the two trees shared a node, a later edit
    // would show up as a difference from this text.
    const std::string text = debug_string(source);
    Expr copy = source.clone();
    EXPECT_EQ(copy, source);
    EXPECT_EQ(debug_string(copy), text);

    // Change the copy deep inside: in a call's arguments, a pattern's property map and a subquery.
    auto& items = copy.kind.get<ExprKind::List>().items;
    // Replaces the x inside sum(DISTINCT x), a node two levels below the list, which a shallow
    // copy would still share with the source.
    items[8].kind.get<ExprKind::FunctionCall>().args[0] = var("y");
    EXPECT_NE(copy, source);
    Pattern& pattern = items[11].kind.get<ExprKind::PatternComprehension>().pattern;
    // The key age exists already, so its value goes from 42 to 43 and the map keeps three entries.
    pattern.elements[0].get<NodePattern>().properties.insert_or_assign("age", i64(43));
    auto& subquery = *items[13].kind.get<ExprKind::ExistsSubquery>().statement;
    // Removes the LIMIT 3 of the subquery, which sits behind a box inside the expression.
    subquery.get<ReturnStatement>().limit.reset();
    items.pop_back();
    EXPECT_EQ(debug_string(source), text);
    // A freshly built tree cannot share anything with the copy, so this also catches a change that
    // the debug text might not print.
    EXPECT_EQ(source, every_kind());
}

TEST(Clone, StatementCopyIsEqualAndIndependent) {
    MatchStatement m;
    m.patterns = list_of<Pattern>(person_knows(0));
    // Using the list of every kind as the WHERE clause makes the statement copy pass through each
    // expression kind as well.
    m.where_clause = every_kind();
    m.intermediate_clauses.emplace_back(UnwindClause{var("xs", at(90)), "x"});
    m.return_clause = return_var("a");
    m.order_by = list_of<SortItem>(SortItem{prop("a", "name", at(95)), true});
    // The union holds a MATCH and a CREATE INDEX, so copying has to recurse into statements of
    // different variants.
    const Statement source(Statement::Union{list_of<Statement>(Statement(std::move(m)), Statement(Statement::CreateIndex{"P", {"x"}})), true});
    const std::string text = debug_string(source);

    Statement copy = source.clone();
    EXPECT_EQ(copy, source);
    EXPECT_EQ(debug_string(copy), text);

    auto& members = copy.get<Statement::Union>().statements;
    auto& body = members[0].get<MatchStatement>();
    // Turns the hop range 1..3 into 2..2 in the copy only.
    body.patterns[0].elements[1].get<RelPattern>().var_length = std::pair{2u, 2u};
    body.order_by[0].descending = false;
    // Drops the CREATE INDEX member. It is the last element, so the first member, which body
    // refers to, stays where it is.
    members.pop_back();
    EXPECT_NE(copy, source);
    EXPECT_EQ(debug_string(source), text);
}

// NaN is unequal to itself, so equality cannot show that this copy is faithful. The text can, and
// the last check shows that even the source differs from itself.
TEST(Clone, NaNLiteralCopyPrintsTheSameButIsUnequal) {
    const Expr source = bin(f64(std::nan(""), at(1)), BinOp::Add, i64(1, at(5)), at(1));
    const Expr copy = source.clone();
    EXPECT_EQ(debug_string(copy), debug_string(source));
    EXPECT_NE(copy, source);
    EXPECT_NE(source, source);
}

// Asking a value for a variant it does not hold, or reading a box whose child was moved away, is a programming
// error: it throws the internal-fault type instead of reading freed or foreign memory.
TEST(Access, WrongVariantAndMovedFromBoxAreInternalErrors) {
    Expr e = Expr(ExprKind::Not{var("n")});
    // get_if answers a wrong variant with nullptr, while get throws; callers that are not sure of
    // the variant need get_if.
    EXPECT_EQ(e.kind.get_if<ExprKind::IsNull>(), nullptr);
    try {
        (void)e.kind.get<ExprKind::IsNull>();
        // Reached only when nothing was thrown, so a missing check fails the test instead of
        // passing unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const InternalError& error) {
        EXPECT_STREQ(error.what(), "syntax-tree variant accessed as another variant");
    }
    // Moving the box out leaves e a Not whose operand box is empty. Cloning e must read that box,
    // which is what raises the second error.
    Box<Expr> operand = std::move(e.kind.get<ExprKind::Not>().operand);
    EXPECT_EQ(*operand, var("n"));
    try {
        (void)e.clone();
        ADD_FAILURE() << "no error";
    } catch (const InternalError& error) {
        EXPECT_STREQ(error.what(), "use of a moved-from syntax-tree box");
    }
}

}  // namespace
}  // namespace quillmere::cypher::ast
