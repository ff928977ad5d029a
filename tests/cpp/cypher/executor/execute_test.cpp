// The run of a plan through the executor's entry (execute_with_ctx): it gives the rows of the operator tree, an
// expansion under a LIMIT pulls only the input it needs, filters drop and fail rows as they should, writing plans
// run without rows, and the tallest plan streams on a small stack.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/deep_input_support.h"
#include "common/result_rows.h"
#include "cypher/executor/expansion/expand.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/run.h"
#include "cypher/executor/streaming/limit.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "cypher/schema_infer/schema_infer.h"
#include "entry_fixture.h"
#include "row_support.h"
#include "storage/node/node.h"
#include "types/text.h"

namespace quillmere::cypher::executor::testing {

using quillmere::testing::copied_rows;
namespace {

using quillmere::testing::Row;
using types::NodeId;
using types::Value;

// Hands out its records and counts how often it was pulled.
class CountingIter final : public executor::Operator {
  public:
    CountingIter(record::RecordSchema schema, std::vector<record::Record> records, std::size_t& pulls)
        : schema_(std::move(schema)), records_(std::move(records)), pulls_(pulls) {}
    executor::RowStep next() override {
        ++pulls_;
        if (next_ >= records_.size()) return std::optional<record::Record>();
        return std::optional<record::Record>(records_[next_++]);
    }
    const record::RecordSchema& schema() const override { return schema_; }
    void rewind() override {
        next_ = 0;
    }

