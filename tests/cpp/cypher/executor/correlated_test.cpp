// Correlated execution: node sources seeded by the outer row, joins that pass each left row on, row operators run
// over correlated input, the packing of a correlated RETURN, and OPTIONAL MATCH's joined and padded rows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/deep_input_support.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/exec.h"
#include "entry_fixture.h"
#include "row_support.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"

namespace quillmere::cypher::executor::testing {
namespace {

using ast::Expr;
using ast::ExprKind;
using types::Value;

ir::OpPtr make(ir::LogicalOp::Payload payload) { return take(ir::LogicalOp::make(std::move(payload))); }
Expr literal(Value value) {
    if (const std::int64_t* integer = value.if_i64()) {
        return Expr(ExprKind::Literal{ast::LiteralValue{ast::LiteralValue::I64{*integer}}});
    }
    if (const double* real = value.if_f64()) return Expr(ExprKind::Literal{ast::LiteralValue{ast::LiteralValue::F64{*real}}});
    return Expr(ExprKind::Literal{ast::LiteralValue{ast::LiteralValue::String{*value.if_string()}}});
}
Expr variable(std::string name) { return Expr(ExprKind::Variable{std::move(name)}); }
Expr property(std::string owner, std::string key) { return Expr(ExprKind::Property{std::move(owner), std::move(key)}); }
Expr binary(Expr left, ast::BinOp op, Expr right) {
    return Expr(ExprKind::BinaryOp{std::move(left), op, std::move(right)});
}
Expr list_of(std::vector<Value> values) {
    std::vector<Expr> items;
    for (Value& value : values) items.push_back(literal(std::move(value)));
    return Expr(ExprKind::List{std::move(items)});
}
ir::OpPtr unwind(std::vector<Value> values, std::string name) {
    return make(ir::Unwind{make(ir::SingleRow{}), list_of(std::move(values)), std::move(name)});
}
ir::OpPtr scan(std::string label, std::string name) { return make(ir::Scan{std::move(label), std::move(name)}); }
ir::LookupKey key_of(std::int64_t value) {
    return ir::LookupKey{ir::LookupKey::Literal{ast::LiteralValue{ast::LiteralValue::I64{value}}}};
}

record::NamedRecord row_of(std::vector<std::pair<std::string, Value>> entries) {
    record::NamedRecord row;
    for (auto& [name, value] : entries) row.set(std::move(name), std::move(value));
    return row;
}

// Ann (1) and Bob (2) of the fixture, a Thing with x = 1.0 (3) and an N with x = 2 (4); :N(x) is indexed and
// :Person(name) has a full-text index.
class CorrelatedTest : public EntryTest {
  protected:
    void SetUp() override {
        EntryTest::SetUp();
        one_ = node({"N"}, props({{"tag", "float 1"}, {"x", 1.0}}));
        two_ = node({"N"}, props({{"tag", "int 2"}, {"x", 2}}));
    }
    void add_indexes() {
        const std::string properties[] = {"x"};
        quillmere::testing::must(storage::index::create_composite_index(conn(), "N", properties));
        quillmere::testing::must(
            storage::fts::create_fulltext_index_impl(conn(), "Person", "name", storage::fts::FtsTokenizerKind::Trigram));
        db_.index_generation().raise_for_index_change();
    }
    Result<Rows> correlated(const ir::LogicalOp& plan, const record::NamedRecord& outer) {
        return correlated::exec_correlated(conn(), plan, outer, ExecContext());
    }
    Value id_of(types::NodeId id) const { return Value(static_cast<std::int64_t>(id.value)); }

