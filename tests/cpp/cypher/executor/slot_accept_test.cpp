// Which plans the streaming engine takes: the operator table, the expression tests, and what lies beneath a
// cross product, a join or a write.
#include "cypher/executor/iter_slot/accept.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "slot_support.h"

namespace quillmere::cypher::iter_slot {
namespace {

using namespace slot_testing;  // NOLINT: the test builders

// The item gets the alias `c`, so the column name does not depend on how an expression would be
// printed. It is pushed and not given in a braced list, because a vector built from an initializer
// list copies its elements while `push_back` can take this one by move.
std::vector<ast::ReturnItem> items_of(ast::Expr expr) {
    std::vector<ast::ReturnItem> items;
    items.push_back(ast::ReturnItem{std::move(expr), std::string("c")});
    return items;
}

// Project(item) over Filter(n.age > 1) over Scan.
ir::OpPtr project_filter_scan(ast::Expr item) {
    // The filter reads a property, a form the engine takes, and a plain scan lies under it. So for
    // a plan built here the item passed in is the part that decides the answer: `n.name` is
    // accepted and `*` is refused.
    ir::OpPtr filter = make_op(ir::Filter{scan("P", "n"), binary(prop("n", "age"), ast::BinOp::Gt, int_lit(1))});
    return make_op(ir::Project{std::move(filter), items_of(std::move(item)), true});
}

ir::OpPtr filter_scan(ast::Expr predicate) { return make_op(ir::Filter{scan("P", "n"), std::move(predicate)}); }

// Elements alternate node, relationship, node. The first node is named `n`, the variable the scans
// in this file bind, so a subquery holding this pattern starts from the row's own node; the other
// two elements are default-built and bind no name.
ast::Pattern arrow_pattern() {
    ast::Pattern pattern;
    pattern.elements.emplace_back(ast::NodePattern{std::string("n"), {}, {}});
    pattern.elements.emplace_back(ast::RelPattern{});
    pattern.elements.emplace_back(ast::NodePattern{});
    return pattern;
}

// The pattern form of EXISTS: `patterns` gets one entry. It shares its arrow with
// `pattern_predicate` and `pattern_comprehension`, so the three differ in the kind of expression
// around the pattern and not in the pattern itself.
ast::Expr exists_pattern() {
    ExprKind::Exists exists;
    exists.patterns.push_back(arrow_pattern());
    return ast::Expr(ExprKind(std::move(exists)));
}
ast::Expr pattern_predicate() { return ast::Expr(ExprKind(ExprKind::PatternPredicate{arrow_pattern()})); }
ast::Expr pattern_comprehension() {
    return ast::Expr(ExprKind(ExprKind::PatternComprehension{std::nullopt, arrow_pattern(), std::nullopt, int_lit(1)}));
}

// There are no grouping keys, so the argument of `count` is the one expression the check can
// object to: `n` passes, a pattern comprehension does not.
ir::OpPtr aggregate_over_scan(ast::Expr arg) {
    std::vector<ir::AggregateExpr> aggregates;
    aggregates.push_back(aggregate(ir::AggregateFunction::Count, "count", std::move(arg)));
    return make_op(ir::Aggregate{scan("P", "n"), {}, std::move(aggregates)});
}

ir::OpPtr sort_scan(ast::Expr key) {
    std::vector<ast::SortItem> items;
    items.push_back(ast::SortItem{std::move(key), false});
    return make_op(ir::Sort{scan("P", "n"), std::move(items)});
}

// Reading operators that open subtrees, search or build paths, each over a Scan where it has an input.
std::vector<std::pair<std::string, std::function<ir::OpPtr()>>> read_kinds() {
    // Each kind is a function that builds a plan, not a finished plan, since an `ir::OpPtr` is
    // moved into the operator placed above it. The test below wraps every kind in several parents
    // and needs a new one each time.
    return {
        {"Union", [] {
             std::vector<ir::OpPtr> branches;
             branches.push_back(scan("P", "n"));
             return make_op(ir::Union{std::move(branches), true});
         }},
        {"Call", [] { return make_op(ir::Call{scan("P", "n"), "db.labels", {}, {}, true}); }},
        {"ShortestPath", [] {
             // Built field by field so that each setting carries its name. `n` comes from the scan
             // while `m` is bound by no input, so the end node is left to the operator.
             ir::ShortestPath path;
             path.input = scan("P", "n");
             path.src = "n";
             path.dst = "m";
             path.path_variable = "p";
             path.max_hops = 3;
             return make_op(std::move(path));
         }},
        {"IdLookup", [] { return make_op(ir::IdLookup{"n", int_lit(1)}); }},
        {"FullTextLookup", [] { return make_op(ir::FullTextLookup{"P", "n", "name", int_lit(1), std::nullopt, 0, false}); }},
        {"MaterializePath", [] { return make_op(ir::MaterializePath{scan("P", "n"), "p", {"n"}, {}}); }},
    };
}

TEST(IsSlotSupported, ExpressionsOfSingleInputOperators) {
    struct Case {
        std::string label;
        std::function<ir::OpPtr()> plan;
        bool want;
    };
    const Case cases[] = {
        {"property, literal, parameter and function", [] {
             // `$min` gets no value anywhere in this test: acceptance is decided from the form of
             // the plan, before parameters or a database come into play.
             ir::OpPtr filter = filter_scan(binary(prop("n", "age"), ast::BinOp::Gt, param("min")));
             std::vector<ast::ReturnItem> items;
             items.push_back(ast::ReturnItem{prop("n", "name"), std::nullopt});
             items.push_back(ast::ReturnItem{call1("toUpper", prop("n", "name")), std::string("u")});
             items.push_back(ast::ReturnItem{int_lit(1), std::string("one")});
             return make_op(ir::Project{std::move(filter), std::move(items), true});
         }, true},
        // A variable used whole is read from its entity slot; `*` as an item is the interpreter's.
        {"bare variable in a projection", [] { return project_filter_scan(var("n")); }, true},
        {"bare variable inside a function call", [] { return project_filter_scan(call1("id", var("n"))); }, true},
        {"star inside count", [] { return project_filter_scan(call1("count", star())); }, true},
        {"star in a projection", [] { return project_filter_scan(star()); }, false},
        {"pattern comprehension in a projection", [] { return project_filter_scan(pattern_comprehension()); }, false},
        {"sort by a bare variable", [] { return sort_scan(var("n")); }, true},
        {"sort by an EXISTS", [] { return sort_scan(exists_pattern()); }, false},
        {"sort by a property", [] { return sort_scan(prop("n", "age")); }, true},
        {"EXISTS in a filter", [] { return filter_scan(exists_pattern()); }, false},
        {"pattern predicate in a filter", [] { return filter_scan(pattern_predicate()); }, false},
        {"pattern comprehension in a filter", [] {
             return filter_scan(binary(call1("size", pattern_comprehension()), ast::BinOp::Gt, int_lit(0)));
         }, false},
        {"aggregate over a bare variable", [] { return aggregate_over_scan(var("n")); }, true},
        {"aggregate over a pattern comprehension", [] { return aggregate_over_scan(pattern_comprehension()); }, false},
        {"unwind of a bare variable", [] { return make_op(ir::Unwind{scan("P", "n"), var("n"), "x"}); }, true},
        {"unwind of a pattern comprehension", [] {
             return make_op(ir::Unwind{scan("P", "n"), pattern_comprehension(), "x"});
         }, false},
        // Distinct, Skip and Limit are looked through: the operator beneath decides.
        {"limit over skip over distinct over an accepted projection", [] {
             ir::OpPtr distinct = make_op(ir::Distinct{project_filter_scan(prop("n", "name"))});
             return make_op(ir::Limit{make_op(ir::Skip{std::move(distinct), 1}), 2});
         }, true},
        {"limit over a refused projection", [] { return make_op(ir::Limit{project_filter_scan(star()), 2}); }, false},
        {"limit over a projection of a bare variable", [] {
             return make_op(ir::Limit{project_filter_scan(var("n")), 2});
         }, true},
        {"index lookup with a bare-variable residual", [] {
             return make_op(ir::IndexLookup{"P", "n", {"k"}, {}, std::optional<ast::Expr>(var("n"))});
         }, true},
        {"index lookup with a pattern predicate residual", [] {
             return make_op(ir::IndexLookup{"P", "n", {"k"}, {}, std::optional<ast::Expr>(pattern_predicate())});
         }, false},
        {"index lookup with a property residual", [] {
             return make_op(ir::IndexLookup{"P", "n", {"k"}, {}, std::optional<ast::Expr>(prop("n", "k"))});
         }, true},
        {"full-text lookup with a bare-variable residual", [] {
             return make_op(ir::FullTextLookup{"P", "n", "name", int_lit(1), std::optional<ast::Expr>(var("n")), 0, false});
         }, false},
        {"call with a bare-variable argument", [] {
             std::vector<ast::Expr> args;
             args.push_back(var("n"));
             return make_op(ir::Call{scan("P", "n"), "db.labels", std::move(args), {}, false});
         }, false},
        {"call with a property argument", [] {
             std::vector<ast::Expr> args;
             args.push_back(prop("n", "k"));
             return make_op(ir::Call{scan("P", "n"), "db.labels", std::move(args), {}, false});
         }, true},
        {"union over a branch with a bare variable (run by the interpreter)", [] {
             std::vector<ir::OpPtr> branches;
             branches.push_back(project_filter_scan(var("n")));
             return make_op(ir::Union{std::move(branches), false});
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The plan is a temporary that lives until the end of the full expression, so the
        // reference handed to `is_slot_supported` stays valid for the call. Building it here also
        // keeps the label's trace around a builder that throws.
        EXPECT_EQ(is_slot_supported(*c.plan()), c.want);
    }
}

// The engine runs these operators itself, on the path of single inputs and beneath a cross product, a join or a
// write alike.
TEST(IsSlotSupported, ReadKindsOnThePathAndBeneathInterpreterOperators) {
    // Every call of `make` yields a separate plan. The kind under test is placed alone, under a
    // single-input operator, as the right side of a product and of two joins, and under a write,
    // so a check that looks at the root or follows the first input alone would be caught.
    for (const auto& [name, make] : read_kinds()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(is_slot_supported(*make()));
        EXPECT_TRUE(is_slot_supported(*make_op(ir::Limit{make(), 1})));
        EXPECT_TRUE(is_slot_supported(*make_op(ir::Filter{make(), prop("n", "x")})));
        EXPECT_TRUE(is_slot_supported(*make_op(ir::CrossProduct{scan("Q", "m"), make(), false})));
        EXPECT_TRUE(is_slot_supported(*make_op(ir::CorrelatedJoin{scan("Q", "m"), make(), false})));
        EXPECT_TRUE(is_slot_supported(*make_op(ir::LeftOuterJoin{scan("Q", "m"), make(), {"n"}, std::nullopt})));
        EXPECT_TRUE(is_slot_supported(*make_op(ir::Delete{make(), {}, true})));
        // Here the kind is the left input of the product and a Filter sits on top, so the check
        // must go through the Filter, reach the product and still accept what is beneath it.
        ir::OpPtr above_cross = make_op(ir::Filter{make_op(ir::CrossProduct{make(), scan("Q", "m"), false}),
                                                   prop("n", "x")});
        EXPECT_TRUE(is_slot_supported(*above_cross));
    }
}

TEST(ExprTests, KindsThatHit) {
    struct Case {
        std::string label;
        std::function<ast::Expr()> expr;
        bool bare_variable;
        bool pattern_subquery;
    };
    // In this table each expression that holds a pattern subquery also counts as using a bare
    // variable, but not the other way round: `n` and `*` give true and false. For list
    // comprehensions the mapped part decides: `x.name` reads a property and hits neither test,
    // while `x` alone uses the variable whole.
    const Case cases[] = {
        {"property", [] { return prop("n", "a"); }, false, false},
        {"variable", [] { return var("n"); }, true, false},
        {"star", [] { return star(); }, true, false},
        {"EXISTS", [] { return exists_pattern(); }, true, true},
        {"pattern predicate", [] { return pattern_predicate(); }, true, true},
        {"pattern comprehension deep in arithmetic", [] {
             return binary(int_lit(1), ast::BinOp::Add, call1("size", pattern_comprehension()));
         }, true, true},
        {"comprehension mapping x to x.name", [] {
             return ast::Expr(ExprKind(ExprKind::ListComprehension{"x", prop("n", "list"), std::nullopt,
                                                                   std::optional<ast::Box<ast::Expr>>(prop("x", "name"))}));
         }, false, false},
        {"comprehension mapping x to x", [] {
             return ast::Expr(ExprKind(ExprKind::ListComprehension{"x", prop("n", "list"), std::nullopt,
                                                                   std::optional<ast::Box<ast::Expr>>(var("x"))}));
         }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The expression is built again for each check, so neither function sees one that the
        // other has already been given.
        EXPECT_EQ(expr_has_bare_variable(c.expr()), c.bare_variable);
        EXPECT_EQ(expr_has_pattern_subquery(c.expr()), c.pattern_subquery);
    }
}

}  // namespace
}  // namespace quillmere::cypher::iter_slot
