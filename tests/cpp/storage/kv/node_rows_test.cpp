// The connection's kept node rows: there only inside a transaction, and bounded in nodes and in bytes.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/db_test_util.h"
#include "db/database.h"
#include "storage/kv/node_rows.h"

namespace quillmere::storage {
namespace {

using kv::NodeRows;
using testing::must;
using testing::take;

types::Node node_with_id(std::uint64_t id) {
    types::Node node;
    node.id = types::NodeId(id);
    return node;
}

TEST(NodeRowsBounds, StartsOverPastItsNodesOrItsBytes) {
    db::Database db = take(db::Database::open_memory());
    EXPECT_EQ(NodeRows::current(db.conn()), nullptr);
    must(db.begin_read());
    // The read transaction starts with the first read.
    (void)testing::query_int(db.conn(), "SELECT count(*) FROM nodes");
    NodeRows* rows = NodeRows::current(db.conn());
    ASSERT_NE(rows, nullptr);

    // Noted, then kept and found again.
    EXPECT_FALSE(rows->visit(1).is_repeat);
    EXPECT_TRUE(rows->visit(1).is_repeat);
    rows->keep(node_with_id(1), 10);
    ASSERT_NE(rows->visit(1).kept, nullptr);
    EXPECT_EQ(rows->visit(1).kept->id, types::NodeId(1));
    EXPECT_EQ(rows->kept_count(), 1u);

    // Past kMaxEntries nodes noted, it starts over: the kept node is gone.
    for (std::uint64_t id = 2; id <= NodeRows::kMaxEntries + 1; ++id) rows->visit(id);
    EXPECT_EQ(rows->kept_count(), 0u);
    EXPECT_EQ(rows->visit(1).kept, nullptr);

    // Past kMaxBytes kept, it starts over with the node that passed them.
    rows->keep(node_with_id(7), NodeRows::kMaxBytes / 4);
    EXPECT_EQ(rows->kept_count(), 1u);
    rows->keep(node_with_id(8), NodeRows::kMaxBytes / 4);
    EXPECT_EQ(rows->kept_count(), 1u);
    EXPECT_EQ(rows->visit(7).kept, nullptr);
    ASSERT_NE(rows->visit(8).kept, nullptr);
    must(db.commit());
    EXPECT_EQ(NodeRows::current(db.conn()), nullptr);
}

}  // namespace
}  // namespace quillmere::storage
