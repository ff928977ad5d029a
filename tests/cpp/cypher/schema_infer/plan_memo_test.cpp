// The plan memo: what it remembers is what inference gives, and only for its own plan's operators under its own
// references.
#include "cypher/schema_infer/plan_memo.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/db_test_util.h"
#include "common/plan_of.h"
#include "db/database.h"

namespace quillmere::cypher::schema_infer {
namespace {

// The schema's names as a list, to compare with an expected one.
std::vector<std::string> names_of(const record::RecordSchema& schema) {
    return {schema.names().begin(), schema.names().end()};
}

// Every operator of `plan` reached through inputs(), in pre-order.
std::vector<const ir::LogicalOp*> ops_of(const ir::LogicalOp& plan) {
    std::vector<const ir::LogicalOp*> ops;
    std::vector<const ir::LogicalOp*> pending{&plan};
    while (!pending.empty()) {
        const ir::LogicalOp* op = pending.back();
        pending.pop_back();
        ops.push_back(op);
        for (const ir::LogicalOp* input : op->inputs()) pending.push_back(input);
    }
    return ops;
}

TEST(PlanMemo, RemembersWhatInferenceGivesForEveryOperator) {
    db::Database db = testing::take(db::Database::open_memory());
    const std::string_view queries[] = {
        "MATCH (p:Person {id: 1})-[:FOLLOWS]->(f) RETURN f.id",
        "MATCH (p:Person)-[r:FOLLOWS]->(f) WHERE f.age > 3 RETURN p.name, r.since, f ORDER BY p.name",
        "MATCH (a) WITH a.k AS k, count(*) AS c RETURN k, c",
        "MATCH (a:A) RETURN a.x UNION MATCH (b:B) RETURN b.y AS `a.x`",
        "MATCH (a:A), (b:B) RETURN a.x, b.y",
        "UNWIND [1, 2] AS x MATCH (n {k: x}) RETURN n.k, x",
    };
    for (const std::string_view query : queries) {
        SCOPED_TRACE(query);
        const plan_cache::PlanPtr plan = testing::plan_of(db.conn(), query);
        const PlanMemo memo(plan);
        PropertyRefs collected;
        collect_property_refs(*plan, collected);
        EXPECT_EQ(memo.refs(), collected);
        const PropertyRefs& refs = collected;
        for (const ir::LogicalOp* op : ops_of(*plan)) {
            SCOPED_TRACE(op->op_name());
            const record::RecordSchema inferred = infer_with_props(*op, refs);
            // The first call fills the memo, the second answers from it; a copy of the references is not the
            // memo's and is inferred afresh.
            for (const PropertyRefs* used : {&memo.refs(), &memo.refs(), &refs}) {
                EXPECT_EQ(names_of(memo.infer_with_props(*op, *used)), names_of(inferred));
            }
            const std::vector<const ir::LogicalOp*> inputs = schema_inputs(*op);
            std::vector<record::RecordSchema> input_schemas;
            for (const ir::LogicalOp* input : inputs) input_schemas.push_back(infer_with_props(*input, refs));
            std::vector<const record::RecordSchema*> given;
            for (const record::RecordSchema& schema : input_schemas) given.push_back(&schema);
            for (int round = 0; round < 2; ++round) {
                EXPECT_EQ(names_of(memo.infer_over_inputs(*op, given, memo.refs())), names_of(inferred));
            }
        }
    }
}

TEST(PlanMemo, AnswersByInputSchemaAndNotForOtherPlans) {
    db::Database db = testing::take(db::Database::open_memory());
    const plan_cache::PlanPtr plan = testing::plan_of(db.conn(), "MATCH (p:Person)-[:FOLLOWS]->(f) RETURN f.id");
    const PlanMemo memo(plan);
    const ir::LogicalOp* expand = nullptr;
    for (const ir::LogicalOp* op : ops_of(*plan)) {
        if (op->kind() == ir::OpKind::Expand) expand = op;
    }
    ASSERT_NE(expand, nullptr);
    const ir::LogicalOp& root = *expand;
    ASSERT_EQ(schema_inputs(root).size(), 1u);
    // The same operator over two different input schemas: each gets its own answer, also when asked again.
    record::RecordSchema narrow;
    narrow.add("p");
    record::RecordSchema wide = narrow;
    wide.add("p.name");
    for (int round = 0; round < 2; ++round) {
        for (const record::RecordSchema* input : {&narrow, &wide}) {
            const record::RecordSchema* const given[] = {input};
            EXPECT_EQ(names_of(memo.infer_over_inputs(root, given, memo.refs())),
                      names_of(infer_over_inputs(root, given, memo.refs())));
        }
    }
    // An operator of another plan, with the same references object, is inferred, not looked up.
    const plan_cache::PlanPtr other = testing::plan_of(db.conn(), "MATCH (q:Person) RETURN q.name, q.id");
    for (const ir::LogicalOp* op : ops_of(*other)) {
        SCOPED_TRACE(op->op_name());
        EXPECT_EQ(names_of(memo.infer_with_props(*op, memo.refs())), names_of(infer_with_props(*op, memo.refs())));
    }
}

}  // namespace
}  // namespace quillmere::cypher::schema_infer
