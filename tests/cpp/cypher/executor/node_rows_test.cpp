// The node rows a connection keeps between statements (storage::kv::NodeRows, read by expansions through
// NodeSlotCache): every read gives what storage holds at that moment, whatever was kept before a write on the
// handle, a rollback, a failed statement or another handle's commit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/db_test_util.h"
#include "common/result_rows.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/node_cache.h"
#include "db/database.h"
#include "slot_support.h"
#include "storage/kv/node_rows.h"
#include "storage/node/node.h"
#include "types/text.h"

namespace quillmere::cypher::executor {

using quillmere::testing::copied_rows;
namespace {

using record::Record;
using record::RecordSchema;
using testing::as_status;
using testing::must;
using testing::take;
using types::Value;

constexpr const char* kGraph =
    "CREATE (h:Hub), (a:Leaf {id: 1, v: 10}), (b:Leaf {id: 2, v: 20}), (h)-[:F]->(a), (h)-[:F]->(b)";
constexpr const char* kRead = "MATCH (:Hub)-[:F]->(f) RETURN f.id AS id, f.v AS v ORDER BY id";

// The rows of kRead as "id:v" texts.
std::vector<std::string> read_once(db::Database& db) {
    std::vector<std::string> rows;
    for (const quillmere::testing::Row& row : take(copied_rows(db.execute_with_params(kRead, nullptr)))) {
        rows.push_back(types::to_string(*row.get("id")) + ":" + types::to_string(*row.get("v")));
    }
    return rows;
}

// kRead after another statement, which takes the handle's kept operator tree: the read builds operators of its
// own, which meet the connection's kept rows (a tree run again would give the nodes from its own operators).
std::vector<std::string> read_on_new_operators(db::Database& db) {
    EXPECT_TRUE(db.execute_with_params("RETURN 1 AS other", nullptr).ok());
    return read_once(db);
}

// kRead three times, so that the destinations are noted, then kept, then read from what was kept; the three
// answers must agree.
std::vector<std::string> read_thrice(db::Database& db) {
    const std::vector<std::string> first = read_on_new_operators(db);
    EXPECT_EQ(read_on_new_operators(db), first);
    EXPECT_EQ(read_on_new_operators(db), first);
    return first;
}

void run(db::Database& db, const char* query) { must(as_status(db.execute_with_params(query, nullptr))); }

using Rows = std::vector<std::string>;

TEST(NodeRows, ReadsAfterWritesOnTheHandleSeeTheWrites) {
    db::Database db = take(db::Database::open_memory());
    run(db, kGraph);
    EXPECT_EQ(read_thrice(db), (Rows{"1:10", "2:20"}));
    EXPECT_EQ(storage::kv::NodeRows::current(db.conn()), nullptr);  // outside a transaction: none
    must(db.begin_write());
    EXPECT_EQ(read_thrice(db), (Rows{"1:10", "2:20"}));
    ASSERT_NE(storage::kv::NodeRows::current(db.conn()), nullptr);
    EXPECT_EQ(storage::kv::NodeRows::current(db.conn())->kept_count(), 2u);
    run(db, "MATCH (f:Leaf) SET f.v = f.v + 1");
    EXPECT_EQ(read_thrice(db), (Rows{"1:11", "2:21"}));
    run(db, "MATCH (f:Leaf {id: 1}) REMOVE f.v");
    EXPECT_EQ(read_thrice(db), (Rows{"1:null", "2:21"}));
    run(db, "MATCH (:Hub)-[r:F]->(f:Leaf {id: 2}) DELETE r, f");
    EXPECT_EQ(read_thrice(db), (Rows{"1:null"}));
    must(db.commit());
    EXPECT_EQ(read_thrice(db), (Rows{"1:null"}));
}

// A row written from a kept node is made in the room of the row before it, which the projection handed back: a
// property the node lacks reads null there, never the earlier node's value.
TEST(NodeRows, ARowFromAKeptNodeHoldsNothingOfTheRowBeforeIt) {
    db::Database db = take(db::Database::open_memory());
    run(db, "CREATE (h:Hub), (h)-[:F]->(:Leaf {id: 1, v: 10}), (h)-[:F]->(:Leaf {id: 2}), "
            "(h)-[:F]->(:Leaf {id: 3, v: 30}), (h)-[:F]->(:Leaf {id: 4})");
    must(db.begin_write());
    // No ORDER BY: nothing holds the rows between the expansion and the projection.
    const auto read = [&db] {
        EXPECT_TRUE(db.execute_with_params("RETURN 1 AS other", nullptr).ok());
        Rows rows;
        const char* query = "MATCH (:Hub)-[:F]->(f) RETURN f.id AS id, f.v AS v";
        for (const quillmere::testing::Row& row : take(copied_rows(db.execute_with_params(query, nullptr)))) {
            rows.push_back(types::to_string(*row.get("id")) + ":" + types::to_string(*row.get("v")));
        }
        return rows;
    };
    // Noted, kept, then written from what was kept.
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(read(), (Rows{"1:10", "2:null", "3:30", "4:null"}));
    }
    must(db.commit());
}

TEST(NodeRows, ARollbackUndoesWhatWasKeptSinceTheWrite) {
    db::Database db = take(db::Database::open_memory());
    run(db, kGraph);
    EXPECT_EQ(read_thrice(db), (Rows{"1:10", "2:20"}));
    must(db.begin_write());
    run(db, "MATCH (f:Leaf) SET f.v = 99");
    // Kept at 99, after the write.
    EXPECT_EQ(read_thrice(db), (Rows{"1:99", "2:99"}));
    must(db.rollback());
    EXPECT_EQ(read_thrice(db), (Rows{"1:10", "2:20"}));
}

TEST(NodeRows, AFailedStatementUndoesWhatItKept) {
    db::Database db = take(db::Database::open_memory());
    run(db, kGraph);
    must(db.begin_write());
    EXPECT_EQ(read_thrice(db), (Rows{"1:10", "2:20"}));
    const Status failed = db.atomic_statement([&]() -> Status {
        QM_TRY(as_status(db.execute_with_params("MATCH (f:Leaf) SET f.v = 50", nullptr)));
        EXPECT_EQ(read_thrice(db), (Rows{"1:50", "2:50"}));
        return types::GraphError::node_not_found(types::NodeId(12345));
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), types::GraphError::node_not_found(types::NodeId(12345)).message());
    EXPECT_EQ(read_thrice(db), (Rows{"1:10", "2:20"}));
    must(db.commit());
}

TEST(NodeRows, AnotherHandlesCommitIsSeenByTheNextTransaction) {
    const testing::TempDir dir;
    db::Database reader = take(db::Database::open_with_config(dir.file("graph.qm"), quillmere::Config{}));
    db::Database writer = take(db::Database::open_with_config(dir.file("graph.qm"), quillmere::Config{}));
    run(writer, kGraph);
    EXPECT_EQ(read_thrice(reader), (Rows{"1:10", "2:20"}));
    run(writer, "MATCH (f:Leaf) SET f.v = 7");
    EXPECT_EQ(read_thrice(reader), (Rows{"1:7", "2:7"}));
    // Inside one read transaction the reader keeps its snapshot, kept rows or not; the next one sees the commit.
    must(reader.begin_read());
    EXPECT_EQ(read_thrice(reader), (Rows{"1:7", "2:7"}));
    run(writer, "MATCH (f:Leaf {id: 2}) SET f.v = 8");
    EXPECT_EQ(read_thrice(reader), (Rows{"1:7", "2:7"}));
    must(reader.commit());
    EXPECT_EQ(read_thrice(reader), (Rows{"1:7", "2:8"}));
}

// What was kept before a write transaction is kept again once it is rolled back, unless another handle's commit was
// taken up meanwhile: each case reads (and keeps) the leaves, runs its statements in a write transaction, ends it,
// and then reads again.
struct AsideCase {
    const char* name;
    std::vector<const char*> written;
    bool is_committed = false;
    const char* other_commit = nullptr;  // run on a second handle after the transaction ended
    Rows after;
    bool is_kept = false;  // what was kept before is kept again
};

TEST(NodeRows, WhatWasKeptBeforeAWriteTransactionIsKeptAgainWhereItsDataIsBack) {
    const AsideCase kCases[] = {
        {"a write rolled back", {"MATCH (f:Leaf) SET f.v = 99"}, false, nullptr, {"1:10", "2:20"}, true},
        {"a node created and deleted, rolled back",
         {"CREATE (:Leaf {id: 3, v: 30})", "MATCH (f:Leaf {id: 1}) DETACH DELETE f"}, false, nullptr,
         {"1:10", "2:20"}, true},
        {"a write committed", {"MATCH (f:Leaf) SET f.v = 99"}, true, nullptr, {"1:99", "2:99"}, false},
        {"nothing written, rolled back", {}, false, nullptr, {"1:10", "2:20"}, true},
        {"nothing written, committed", {}, true, nullptr, {"1:10", "2:20"}, false},
        {"a write rolled back, then another handle's commit", {"MATCH (f:Leaf) SET f.v = 99"}, false,
         "MATCH (f:Leaf {id: 2}) SET f.v = 7", {"1:10", "2:7"}, false},
    };
    for (const AsideCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const testing::TempDir dir;
        db::Database db = take(db::Database::open_with_config(dir.file("graph.qm"), quillmere::Config{}));
        db::Database other = take(db::Database::open_with_config(dir.file("graph.qm"), quillmere::Config{}));
        run(db, kGraph);
        EXPECT_EQ(read_thrice(db), (Rows{"1:10", "2:20"}));
        must(db.begin_write());
        for (const char* statement : c.written) run(db, statement);
        const Rows inside = read_thrice(db);
        if (c.is_committed) {
            must(db.commit());
        } else {
            must(db.rollback());
        }
        if (c.other_commit != nullptr) run(other, c.other_commit);
        must(db.begin_read());
        ASSERT_NE(storage::kv::NodeRows::current(db.conn()), nullptr);
        EXPECT_EQ(storage::kv::NodeRows::current(db.conn())->kept_count(), c.is_kept ? 2u : 0u);
        EXPECT_EQ(read_once(db), c.after);
        must(db.commit());
        EXPECT_EQ(read_thrice(db), c.after);
        if (c.is_committed) {
            EXPECT_EQ(inside, c.after);
        }
    }
}

// The hub's adjacency row, kept on the connection from one statement to the next, gives what storage holds after
// each change of the hub's relationships: by the handle, in its transactions rolled back or committed, or by
// another handle. The steps run in order on one file, each followed by reads that keep what they read.
TEST(NodeRows, KeptAdjacencyRowsFollowEveryChangeOfTheRelationships) {
    enum class By { Handle, Other, RolledBack, Committed };
    struct Step {
        By by;
        const char* statement;
        Rows inside;  // read inside the transaction, where there is one
        Rows after;
    };
    const Step kSteps[] = {
        {By::Handle, "MATCH (h:Hub) CREATE (h)-[:F]->(:Leaf {id: 3, v: 30})", {}, {"1:10", "2:20", "3:30"}},
        {By::Other, "MATCH (:Hub)-[r:F]->(:Leaf {id: 1}) DELETE r", {}, {"2:20", "3:30"}},
        {By::RolledBack, "MATCH (h:Hub) CREATE (h)-[:F]->(:Leaf {id: 4, v: 40})", {"2:20", "3:30", "4:40"},
         {"2:20", "3:30"}},
        {By::Committed, "MATCH (:Hub)-[r:F]->(:Leaf {id: 2}) DELETE r", {"3:30"}, {"3:30"}},
        {By::Other, "MATCH (h:Hub), (l:Leaf {id: 1}) CREATE (h)-[:F]->(l)", {}, {"1:10", "3:30"}},
    };
    const testing::TempDir dir;
    db::Database db = take(db::Database::open_with_config(dir.file("graph.qm"), quillmere::Config{}));
    db::Database other = take(db::Database::open_with_config(dir.file("graph.qm"), quillmere::Config{}));
    run(db, kGraph);
    EXPECT_EQ(read_thrice(db), (Rows{"1:10", "2:20"}));
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.statement);
        switch (step.by) {
            case By::Handle: run(db, step.statement); break;
            case By::Other: run(other, step.statement); break;
            case By::RolledBack:
            case By::Committed:
                must(db.begin_write());
                run(db, step.statement);
                EXPECT_EQ(read_thrice(db), step.inside);
                must(step.by == By::Committed ? db.commit() : db.rollback());
                break;
        }
        EXPECT_EQ(read_thrice(db), step.after);
    }
}

