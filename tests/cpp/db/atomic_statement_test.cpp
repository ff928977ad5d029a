// Every statement of an explicit write transaction is atomic: a failed one leaves the file and what the handle
// keeps beside it (index generation, schema memo, cached plans) as they were, and the transaction goes on.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/db_test_util.h"
#include "common/result_rows.h"
#include "db/batch.h"
#include "db/database.h"
#include "types/value.h"

namespace quillmere::db {

using quillmere::testing::copied_rows;
namespace {

using testing::TempDir;
using testing::as_status;
using testing::dump;
using testing::must;
using testing::query_int;
using testing::take;
using types::NodeId;
using types::PropertyMap;
using types::Value;

PropertyMap props(std::initializer_list<std::pair<const char*, Value>> entries) {
    PropertyMap map;
    for (const auto& [key, value] : entries) map.insert_or_assign(key, value);
    return map;
}

// Creates X and Y nodes and relationships row by row, then fails on the third row.
constexpr const char* kFailsPartWay =
    "UNWIND [1, 2, 0] AS x CREATE (a:X {v: x})-[:R]->(:Y) WITH a, x "
    "RETURN CASE x WHEN 0 THEN toInteger([x]) ELSE x END";
constexpr const char* kFailsPartWayError = "TypeError(Other) at runtime: toInteger(): invalid argument type List";

struct FailingStatement {
    const char* name;
    std::function<Status(Database&)> run;
    std::string error;
};

TEST(AtomicStatement, AFailedStatementChangesNothingAndTheTransactionGoesOn) {
    const std::vector<EdgeRow> unstorable{
        {NodeId(1), NodeId(2), props({{"w", Value(1)}})},
        {NodeId(2), NodeId(1), props({{"w", Value(props({}))}})},
    };
    const FailingStatement cases[] = {
        {"query", [](Database& db) { return as_status(db.execute_with_params(kFailsPartWay, nullptr)); },
         kFailsPartWayError},
        {"batch of relationships",
         [&](Database& db) { return db.atomic_statement([&] { return batch_create_edges(db, "R", unstorable); }); },
         "TypeError(InvalidPropertyType) at runtime: maps, nodes, relationships, and paths cannot be stored as "
         "properties"},
        {"statement around a statement that succeeded",
         [](Database& db) {
             return db.atomic_statement([&]() -> Status {
                 QM_TRY(as_status(db.execute_with_params("CREATE (:Inner)", nullptr)));
                 QM_TRY(db.create_index("Inner", "v"));
                 return as_status(db.execute_with_params(kFailsPartWay, nullptr));
             });
         },
         kFailsPartWayError},
    };
    for (const FailingStatement& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("atomic.db");
        {
            Database db = take(Database::open_with_config(path, Config{}));
            must(db.begin_write());
            must(as_status(db.execute_with_params("CREATE (:Keep {v: 1}), (:Keep {v: 2})", nullptr)));
            const std::string before = dump(db.conn());

            const Status failed = c.run(db);
            ASSERT_FALSE(failed.ok());
            EXPECT_EQ(failed.error().message(), c.error);
            EXPECT_EQ(dump(db.conn()), before);

            EXPECT_EQ(db.tx_state(), TxState::Write);
            must(as_status(db.execute_with_params("CREATE (:After)", nullptr)));
            must(db.commit());
        }
        Database db = take(Database::open_with_config(path, Config{}));
        std::vector<Value> labels;
        const cypher::record::ResultTable found =
            take(db.execute_with_params("MATCH (n) RETURN labels(n)[0] AS label ORDER BY label", nullptr));
        for (std::size_t row = 0; row < found.size(); ++row) labels.push_back(testing::value_at(found, row, "label"));
        EXPECT_EQ(labels, (std::vector<Value>{Value("After"), Value("Keep"), Value("Keep")}));
        EXPECT_EQ(query_int(db.conn(), "SELECT count(*) FROM edge_props"), 0);
        // The failed statement's ids went back too: the next node gets the number after the kept ones.
        EXPECT_EQ(*take(copied_rows(db.execute_with_params("CREATE (n) RETURN id(n) AS id", nullptr)))[0].get("id"),
                  Value(4));
    }
}

TEST(AtomicStatement, OneShotWriteTransactionsRunEachQueryAtomically) {
    Database db = take(Database::open_memory());
    transaction::WriteTxGuard guard = take(db.write_tx());
    must(as_status(guard->query_with_params("CREATE (:Keep)", nullptr)));
    const std::string before = dump(db.conn());
    const Status failed = as_status(guard->query_with_params(kFailsPartWay, nullptr));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), kFailsPartWayError);
    EXPECT_EQ(dump(db.conn()), before);
    must(as_status(guard->query_with_params("CREATE (:After)", nullptr)));
    must(std::move(guard).commit());
    EXPECT_EQ(query_int(db.conn(), "SELECT count(*) FROM nodes"), 2);
}

// A failed statement that made an index, filled the schema memo with it and had a plan using it cached: after
// it, neither the plan nor the memo may be used. Each is caught by what runs first after the failure: the
// cached query, or a second index that brings the schema cookie back to the value the memo was filled at.
TEST(AtomicStatement, WhatTheHandleKeepsBesideTheFileRollsBackToo) {
    constexpr const char* kFindA = "MATCH (a:A {x: 2}) RETURN a.x AS x";
    for (const bool is_query_first : {true, false}) {
        SCOPED_TRACE(is_query_first ? "query first" : "index first");
        Database db = take(Database::open_memory());
        must(db.begin_write());
        const Status failed = db.atomic_statement([&]() -> Status {
            QM_TRY(db.create_index("A", "x"));
            QM_TRY(as_status(db.execute_with_params("CREATE (:A {x: 1})", nullptr)));
            QM_TRY(as_status(db.execute_with_params(kFindA, nullptr)));
            return types::GraphError::transaction("the statement fails");
        });
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message(), "transaction error: the statement fails");

        if (is_query_first) {
            EXPECT_EQ(take(copied_rows(db.execute_with_params(kFindA, nullptr))).size(), 0u);
        }
        must(db.create_index("B", "x"));
        must(as_status(db.execute_with_params("CREATE (:A {x: 2})", nullptr)));
        const auto found = take(copied_rows(db.execute_with_params(kFindA, nullptr)));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(*found[0].get("x"), Value(2));
        must(db.commit());
        EXPECT_EQ(
            testing::query_text(db.conn(), "SELECT group_concat(name) FROM sqlite_master WHERE name LIKE 'node_idx%'"),
            "node_idx$B$x");
    }
}

}  // namespace
}  // namespace quillmere::db
