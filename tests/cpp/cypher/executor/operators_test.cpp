// The operators on hand-built inputs: the rules each one applies to the records it is given.
#include "cypher/executor/breakers/distinct.h"
#include "cypher/executor/breakers/sort.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/sources/precomputed_rows.h"
#include "cypher/executor/streaming/filter.h"
#include "cypher/executor/streaming/interrupt_poll.h"
#include "cypher/executor/streaming/limit.h"
#include "cypher/executor/streaming/project.h"
#include "cypher/executor/streaming/skip.h"
#include "cypher/executor/streaming/unwind.h"

#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/db_test_util.h"
#include "cypher/executor/breakers/groups.h"
#include "cypher/executor/convert.h"
#include "db/database.h"
#include "slot_support.h"

namespace quillmere::cypher::executor {
namespace {

using ast::ExprKind;
using record::Record;
using record::RecordSchema;
using types::Value;
using namespace slot_testing;  // NOLINT: the test builders

ast::Expr minus_one(ast::Expr operand) { return binary(std::move(operand), ast::BinOp::Sub, int_lit(1)); }

// A source that counts its pulls.
class CountingIter final : public Operator {
  public:
    CountingIter(RecordSchema schema, std::vector<Record> records, int* pulls)
        : schema_(std::move(schema)), records_(std::move(records)), pulls_(pulls) {}
    RowStep next() override {
        ++*pulls_;
        if (next_ >= records_.size()) return std::optional<Record>();
        return std::optional<Record>(records_[next_++]);
    }
    const RecordSchema& schema() const override { return schema_; }
    void rewind() override {
        next_ = 0;
    }

  private:
    RecordSchema schema_;
    std::vector<Record> records_;
    std::size_t next_ = 0;
    int* pulls_;
};

OperatorPtr source(RecordSchema schema, std::vector<Record> records) {
    return std::make_unique<sources::PrecomputedRows>(std::move(schema), std::move(records));
}

std::vector<Record> drain(Operator& iter) {
    std::vector<Record> out;
    while (true) {
        RowStep step = iter.next();
        EXPECT_TRUE(step.ok()) << (step.ok() ? "" : step.error().message());
        if (!step.ok() || !step.value()) return out;
        out.push_back(std::move(*step.value()));
    }
}

std::string first_error(Operator& iter) {
    while (true) {
        RowStep step = iter.next();
        if (!step.ok()) return step.error().message();
        if (!step.value()) return "ok";
    }
}

Value i(std::int64_t value) { return Value(value); }

class OperatorTest : public ::testing::Test {
  protected:
    db::Database db_ = testing::take(db::Database::open_memory());
    storage::sqlite::Connection& conn() { return db_.conn(); }
    executor::ExecContext ctx_;
    executor::QueryState state_{ctx_};