    types::NodeId one_;
    types::NodeId two_;
};

// A node source whose variable the outer row binds reads that node and keeps it only when it passes the source's
// own test; null finds nothing; any other value runs the ordinary source. Result rows hold none of the outer keys.
TEST_F(CorrelatedTest, SeededNodeSources) {
    add_indexes();
    auto id_lookup = [](Expr id) { return make(ir::IdLookup{"b", std::move(id)}); };
    auto index_lookup = [](std::int64_t x) {
        std::vector<std::pair<std::string, ir::LookupKey>> keys;
        keys.emplace_back("x", key_of(x));
        return make(ir::IndexLookup{"N", "b", {"x"}, std::move(keys), std::nullopt});
    };
    auto text_lookup = [](std::string term) {
        return make(ir::FullTextLookup{"Person", "b", "name", literal(Value(std::move(term))), std::nullopt, 0, false});
    };
    struct Case {
        const char* what;
        std::function<ir::OpPtr()> plan;
        std::optional<Value> binding;  // of b in the outer row; none: b is not bound
        std::vector<std::int64_t> want;
        const char* error;
    };
    const Value bob_node = Value(take(storage::node::get_node(conn(), bob_)));
    const Case kCases[] = {
        {"scan, bound id", [] { return scan("Person", "b"); }, Value(2), {2}, ""},
        {"scan, bound node value", [] { return scan("Person", "b"); }, bob_node, {2}, ""},
        {"scan, bound node lacks the label", [] { return scan("N", "b"); }, Value(2), {}, ""},
        {"scan, null", [] { return scan("Person", "b"); }, Value(), {}, ""},
        {"scan, a string scans the label", [] { return scan("Person", "b"); }, Value("b"), {1, 2}, ""},
        {"scan, unbound", [] { return scan("", "b"); }, std::nullopt, {1, 2, 3, 4}, ""},
        {"scan, missing node", [] { return scan("Person", "b"); }, Value(99), {}, "node not found: NodeId(99)"},
        // The id expression is tested against the bound node, under `=`.
        {"id lookup naming another node", [&] { return id_lookup(literal(Value(1))); }, Value(2), {}, ""},
        {"id lookup naming the node", [&] { return id_lookup(literal(Value(2.0))); }, Value(2), {2}, ""},
        {"id lookup from the outer row", [&] { return id_lookup(variable("o")); }, std::nullopt, {3}, ""},
        {"id lookup, null", [&] { return id_lookup(literal(Value(2))); }, Value(), {}, ""},
        // Keys compare with `=`: the stored 1.0 holds 1.
        {"index lookup, bound node holds the key", [&] { return index_lookup(1); }, Value(3), {3}, ""},
        {"index lookup, bound node differs", [&] { return index_lookup(1); }, Value(4), {}, ""},
        {"index lookup, bound node lacks the label", [&] { return index_lookup(1); }, Value(1), {}, ""},
        {"index lookup, null", [&] { return index_lookup(1); }, Value(), {}, ""},
        {"index lookup, unbound", [&] { return index_lookup(1); }, std::nullopt, {3}, ""},
        // A bound full-text variable is tested, not searched for.
        {"text lookup, bound node fails the test", [&] { return text_lookup("Bob"); }, Value(1), {}, ""},
        {"text lookup, bound node passes", [&] { return text_lookup("Bob"); }, Value(2), {2}, ""},
        {"text lookup, bound node lacks the label", [&] { return text_lookup("Bob"); }, Value(3), {}, ""},
        {"text lookup, unbound", [&] { return text_lookup("Bob"); }, std::nullopt, {2}, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        record::NamedRecord outer = row_of({{"o", Value(3)}});
        if (c.binding) outer.set("b", *c.binding);
        const ir::OpPtr plan = c.plan();
        Result<Rows> rows = correlated(*plan, outer);
        if (*c.error != '\0') {
            ASSERT_FALSE(rows.ok());
            EXPECT_EQ(rows.error().kind(), types::ErrorKind::NodeNotFound);
            EXPECT_EQ(rows.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        std::vector<std::int64_t> ids;
        for (const record::NamedRecord& row : *rows) {
            ASSERT_NE(row.get("b.__id"), nullptr);
            ids.push_back(*row.get("b.__id")->if_i64());
            EXPECT_EQ(row.get("o"), nullptr);
        }
        EXPECT_EQ(ids, c.want);
    }
}

// Each left row, laid over the outer row, is the outer row of the right side. Under a shared name a cross product
// keeps the right value and a correlated join the left one.
TEST_F(CorrelatedTest, JoinsPassLeftRowsOn) {
    const record::NamedRecord outer = row_of({{"o", Value(1)}});
    // b = 2 on the left seeds the right side's scan of b.
    const ir::OpPtr seeded = make(ir::CorrelatedJoin{unwind({2}, "b"), scan("Person", "b"), false});
    Result<Rows> rows = correlated(*seeded, outer);
    ASSERT_TRUE(rows.ok()) << error_text(rows);
    ASSERT_EQ(rows->size(), 1U);
    EXPECT_EQ(*(*rows)[0].get("b.name"), Value("Bob"));
    EXPECT_EQ((*rows)[0].get("o"), nullptr);

    struct Case {
        bool cross;
        Value want;
    };
    for (const Case& c : {Case{true, Value(9)}, Case{false, Value(1)}}) {
        SCOPED_TRACE(c.cross ? "cross product" : "correlated join");
        const ir::OpPtr plan = c.cross ? make(ir::CrossProduct{unwind({1}, "x"), unwind({9}, "x"), false})
                                       : make(ir::CorrelatedJoin{unwind({1}, "x"), unwind({9}, "x"), false});
        Result<Rows> joined = correlated(*plan, outer);
        ASSERT_TRUE(joined.ok()) << error_text(joined);
        ASSERT_EQ(joined->size(), 1U);
        EXPECT_EQ(*(*joined)[0].get("x"), c.want);
        EXPECT_EQ(names_of((*joined)[0]), std::vector<std::string>{"x"});
    }
}

// A filter sees the outer row's values behind the row's own; a projection sees the row alone.
TEST_F(CorrelatedTest, FilterSeesTheOuterRowProjectionDoesNot) {
    const record::NamedRecord outer = row_of({{"limit", Value(28)}, {"b.age", Value(99)}});
    const ir::OpPtr filter =
        make(ir::Filter{scan("Person", "b"), binary(property("b", "age"), ast::BinOp::Lt, variable("limit"))});
    Result<Rows> rows = correlated(*filter, outer);
    ASSERT_TRUE(rows.ok()) << error_text(rows);
    ASSERT_EQ(rows->size(), 1U);
    EXPECT_EQ(*(*rows)[0].get("b.name"), Value("Bob"));
    EXPECT_EQ((*rows)[0].get("limit"), nullptr);

    std::vector<ast::ReturnItem> items;
    items.push_back(ast::ReturnItem{variable("limit"), std::string("v")});
    const ir::OpPtr project = make(ir::Project{unwind({1}, "x"), std::move(items), false});
    Result<Rows> projected = correlated(*project, outer);
    ASSERT_TRUE(projected.ok()) << error_text(projected);
    ASSERT_EQ(projected->size(), 1U);
    EXPECT_TRUE((*projected)[0].get("v")->is_null());
}

// Sort, Distinct, Skip, Limit and Unwind run their input correlated, and Sort's and Unwind's expressions see the
// outer row: a LIMIT 1 over a seeded scan keeps the bound node, not the label's first.
TEST_F(CorrelatedTest, RowOperatorsRunOverCorrelatedInput) {
    const record::NamedRecord outer =
        row_of({{"b", Value(2)}, {"sign", Value(-1)}, {"xs", Value(types::List{Value(5), Value(6)})}});
    std::vector<ast::SortItem> by_sign;
    by_sign.push_back(ast::SortItem{binary(variable("v"), ast::BinOp::Mul, variable("sign")), false});
    struct Case {
        const char* what;
        std::function<ir::OpPtr()> plan;
        const char* column;
        std::vector<Value> want;
    };
    const Case kCases[] = {
        {"limit", [] { return make(ir::Limit{scan("Person", "b"), 1}); }, "b.name", {"Bob"}},
        {"skip", [] { return make(ir::Skip{scan("Person", "b"), 0}); }, "b.name", {"Bob"}},
        {"distinct", [] { return make(ir::Distinct{scan("Person", "b")}); }, "b.name", {"Bob"}},
        {"sort by an outer value",
         [&] {
             std::vector<ast::SortItem> items;
             items.push_back(ast::SortItem{binary(variable("v"), ast::BinOp::Mul, variable("sign")), false});
             return make(ir::Sort{unwind({1, 3, 2}, "v"), std::move(items)});
         },
         "v",
         {3, 2, 1}},
        {"unwind of an outer list", [] { return make(ir::Unwind{make(ir::SingleRow{}), variable("xs"), "v"}); },
         "v",
         {5, 6}},
        {"count over a seeded scan",
         [] {
             ir::AggregateExpr count{Expr(ExprKind::Star{}), std::string("c"), std::nullopt, "count", std::nullopt,
                                     false, ir::AggregateFunction::Count};
             std::vector<ir::AggregateExpr> aggregates;
             aggregates.push_back(std::move(count));
             return make(ir::Aggregate{scan("Person", "b"), {}, std::move(aggregates)});
         },
         "c",
         {1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const ir::OpPtr plan = c.plan();
        Result<Rows> rows = correlated(*plan, outer);
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        std::vector<Value> got;
        for (const record::NamedRecord& row : *rows) {
            got.push_back(row.get(c.column) != nullptr ? *row.get(c.column) : Value());
            EXPECT_EQ(row.get("sign"), nullptr);
            EXPECT_EQ(row.get("xs"), nullptr);
        }
        EXPECT_EQ(got, c.want);
    }
}

// A correlated RETURN projects as WITH does and then packs the row: entities rebuilt first, then plain columns,
// no flattened key. No items give one empty row per input row.
TEST_F(CorrelatedTest, ReturnPacksTheWholeRow) {
    const record::NamedRecord outer = row_of({{"n", Value(1)}});
    std::vector<ast::ReturnItem> items;
    items.push_back(ast::ReturnItem{literal(Value(5)), std::string("x")});
    items.push_back(ast::ReturnItem{variable("n"), std::nullopt});
    items.push_back(ast::ReturnItem{property("n", "name"), std::string("name")});
    const ir::OpPtr plan = make(ir::Project{scan("Person", "n"), std::move(items), true});
    Result<Rows> rows = correlated(*plan, outer);
    ASSERT_TRUE(rows.ok()) << error_text(rows);
    ASSERT_EQ(rows->size(), 1U);
    const record::NamedRecord& row = (*rows)[0];
    EXPECT_EQ(names_of(row), (std::vector<std::string>{"n", "x", "name"}));
    ASSERT_NE(row.get("n")->if_node(), nullptr);
    EXPECT_EQ(row.get("n")->if_node()->id, ann_);
    EXPECT_EQ(*row.get("name"), Value("Ann"));

    // A property column of a variable the row does not return as an entity is a plain column, dot and all.
    std::vector<ast::ReturnItem> property_only;
    property_only.push_back(ast::ReturnItem{property("n", "name"), std::nullopt});
    const ir::OpPtr names = make(ir::Project{scan("Person", "n"), std::move(property_only), true});
    Result<Rows> named = correlated(*names, outer);
    ASSERT_TRUE(named.ok()) << error_text(named);
    ASSERT_EQ(named->size(), 1U);
    EXPECT_EQ(names_of((*named)[0]), std::vector<std::string>{"n.name"});
    EXPECT_EQ(*(*named)[0].get("n.name"), Value("Ann"));

    const ir::OpPtr empty = make(ir::Project{scan("Person", "n"), {}, true});
    Result<Rows> bare = correlated(*empty, record::NamedRecord());
    ASSERT_TRUE(bare.ok()) << error_text(bare);
    ASSERT_EQ(bare->size(), 2U);
    EXPECT_TRUE((*bare)[0].empty());
    EXPECT_TRUE((*bare)[1].empty());
}

// OPTIONAL MATCH: each left row joined with its matches that the WHERE accepts (left values win a shared name),
// or once with the optional variable and all its keys null, set in place when the left row holds them. The join
// runs on slot records, so a padded row holds the keys of the join's schema.
TEST_F(CorrelatedTest, OptionalMatchPadsRowsWithoutAMatch) {
    struct Case {
        const char* what;
        std::function<ir::OpPtr()> left;
        std::function<ir::OpPtr()> right;
        std::function<std::optional<Expr>()> predicate;
        std::vector<bool> padded;  // per row
        std::vector<Value> q_ids;  // "q.__id" per row
    };
    const Case kCases[] = {
        {"no match",
         [] { return unwind({7}, "x"); },
         [] { return scan("Nope", "q"); },
         [] { return std::optional<Expr>(); },
         {true},
         {Value()}},
        {"an optional variable the left row holds is nulled in place",
         [] { return make(ir::CrossProduct{unwind({"text"}, "q"), unwind({8}, "x"), false}); },
         [] { return scan("Nope", "q"); },
         [] { return std::optional<Expr>(); },
         {true},
         {Value()}},
        {"a predicate accepting one of two matches",
         [] { return unwind({7}, "x"); },
         [] { return scan("Person", "q"); },
         [] { return std::optional<Expr>(binary(property("q", "name"), ast::BinOp::Eq, literal(Value("Bob")))); },
         {false},
         {Value(2)}},
        {"a predicate rejecting every match",
         [] { return unwind({7}, "x"); },
         [] { return scan("Person", "q"); },
         [] { return std::optional<Expr>(binary(property("q", "age"), ast::BinOp::Gt, literal(Value(100)))); },
         {true},
         {Value()}},
        // The right side's x = 9 loses to the left row's 7, and the predicate sees 7.
        {"left values win",
         [] { return unwind({7}, "x"); },
         [] { return make(ir::CrossProduct{scan("Person", "q"), unwind({9}, "x"), false}); },
         [] { return std::optional<Expr>(binary(variable("x"), ast::BinOp::Eq, literal(Value(7)))); },
         {false, false},
         {Value(1), Value(2)}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const ir::OpPtr plan = make(ir::LeftOuterJoin{c.left(), c.right(), {"q"}, c.predicate()});
        Result<Rows> rows = exec(conn(), *plan, ExecContext());
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        ASSERT_EQ(rows->size(), c.q_ids.size());
        for (std::size_t at = 0; at < rows->size(); ++at) {
            const record::NamedRecord& row = (*rows)[at];
            if (c.padded[at]) {
                ASSERT_NE(row.get("q"), nullptr);
                for (const auto& [name, value] : row.fields()) {
                    if (name == "q" || name.starts_with("q.")) {
                        EXPECT_EQ(value, Value()) << name;
                    }
                }
            }
            ASSERT_NE(row.get("q.__id"), nullptr);
            EXPECT_EQ(*row.get("q.__id"), c.q_ids[at]);
            ASSERT_NE(row.get("x"), nullptr);
            EXPECT_NE(*row.get("x"), Value(9));
        }
    }
}

// Whole queries: a rewrite that seeds a later MATCH's node source answers as the filter it stands for, with and
// without the indexes; OPTIONAL MATCH through the interpreter.
TEST_F(CorrelatedTest, QueriesWithSeededSourcesAndOptionalMatch) {
    struct Case {
        const char* query;
        const char* column;
        std::vector<Value> want;
    };
    const Case kCases[] = {
        {"MATCH (a) MATCH (a) WHERE id(a) = 2 RETURN a.name AS v", "v", {"Bob"}},
        {"MATCH (a) MATCH (a:N {x: 1}) RETURN a.tag AS v", "v", {"float 1"}},
        {"OPTIONAL MATCH (z:Nope) WITH z AS a MATCH (a:N {x: 1}) RETURN a.tag AS v", "v", {}},
        {"MATCH (a:Person) MATCH (a:Person) WHERE a.name CONTAINS 'Bob' RETURN a.name AS v", "v", {"Bob"}},
        {"MATCH (p:Person) OPTIONAL MATCH (q:Person) WHERE q.age > p.age RETURN p.name AS n, q.name AS v ORDER BY n",
         "v",
         {Value(), "Ann"}},
        {"MATCH (p:Person) OPTIONAL MATCH (q:Person) WHERE q.age > 100 RETURN q AS v", "v", {Value(), Value()}},
        // A subquery's LIMIT, ORDER BY and DISTINCT apply to the rows of the current p only.
        {"MATCH (p:Person) WHERE EXISTS { MATCH (p)-->(f) RETURN f LIMIT 1 } RETURN p.name AS v", "v", {"Ann"}},
        {"MATCH (p:Person) WHERE EXISTS { MATCH (p)-->(f) RETURN DISTINCT f ORDER BY f.name SKIP 0 } "
         "RETURN p.name AS v",
         "v",
         {"Ann"}},
        // The right side runs only for left rows: none here, so its failing WHERE is never evaluated.
        {"MATCH (p:Nope) OPTIONAL MATCH (q:Person) WHERE q.age - q.name > 1 RETURN q AS v", "v", {}},
    };
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with indexes" : "without indexes");
        if (indexed) add_indexes();
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.query);
            EXPECT_EQ(column(c.query, c.column), c.want);
        }
    }
    Result<Rows> failing = run("MATCH (p:Person) OPTIONAL MATCH (q:Person) WHERE q.age - q.name > 1 RETURN q");
    ASSERT_FALSE(failing.ok());
    EXPECT_EQ(failing.error().message(),
              "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `-` to Integer and String");
}

// The correlated run recurses once per plan level, as the interpreter does: the tallest plan that can be built,
// row operators over a seeded scan, runs within a 2 MiB stack even under the sanitizers.
TEST_F(CorrelatedTest, TallestPlanRunsOnASmallStack) {
    ir::OpPtr plan = scan("Person", "b");
    for (std::uint32_t level = 1; level < ir::kMaxPlanDepth; ++level) {
        switch (level % 3) {
            case 0: plan = make(ir::Limit{std::move(plan), 5}); break;
            case 1: plan = make(ir::Skip{std::move(plan), 0}); break;
            default:
                plan = make(ir::Filter{std::move(plan), binary(property("b", "age"), ast::BinOp::Lt, variable("top"))});
        }
    }
    ASSERT_EQ(plan->height(), ir::kMaxPlanDepth);
    const record::NamedRecord outer = row_of({{"b", Value(2)}, {"top", Value(99)}});
    test_support::run_with_stack(2 * 1024 * 1024, [&] {
        Result<Rows> rows = correlated(*plan, outer);
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        ASSERT_EQ(rows->size(), 1U);
        EXPECT_EQ(*(*rows)[0].get("b.name"), Value("Bob"));
    });
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
