// DELETE and DETACH DELETE run as whole statements: which rows storage keeps (nodes, adjacency, edge rows, index
// and full-text entries), the label and type counters, the connected-node refusal, parallel relationships, and
// storage failures that must not pass as "already gone".
#include "cypher/executor/writes/storage_writes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/graph_test_util.h"
#include "common/hex.h"
#include "common/index_ids.h"
#include "stats/stats.h"
#include "storage/edge/edge.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "storage/kv/be64.h"
#include "storage/node/node.h"
#include "types/node_id.h"
#include "update_fixture.h"

namespace quillmere::cypher::executor::testing {

using quillmere::testing::Rows;
namespace {

using quillmere::testing::must;
using types::NodeId;
using types::PropertyMap;

class DeleteTest : public UpdateTest {
  protected:
    // Leaves Ann's row unreadable and out of the Person label scan.
    void raw_corrupt_ann() {
        const storage::kv::Be64 key = storage::kv::encode_be64(ann_.value);
        must(conn().execute_batch("UPDATE nodes SET label = 'Broken', value = x'c1' WHERE key = x'" +
                                  test_support::hex(key) + "'"));
    }
    std::string connected(NodeId id) {
        return "ConstraintViolation(DeleteConnectedNode) at runtime: cannot delete node " + types::to_string(id) +
               " because it still has relationships. Use DETACH DELETE.";
    }
};

TEST_F(DeleteTest, ConnectedNodesNeedDetach) {
    struct Case {
        const char* query;
        bool refuses_ann;  // else Bob
    };
    const Case kCases[] = {
        {"MATCH (n {name: 'Ann'}) DELETE n", true},
        {"MATCH (n {name: 'Bob'}) DELETE n", false},  // incoming only
        {"MATCH (a)-[r:KNOWS]->(b) DELETE a", true},
        {"MATCH (a)-[r:KNOWS]->(b) DELETE b, a", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(error_text(run(c.query)), connected(c.refuses_ann ? ann_ : bob_));
        EXPECT_EQ(count_rows("nodes"), 2);
        EXPECT_EQ(count_rows("edge_props"), 1);
        EXPECT_EQ(label_count("Person"), 2u);
    }
}

// Relationships go before nodes whatever the written order, so no DETACH is needed when the statement names them.
TEST_F(DeleteTest, NamedRelationshipsGoFirstAndCountersFollow) {
    const char* kQueries[] = {
        "MATCH (a)-[r:KNOWS]->(b) DELETE r, a, b",
        "MATCH (a)-[r:KNOWS]->(b) DELETE a, b, r",
        "MATCH (a)-[r:KNOWS]->(b) DELETE [a, b], r",
        "MATCH (n), (m) DETACH DELETE n, m",  // each node named several times
    };
    for (const char* query : kQueries) {
        SCOPED_TRACE(query);
        fresh();
        EXPECT_EQ(error_text(run(query)), "ok");
        for (const char* table : {"nodes", "adj_out", "adj_in", "edge_props"}) {
            EXPECT_EQ(count_rows(table), 0) << table;
        }
        EXPECT_EQ(label_count("Person"), 0u);
        EXPECT_EQ(type_count("KNOWS"), 0u);
    }
}

TEST_F(DeleteTest, DetachDeleteTakesIndexAndFullTextEntries) {
    const std::string name_index[] = {"name"};
    must(storage::index::create_composite_index(conn(), "Person", name_index));
    must(storage::fts::create_fulltext_index_impl(conn(), "Person", "name", storage::fts::FtsTokenizerKind::Trigram));
    edge(bob_, ann_, "LIKES");
    EXPECT_EQ(error_text(run("MATCH (n {name: 'Ann'}) DETACH DELETE n")), "ok");
    EXPECT_EQ(take(quillmere::testing::index_ids(conn(), "Person", "name", types::Value("Ann"))),
              std::vector<NodeId>{});
    EXPECT_EQ(take(quillmere::testing::index_ids(conn(), "Person", "name", types::Value("Bob"))),
              std::vector<NodeId>{bob_});
    const std::optional<storage::fts::FtsHits> hits =
        take(storage::fts::fulltext_lookup(conn(), "Person", "name", "Ann"));
    ASSERT_TRUE(hits.has_value());
    EXPECT_TRUE(hits->empty());
    EXPECT_EQ(label_count("Person"), 1u);
    EXPECT_EQ(type_count("KNOWS"), 0u);
    EXPECT_EQ(type_count("LIKES"), 0u);
    EXPECT_EQ(count_rows("adj_out"), 0);
    EXPECT_EQ(count_rows("adj_in"), 0);
}

// Three parallel LIKES edges from Ann to Bob: only the one named goes, however it was bound.
TEST_F(DeleteTest, ParallelRelationshipsGoOneByOne) {
    struct Case {
        const char* query;
        std::vector<PropertyMap> left;
    };
    const Case kCases[] = {
        {"MATCH ()-[r:LIKES {since: 2}]->() DELETE r", {props({{"since", 1}}), props({{"since", 3}})}},
        {"MATCH ()-[rs:LIKES*1]->() WHERE rs[0].since = 2 DELETE rs", {props({{"since", 1}}), props({{"since", 3}})}},
        {"MATCH (a {name: 'Ann'}), (b {name: 'Bob'}) CREATE (a)-[r:LIKES {since: 4}]->(b) DELETE r",
         {props({{"since", 1}}), props({{"since", 2}}), props({{"since", 3}})}},
        // Named twice: the second entry finds it gone and takes no other one in its place.
        {"MATCH ()-[r:LIKES {since: 1}]->() WITH r, [r] AS again DELETE r, again",
         {props({{"since", 2}}), props({{"since", 3}})}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        fresh();
        three_likes();
        EXPECT_EQ(error_text(run(c.query)), "ok");
        EXPECT_EQ(likes(), c.left);
        EXPECT_EQ(type_count("LIKES"), c.left.size());
        EXPECT_TRUE(take(storage::edge::edge_exists(conn(), ann_, bob_, "LIKES")));
    }
}

// Only "already gone" passes silently: a node that cannot be read fails the statement instead of being skipped.
TEST_F(DeleteTest, StorageFailuresAreReturned) {
    raw_corrupt_ann();
    // Ann reaches DELETE as a node value that no read has checked.
    types::PropertyMap params;
    params.insert_or_assign("gone", types::Value(types::Node{ann_, {"Person"}, {}}));
    Result<Rows> rows = run("MATCH (n:Person {name: 'Bob'}) WITH $gone AS gone, n DETACH DELETE gone, n", &params);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().kind(), types::ErrorKind::Serialization);
    EXPECT_EQ(count_rows("nodes"), 2);
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