    // The variable layouts of `schema`, kept as long as the test, as a plan keeps those its operators read.
    const record::VariableLayouts& layouts(const RecordSchema& schema) { return layouts_.emplace_back(schema); }
    std::deque<record::VariableLayouts> layouts_;
};

// Only the Boolean true keeps a record: Null, false, numbers and text all drop it. GCC 12 at -O1 takes the null
// literal's variant, moved whole, for a partly read one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST_F(OperatorTest, FilterKeepsOnlyTrue) {
    const ast::Expr predicate = prop("n", "p");
    streaming::Filter filter(source(schema_of({"n.p", "tag"}),
                                    {{Value(), i(0)}, {i(1), i(1)}, {Value(1.5), i(2)}, {Value(false), i(3)},
                                  {Value("true"), i(4)}, {Value(true), i(5)}}),
                          predicate, layouts(schema_of({"n.p", "tag"})), conn(), ctx_, state_);
    EXPECT_EQ(drain(filter), (std::vector<Record>{{Value(true), i(5)}}));
    const ast::Expr always_null = null_lit();
    streaming::Filter none(source(schema_of({"a"}), {{i(1)}, {i(2)}}), always_null, layouts(schema_of({"a"})), conn(),
                           ctx_, state_);
    EXPECT_TRUE(drain(none).empty());
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// A property the input holds is copied, unless the entity is marked deleted: then it is evaluated and the
// evaluator refuses the read.
TEST_F(OperatorTest, ProjectionOfDeletedEntityIsEvaluated) {
    std::vector<ast::ReturnItem> items;
    items.push_back(ast::ReturnItem{prop("n", "name"), std::nullopt});
    const RecordSchema in = schema_of({"n", "n.__deleted", "n.name"});
    streaming::Project live(source(in, {{i(1), Value(false), Value("Ann")}}), items, schema_of({"n.name"}), layouts(in),
                            conn(), ctx_, state_);
    EXPECT_EQ(drain(live), (std::vector<Record>{{Value("Ann")}}));
    streaming::Project deleted(source(in, {{i(1), Value(true), Value("Ann")}}), items, schema_of({"n.name"}),
                               layouts(in), conn(), ctx_, state_);
    EXPECT_EQ(first_error(deleted),
              "EntityNotFound(Other) at runtime: DeletedEntityAccess: cannot access property `name` on deleted "
              "entity `n`");
}

// count(n) AS c over a record that already holds c copies it; the evaluator alone would find no "count(n)".
TEST_F(OperatorTest, ProjectionReadsAliasedAggregateBack) {
    std::vector<ast::ReturnItem> items;
    std::vector<ast::Expr> args;
    args.push_back(var("n"));
    items.push_back(ast::ReturnItem{call("count", std::move(args)), std::string("c")});
    items.push_back(ast::ReturnItem{int_lit(7), std::string("seven")});
    streaming::Project project(source(schema_of({"c"}), {{i(3)}}), items, schema_of({"c", "seven"}),
                               layouts(schema_of({"c"})), conn(), ctx_, state_);
    EXPECT_EQ(drain(project), (std::vector<Record>{{i(3), i(7)}}));
}

// The interrupt poll stands over every operator and only passes records on, so it says of them what its input says:
// a write above a write reads afresh only what changed after the write below, where hiding that currency made each
// clause of a chain of CREATE ... SET clauses read again every node of the clauses before it.
TEST_F(OperatorTest, InterruptPollPassesItsInputsCurrencyOn) {
    class CurrentSource final : public Operator {
      public:
        explicit CurrentSource(std::optional<std::uint64_t> as_of) : as_of_(as_of) {}
        RowStep next() override { return std::optional<Record>(); }
        const RecordSchema& schema() const override { return schema_; }
        void rewind() override {}
        std::optional<std::uint64_t> rows_current_as_of() const override { return as_of_; }

      private:
        RecordSchema schema_;
        std::optional<std::uint64_t> as_of_;
    };
    for (const std::optional<std::uint64_t> as_of : {std::optional<std::uint64_t>(7), std::optional<std::uint64_t>()}) {
        const OperatorPtr polled = streaming::with_interrupt_poll(std::make_unique<CurrentSource>(as_of), conn());
        EXPECT_EQ(polled->rows_current_as_of(), as_of);
    }
}

TEST_F(OperatorTest, SkipAndLimitPullOnlyWhatTheyNeed) {
    struct Case {
        bool is_limit;
        std::uint64_t count;
        std::vector<std::int64_t> want;
        int want_pulls;
    };
    const Case cases[] = {
        {false, 2, {3}, 4},       // skips two, yields the third, then the end
        {false, 5, {}, 4},        // runs out while skipping
        {true, 0, {}, 0},         // never pulls
        {true, 2, {1, 2}, 2},     // stops at the limit without asking for more
        {true, 5, {1, 2, 3}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.is_limit ? "LIMIT " : "SKIP ") + std::to_string(c.count));
        int pulls = 0;
        OperatorPtr input = std::make_unique<CountingIter>(schema_of({"x"}), std::vector<Record>{{i(1)}, {i(2)}, {i(3)}},
                                                           &pulls);
        OperatorPtr iter;
        if (c.is_limit) {
            iter = std::make_unique<streaming::Limit>(std::move(input), c.count);
        } else {
            iter = std::make_unique<streaming::Skip>(std::move(input), c.count);
        }
        std::vector<Record> want;
        for (std::int64_t value : c.want) want.push_back({i(value)});
        EXPECT_EQ(drain(*iter), want);
        EXPECT_EQ(pulls, c.want_pulls);
    }
}

// Records with equal keys keep their input order, Null keys last; a key that fails to evaluate fails the pull
// with its error instead of sorting as Null.
TEST_F(OperatorTest, SortIsStableAndFailingKeysFail) {
    std::vector<ast::SortItem> items;
    items.push_back(ast::SortItem{minus_one(prop("n", "p")), false});
    breakers::Sort sort(source(schema_of({"n.p", "tag"}),
                               {{Value(), i(0)}, {i(5), i(1)}, {Value(), i(2)}, {i(3), i(3)}, {i(5), i(4)}}),
                      items, layouts(schema_of({"n.p", "tag"})), conn(), ctx_, state_);
    std::vector<std::int64_t> tags;
    for (const Record& record : drain(sort)) tags.push_back(*record[1].if_i64());
    EXPECT_EQ(tags, (std::vector<std::int64_t>{3, 1, 4, 0, 2}));

    breakers::Sort failing(source(schema_of({"n.p", "tag"}), {{i(5), i(0)}, {Value("a"), i(1)}}), items,
                           layouts(schema_of({"n.p", "tag"})), conn(), ctx_, state_);
    EXPECT_EQ(first_error(failing),
              "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `-` to String and Integer");
}

// A sort that need give only its first k records holds at most 2k at once and gives the same first k as the
// full stable sort, ties in input order (ties straddle every thinning here); keys that compare inconsistently
// (an integer beside a date) turn the thinning off, so every record is held.
TEST_F(OperatorTest, BoundedSortHoldsFewRecordsAndKeepsTheFullOrder) {
    std::vector<ast::SortItem> items;
    items.push_back(ast::SortItem{prop("n", "p"), false});
    std::vector<Record> records;
    for (std::int64_t tag = 0; tag < 40; ++tag) records.push_back({tag % 7 == 3 ? Value() : i((tag * 5) % 4), i(tag)});
    const auto tags = [](const std::vector<Record>& sorted, std::size_t count) {
        std::vector<std::int64_t> out;
        for (std::size_t at = 0; at < count && at < sorted.size(); ++at) out.push_back(*sorted[at][1].if_i64());
        return out;
    };
    const record::VariableLayouts& sorted_layouts = layouts(schema_of({"n.p", "tag"}));
    breakers::Sort full(source(schema_of({"n.p", "tag"}), records), items, sorted_layouts, conn(), ctx_, state_);
    const std::vector<Record> everything = drain(full);
    ASSERT_EQ(everything.size(), records.size());
    for (const std::uint64_t wanted : {0u, 1u, 3u, 4u, 9u, 39u, 40u, 100u}) {
        SCOPED_TRACE(wanted);
        breakers::Sort bounded(source(schema_of({"n.p", "tag"}), records), items, sorted_layouts, conn(), ctx_, state_,
                               wanted);
        EXPECT_EQ(tags(drain(bounded), wanted), tags(everything, wanted));
        EXPECT_LE(bounded.most_held(), std::max<std::size_t>(2 * wanted, 1));
    }

    records.insert(records.begin(), Record{Value(temporal::CypherDate{2024, 1, 1}), i(40)});
    breakers::Sort mixed(source(schema_of({"n.p", "tag"}), records), items, sorted_layouts, conn(), ctx_, state_, 1);
    EXPECT_EQ(drain(mixed).size(), records.size());
    EXPECT_EQ(mixed.most_held(), records.size());
}

// NaNs are told apart by their bits; the two zeros are one value, the first one seen kept.
TEST_F(OperatorTest, DistinctComparesNaNsByBitsAndZerosAsEqual) {
    const double nan = std::nan("");
    breakers::Distinct distinct(source(schema_of({"a", "b"}), {{Value(), Value()},
                                                             {Value(), Value()},
                                                             {Value(0.0), i(1)},
                                                             {Value(-0.0), i(1)},
                                                             {Value(nan), i(2)},
                                                             {Value(nan), i(2)},
                                                             {Value(-nan), i(2)},
                                                             {Value(0.0), i(1)}}));
    const std::vector<Record> kept = drain(distinct);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0], (Record{Value(), Value()}));
    EXPECT_FALSE(std::signbit(*kept[1][0].if_f64()));
    EXPECT_TRUE(std::isnan(*kept[2][0].if_f64()));
    EXPECT_FALSE(std::signbit(*kept[2][0].if_f64()));
    EXPECT_TRUE(std::signbit(*kept[3][0].if_f64()));
}