// The counting operators read the far ends of their hops through the same kept nodes: each count gives what storage
// holds after every change of the nodes it reads (a label, a property, the node itself), by the handle, in its
// transaction rolled back, or by another handle. The counts read labels alone (CountPaths), a property in a filter
// (CountPaths) and a property as a group key (CountDegrees); each step is followed by three reads in one read
// transaction, so that the leaves are noted, kept, then read from what was kept.
TEST(NodeRows, CountedReadsSeeEveryChangeOfTheNodesTheyRead) {
    const char* const kCounts[] = {
        "MATCH (:Hub)-[:F]->(f:Leaf) RETURN count(f) AS n",
        "MATCH (h:Hub)-[:F]->(f) WHERE f.v > 5 RETURN count(*) AS n",
        "MATCH (:Hub)-[:F]->(f) RETURN f.v AS v, count(*) AS n ORDER BY v",
    };
    // The answers of kCounts, each as "v:n" texts (the count alone where there is no key), joined by " / ".
    const auto counted = [&kCounts](db::Database& db) {
        std::string answers;
        for (const char* query : kCounts) {
            EXPECT_TRUE(db.execute_with_params("RETURN 1 AS other", nullptr).ok());
            if (!answers.empty()) answers += " /";
            for (const quillmere::testing::Row& row : take(copied_rows(db.execute_with_params(query, nullptr)))) {
                answers += " ";
                if (const Value* key = row.get("v")) answers += types::to_string(*key) + ":";
                answers += types::to_string(*row.get("n"));
            }
        }
        return answers;
    };
    const auto counted_thrice = [&counted](db::Database& db) {
        must(db.begin_read());
        const std::string first = counted(db);
        EXPECT_EQ(counted(db), first);
        EXPECT_EQ(counted(db), first);
        must(db.commit());
        return first;
    };
    enum class By { Handle, Other, RolledBack };
    struct Step {
        By by;
        const char* statement;
        const char* inside;  // counted inside the transaction, where there is one
        const char* after;
    };
    const Step kSteps[] = {
        {By::Handle, "MATCH (f:Leaf {id: 1}) SET f.v = 1, f:Old REMOVE f:Leaf", nullptr, " 1 / 1 / 1:1 20:1"},
        {By::Other, "MATCH (f:Leaf {id: 2}) SET f.v = 2 REMOVE f:Leaf", nullptr, " 0 / 0 / 1:1 2:1"},
        {By::RolledBack, "MATCH (f {id: 1}) SET f:Leaf, f.v = 50", " 1 / 1 / 2:1 50:1", " 0 / 0 / 1:1 2:1"},
        {By::Other, "MATCH (f {id: 1}) SET f:Leaf, f.v = 60", nullptr, " 1 / 1 / 2:1 60:1"},
        {By::Other, "MATCH (f {id: 2}) DETACH DELETE f", nullptr, " 1 / 1 / 60:1"},
        {By::Handle, "MATCH (f {id: 1}) DETACH DELETE f", nullptr, " 0 / 0 /"},
    };
    const testing::TempDir dir;
    db::Database db = take(db::Database::open_with_config(dir.file("graph.qm"), quillmere::Config{}));
    db::Database other = take(db::Database::open_with_config(dir.file("graph.qm"), quillmere::Config{}));
    run(db, kGraph);
    EXPECT_EQ(counted_thrice(db), " 2 / 2 / 10:1 20:1");
    // The counts kept the leaves on the connection, so that the steps below meet what was kept.
    must(db.begin_read());
    ASSERT_NE(storage::kv::NodeRows::current(db.conn()), nullptr);
    EXPECT_EQ(storage::kv::NodeRows::current(db.conn())->kept_count(), 2u);
    must(db.commit());
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.statement);
        switch (step.by) {
            case By::Handle: run(db, step.statement); break;
            case By::Other: run(other, step.statement); break;
            case By::RolledBack:
                must(db.begin_write());
                run(db, step.statement);
                EXPECT_EQ(counted(db), step.inside);
                EXPECT_EQ(counted(db), step.inside);
                EXPECT_EQ(counted(db), step.inside);
                must(db.rollback());
                break;
        }
        EXPECT_EQ(counted_thrice(db), step.after);
    }
}

// A kept node deleted on the connection is not written from what was kept: reading it is NodeNotFound.
TEST(NodeRows, ADeletedNodeIsNotFound) {
    db::Database db = take(db::Database::open_memory());
    must(db.begin_write());
    types::PropertyMap properties;
    properties.insert_or_assign("v", Value(std::int64_t{5}));
    const std::vector<std::string> labels{"Leaf"};
    const types::NodeId id = take(storage::node::create_node(db.conn(), labels, properties));
    const RecordSchema schema = slot_testing::schema_of({"n", "n.v"});
    const NodeSlots slots(schema, "n");
    NodeSlotCache cache(db.conn(), slots);
    for (int visit = 0; visit < 3; ++visit) {
        Record record = schema.fresh_record();
        must(cache.fill(id, record));
        EXPECT_EQ(record, (Record{Value(static_cast<std::int64_t>(id.value)), Value(std::int64_t{5})}));
    }
    must(storage::node::delete_node(db.conn(), id));
    Record record = schema.fresh_record();
    const Status missing = cache.fill(id, record);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), types::GraphError::node_not_found(id).message());
    EXPECT_EQ(record, schema.fresh_record());
    must(db.rollback());
}

}  // namespace
}  // namespace quillmere::cypher::executor
