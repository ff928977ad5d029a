// The streaming engine end to end: node sources decoding stored rows into slots, writes at the root run while the
// tree is built, and the row cap on the statement's rows.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/plan_of.h"
#include "cypher/executor/build.h"
#include "cypher/physical/plan.h"
#include "cypher/schema_infer/schema_infer.h"
#include "entry_fixture.h"
#include "row_support.h"
#include "storage/encoding/value_codec.h"
#include "storage/encoding/writer.h"
#include "storage/index/index.h"
#include "storage/kv/be64.h"

namespace quillmere::cypher::executor::testing {
namespace {

using types::Value;

class SlotEngineTest : public EntryTest {
  protected:
    // A node row written as given: the record as a map with its labels as one string, its properties with `k`
    // stored twice (1, then 2) around a wide value no query reads.
    void put_raw_node(std::uint64_t id) {
        namespace enc = storage::encoding;
        enc::Bytes bytes;
        enc::Writer w(bytes);
        ASSERT_TRUE(w.begin_map(2).ok());
        ASSERT_TRUE(w.write_str("labels").ok());
        ASSERT_TRUE(w.write_str("L").ok());
        ASSERT_TRUE(w.write_str("properties").ok());
        ASSERT_TRUE(w.begin_map(3).ok());
        ASSERT_TRUE(w.write_str("k").ok());
        ASSERT_TRUE(enc::encode_value(Value(std::int64_t{1}), bytes).ok());
        ASSERT_TRUE(w.write_str("wide").ok());
        ASSERT_TRUE(enc::encode_value(Value(types::List(50, Value("padding"))), bytes).ok());
        ASSERT_TRUE(w.write_str("k").ok());
        ASSERT_TRUE(enc::encode_value(Value(std::int64_t{2}), bytes).ok());
        ASSERT_TRUE(storage::node::put_node(conn(), storage::kv::encode_be64(id), "L", bytes).ok());
    }
};

// Stored records in their other forms decode into slots as the node reader reads them: the later of two equal
// keys wins.
TEST_F(SlotEngineTest, ScanDecodesStoredRecordForms) {
    put_raw_node(1000);
    EXPECT_EQ(rows_text(run("MATCH (n:L) RETURN n.k AS k, n.__label AS l")), "k=I64(2), l=String(\"L\")\n");
}

TEST_F(SlotEngineTest, UndecodableRowFails) {
    ASSERT_TRUE(storage::node::put_node(conn(), storage::kv::encode_be64(2000), "L", std::vector<std::uint8_t>{0xC1}).ok());
    EXPECT_EQ(rows_text(run("MATCH (n:L) RETURN n.k AS k")),
              "error Serialization: serialization error (): wrong msgpack marker Reserved");
}

TEST_F(SlotEngineTest, ScanOfAnUnusedLabelYieldsNothing) {
    const plan_cache::PlanPtr plan = quillmere::testing::plan_of(conn(), "MATCH (n:Nothing) RETURN n.name AS v");
    const ExecContext ctx;
    QueryState state(ctx);
    const schema_infer::PropertyRefs refs;
    const physical::Plan physical = physical::plan_physical(*plan, nullptr, refs);
    Result<executor::OperatorPtr> root = executor::build_pipeline(conn(), physical.root(), ctx, state, nullptr);
    ASSERT_TRUE(root.ok());
    executor::RowStep step = (*root)->next();
    ASSERT_TRUE(step.ok());
    EXPECT_FALSE(step->has_value());
}

// An index entry whose node row is gone fails the lookup; one whose node lacks the label is passed over.
TEST_F(SlotEngineTest, IndexEntriesAreCheckedAgainstTheNodes) {
    ASSERT_TRUE(storage::index::create_composite_index(conn(), "Person", std::vector<std::string>{"name"}).ok());
    ASSERT_TRUE(storage::kv::remove(conn(), storage::kv::FixedTable::Nodes, storage::kv::encode_be64(ann_.value)).ok());
    const std::string_view query = "MATCH (n:Person {name: 'Ann'}) RETURN n.age AS a";
    const plan_cache::PlanPtr plan = quillmere::testing::plan_of(conn(), query);
    ASSERT_NE(plan->get_if<ir::Project>(), nullptr);
    ASSERT_EQ(plan->get_if<ir::Project>()->input->kind(), ir::OpKind::IndexLookup);
    EXPECT_EQ(rows_text(run(query)), "error NodeNotFound: node not found: NodeId(1)");

    // The index rebuilt from what is left (Bob), plus an entry that upkeep would never write: a Robot node
    // filed under Person.
    const types::NodeId robot = node({"Robot"}, props({{"name", "Bob"}, {"age", 7}}));
    const std::string label[] = {"Person"};
    ASSERT_TRUE(storage::index::drop_composite_index(conn(), "Person", std::vector<std::string>{"name"}).ok());
    ASSERT_TRUE(storage::index::create_composite_index(conn(), "Person", std::vector<std::string>{"name"}).ok());
    ASSERT_TRUE(storage::index::update_indexes_for_node(conn(), robot, label, nullptr, props({{"name", "Bob"}})).ok());
    EXPECT_EQ(rows_text(run("MATCH (n:Person {name: 'Bob'}) RETURN n.age AS a")), "a=I64(25)\n");
}

// Building a tree writes nothing: a write at the root runs at its first pull, and a rewound one runs again.
TEST_F(SlotEngineTest, WriteAtRootHappensWhenPulled) {
    const auto made = [&]() -> std::size_t {
        Result<std::vector<types::Node>> nodes = storage::node::find_nodes_by_label(conn(), "Made");
        EXPECT_TRUE(nodes.ok());
        return nodes.ok() ? nodes->size() : 0;
    };
    for (const std::string_view query : {"CREATE (n:Made {k: 1})", "UNWIND [1, 2] AS k CREATE (n:Made {k: k})",
                                         "MATCH (p:Person) CREATE (p)-[:M]->(:Made)"}) {
        SCOPED_TRACE(query);
        ASSERT_TRUE(conn().execute_batch("SAVEPOINT pulled").ok());
        const plan_cache::PlanPtr plan = quillmere::testing::plan_of(conn(), query);
        const ExecContext ctx;
        QueryState state(ctx);
        const schema_infer::PropertyRefs refs;
        const physical::Plan physical = physical::plan_physical(*plan, nullptr, refs);
        Result<executor::OperatorPtr> root = executor::build_pipeline(conn(), physical.root(), ctx, state, nullptr);
        ASSERT_TRUE(root.ok());
        EXPECT_EQ(made(), 0u);
        while (true) {
            Result<std::optional<record::Record>> record = (*root)->next();
            ASSERT_TRUE(record.ok()) << record.error().message();
            if (!*record) break;
        }
        const std::size_t once = made();
        EXPECT_GT(once, 0u);
        (*root)->rewind();
        EXPECT_EQ(made(), once);
        while (true) {
            Result<std::optional<record::Record>> record = (*root)->next();
            ASSERT_TRUE(record.ok()) << record.error().message();
            if (!*record) break;
        }
        EXPECT_EQ(made(), 2 * once);
        ASSERT_TRUE(conn().execute_batch("ROLLBACK TO pulled; RELEASE pulled").ok());
    }
}

// The cap holds the statement's rows, and only those.
TEST_F(SlotEngineTest, CapsApplyToTheStatementsRows) {
    node({"Person"}, props({{"name", "Cid"}}));
    struct Case {
        std::string_view query;
        std::uint64_t cap;
        std::string want;  // "ok" or the error text
    };
    // Three persons; the cross product's nine rows pass the cap of 4, its count does not.
    const Case cases[] = {
        {"MATCH (n:Person) RETURN n.name AS v", 2,
         "ConstraintViolation(Other) at runtime: result set exceeded maximum of 2 rows"},
        {"MATCH (n:Person) RETURN n.name AS v", 3, "ok"},
        {"MATCH (a:Person), (b:Person) RETURN a.name AS v", 4,
         "ConstraintViolation(Other) at runtime: result set exceeded maximum of 4 rows"},
        {"MATCH (a:Person), (b:Person) RETURN count(*) AS v", 1, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ExecContext ctx;
        ctx.max_result_rows = c.cap;
        EXPECT_EQ(error_text(run(c.query, nullptr, std::move(ctx))), c.want);
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
