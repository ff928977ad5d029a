// Aggregation planning: aggregate names, the walkers that find aggregate calls, the split of projection items
// into grouping keys and aggregates, and the rewrite that reads keys and aggregates back from an Aggregate.
#include "cypher/planner/aggregation.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/graph_test_util.h"
#include "tail_support.h"

namespace quillmere::cypher::planner::helpers {
namespace {

using planner::testing::parse_expr;
using planner::testing::parse_return;
using planner::testing::rewritten_text;

// Drives the aggregate helpers from tables of short Cypher texts. Apart from the name table, a
// row's text first goes through parse_expr or parse_return, so the helpers work on trees as the
// parser builds them. Resulting trees are turned back into text with rewritten_text, which lets a
// row state its expectation as plain strings; in that text a variable stands in backquotes and a
// property access such as n.name does not. The walkers answer questions about one expression,
// split_aggregates takes all items of a RETURN, and replace_grouped_subexprs rewrites an
// expression against such items. No state passes from one row to another, so rows can be added or
// moved freely.
TEST(ParseAggName, AnyLetterCaseExactLength) {
    struct Case {
        std::string_view name;
        std::optional<ir::AggregateFunction> want;
    };
    // "counts" and "coun" are one letter longer and one shorter than a real name, so a match on a
    // prefix in either direction would accept one of them. "stdev_p" must fail although "StDevP"
    // passes: only letter case is ignored, not punctuation.
    const Case cases[] = {
        {"COUNT", ir::AggregateFunction::Count},      {"Count", ir::AggregateFunction::Count},
        {"count", ir::AggregateFunction::Count},      {"StDevP", ir::AggregateFunction::StDevP},
        {"stdev", ir::AggregateFunction::StDev},      {"percentileCont", ir::AggregateFunction::PercentileCont},
        {"collect", ir::AggregateFunction::Collect},  {"counts", std::nullopt},
        {"stdev_p", std::nullopt},                    {"coun", std::nullopt},
        {"", std::nullopt},                           {"toUpper", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_agg_name(c.name), c.want);
    }
}

// Aggregates hidden in subscripts, slices, key accesses and CASE count (a projection of collect(n.name)[0]
// must aggregate, not give one null row per node); comprehension bodies and quantifier predicates do not.
TEST(IsAggregateFn, WhatTheWalkReaches) {
    struct Case {
        std::string_view expr;
        bool want;
    };
    // An aggregate in the list of a comprehension counts, as in [x IN collect(y) | x], while one
    // in its body or WHERE does not. CASE has a row for its operand, its WHEN and its ELSE, since
    // a walk could miss one of them. The last rows repeat the subscript and CASE shapes without an
    // aggregate, so a walk that answers true for the shape alone fails.
    const Case cases[] = {
        {"[count(*)]", true},
        {"{a: sum(x)}", true},
        {"NOT max(x) > 1", true},
        {"toUpper(collect(x)[0])", true},
        {"collect(n.name)[0]", true},
        {"collect(n.name)[1..2]", true},
        {"[1, 2][count(*)]", true},
        {"collect(n)[0].name", true},
        {"CASE WHEN max(x) > 1 THEN 1 END", true},
        {"CASE count(*) WHEN 1 THEN 'one' ELSE 'many' END", true},
        {"CASE WHEN x THEN 1 ELSE avg(x) END", true},
        {"[x IN xs | count(x)]", false},
        {"[x IN xs WHERE count(x) > 1]", false},
        {"[x IN collect(y) | x]", true},
        {"any(x IN xs WHERE count(x) > 1)", false},
        {"n.name", false},
        {"toUpper(n.name)[0]", false},
        {"CASE WHEN n.x > 1 THEN 1 END", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(is_aggregate_fn(parse_expr(c.expr)), c.want);
    }
}

TEST(ContainsNondeterministicFn, RandOutsideListsAndComprehensions) {
    struct Case {
        std::string_view expr;
        bool want;
    };
    // This walk stops at list and map literals, where is_aggregate_fn goes on: [count(*)] is found
    // there, [rand()] is not found here. It does enter the arguments of calls, aggregates
    // included, so count(rand()) is true. "random()" guards against matching the start of a name.
    const Case cases[] = {
        {"rand()", true},          {"RAND() * 2", true},        {"toInteger(rand())", true},
        {"count(rand())", true},   {"rand()[0]", true},         {"CASE WHEN rand() > 0.5 THEN 1 END", true},
        {"[rand()]", false},       {"{a: rand()}", false},      {"[x IN [1] | rand()]", false},
        {"random()", false},       {"n.x + 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(contains_nondeterministic_fn(parse_expr(c.expr)), c.want);
    }
}

TEST(CollectWalkers, CallsAndLeavesInWalkOrder) {
    struct Case {
        std::string_view expr;
        std::vector<std::string> calls;
        std::vector<std::string> leaves;
    };
    // In the first row the calls come left to right, and only n.a is a leaf, because n.b is read
    // inside sum. Literals and parameters are no leaves, so 1 + $p gives two empty lists. The
    // all(...) row differs from is_aggregate_fn: count(x) in a quantifier's predicate is collected
    // here, though a predicate like it does not make an expression an aggregate there.
    const Case cases[] = {
        {"n.a + count(*) * sum(n.b)", {"count(*)", "sum(n.b)"}, {"n.a"}},
        {"all(x IN n.xs WHERE count(x) > 0)", {"count(`x`)"}, {"n.xs"}},
        {"collect(n.name)[n.i]", {"collect(n.name)"}, {"n.i"}},
        {"CASE n.k WHEN 1 THEN max(n.v) ELSE m END", {"max(n.v)"}, {"n.k", "`m`"}},
        // Without an aggregate inside, a subscript stays one leaf as written.
        {"n.list[0] + count(*)", {"count(*)"}, {"n.list[0]"}},
        {"1 + $p", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        // The walkers hand back pointers to sub-expressions, so the tree needs a name that
        // outlives both vectors. Passing parse_expr's temporary straight in would leave them
        // dangling.
        const ast::Expr expr = parse_expr(c.expr);
        std::vector<const ast::Expr*> calls;
        collect_aggregate_calls(expr, calls);
        std::vector<std::string> call_texts;
        for (const ast::Expr* call : calls) call_texts.push_back(rewritten_text(*call));
        EXPECT_EQ(call_texts, c.calls);
        std::vector<const ast::Expr*> leaves;
        collect_non_aggregate_leaves(expr, leaves);
        std::vector<std::string> leaf_texts;
        for (const ast::Expr* leaf : leaves) leaf_texts.push_back(rewritten_text(*leaf));
        EXPECT_EQ(leaf_texts, c.leaves);
    }
}

// Prints the function twice, first the name as the query wrote it and then the enum it was
// resolved to: STDEVP(n.x) AS s comes out as "STDEVP(n.x) StDevP AS s". A row thus checks both
// fields, and the alias and second argument appear only when they are set.
std::string aggregate_text(const ir::AggregateExpr& aggregate) {
    std::string text = aggregate.function_name + "(" + (aggregate.distinct ? "DISTINCT " : "") +
                       rewritten_text(aggregate.arg) +
                       (aggregate.second_arg ? ", " + rewritten_text(*aggregate.second_arg) : "") + ")";
    text += std::string(" ") + std::string(ir::debug_name(aggregate.function));
    if (aggregate.alias) text += " AS " + *aggregate.alias;
    return text;
}

TEST(SplitAggregates, KeysAndAggregates) {
    struct Case {
        std::string_view items;
        std::vector<std::string> keys;
        std::vector<std::string> aggregates;
    };
    // An aggregate takes the item's alias only when it is the whole item: count(*) AS k keeps k,
    // but n.x + count(*) AS b gives a count without an alias. In that mixed item n.x is allowed
    // because another item makes it a grouping key, and it is not added to the keys again. An
    // alias on the key does not get in the way, as n.x AS a shows. An empty argument list reads as
    // a star, so min() becomes min(*).
    const Case cases[] = {
        {"n.city AS c, count(*) AS k", {"n.city"}, {"count(*) Count AS k"}},
        {"n.city, count(*) + 1", {"n.city"}, {"count(*) Count"}},
        {"n.city, n.city + count(*)", {"n.city"}, {"count(*) Count"}},
        {"n.x AS a, n.x + count(*) AS b", {"n.x"}, {"count(*) Count"}},
        {"count(DISTINCT n.x)", {}, {"count(DISTINCT n.x) Count"}},
        {"percentileDisc(n.x, 0.5)", {}, {"percentileDisc(n.x, 0.5) PercentileDisc"}},
        {"min()", {}, {"min(*) Min"}},
        {"count(*)", {}, {"count(*) Count"}},
        {"size(collect(n))", {}, {"collect(`n`) Collect"}},
        {"collect(n.name)[0] AS first", {}, {"collect(n.name) Collect"}},
        {"n.list[0] AS x, n.list[0] + count(*) AS y", {"n.list[0]"}, {"count(*) Count"}},
        {"n.k AS k, CASE n.k WHEN 1 THEN max(n.v) END AS m", {"n.k"}, {"max(n.v) Max"}},
        {"sum(x) + count(rand()) AS s", {}, {"sum(`x`) Sum", "count(rand()) Count"}},
        {"n, STDEVP(n.x) AS s, n.y", {"`n`", "n.y"}, {"STDEVP(n.x) StDevP AS s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        const ast::ReturnStatement ret = parse_return(c.items);
        Result<SplitAggregates> split = split_aggregates(ret.return_clause.items);
        // ASSERT leaves the whole test, so value() is not reached on a failed split, and the rows
        // after the failing one do not run.
        ASSERT_TRUE(split.ok()) << split.error().message();
        std::vector<std::string> keys;
        for (const ast::Expr& key : split.value().keys) keys.push_back(rewritten_text(key));
        EXPECT_EQ(keys, c.keys);
        std::vector<std::string> aggregates;
        for (const ir::AggregateExpr& aggregate : split.value().aggregates) aggregates.push_back(aggregate_text(aggregate));
        EXPECT_EQ(aggregates, c.aggregates);
    }
}

TEST(SplitAggregates, RefusedMixtures) {
    struct Case {
        std::string_view items;
        std::string_view error;
    };
    // A leaf outside the aggregates must equal a grouping key as a whole. With n as the key, n.age
    // is still refused, and n.list[1] does not cover n.list[0]. In collect(n.name)[n.i] it is the
    // index n.i that no key covers. The sum row hides max inside a list and a subscript, so the
    // search for nested aggregates has to look deeper than the direct argument.
    const Case cases[] = {
        {"count(count(n))", "SyntaxError(Other) at parse: Can not use an aggregation in an aggregation"},
        {"sum(n.x + [max(n.y)][0])", "SyntaxError(Other) at parse: Can not use an aggregation in an aggregation"},
        // Every argument is checked for aggregates before any for rand.
        {"percentileDisc(rand(), count(*))",
         "SyntaxError(Other) at parse: Can not use an aggregation in an aggregation"},
        {"collect(rand())",
         "TypeError(NonConstantExpression) at semantic analysis: non-deterministic function inside aggregate"},
        {"n, n.age + count(*)",
         "SyntaxError(AmbiguousAggregationExpression) at parse: expression mixes aggregate and non-aggregate "
         "sub-expressions"},
        {"n.list[1] AS a, n.list[0] + count(*) AS b",
         "SyntaxError(AmbiguousAggregationExpression) at parse: expression mixes aggregate and non-aggregate "
         "sub-expressions"},
        {"collect(n.name)[n.i]",
         "SyntaxError(AmbiguousAggregationExpression) at parse: expression mixes aggregate and non-aggregate "
         "sub-expressions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        const ast::ReturnStatement ret = parse_return(c.items);
        quillmere::testing::expect_error(split_aggregates(ret.return_clause.items), types::ErrorKind::Query, c.error);
    }
}

// Over an Aggregate, a sort key can only read the key and aggregate columns: sub-expressions equal to a
// grouping key or an aggregate call of the items become references to those columns.
TEST(ReplaceGroupedSubexprs, ReadsKeyAndAggregateColumns) {
    struct Case {
        std::string_view items;
        std::string_view expr;
        std::string want;
    };
    // Key columns are named by the text of their expression, even when the item has an alias:
    // toUpper(n.name) AS u is read back as the variable `toUpper(n.name)`. Aggregate columns take
    // the alias if the aggregate is the whole item, so count(*) AS c becomes `c`, while sum(n.x) *
    // 2 AS s leaves the column `sum(n.x)`. The backquotes matter here: `n.city` is one variable
    // with a dot in its name, n.age without them is still a property access.
    const Case cases[] = {
        {"toUpper(n.name) AS u, count(*)", "toUpper(n.name)", "`toUpper(n.name)`"},
        {"n.name AS k, count(*) AS c", "count(*)", "`c`"},
        {"n.name AS k, count(*) AS c", "c", "`c`"},
        {"n.name, count(*)", "count(*) + size(n.name)", "`count(*)` + size(`n.name`)"},
        {"n.city AS city, count(*) AS c", "n.city", "`n.city`"},
        // A bare-variable key carries the variable's properties along: n.age reads them as it is.
        {"n, count(*) AS c", "n.age", "n.age"},
        {"n.city, n.city + count(*) AS s", "n.city + count(*)", "`n.city` + `count(*)`"},
        {"n.city, sum(n.x) * 2 AS s", "sum(n.x)", "`sum(n.x)`"},
        // Another aggregate call than the items' is left for the checks that refuse it.
        {"n.city, count(*) AS c", "sum(n.x)", "sum(n.x)"},
        // A comprehension body rebinding the key's variable keeps its own reading.
        {"x, count(*) AS c", "[x IN [1, 2] | x + 1]", "[`x` IN [1, 2] | `x` + 1]"},
        {"x, count(*) AS c", "[y IN [1, 2] | x + y]", "[`y` IN [1, 2] | `x` + `y`]"},
    };
    for (const Case& c : cases) {
        // Several rows share their items, so the trace needs both texts to point at one row.
        SCOPED_TRACE(std::string(c.items) + " / " + std::string(c.expr));
        const ast::ReturnStatement ret = parse_return(c.items);
        EXPECT_EQ(rewritten_text(replace_grouped_subexprs(parse_expr(c.expr), ret.return_clause.items)), c.want);
    }
}

}  // namespace
}  // namespace quillmere::cypher::planner::helpers
