// eval_expr against the fixture row: the property ladder, variables, parameters, subscripts, slices, label
// tests, CASE, literals and the three-valued connectives, with errors compared by their display text.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "cypher/eval/eval_fixture.h"
#include "temporal/types.h"

namespace quillmere::testing {
namespace {

using types::List;
using types::PropertyMap;
using types::Value;

struct Case {
    std::string_view text;
    Expected want;
};

constexpr const char* kPropertyOnInteger = "TypeError(InvalidArgumentType) at runtime: property access on Integer";

TEST_F(EvalTest, PropertyLadder) {
    const Case cases[] = {
        {"n.name", "Alice"},                  // the row's own column
        {"n.age", 42},
        {"n.missing", Value()},               // node exists in storage, no such property
        {"n.labels", List{"Person"}},         // no column "n.labels": the stored node's labels
        {"s.name", "Stored"},                 // held by "s.__id" alone: read from storage
        {"s.labels", List{"Admin", "Person"}},
        {"g.name", Value()},                  // the node is gone: the failed read is discarded
        {"z.name", Value()},                  // bound to null
        {"m.a", 1},                           // map entry
        {"m.missing", Value()},
        {"wn.name", "Bender"},                // whole node value
        {"wn.labels", List{"Robot"}},
        {"we.w", 0.5},                        // whole relationship value
        {"we.missing", Value()},
        {"r.since", 2020},                    // flattened relationship column
        {"r.missing", Value()},               // the row holds "r.__src": null, not a type error
        {"nobody.name", Value()},             // unknown variable
        {"x.name", Expected::fails(kPropertyOnInteger)},
        {"l.name", Expected::fails("TypeError(InvalidArgumentType) at runtime: property access on List")},
        {"d.name", Expected::fails("EntityNotFound(Other) at runtime: DeletedEntityAccess: cannot access property "
                                   "`name` on deleted entity `d`")},
        // The deleted check comes before every other rule, the row's own column included.
        {"d.missing", Expected::fails("EntityNotFound(Other) at runtime: DeletedEntityAccess: cannot access "
                                      "property `missing` on deleted entity `d`")},
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

// Rows of fixed columns hold Null under "v.k" also where v binds no entity. Such a Null says nothing: v's own
// value decides (an error for an integer, a date's accessor, a map's entry); where v flattens an entity it is the
// property's null.
TEST_F(EvalTest, NullColumnsOfAVariableWithoutAnEntity) {
    row_.set("u", 7);
    row_.set("u.k", Value());
    row_.set("u.__id", Value());
    row_.set("day", Value(temporal::CypherDate{2024, 7, 5}));
    row_.set("day.year", Value());
    row_.set("mm", Value(PropertyMap{{"k", 3}}));
    row_.set("mm.k", Value());
    row_.set("n.nick", Value());
    const Case cases[] = {
        {"u.k", Expected::fails(kPropertyOnInteger)},
        {"day.year", 2024},
        {"mm.k", 3},
        {"n.nick", Value()},
        {"r.since", 2020},
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

TEST_F(EvalTest, DotAccessOnComputedValues) {
    const Case cases[] = {
        {"{a: {b: 2}}.a.b", 2},
        {"[m][0].b", "x"},
        {"[wn][0].labels", Value()},   // no "labels" key on a dot access: the node's property, absent here
        {"[we][0].w", 0.5},
        {"[1][0].name", Value()},      // never fails by itself
        {"null.name", Value()},
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

TEST_F(EvalTest, Variables) {
    Result<Value> n = eval("n");
    ASSERT_TRUE(n.ok()) << n.error().message();
    const types::Node* node = n->if_node();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->id, alice_);
    EXPECT_EQ(node->labels, std::vector<std::string>{"Person"});
    EXPECT_EQ(node->properties, (PropertyMap{{"age", 42}, {"name", "Alice"}}));

    Result<Value> r = eval("r");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value(), Value(types::Edge{alice_, stored_, "KNOWS", PropertyMap{{"since", 2020}}, 1}));

    const Case cases[] = {
        {"x", 5},
        {"l", List{1, 2, 3}},
        {"m", PropertyMap{{"a", 1}, {"b", "x"}}},
        {"z", Value()},
        {"nobody", Value()},
        {"s", static_cast<std::int64_t>(stored_.value)},  // an id without "s.__label" is not rebuilt
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

TEST_F(EvalTest, Parameters) {
    const PropertyMap params{{"p", 5}, {"s", "text"}};
    const PropertyMap empty;
    expect("$p", 5, &params);
    expect("$s + '!'", "text!", &params);
    const std::string missing =
        "ArgumentError(MissingParameter) at runtime: unresolved parameter: $q\n"
        "  hint: pass `q` with the query's parameters, as in `db.query(text, {\"q\": ...})`";
    expect("$q", Expected::fails(missing), &params);
    expect("$q", Expected::fails(missing), &empty);
    expect("$q", Expected::fails(missing), nullptr);
}

// Temporal values and -0.0 come in only as parameters; they pass through evaluation unchanged.
TEST_F(EvalTest, ParameterValuesPassThroughUnchanged) {
    const PropertyMap params{
        {"neg_zero", -0.0},
        {"t1", take(temporal::CypherTime::from_iso_string("12:00+01:00"))},
        {"t2", take(temporal::CypherTime::from_iso_string("11:00Z"))},
        {"dt", take(temporal::CypherDateTime::from_iso_string("2024-01-01T12:00+01:00"))},
    };
    Result<Value> zero = eval("$neg_zero", &params);
    ASSERT_TRUE(zero.ok());
    ASSERT_NE(zero->if_f64(), nullptr);
    EXPECT_TRUE(std::signbit(*zero->if_f64()));
    expect("[$neg_zero][0]", -0.0, &params);
    expect("$t1", *params.find("t1"), &params);
    expect("[$dt][0]", *params.find("dt"), &params);
    expect("$t1 = $t2", false, &params);
    expect("$t1 <= $t2", true, &params);
}

TEST_F(EvalTest, Subscripts) {
    const Case cases[] = {
        {"[1, 2, 3][-1]", 3},
        {"[1, 2, 3][-3]", 1},
        {"[1, 2, 3][-4]", Value()},
        {"[1, 2, 3][3]", Value()},
        {"[1, 2, 3][null]", Value()},
        {"null[0]", Value()},
        {"'abc'['x']", Value()},
        {"{a: 1}['a']", 1},
        {"[1, 2, 3]['a']", Expected::fails("TypeError(InvalidArgumentType) at runtime: list index must be an integer")},
        {"[1, 2, 3][1.0]", Expected::fails("TypeError(InvalidArgumentType) at runtime: list index must be an integer")},
        {"{a: 1}[1]", Expected::fails("TypeError(InvalidArgumentType) at runtime: cannot index a non-list value")},
        {"'abc'[0]", Expected::fails("TypeError(InvalidArgumentType) at runtime: cannot index a non-list value")},
        {"{a: 1}[true]",
         Expected::fails("TypeError(MapElementAccessByNonString) at runtime: map index must be a string")},
        // A plain variable: the row's columns first, then the map, then storage, then the general rule.
        {"n['name']", "Alice"},
        {"n['labels']", Value()},   // the property named "labels", not the label list
        {"s['name']", "Stored"},     // from storage
        {"s['labels']", "a property"},
        {"m['b']", "x"},
        {"m['c']", Value()},
        {"z['name']", Value()},
        {"wn['name']", "Bender"},   // general rule on the rebuilt value
        {"we['w']", 0.5},
        {"l[1]", 2},
        {"l[-1]", 3},
        {"l['a']", Expected::fails("TypeError(InvalidArgumentType) at runtime: list index must be an integer")},
        {"m[1]", Expected::fails("TypeError(InvalidArgumentType) at runtime: cannot index a non-list value")},
        {"x[0]", Expected::fails("TypeError(InvalidArgumentType) at runtime: cannot index a non-list value")},
        {"wn[true]", Expected::fails("TypeError(MapElementAccessByNonString) at runtime: map index must be a string")},
        {"nobody['a']", Value()},
        // -9223372036854775808 cannot be written as a literal; reaching it by arithmetic must not wrap.
        {"[1, 2, 3][-9223372036854775807 - 1]", Value()},
        {"[1, 2, 3][9223372036854775807]", Value()},
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

// Stands in for the layer that runs comprehensions, quantifiers and EXISTS: notes each call and what it got.
struct RecordingSubqueries final : cypher::eval::SubqueryEvaluator {
    std::vector<std::string> calls;
    Result<Value> list_comprehension(const cypher::ast::ExprKindCases::ListComprehension& expr,
                                     const cypher::record::RecordView&, cypher::eval::EvalContext&) override {
        calls.push_back("list comprehension over " + expr.variable);
        return Value(1);
    }
    Result<Value> quantifier(const cypher::ast::ExprKindCases::Quantifier& expr,
                             const cypher::record::RecordView&, cypher::eval::EvalContext&) override {
        calls.push_back("quantifier over " + expr.variable);
        return Value(true);
    }
    Result<Value> pattern_comprehension(const cypher::ast::ExprKindCases::PatternComprehension& expr,
                                        const cypher::record::RecordView&, cypher::eval::EvalContext&) override {
        calls.push_back(std::string("pattern comprehension") + (expr.where_clause ? " with WHERE" : ""));
        return Value(List{});
    }
    Result<Value> pattern_count(const cypher::ast::ExprKindCases::PatternComprehension& expr,
                                const cypher::record::RecordView&, cypher::eval::EvalContext&) override {
        calls.push_back(std::string("pattern count") + (expr.where_clause ? " with WHERE" : ""));
        return Value(7);
    }
    Result<Value> exists(std::span<const cypher::ast::Pattern> patterns, const cypher::ast::Expr* where,
                         const cypher::record::RecordView&, cypher::eval::EvalContext&) override {
        calls.push_back("exists with " + std::to_string(patterns.size()) + " pattern(s)" +
                        (where != nullptr ? " and WHERE" : ""));
        return Value(false);
    }
    Result<Value> exists_subquery(const cypher::ast::Statement&, const cypher::record::RecordView&,
                                  cypher::eval::EvalContext&) override {
        calls.push_back("exists subquery");
        return Value(true);
    }
};

TEST_F(EvalTest, SubqueryKindsGoThroughTheInterface) {
    struct SubqueryCase {
        std::string_view text;
        Value want;
        std::string_view call;
    };
    const SubqueryCase cases[] = {
        {"[y IN l WHERE y > 1 | y * 2]", 1, "list comprehension over y"},
        {"all(y IN l WHERE y > 0)", true, "quantifier over y"},
        {"[(n)-->(q) WHERE q.age > 1 | q.name]", List{}, "pattern comprehension with WHERE"},
        {"EXISTS { (n)-->(), (n)<--() WHERE n.age > 1 }", false, "exists with 2 pattern(s) and WHERE"},
        {"EXISTS { MATCH (n)-->(q) RETURN q }", true, "exists subquery"},
        {"x > 1 AND (n)-->()", false, "exists with 1 pattern(s)"},   // a bare pattern as a predicate
        // The size of a pattern comprehension is its count, the list never asked for; any other list is built.
        {"size([(n)-->(q) WHERE q.age > 1 | q.name])", 7, "pattern count with WHERE"},
        {"size((n)-->()) + 1", 8, "pattern count"},
        {"size([y IN l WHERE y > 1 | y * 2])", Value(), "list comprehension over y"},
        {"head([(n)-->(q) | q])", Value(), "pattern comprehension"},
    };
    for (const SubqueryCase& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingSubqueries recording;
        ParsedExpr parsed(c.text);
        cypher::eval::EvalContext context(&db_.conn(), nullptr, &recording);
        Result<Value> got = cypher::eval::eval_expr(parsed.expr(), row_, context);
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(got.value(), c.want);
        EXPECT_EQ(recording.calls, std::vector<std::string>{std::string(c.call)});
    }
}

// v['k'] evaluates its index once, even when it falls through to the general rule.
TEST_F(EvalTest, VariableSubscriptEvaluatesTheIndexOnce) {
    RecordingSubqueries recording;
    ParsedExpr parsed("l[[y IN [0] | y]]");
    cypher::eval::EvalContext context(&db_.conn(), nullptr, &recording);
    Result<Value> got = cypher::eval::eval_expr(parsed.expr(), row_, context);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got.value(), Value(2));
    EXPECT_EQ(recording.calls.size(), 1u);
}

TEST_F(EvalTest, Slices) {
    const Case cases[] = {
        {"[1, 2, 3, 4][1..3]", List{2, 3}},
        {"[1, 2, 3][-2..]", List{2, 3}},
        {"[1, 2, 3][2..1]", List{}},
        {"[1, 2, 3][..10]", List{1, 2, 3}},
        {"[1, 2, 3][..-1]", List{1, 2}},
        {"[1, 2, 3][-10..1]", List{1}},
        {"[1, 2, 3][null..2]", Value()},
        {"[1, 2, 3][1..null]", Value()},
        {"'abc'[0..1]", Value()},
        {"null[0..1]", Value()},
        {"[1, 2, 3][1.5..]", List{1, 2, 3}},   // a float bound counts as absent
        {"[1, 2, 3]['a'..2]", List{1, 2}},
        {"l[1..]", List{2, 3}},
        {"[1, 2, 3][-9223372036854775807 - 1..9223372036854775807]", List{1, 2, 3}},
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

TEST_F(EvalTest, LabelTests) {
    const Case cases[] = {
        {"n:Person", true},
        {"n:Person:Admin", false},
        {"n:person", false},        // labels match byte for byte
        {"r:KNOWS", true},          // a relationship's type
        {"r:OTHER", false},
        {"s:Person:Admin", true},   // from storage
        {"s:Robot", false},
        {"g:Person", false},        // the node is gone
        {"z:Person", Value()},
        {"nobody:Person", false},
        {"m:Person", false},
        // Whole entity values answer from what they carry.
        {"wn:Robot", true},
        {"wn:Person", false},
        {"we:LIKES", true},
        {"we:KNOWS", false},
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

TEST_F(EvalTest, CaseExpressions) {
    const Case cases[] = {
        {"CASE null WHEN null THEN 1 ELSE 2 END", 2},
        {"CASE WHEN 1 THEN 'a' ELSE 'b' END", "b"},
        {"CASE x WHEN 4 THEN 'four' WHEN 5 THEN 'five' END", "five"},
        {"CASE 1 WHEN 1.0 THEN 'equal' END", "equal"},   // query equality, not bit equality
        {"CASE WHEN false THEN 1 END", Value()},
        // Unselected THEN branches and later WHENs are never evaluated.
        {"CASE WHEN true THEN 1 WHEN x.name THEN 2 ELSE x.name END", 1},
        {"CASE WHEN false THEN x.name ELSE 2 END", 2},
        {"CASE x WHEN 5 THEN 'five' WHEN x.name THEN 'never' END", "five"},
        {"CASE WHEN x.name THEN 1 END", Expected::fails(kPropertyOnInteger)},
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

TEST_F(EvalTest, LiteralsListsAndMaps) {
    const Case cases[] = {
        {"null", Value()},
        {"'abc'", "abc"},
        {"2.5", 2.5},
        {"[1, 'a', null, [x]]", List{1, "a", Value(), Value(List{5})}},
        {"{a: 1, a: 2}", PropertyMap{{"a", 2}}},
        {"{b: 1, a: x}", PropertyMap{{"a", 5}, {"b", 1}}},
        {"[1, x.name]", Expected::fails(kPropertyOnInteger)},
        {"{a: x.name}", Expected::fails(kPropertyOnInteger)},
    };
    for (const Case& c : cases) expect(c.text, c.want);
    // The `*` of count(*) is no RETURN item of its own; evaluated alone it is null.
    const cypher::ast::Expr star{cypher::ast::ExprKind(cypher::ast::ExprKindCases::Star{})};
    cypher::eval::EvalContext context(&db_.conn(), nullptr);
    Result<Value> got = cypher::eval::eval_expr(star, row_, context);
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got->is_null());
}

// A list or map made of literals alone is built once per context and reused; one with any other element is
// built again for every row. One context over rows whose x differs tells the two apart.
TEST_F(EvalTest, LiteralCollectionsAreReusedOnlyWhenMadeOfLiterals) {
    struct RowCase {
        std::string_view text;
        std::function<Value(std::int64_t)> want;
    };
    const RowCase cases[] = {
        {"[1, [2, {a: 'x'}], {b: [3]}]",
         [](std::int64_t) {
             return Value(List{1, Value(List{2, Value(PropertyMap{{"a", "x"}})}),
                               Value(PropertyMap{{"b", Value(List{3})}})});
         }},
        {"{a: 1, a: 2}", [](std::int64_t) { return Value(PropertyMap{{"a", 2}}); }},
        {"[x, 1]", [](std::int64_t x) { return Value(List{x, 1}); }},
        {"{a: [1, x]}", [](std::int64_t x) { return Value(PropertyMap{{"a", Value(List{1, x})}}); }},
        {"[[1], [x]]", [](std::int64_t x) { return Value(List{Value(List{1}), Value(List{x})}); }},
        {"x IN [4, 5, 6]", [](std::int64_t x) { return Value(x >= 4 && x <= 6); }},
        {"size([x, [1, 2]][1]) + x", [](std::int64_t x) { return Value(2 + x); }},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.text);
        ParsedExpr parsed(c.text);
        cypher::eval::EvalContext context(&db_.conn(), nullptr);
        for (std::int64_t x : {5, 7, 4}) {
            quillmere::testing::Row row;
            row.set("x", x);
            Result<Value> got = cypher::eval::eval_expr(parsed.expr(), row, context);
            ASSERT_TRUE(got.ok()) << got.error().message();
            EXPECT_EQ(got.value(), c.want(x)) << "x = " << x;
            Value scratch;
            Result<const Value*> read = cypher::eval::eval_expr_ref(parsed.expr(), row, context, scratch);
            ASSERT_TRUE(read.ok()) << read.error().message();
            EXPECT_EQ(*read.value(), c.want(x)) << "by reference, x = " << x;
        }
    }
    // Read in place or computed, errors come back as from eval_expr.
    ParsedExpr failing("[1, x.name]");
    cypher::eval::EvalContext context(&db_.conn(), nullptr);
    Value scratch;
    Result<const Value*> read = cypher::eval::eval_expr_ref(failing.expr(), row_, context, scratch);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), kPropertyOnInteger);
}

TEST_F(EvalTest, NotAndNullTests) {
    const Case cases[] = {
        {"NOT null", Value()},
        {"NOT true", false},
        {"NOT NOT true", true},
        {"NOT 1", Expected::fails("SyntaxError(Other) at runtime: Type mismatch: expected Boolean but was Integer")},
        {"NOT n", Expected::fails("SyntaxError(Other) at runtime: Type mismatch: expected Boolean but was Node")},
        {"null IS NULL", true},
        {"z IS NULL", true},
        {"x IS NULL", false},
        {"x IS NOT NULL", true},
        {"nobody.name IS NULL", true},
        {"x.name IS NULL", Expected::fails(kPropertyOnInteger)},
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

TEST_F(EvalTest, ThreeValuedConnectives) {
    struct LogicCase {
        std::string_view left, right;
        Value want_and, want_or, want_xor;
    };
    const LogicCase cases[] = {
        {"true", "true", true, true, false},    {"true", "false", false, true, true},
        {"true", "null", Value(), true, Value()}, {"false", "true", false, true, true},
        {"false", "false", false, false, false}, {"false", "null", false, Value(), Value()},
        {"null", "true", Value(), true, Value()}, {"null", "false", false, Value(), Value()},
        {"null", "null", Value(), Value(), Value()},
    };
    for (const LogicCase& c : cases) {
        const std::string left(c.left), right(c.right);
        expect(left + " AND " + right, c.want_and);
        expect(left + " OR " + right, c.want_or);
        expect(left + " XOR " + right, c.want_xor);
    }
    // Both operands are evaluated and checked: nothing short-circuits.
    expect("false AND 'x'",
           Expected::fails("SyntaxError(Other) at runtime: Type mismatch: expected Boolean but was String"));
    expect("true OR x.name", Expected::fails(kPropertyOnInteger));
}

TEST_F(EvalTest, PredicatePassesOnlyOnTrue) {
    struct PredicateCase {
        std::string_view text;
        bool passes;
    };
    const PredicateCase cases[] = {
        {"true", true}, {"n.age > 30", true}, {"false", false}, {"null", false},
        {"0", false},   {"''", false},        {"[]", false},    {"1", false},
    };
    for (const PredicateCase& c : cases) {
        SCOPED_TRACE(c.text);
        ParsedExpr parsed(c.text);
        cypher::eval::EvalContext context(&db_.conn(), nullptr);
        Result<bool> got = cypher::eval::eval_predicate(parsed.expr(), row_, context);
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(got.value(), c.passes);
    }
    ParsedExpr failing("x.name");
    cypher::eval::EvalContext context(&db_.conn(), nullptr);
    Result<bool> got = cypher::eval::eval_predicate(failing.expr(), row_, context);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), kPropertyOnInteger);
}

// One context serves many rows and nested evaluations: the work lists are left as they were found, also
// after an error deep inside a chain.
TEST_F(EvalTest, ContextWorkListsSurviveErrors) {
    ParsedExpr failing("1 + (2 * [3, x.name][0])");
    ParsedExpr fine("1 + 2 * [3, x][1] - -x");
    cypher::eval::EvalContext context(&db_.conn(), nullptr);
    for (int round = 0; round < 3; ++round) {
        Result<Value> bad = cypher::eval::eval_expr(failing.expr(), row_, context);
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.error().message(), kPropertyOnInteger);
        EXPECT_TRUE(context.tasks().empty());
        EXPECT_TRUE(context.values().empty());
        Result<Value> good = cypher::eval::eval_expr(fine.expr(), row_, context);
        ASSERT_TRUE(good.ok()) << good.error().message();
        EXPECT_EQ(good.value(), Value(16));
    }
}

}  // namespace
}  // namespace quillmere::testing
