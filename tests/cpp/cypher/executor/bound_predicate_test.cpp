// Filters bound to slots: the bound form agrees with the general evaluator, answer and error, including on the
// records only the evaluator can judge; the node-slot cache an expansion writes destinations from.
#include "cypher/executor/bound_predicate.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/db_test_util.h"
#include "cypher/eval/messages.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/grouping_key.h"
#include "cypher/executor/node_cache.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/sources/precomputed_rows.h"
#include "cypher/executor/streaming/filter.h"
#include "cypher/executor/subquery.h"
#include "cypher/parser/mod.h"
#include "db/database.h"
#include "slot_support.h"
#include "storage/node/node.h"
#include "types/text.h"

namespace quillmere::cypher::executor {
namespace {

using ast::BinOp;
using record::Record;
using record::RecordSchema;
using types::Value;
using namespace slot_testing;  // NOLINT: the test builders

ast::Expr text_lit(std::string text) {
    return ast::Expr(ExprKind(ExprKind::Literal{ast::LiteralValue(ast::LiteralValue::String{std::move(text)})}));
}

Value list_of(std::vector<Value> items) { return Value(types::List(std::move(items))); }

class BoundPredicateTest : public ::testing::Test {
  protected:
    db::Database db_ = testing::take(db::Database::open_memory());
    storage::sqlite::Connection& conn() { return db_.conn(); }
};

TEST_F(BoundPredicateTest, AgreesWithTheEvaluator) {
    const RecordSchema schema = schema_of({"n", "n.__deleted", "n.__labels", "n.age", "n.name"});
    const Value person = list_of({Value("Person")});
    // n = 7, a person aged 30 named Ann, unless a case says otherwise.
    const auto row = [&](Value labels = Value(), Value age = Value(std::int64_t{30}), Value own = Value(std::int64_t{7}),
                         Value deleted = Value(false)) {
        return Record{std::move(own), std::move(deleted), labels.is_null() ? person : std::move(labels),
                      std::move(age), Value("Ann")};
    };
    // Declines: the slots cannot settle it, and the bound form hands the record to the general evaluator.
    enum class Want { True, False, Declines };
    struct Case {
        const char* name;
        ast::Expr predicate;
        Record record;
        Want want;
    };
    std::vector<Case> cases;
    cases.push_back({"label held", binary(text_lit("Person"), BinOp::In, prop("n", "__labels")), row(), Want::True});
    cases.push_back({"label not held", binary(text_lit("City"), BinOp::In, prop("n", "__labels")), row(), Want::False});
    // A null among the labels makes a miss null, which drops the record like false.
    cases.push_back({"null among labels", binary(text_lit("City"), BinOp::In, prop("n", "__labels")),
                     row(list_of({Value("Person"), Value()})), Want::False});
    cases.push_back({"comparison", binary(prop("n", "age"), BinOp::Lt, int_lit(50)), row(), Want::True});
    cases.push_back({"comparison of other types is null",
                     binary(prop("n", "name"), BinOp::Lt, int_lit(50)), row(), Want::False});
    cases.push_back({"conjunction", binary(binary(prop("n", "age"), BinOp::Gt, int_lit(25)), BinOp::And,
                                           binary(text_lit("Person"), BinOp::In, prop("n", "__labels"))),
                     row(), Want::True});
    cases.push_back({"conjunction with a false side", binary(binary(prop("n", "age"), BinOp::Gt, int_lit(40)),
                                                             BinOp::And, binary(prop("n", "age"), BinOp::Lt, int_lit(50))),
                     row(), Want::False});
    cases.push_back({"parameter", binary(prop("n", "age"), BinOp::Lt, param("limit")), row(), Want::True});
    cases.push_back({"not a Boolean at the top", binary(prop("n", "age"), BinOp::Add, int_lit(1)), row(), Want::False});
    // What the flattened slots cannot settle goes to the evaluator: a null property (the evaluator may read the
    // node), a null variable, an entity marked deleted (the evaluator refuses the read), an operator that fails.
    cases.push_back({"null property", binary(prop("n", "age"), BinOp::Lt, int_lit(50)),
                     row(Value(), Value()), Want::Declines});
    cases.push_back({"null variable", binary(prop("n", "age"), BinOp::Lt, int_lit(50)),
                     row(Value(), Value(std::int64_t{30}), Value()), Want::Declines});
    cases.push_back({"deleted", binary(prop("n", "age"), BinOp::Lt, int_lit(50)),
                     row(Value(), Value(std::int64_t{30}), Value(std::int64_t{7}), Value(true)), Want::Declines});
    cases.push_back({"failing operator", binary(int_lit(1), BinOp::In, prop("n", "age")), row(), Want::Declines});
    cases.push_back({"missing parameter", binary(prop("n", "age"), BinOp::Lt, param("absent")), row(), Want::Declines});
    // Shapes it does not bind: a function call, a property the schema lacks, the whole entity.
    cases.push_back({"function", call1("exists", prop("n", "age")), row(), Want::Declines});
    cases.push_back({"property not in the schema", binary(prop("n", "height"), BinOp::Lt, int_lit(50)), row(),
                     Want::Declines});
    cases.push_back({"whole entity", binary(prop("n", "__entity"), BinOp::Eq, null_lit()), row(), Want::Declines});

    types::PropertyMap params;
    params.insert_or_assign("limit", Value(std::int64_t{31}));
    executor::ExecContext ctx;
    ctx.params = &params;
    executor::QueryState state(ctx);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        eval::EvalContext ectx = executor::make_eval_context(conn(), ctx, state);
        BoundPredicate bound(c.predicate, schema);
        const Result<bool> got = bound.test_full(c.record, ectx);
        const Result<bool> want = eval::eval_predicate(c.predicate, record::SlotView(schema, c.record), ectx);
        ASSERT_EQ(got.ok(), want.ok()) << (got.ok() ? want.error().message() : got.error().message());
        if (!got.ok()) {
            EXPECT_EQ(got.error().message(), want.error().message());
            continue;
        }
        EXPECT_EQ(got.value(), want.value());
        if (c.want != Want::Declines) {
            EXPECT_EQ(got.value(), c.want == Want::True);
        }
    }
}

// The filter over a record the bound form declines still gives the evaluator's answer, error included.
TEST_F(BoundPredicateTest, FilterFallsBackToTheEvaluator) {
    const RecordSchema schema = schema_of({"n", "n.__deleted", "n.age"});
    const ast::Expr predicate = binary(prop("n", "age"), BinOp::Lt, int_lit(50));
    const executor::ExecContext ctx;
    executor::QueryState state(ctx);
    const record::VariableLayouts layouts(schema);
    streaming::Filter filter(std::make_unique<sources::PrecomputedRows>(
                              schema, std::vector<Record>{{Value(std::int64_t{1}), Value(false), Value(std::int64_t{20})},
                                                          {Value(std::int64_t{2}), Value(true), Value(std::int64_t{20})}}),
                          predicate, layouts, conn(), ctx, state);
    RowStep first = filter.next();
    ASSERT_TRUE(first.ok() && first.value().has_value());
    RowStep second = filter.next();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), eval::messages::deleted_property_access("age", "n").message());
}