TEST_F(OperatorTest, EmptyRowYieldsOneRecordWithoutValues) {
    const OperatorPtr empty = sources::empty_row();
    EXPECT_EQ(drain(*empty), (std::vector<Record>{Record{}}));
}

// UNWIND over one input record (slot "k" = 9), the list given as the parameter $list.
TEST_F(OperatorTest, UnwindElements) {
    types::PropertyMap entry_map;
    entry_map.insert_or_assign("name", Value("m"));
    entry_map.insert_or_assign("__id", i(42));
    const types::Node node{types::NodeId(3), {"L"}, [] {
                               types::PropertyMap p;
                               p.insert_or_assign("name", Value("nd"));
                               return p;
                           }()};
    struct Case {
        std::string_view label;
        Value list;
        std::vector<Record> want;  // slots: k, x, x.__id, x.__label, x.__labels, x.name
        std::string error;
    };
    const Value node_value(node);
    const std::vector<Case> cases = {
        {"null", Value(), {}, ""},
        {"empty list", Value(types::List{}), {}, ""},
        {"list of null", Value(types::List{Value()}), {{i(9), Value(), Value(), Value(), Value(), Value()}}, ""},
        {"integers", Value(types::List{i(1), i(2)}),
         {{i(9), i(1), Value(), Value(), Value(), Value()}, {i(9), i(2), Value(), Value(), Value(), Value()}}, ""},
        {"node", Value(types::List{node_value}),
         {{i(9), i(3), i(3), Value("L"), Value(types::List{Value("L")}), Value("nd")}}, ""},
        // A map binds its entries, except one named like the row's bookkeeping.
        {"map", Value(types::List{Value(entry_map)}),
         {{i(9), Value(entry_map), Value(), Value(), Value(), Value("m")}}, ""},
        {"not a list", i(1), {}, "SemanticError(Other) at semantic analysis: UNWIND requires a list, got: 1"},
    };
    const ast::Expr expr = param("list");
    const std::string variable = "x";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        types::PropertyMap params;
        params.insert_or_assign("list", c.list);
        executor::ExecContext ctx;
        ctx.params = &params;
        executor::QueryState state(ctx);
        const RecordSchema out = schema_of({"k", "x", "x.__id", "x.__label", "x.__labels", "x.name"});
        streaming::Unwind unwind(source(schema_of({"k"}), {{i(9)}}), variable, expr, out, layouts(out),
                                 layouts(schema_of({"k"})), conn(), ctx, state);
        if (!c.error.empty()) {
            EXPECT_EQ(first_error(unwind), c.error);
            continue;
        }
        EXPECT_EQ(drain(unwind), c.want);
    }
}

