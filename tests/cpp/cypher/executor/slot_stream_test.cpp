// Streaming: LIMIT stops pulling, so an expansion never reaches rows it was not asked for, also on the left side
// of a join. The second hub's adjacency row is damaged; the engine returns its one row from the first hub's
// thousand without reading the second. The label scan stops the same way, and the writes fed by a scan read
// the label as it stood before they began.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/plan_of.h"
#include "entry_fixture.h"
#include "row_support.h"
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
        // The UNWIND keeps the clauses apart: joined, they would make one chain and no join.
        {"MATCH (h:Hub)-[:R]->(x) UNWIND [0] AS z MATCH (x)<-[:R]-(g) RETURN x.k AS k, id(g) AS g LIMIT 1",
         ir::OpKind::CorrelatedJoin,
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

// The database pages a run of `query` fetches (SQLite's page cache hits and misses): a count of storage reads.
std::int64_t pages_fetched(storage::sqlite::Connection& conn, std::string_view query,
                           const std::function<Result<Rows>(std::string_view)>& run) {
    const auto fetched = [&conn] {
        int hits = 0;
        int misses = 0;
        int highest = 0;
        EXPECT_EQ(sqlite3_db_status(conn.handle(), SQLITE_DBSTATUS_CACHE_HIT, &hits, &highest, 0), SQLITE_OK);
        EXPECT_EQ(sqlite3_db_status(conn.handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 0), SQLITE_OK);
        return std::int64_t{hits} + misses;
    };
    const std::int64_t before = fetched();
    const Result<Rows> rows = run(query);
    EXPECT_TRUE(rows.ok()) << query << ": " << error_text(rows);
    return fetched() - before;
}

// A LIMIT stops the node sources: the label scan, an index lookup by value, and a lookup by the leading part
// of a composite index (which tests the label's nodes).
TEST_F(EntryTest, LimitStopsTheLabelScanAndTheIndexLookup) {
    // Rows wide enough that the label's records fill some thousand pages.
    const std::string padding(1000, 'x');
    for (int at = 0; at < 3000; ++at) node({"Wide"}, props({{"k", at}, {"g", 1}, {"h", at % 2}, {"pad", padding}}));
    ASSERT_TRUE(run("CREATE INDEX ON :Wide(g)").ok());
    ASSERT_TRUE(run("CREATE INDEX ON :Wide(h, k)").ok());
    struct Case {
        std::string_view limited;
        ir::OpKind source;
    };
    const Case kCases[] = {
        {"MATCH (p:Wide) RETURN p.k LIMIT 1", ir::OpKind::Scan},
        {"MATCH (p:Wide {g: 1}) RETURN p.k LIMIT 1", ir::OpKind::IndexLookup},
        {"MATCH (p:Wide {h: 0}) RETURN p.k LIMIT 1", ir::OpKind::IndexLookup},
    };
    const auto runner = [this](std::string_view query) { return run(query); };
    const std::string_view whole = "MATCH (p:Wide) WHERE p.k < 0 RETURN p.k";
    EXPECT_TRUE(column(whole, "p.k").empty());
    const std::int64_t whole_pages = pages_fetched(conn(), whole, runner);
    EXPECT_GT(whole_pages, 3000);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.limited);
        const auto plan = quillmere::testing::plan_of(conn(), c.limited);
        EXPECT_EQ(plan->inputs().front()->inputs().front()->kind(), c.source);
        EXPECT_EQ(column(c.limited, "p.k"), std::vector<Value>{Value(std::int64_t{0})});
        // Statements prepared and caches warm: the second run counts only what the source reads.
        const std::int64_t limited_pages = pages_fetched(conn(), c.limited, runner);
        EXPECT_LT(limited_pages * 50, whole_pages) << limited_pages << " pages for one row";
    }
}

// Writes read their input whole before they change anything: a scan feeding them never meets the nodes they
// create, and a change of every node of the label reaches each once. The label spans several of the scan's pages.
TEST_F(EntryTest, WritesFedByALabelScanSeeTheLabelAsItStoodBefore) {
    for (int at = 0; at < 50; ++at) node({"Item"}, props({{"k", at}}));
    struct Case {
        std::string_view write;
        std::string_view check;
        std::string_view want;
    };
    const Case kCases[] = {
        {"MATCH (i:Item) CREATE (:Item {k: i.k + 1000})", "MATCH (i:Item) RETURN count(*) AS c", "c=I64(100)\n"},
        {"MATCH (i:Item) WHERE i.k >= 1000 SET i.k = i.k + 1000", "MATCH (i:Item) RETURN max(i.k) AS m",
         "m=I64(2049)\n"},
        {"MATCH (a:Item) WHERE a.k < 3 MATCH (b:Item) WHERE b.k < 3 CREATE (:Item {k: -1})",
         "MATCH (i:Item) WHERE i.k = -1 RETURN count(*) AS c", "c=I64(9)\n"},
        {"MATCH (i:Item) SET i:Seen", "MATCH (i:Item:Seen) RETURN count(*) AS c", "c=I64(109)\n"},
        {"MATCH (i:Item) DELETE i", "MATCH (i:Item) RETURN count(*) AS c", "c=I64(0)\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.write);
        const Result<Rows> written = run(c.write);
        ASSERT_TRUE(written.ok()) << error_text(written);
        EXPECT_EQ(rows_text(run(c.check)), c.want);
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