// Every kind over records of every shape a variable takes in a slot record (a flattened node or relationship, one
// held whole, a null one, a deleted node, a node known by its id alone, a map, a date, an integer, a list): the bound
// expression gives exactly the evaluator's value, or its error (kind and text).
TEST_F(BoundPredicateTest, BoundExpressionsGiveTheEvaluatorsValueOrError) {
    testing::must(db_.begin_write());
    types::PropertyMap stored;
    stored.insert_or_assign("age", Value(std::int64_t{30}));
    stored.insert_or_assign("height", Value(std::int64_t{170}));
    const std::vector<std::string> person{"Person"};
    const types::NodeId id = testing::take(storage::node::create_node(conn(), person, stored));
    const Value node_id(static_cast<std::int64_t>(id.value));
    const RecordSchema schema = schema_of({"n", "n.__id", "n.__label", "n.__labels", "n.__deleted", "n.age", "n.name",
                                           "r", "r.__src", "r.__dst", "r.__type", "r.__edge_seq", "r.__entity", "r.w",
                                           "m", "m.a", "d", "d.year", "i", "i.x", "l", "k", "k.__id", "k.__label",
                                           "k.age"});
    types::PropertyMap map;
    map.insert_or_assign("a", Value(std::int64_t{1}));
    map.insert_or_assign("b", Value("two"));
    types::Edge whole;
    whole.src = id;
    whole.dst = id;
    whole.label = "W";
    whole.properties.insert_or_assign("w", Value(std::int64_t{9}));
    const Value date(temporal::CypherDate{2024, 2, 29});
    const Value labels = list_of({Value("Person")});
    const Record full{node_id, node_id, Value("Person"), labels, Value(false), Value(std::int64_t{30}), Value("Ann"),
                      Value("T"), node_id, Value(std::int64_t{2}), Value("T"), Value(std::int64_t{0}), Value(),
                      Value(std::int64_t{5}), Value(map), Value(std::int64_t{1}), date, Value(), Value(std::int64_t{5}),
                      Value(), list_of({Value(std::int64_t{1}), Value(std::int64_t{2})}), node_id, node_id,
                      Value("Person"), Value()};
    Record nulls = schema.fresh_record();
    Record deleted = full;
    deleted[4] = Value(true);
    Record held_whole = full;
    held_whole[12] = Value(whole);
    const struct {
        const char* name;
        const Record& record;
    } kRecords[] = {{"full", full}, {"nulls", nulls}, {"deleted", deleted}, {"whole", held_whole}};
    const char* const kExpressions[] = {
        "n", "n.age", "n.name", "n.height", "n.labels", "n.__entity", "n:Person", "n:City", "NOT n:Person",
        "n.age + 1", "n.age > 25 AND n:Person", "n IS NULL", "n.age IS NOT NULL", "[n.age, n.name, 1]", "r", "r.w",
        "r:T", "r:W", "m", "m.a", "m.b", "d", "d.year", "i", "i.x", "l", "k", "k.height", "k.age", "k:Person",
        "k:City", "$p", "$absent + 1", "toUpper(n.name)", "CASE WHEN n.age > 1 THEN 'x' ELSE 'y' END",
        "size(l) + n.age", "NOT n.age", "n.age - 'a'", "l + [n.name]", "m['a'] + n.age", "-n.age", "x"};
    types::PropertyMap params;
    params.insert_or_assign("p", Value(std::int64_t{7}));
    executor::ExecContext ctx;
    ctx.params = &params;
    executor::QueryState state(ctx);
    for (const char* const text : kExpressions) {
        Result<ast::Statement> parsed = parser::parse(std::string("RETURN ") + text);
        ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().message();
        const ast::Expr& expr = parsed->get<ast::ReturnStatement>().return_clause.items.at(0).expr;
        eval::EvalContext bound_ectx = executor::make_eval_context(conn(), ctx, state);
        BoundExpr bound(expr, schema);
        for (const auto& [name, record] : kRecords) {
            SCOPED_TRACE(std::string(text) + " on " + name);
            eval::EvalContext ectx = executor::make_eval_context(conn(), ctx, state);
            const Result<Value> want = eval::eval_expr(expr, record::SlotView(schema, record), ectx);
            const Result<Value> got = bound.evaluate(record, bound_ectx);
            ASSERT_EQ(got.ok(), want.ok()) << (want.ok() ? got.error().message() : want.error().message());
            if (want.ok()) {
                EXPECT_EQ(types::to_string(got.value()), types::to_string(want.value()));
                EXPECT_TRUE(executor::grouping_key::equal(got.value(), want.value()) ||
                            (got->is_null() && want->is_null()));
            } else {
                EXPECT_EQ(got.error().kind(), want.error().kind());
                EXPECT_EQ(got.error().message(), want.error().message());
            }
        }
    }
    testing::must(db_.rollback());
}

