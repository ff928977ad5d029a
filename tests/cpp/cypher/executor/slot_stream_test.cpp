// Streaming: LIMIT stops pulling, so an expansion never reaches rows it was not asked for, also on the left side
// of a join. The second hub's adjacency row is damaged; the engine returns its one row from the first hub's
// thousand without reading the second.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/plan_of.h"
#include "entry_fixture.h"
#include "storage/edge/edge.h"
#include "storage/kv/id_list.h"
#include "storage/kv/kv.h"

namespace quillmere::cypher::executor::testing {
namespace {

using types::Value;

TEST_F(EntryTest, LimitStopsBeforeADamagedHub) {
    const types::NodeId first = node({"Hub"});
    for (int at = 0; at < 1000; ++at) edge(first, node({"Leaf"}, props({{"k", at}})), "R");
    const types::NodeId second = node({"Hub"});
    edge(second, node({"Leaf"}, props({{"k", -1}})), "R");
    // The second hub's adjacency row lists a node that was never stored.
    const std::vector<std::uint64_t> missing = {999999};
    const std::vector<std::uint8_t> damaged = storage::encoding::encode_id_list(missing);
    ASSERT_TRUE(storage::kv::put(conn(), storage::kv::FixedTable::AdjOut, storage::edge::adj_key(second, "R"), damaged).ok());

    const std::string_view query = "MATCH (h:Hub)-[:R]->(x) RETURN x.k LIMIT 1";
    Result<Rows> streamed = run(query);
    ASSERT_TRUE(streamed.ok()) << error_text(streamed);
    ASSERT_EQ(streamed->size(), 1u);
    EXPECT_EQ((*streamed)[0].fields().front().first, "x.k");
}

// The same stop on the left side of OPTIONAL MATCH and of a MATCH after MATCH, whose right side runs per left
// record.
TEST_F(EntryTest, LimitStopsTheLeftSideOfAJoinBeforeADamagedHub) {
    const types::NodeId first = node({"Hub"});
    for (int at = 0; at < 3; ++at) edge(first, node({"Leaf"}, props({{"k", at}})), "R");
    const std::vector<std::uint64_t> missing = {999999};
    ASSERT_TRUE(storage::kv::put(conn(), storage::kv::FixedTable::AdjOut, storage::edge::adj_key(node({"Hub"}), "R"),
                                 storage::encoding::encode_id_list(missing))
                    .ok());
    struct Case {
        std::string_view query;
        ir::OpKind join;
        Value want;
    };
    const Case kCases[] = {
        {"MATCH (h:Hub)-[:R]->(x) OPTIONAL MATCH (x)-[:S]->(y) RETURN x.k AS k, y LIMIT 1", ir::OpKind::LeftOuterJoin,
         Value()},
        {"MATCH (h:Hub)-[:R]->(x) MATCH (x)<-[:R]-(g) RETURN x.k AS k, id(g) AS g LIMIT 1", ir::OpKind::CorrelatedJoin,
         Value(static_cast<std::int64_t>(first.value))},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        bool has_join = false;
        const auto plan = quillmere::testing::plan_of(conn(), c.query);
        std::vector<const ir::LogicalOp*> pending{&*plan};
        while (!pending.empty()) {
            const ir::LogicalOp* op = pending.back();
            pending.pop_back();
            has_join = has_join || op->kind() == c.join;
            for (const ir::LogicalOp* input : op->inputs()) pending.push_back(input);
        }
        EXPECT_TRUE(has_join);
        Result<Rows> streamed = run(c.query);
        ASSERT_TRUE(streamed.ok()) << error_text(streamed);
        ASSERT_EQ(streamed->size(), 1u);
        EXPECT_EQ(*(*streamed)[0].get("k"), Value(std::int64_t{0}));
        EXPECT_EQ((*streamed)[0].fields().back().second, c.want);
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