  private:
    record::RecordSchema schema_;
    std::vector<record::Record> records_;
    std::size_t next_ = 0;
    std::size_t& pulls_;
};

std::string row_text(const Row& row) {
    std::string text;
    for (const auto& [name, value] : row.fields()) text += name + "=" + types::to_string(value) + " ";
    return text;
}

std::vector<std::string> texts(const Rows& rows) {
    std::vector<std::string> out;
    for (const Row& row : rows) out.push_back(row_text(row));
    return out;
}

class ExecuteTest : public EntryTest {
  protected:
    ir::OpPtr plan_of(std::string_view query) {
        const ast::Statement statement = take(parser::parse(query));
        return take(planner::plan_with_procedures(conn(), statement, {}, nullptr));
    }
};

TEST_F(ExecuteTest, GivesTheOperatorTreesRows) {
    // A second Ann -> Bob relationship, a loop and an unlabelled node, so parallel edges and walks show.
    edge(ann_, bob_, "KNOWS", props({{"since", 2021}}));
    const NodeId cy = node({}, props({{"name", "Cy"}}));
    edge(bob_, cy, "LIKES");
    edge(cy, cy, "LIKES");
    const std::string_view queries[] = {
        "MATCH (a:Person)-[r:KNOWS]->(b) RETURN a, r, b",
        "MATCH (a)-[r]->(b) WITH a, r, 1 AS x RETURN *",
        "MATCH (a)-[r]-(b) RETURN a.name AS n, r.since AS s, b.name AS m",
        "MATCH (a:Person) WITH a AS x RETURN x.name AS n, x",
        "MATCH (a:Person) RETURN a.name AS n ORDER BY n DESC SKIP 1 LIMIT 1",
        "MATCH (a)-[*1..3]-(b) RETURN DISTINCT b.name AS n",
        "MATCH (a)-[rs:KNOWS|LIKES*]->(b) RETURN a.name AS n, rs, b.name AS m",
        "MATCH (a:Person) WHERE a.age > 26 RETURN a.name AS n",
        "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(c) RETURN a.name AS n, c.name AS m",
        "MATCH (a:Person) RETURN count(*) AS c, collect(a.name) AS names",
        "UNWIND [3, 1, 2] AS x WITH x WHERE x > 1 RETURN x SKIP 1",
        "MATCH (a:Person) RETURN a.name AS n, [(a)-->(b) | b.name] AS friends LIMIT 5",
    };
    for (const std::string_view query : queries) {
        SCOPED_TRACE(query);
        const ir::OpPtr plan = plan_of(query);
        ASSERT_TRUE(ir::is_read_only(*plan));
        Result<Rows> streamed = copied_rows(execute_with_ctx(conn(), *plan, ExecContext()));
        Result<Rows> interpreted = testing::run_operator(conn(), *plan, ExecContext());
        ASSERT_TRUE(streamed.ok()) << streamed.error().message();
        ASSERT_TRUE(interpreted.ok()) << interpreted.error().message();
        EXPECT_FALSE(interpreted->empty());
        EXPECT_EQ(texts(*streamed), texts(*interpreted));
    }
}

// The input is pulled once: the first hub's first spoke is the one row LIMIT 1 wants.
TEST_F(ExecuteTest, LimitOverAnExpansionExpandsOnlyTheRowsItNeeds) {
    const NodeId hub = node({"Hub"});
    for (int count = 0; count < 1000; ++count) edge(hub, node({"Spoke"}), "T");
    const ir::OpPtr plan = plan_of("MATCH (h:Hub)-[:T]->(s) RETURN s");
    const ir::LogicalOp* expand_op = plan.get();
    while (expand_op->get_if<ir::Expand>() == nullptr) expand_op = expand_op->inputs().front();
    schema_infer::PropertyRefs refs;
    schema_infer::collect_property_refs(*plan, refs);
    record::RecordSchema input_schema = schema_infer::infer_with_props(*expand_op->inputs().front(), refs);
    record::Record hub_record = input_schema.fresh_record();
    hub_record[*input_schema.find("h")] = Value(static_cast<std::int64_t>(hub.value));
    hub_record[*input_schema.find("h.__id")] = Value(static_cast<std::int64_t>(hub.value));
    const record::RecordSchema output_schema = schema_infer::infer_with_props(*expand_op, refs);
    const record::VariableLayouts input_layouts(input_schema);
    const record::VariableLayouts output_layouts(output_schema);
    const ExecContext ctx;
    executor::QueryState state(ctx);
    std::size_t pulls = 0;
    executor::OperatorPtr rows =
        std::make_unique<CountingIter>(std::move(input_schema), std::vector<record::Record>(3, hub_record), pulls);
    rows = std::make_unique<executor::expansion::Expand>(std::move(rows), *expand_op->get_if<ir::Expand>(),
                                                         output_schema, output_layouts, input_layouts, conn(), ctx,
                                                         state, executor::expansion::ExpandNeeds{});
    rows = std::make_unique<executor::streaming::Limit>(std::move(rows), 1);
    std::size_t given = 0;
    while (true) {
        executor::RowStep step = rows->next();
        ASSERT_TRUE(step.ok()) << step.error().message();
        if (!*step) break;
        ++given;
    }
    EXPECT_EQ(given, 1u);
    EXPECT_EQ(pulls, 1u);
}

TEST_F(ExecuteTest, FiltersDropUnknownRowsAndFailOnErrors) {
    EXPECT_EQ(texts(take(copied_rows(execute_with_ctx(
                  conn(), *plan_of("UNWIND [1, null, 3, 'a'] AS x WITH x WHERE x > 1 RETURN x"), ExecContext())))),
              (std::vector<std::string>{"x=3 "}));
    // The error of a later row ends the drain; the rows already passed are not returned.
    Result<Rows> failed =
        copied_rows(execute_with_ctx(conn(), *plan_of("UNWIND [2, 1] AS x WITH x WHERE [x][x - 1.5] = 1 RETURN x"),
                                     ExecContext()));
    EXPECT_EQ(error_text(failed), "TypeError(InvalidArgumentType) at runtime: list index must be an integer");
}

TEST_F(ExecuteTest, WritingPlansRunWithoutRows) {
    Result<Rows> created = copied_rows(execute_with_ctx(conn(), *plan_of("CREATE (n:Made {x: 1})"), ExecContext()));
    ASSERT_TRUE(created.ok()) << created.error().message();
    EXPECT_TRUE(created->empty());
    EXPECT_EQ(take(storage::node::find_nodes_by_label(conn(), "Made")).size(), 1u);
}

// Pulling a row goes down the chain of iterators one frame per level: the tallest plan that can be built, row
// operators over a scan, streams within a 2 MiB stack even under the sanitizers, and so does the tallest chain of
// filters on the right side of a join, over a scan the left record seeds.
TEST_F(ExecuteTest, TallestPlanStreamsOnASmallStack) {
    const auto yes = [] { return ast::Expr(ast::ExprKind::Literal{ast::LiteralValue{ast::LiteralValue::Bool{true}}}); };
    ir::OpPtr plan = take(ir::LogicalOp::make(ir::Scan{"Person", "b"}));
    ir::OpPtr filters = take(ir::LogicalOp::make(ir::Scan{"Person", "b"}));
    for (std::uint32_t level = 1; level < ir::kMaxPlanDepth; ++level) {
        if (level + 1 < ir::kMaxPlanDepth) filters = take(ir::LogicalOp::make(ir::Filter{std::move(filters), yes()}));
        switch (level % 4) {
            case 0: plan = take(ir::LogicalOp::make(ir::Limit{std::move(plan), 5})); break;
            case 1: plan = take(ir::LogicalOp::make(ir::Skip{std::move(plan), 0})); break;
            case 2: {
                ir::Expand expand;
                expand.input = std::move(plan);
                expand.src = "b";
                expand.dst = "c";
                plan = take(ir::LogicalOp::make(std::move(expand)));
                break;
            }
            default: plan = take(ir::LogicalOp::make(ir::Filter{std::move(plan), yes()}));
        }
    }
    ASSERT_EQ(plan->height(), ir::kMaxPlanDepth);
    // The left side binds b to each person; the right side finds the bound node under every filter.
    const ir::OpPtr join = take(ir::LogicalOp::make(
        ir::CorrelatedJoin{take(ir::LogicalOp::make(ir::Scan{"Person", "b"})), std::move(filters), false}));
    ASSERT_EQ(join->height(), ir::kMaxPlanDepth);
    test_support::run_with_stack(2 * 1024 * 1024, [&] {
        // The first Expand binds c to Ann's one neighbour; every later one finds it bound and keeps it.
        Result<Rows> rows = copied_rows(execute_with_ctx(conn(), *plan, ExecContext()));
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        ASSERT_EQ(rows->size(), 1U);
        // No operator reads a property, so the rows hold the bindings alone.
        const Value* b = rows->front().get("b");
        const Value* c = rows->front().get("c");
        ASSERT_TRUE(b != nullptr && c != nullptr);
        EXPECT_EQ(*b, Value(static_cast<std::int64_t>(ann_.value)));
        EXPECT_EQ(*c, Value(static_cast<std::int64_t>(bob_.value)));
        Result<Rows> joined = copied_rows(execute_with_ctx(conn(), *join, ExecContext()));
        ASSERT_TRUE(joined.ok()) << error_text(joined);
        std::vector<Value> bs;
        for (const Row& row : *joined) bs.push_back(row.get("b") != nullptr ? *row.get("b") : Value());
        EXPECT_EQ(bs, (std::vector<Value>{Value(static_cast<std::int64_t>(ann_.value)),
                                          Value(static_cast<std::int64_t>(bob_.value))}));
    });
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