class NodeSlotCacheTest : public BoundPredicateTest {};

// A node reached again is written from what its first read kept, until the connection writes.
TEST_F(NodeSlotCacheTest, KeepsNodesUntilTheConnectionWrites) {
    const std::vector<std::string> labels{"Person"};
    types::PropertyMap properties;
    properties.insert_or_assign("age", Value(std::int64_t{30}));
    testing::must(db_.begin_write());
    const types::NodeId id = testing::take(storage::node::create_node(conn(), labels, properties));
    const RecordSchema schema = schema_of({"tag", "n", "n.__labels", "n.age"});
    const NodeSlots slots(schema, "n");
    NodeSlotCache cache(conn(), slots);
    const auto filled = [&] {
        Record record = schema.fresh_record();
        record[0] = Value("kept");
        testing::must(cache.fill(id, record));
        return record;
    };
    const Record want{Value("kept"), Value(static_cast<std::int64_t>(id.value)), list_of({Value("Person")}),
                      Value(std::int64_t{30})};
    // Noted, then kept, then written from what was kept.
    for (int visit = 0; visit < 3; ++visit) EXPECT_EQ(filled(), want);
    testing::must(storage::node::set_node_property(conn(), id, "age", Value(std::int64_t{31})));
    Record changed = want;
    changed[3] = Value(std::int64_t{31});
    EXPECT_EQ(filled(), changed);
    // A node without a row is an error, not a record left half written.
    const types::NodeId absent(id.value + 100);
    Record record = schema.fresh_record();
    const Status missing = cache.fill(absent, record);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), types::GraphError::node_not_found(absent).message());
    EXPECT_EQ(record, schema.fresh_record());
    testing::must(db_.rollback());
}

}  // namespace
}  // namespace quillmere::cypher::executor
