// Streaming: LIMIT stops pulling, so an expansion never reaches rows it was not asked for. The second hub's
// adjacency row is damaged; the streaming engine returns its one row from the first hub's thousand, while the
// interpreter, which expands every hub first, fails reading the second.
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

    const ForceInterpreterScope interpreter(true);
    Result<Rows> interpreted = run(query);
    ASSERT_FALSE(interpreted.ok());
    EXPECT_EQ(interpreted.error().kind(), types::ErrorKind::NodeNotFound);
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