// The groups of `rows` (of schema `in`) as records of `out`, fed to one Groups a record at a time.
Result<std::vector<Record>> aggregate_records(storage::sqlite::Connection& conn, const RecordSchema& in,
                                              const std::vector<Record>& rows, const RecordSchema& out,
                                              std::span<const ast::Expr> keys,
                                              std::span<const ir::AggregateExpr> aggregates) {
    types::HeldMemory uncounted;
    const executor::ExecContext ctx;
    executor::QueryState state(ctx);
    const record::VariableLayouts in_layouts(in);
    breakers::Groups groups(in, out, in_layouts, keys, aggregates, conn, ctx, state, uncounted);
    for (const Record& row : rows) QM_TRY(groups.add(row));
    return groups.finish();
}

// Groups in order of first appearance (a null key is a group of its own), each aggregate over its group's rows
// in row order, only the slots the output schema names written; an aggregate's error is returned.
TEST_F(OperatorTest, AggregateSlotRecordsGroupComputeAndFail) {
    const RecordSchema in = schema_of({"n", "n.__id", "n.k", "n.v"});
    const std::vector<Record> rows = {{i(1), i(1), Value("a"), i(10)},
                                      {i(2), i(2), Value("b"), Value(2.5)},
                                      {i(3), i(3), Value("a"), Value()},
                                      {i(4), i(4), Value(), i(7)}};

    std::vector<ast::Expr> keys;
    keys.push_back(prop("n", "k"));
    std::vector<ir::AggregateExpr> aggregates;
    aggregates.push_back(aggregate(ir::AggregateFunction::Sum, "sum", prop("n", "v")));
    aggregates.push_back(aggregate(ir::AggregateFunction::Collect, "collect", prop("n", "v"), "vs"));
    aggregates.push_back(aggregate(ir::AggregateFunction::Count, "count", star()));
    const RecordSchema out = schema_of({"n.k", "sum(n.v)", "vs", "count(*)"});

    Result<std::vector<Record>> got = aggregate_records(conn(), in, rows, out, keys, aggregates);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, (std::vector<Record>{{Value("a"), i(10), Value(types::List{i(10)}), i(2)},
                                         {Value("b"), Value(2.5), Value(types::List{Value(2.5)}), i(1)},
                                         {Value(), i(7), Value(types::List{i(7)}), i(1)}}));

    std::vector<ir::AggregateExpr> failing;
    failing.push_back(aggregate(ir::AggregateFunction::PercentileCont, "percentileCont", prop("n", "v"), std::nullopt,
                                int_lit(2)));
    Result<std::vector<Record>> slot_error = aggregate_records(conn(), in, rows, schema_of({"n.k"}), keys, failing);
    ASSERT_FALSE(slot_error.ok());
    EXPECT_EQ(slot_error.error().message(),
              "ArgumentError(NumberOutOfRange) at runtime: percentile must be between 0.0 and 1.0, got 2");
}

// A bare-variable key brings its "v.*" slots from the group's first record, only where the output schema has them.
TEST_F(OperatorTest, AggregateBareVariableKeyCarriesOnlyOutputSlots) {
    const RecordSchema in = schema_of({"n", "n.__id", "n.name", "n.age"});
    const std::vector<Record> rows = {{i(1), i(1), Value("Ann"), i(30)}, {i(1), i(1), Value("Ann"), i(30)},
                                      {i(2), i(2), Value("Bob"), i(25)}};
    std::vector<ast::Expr> keys;
    keys.push_back(var("n"));
    std::vector<ir::AggregateExpr> aggregates;
    aggregates.push_back(aggregate(ir::AggregateFunction::Count, "count", star(), "c"));
    const RecordSchema out = schema_of({"n", "n.name", "c"});
    Result<std::vector<Record>> got = aggregate_records(conn(), in, rows, out, keys, aggregates);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, (std::vector<Record>{{i(1), Value("Ann"), i(2)}, {i(2), Value("Bob"), i(1)}}));
}

}  // namespace
}  // namespace quillmere::cypher::executor
