// Later clauses run for each row of the clauses before them: node sources and expansions seeded by the row's
// bindings (each answering as the filter it stands for), row operators of a subquery over seeded input, and
// OPTIONAL MATCH's joined and padded rows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/deep_input_support.h"
#include "cypher/executor/run.h"
#include "entry_fixture.h"
#include "row_support.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"

namespace quillmere::cypher::executor::testing {
namespace {

using ast::Expr;
using ast::ExprKind;
using types::Value;

Expr literal(Value value) {
    if (value.is_null()) return Expr(ExprKind::Literal{ast::LiteralValue{ast::LiteralValue::Null{}}});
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

// Ann (1) and Bob (2) of the fixture, an N with x = 1.0 (3) and an N with x = 2 (4); add_indexes indexes :N(x)
// and gives :Person(name) a full-text index.
class SeededClausesTest : public EntryTest {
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

    types::NodeId one_;
    types::NodeId two_;
};

// A node source whose variable an earlier clause binds reads that node and keeps it only when it passes the
// source's own test; a null binding finds nothing. With the indexes the sources are lookups, which answer alike:
// the id expression and the index keys are tested against the bound node under `=`, and a bound full-text
// variable is tested, not searched for. Ann (1), Bob (2), the N with x = 1.0 (3) and the N with x = 2 (4).
TEST_F(SeededClausesTest, SeededNodeSources) {
    struct Case {
        const char* query;
        std::vector<Value> want;  // column v
    };
    const Case kCases[] = {
        {"MATCH (b {name: 'Bob'}) WITH b MATCH (b:Person) RETURN b.name AS v", {"Bob"}},
        {"MATCH (b {name: 'Bob'}) WITH b MATCH (b:N) RETURN b.name AS v", {}},
        {"OPTIONAL MATCH (b:Nope) WITH b MATCH (b:Person) RETURN b.name AS v", {}},
        {"MATCH (b {name: 'Bob'}) WITH b MATCH (b) WHERE id(b) = 1 RETURN b.name AS v", {}},
        {"MATCH (b {name: 'Bob'}) WITH b MATCH (b) WHERE id(b) = 2.0 RETURN b.name AS v", {"Bob"}},
        {"MATCH (o {tag: 'float 1'}) WITH id(o) AS o MATCH (b) WHERE id(b) = o RETURN b.tag AS v", {"float 1"}},
        {"OPTIONAL MATCH (b:Nope) WITH b MATCH (b) WHERE id(b) = 2 RETURN b.name AS v", {}},
        // Keys compare with `=`: the stored 1.0 holds 1.
        {"MATCH (b {tag: 'float 1'}) WITH b MATCH (b:N {x: 1}) RETURN b.tag AS v", {"float 1"}},
        {"MATCH (b {tag: 'int 2'}) WITH b MATCH (b:N {x: 1}) RETURN b.tag AS v", {}},
        {"MATCH (b {name: 'Ann'}) WITH b MATCH (b:N {x: 1}) RETURN b.tag AS v", {}},
        {"OPTIONAL MATCH (b:Nope) WITH b MATCH (b:N {x: 1}) RETURN b.tag AS v", {}},
        {"MATCH (b:N {x: 1}) RETURN b.tag AS v", {"float 1"}},
        {"MATCH (b {name: 'Ann'}) WITH b MATCH (b:Person) WHERE b.name CONTAINS 'Bob' RETURN b.name AS v", {}},
        {"MATCH (b {name: 'Bob'}) WITH b MATCH (b:Person) WHERE b.name CONTAINS 'Bob' RETURN b.name AS v", {"Bob"}},
        {"MATCH (b {tag: 'float 1'}) WITH b MATCH (b:Person) WHERE b.name CONTAINS 'Bob' RETURN b.tag AS v", {}},
        {"MATCH (b:Person) WHERE b.name CONTAINS 'Bob' RETURN b.name AS v", {"Bob"}},
        {"MATCH (b {name: 'Bob'}) WITH b MATCH (b:Person) WHERE b.name CONTAINS 'ob' AND b.age > 28 RETURN b.name AS v",
         {}},
        {"MATCH (b {name: 'Bob'}) WITH b MATCH (b:Person) WHERE b.name CONTAINS 'ob' AND b.age < 28 RETURN b.name AS v",
         {"Bob"}},
        {"MATCH (b {name: 'Bob'}) WITH b MATCH (b:Person) WHERE b.name CONTAINS 'ob' AND b.age < 28 AND b.name "
         "ENDS WITH 'x' RETURN b.name AS v",
         {}},
        // An earlier clause's value that a later WHERE compares with.
        {"WITH 28 AS top MATCH (b:Person) WHERE b.age < top RETURN b.name AS v", {"Bob"}},
    };
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with indexes" : "without indexes");
        if (indexed) add_indexes();
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.query);
            EXPECT_EQ(column(c.query, "v"), c.want);
        }
    }
    // A value that is no node cannot be matched as one: the statement is refused before it runs.
    for (const char* query : {"WITH 2 AS b MATCH (b:Person) RETURN b.name AS v",
                              "WITH 'b' AS b MATCH (b:Person) RETURN b.name AS v"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(error_text(run(query)),
                  "SyntaxError(VariableTypeConflict) at parse: variable `b` already defined as a scalar value");
    }
}

// A subquery's row operators run over its seeded input, and its expressions see the outer row: a LIMIT 1 over a
// seeded scan keeps the bound node, not the label's first; a count over it counts the one node; a sort of keys
// computed from an outer value and an UNWIND of an outer list use the outer row's values.
TEST_F(SeededClausesTest, SubqueryRowOperatorsRunOverSeededInput) {
    struct Case {
        const char* subquery;  // an EXISTS over b = Bob, sign = -1 and xs = [5, 6]
        bool want;
    };
    const Case kCases[] = {
        {"MATCH (b:Person) WITH b LIMIT 1 WITH b WHERE b.name = 'Bob' RETURN b", true},
        {"MATCH (b:Person) WITH b SKIP 0 LIMIT 1 WITH b WHERE b.name = 'Bob' RETURN b", true},
        {"MATCH (b:Person) WITH DISTINCT b WITH b WHERE b.name = 'Ann' RETURN b", false},
        {"MATCH (b:Person) WITH count(*) AS c WHERE c = 1 RETURN c", true},
        {"MATCH (b:Person) UNWIND [1, 3, 2] AS v WITH v * sign AS k ORDER BY k LIMIT 1 WITH k WHERE k = -3 RETURN k",
         true},
        {"MATCH (b:Person) UNWIND [1, 3, 2] AS v WITH v * sign AS k ORDER BY k LIMIT 1 WITH k WHERE k = -1 RETURN k",
         false},
        {"MATCH (b:Person) UNWIND xs AS v WITH v WHERE v = 6 RETURN v", true},
        {"MATCH (b:Person) UNWIND xs AS v WITH v WHERE v = 7 RETURN v", false},
    };
    for (const Case& c : kCases) {
        const std::string query = std::string("MATCH (b:Person {name: 'Bob'}) WITH b, -1 AS sign, [5, 6] AS xs ") +
                                  "RETURN EXISTS { " + c.subquery + " } AS v";
        SCOPED_TRACE(query);
        EXPECT_EQ(column(query, "v"), std::vector<Value>{Value(c.want)});
    }
}

// OPTIONAL MATCH: each left row joined with its matches that the WHERE accepts (left values win a shared name),
// or once with the optional variable and all its keys null, set in place when the left row holds them. The join
// runs on slot records, so a padded row holds the keys of the join's schema.
TEST_F(SeededClausesTest, OptionalMatchPadsRowsWithoutAMatch) {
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
         [] { return make(ir::CrossProduct{unwind({Value()}, "q"), unwind({8}, "x"), false}); },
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
        Result<Rows> rows = testing::run_operator(conn(), *plan, ExecContext());
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        ASSERT_EQ(rows->size(), c.q_ids.size());
        for (std::size_t at = 0; at < rows->size(); ++at) {
            const quillmere::testing::Row& row = (*rows)[at];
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
// without the indexes; OPTIONAL MATCH through the query entry.
TEST_F(SeededClausesTest, QueriesWithSeededSourcesAndOptionalMatch) {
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

// The right side of a join is built over the left record, which seeds its scan: the tallest plan that fits under
// the join, row operators over a seeded scan whose filter reads the left record, runs within a 2 MiB stack even
// under the sanitizers.
TEST_F(SeededClausesTest, TallestRightSideRunsOnASmallStack) {
    ir::OpPtr plan = scan("Person", "b");
    for (std::uint32_t level = 2; level < ir::kMaxPlanDepth; ++level) {
        switch (level % 3) {
            case 0: plan = make(ir::Limit{std::move(plan), 5}); break;
            case 1: plan = make(ir::Skip{std::move(plan), 0}); break;
            default:
                plan = make(ir::Filter{std::move(plan), binary(property("b", "age"), ast::BinOp::Lt, variable("top"))});
        }
    }
    // The left side binds top = 99 and b to each person whose name is Bob.
    ir::OpPtr left = make(ir::CrossProduct{
        unwind({99}, "top"),
        make(ir::Filter{scan("Person", "b"), binary(property("b", "name"), ast::BinOp::Eq, literal(Value("Bob")))}),
        false});
    const ir::OpPtr join = make(ir::CorrelatedJoin{std::move(left), std::move(plan), false});
    ASSERT_EQ(join->height(), ir::kMaxPlanDepth);
    test_support::run_with_stack(2 * 1024 * 1024, [&] {
        Result<Rows> rows = testing::run_operator(conn(), *join, ExecContext());
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        ASSERT_EQ(rows->size(), 1U);
        EXPECT_EQ(*(*rows)[0].get("b"), Value(static_cast<std::int64_t>(bob_.value)));
    });
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
