// Adjacency changes merged per transaction, seen from the handle: the same generated graph built in one
// transaction, one transaction per statement and by batches leaves the same tables byte for byte, whatever the
// memory budget; a failed statement or a rollback leaves nothing of its changes; a process killed after held
// changes were written and before COMMIT leaves the file as last committed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/db_test_util.h"
#include "common/result_rows.h"
#include "db/batch.h"
#include "db/database.h"
#include "storage/edge/edge.h"
#include "storage/kv/adjacency_delta.h"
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

constexpr std::int64_t kNodes = 80;

constexpr const char* kCreateNodes = "UNWIND range(1, 80) AS i CREATE (:P {i: i})";
constexpr const char* kCreate =
    "MATCH (a) WHERE id(a) = $s MATCH (b) WHERE id(b) = $d CREATE (a)-[r:R]->(b) SET r = $p";
constexpr const char* kDelete = "MATCH (a)-[r:R]->(b) WHERE id(a) = $s AND id(b) = $d DELETE r";
constexpr const char* kRead = "MATCH (a)-[:R]->(b)-[:R]->(c) WHERE id(a) = $s RETURN count(c) AS n";
constexpr const char* kDetachDelete = "MATCH (a) WHERE id(a) = $s DETACH DELETE a";

// One statement of a generated workload.
struct Step {
    const char* query;
    std::int64_t src;
    std::int64_t dst;
    std::int64_t weight;
};

// Relationships of type R over nodes 1 to kNodes, node 1 a hub that a third of them reach and node 2 the source
// of a quarter; with `is_mixed`, deletions, reads of two hops and one node deleted with its relationships too.
std::vector<Step> workload(std::uint32_t seed, bool is_mixed, int count) {
    std::mt19937 rng(seed);
    const auto any = [&] { return static_cast<std::int64_t>(3 + rng() % (kNodes - 2)); };
    std::vector<Step> steps;
    std::vector<std::pair<std::int64_t, std::int64_t>> created;
    for (int at = 0; at < count; ++at) {
        const unsigned pick = rng() % 12;
        if (is_mixed && at == count / 2) {
            steps.push_back({kDetachDelete, any(), 0, 0});
        } else if (is_mixed && pick == 0 && !created.empty()) {
            const auto [src, dst] = created[rng() % created.size()];
            steps.push_back({kDelete, src, dst, 0});
        } else if (is_mixed && pick == 1) {
            steps.push_back({kRead, rng() % 2 == 0 ? 2 : any(), 0, 0});
        } else {
            const std::int64_t src = rng() % 4 == 0 ? 2 : any();
            const std::int64_t dst = rng() % 3 == 0 ? 1 : any();
            steps.push_back({kCreate, src, dst, at});
            created.emplace_back(src, dst);
        }
    }
    return steps;
}

PropertyMap weight_of(const Step& step) {
    PropertyMap weight;
    weight.insert_or_assign("w", Value(step.weight));
    return weight;
}

PropertyMap params_of(const Step& step) {
    PropertyMap params;
    params.insert_or_assign("s", Value(step.src));
    params.insert_or_assign("d", Value(step.dst));
    params.insert_or_assign("p", Value(weight_of(step)));
    return params;
}

void run(Database& db, const char* query, const PropertyMap* params = nullptr) {
    take(db.execute_with_params(query, params));
}

void run(Database& db, const Step& step) {
    const PropertyMap params = params_of(step);
    run(db, step.query, &params);
}

// A database with the nodes committed.
Database with_nodes() {
    Database db = take(Database::open_memory());
    run(db, kCreateNodes);
    return db;
}

enum class Way { InOneTransaction, TransactionPerStatement, Batches };

// Builds the steps one way and returns the dump of the result. Batches take runs of up to 100 creations.
std::string built(const std::vector<Step>& steps, Way way,
                  std::size_t budget = storage::kv::kDefaultAdjacencyDeltaBudget) {
    Database db = with_nodes();
    storage::kv::set_adjacency_delta_budget(db.conn(), budget);
    if (way != Way::TransactionPerStatement) must(db.begin_write());
    std::vector<EdgeRow> batch;
    const auto write_batch = [&] {
        if (batch.empty()) return;
        must(db.atomic_statement([&] { return batch_create_edges(db, "R", batch); }));
        batch.clear();
    };
    for (const Step& step : steps) {
        if (way == Way::Batches && step.query == kCreate) {
            batch.push_back({NodeId(static_cast<std::uint64_t>(step.src)), NodeId(static_cast<std::uint64_t>(step.dst)),
                             weight_of(step)});
            if (batch.size() == 100) write_batch();
            continue;
        }
        write_batch();
        run(db, step);
        if (budget != storage::kv::kDefaultAdjacencyDeltaBudget) {
            EXPECT_LE(storage::kv::pending_adjacency_bytes(db.conn()), budget);
        }
    }
    write_batch();
    if (way != Way::TransactionPerStatement) must(db.commit());
    return dump(db.conn());
}

TEST(AdjacencyDeltas, TheSameGraphBuiltEveryWayLeavesTheSameTables) {
    struct Case {
        const char* name;
        bool is_mixed;
        std::vector<Way> ways;
    };
    const Case cases[] = {
        {"creations", false, {Way::TransactionPerStatement, Way::Batches}},
        {"creations, deletions and reads", true, {Way::TransactionPerStatement}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Step> steps = workload(7, c.is_mixed, 600);
        const std::string merged = built(steps, Way::InOneTransaction);
        ASSERT_NE(merged.find("adj_in: "), std::string::npos);
        for (const Way way : c.ways) EXPECT_EQ(built(steps, way), merged);
        for (const std::size_t budget : {std::size_t{0}, std::size_t{2048}}) {
            SCOPED_TRACE("budget " + std::to_string(budget));
            EXPECT_EQ(built(steps, Way::InOneTransaction, budget), merged);
        }
    }
}

// The changes are held until commit, unless the budget is small: then the largest are written early, and the
// pending bytes stay within it.
TEST(AdjacencyDeltas, ASmallBudgetWritesTheLargestChangesEarly) {
    const std::vector<Step> steps = workload(11, false, 300);
    for (const std::size_t budget : {storage::kv::kDefaultAdjacencyDeltaBudget, std::size_t{4096}}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        Database db = with_nodes();
        storage::kv::set_adjacency_delta_budget(db.conn(), budget);
        must(db.begin_write());
        std::size_t largest_pending = 0;
        for (const Step& step : steps) {
            run(db, step);
            largest_pending = std::max(largest_pending, storage::kv::pending_adjacency_bytes(db.conn()));
        }
        const std::int64_t written_early = query_int(db.conn(), "SELECT count(*) FROM adj_in");
        must(db.commit());
        if (budget == storage::kv::kDefaultAdjacencyDeltaBudget) {
            EXPECT_EQ(written_early, 0);
            EXPECT_GT(largest_pending, std::size_t{4096});
        } else {
            EXPECT_GT(written_early, 0);
            EXPECT_LE(largest_pending, budget);
            // The hub's row, with the most changes, is among those written early.
            EXPECT_EQ(query_int(db.conn(), "SELECT count(*) FROM adj_in WHERE key = x'000000000000000152'"), 1);
        }
    }
}

constexpr const char* kFailsAfterCreating =
    "MATCH (h) WHERE id(h) = 1 UNWIND [5, 6, 0] AS x MATCH (b) WHERE id(b) = x + 5 CREATE (b)-[:R]->(h) "
    "WITH x RETURN CASE x WHEN 0 THEN toInteger([x]) ELSE x END";
// The same, reading the hub's row (which writes the held changes, the earlier statements' too) before failing.
constexpr const char* kFailsAfterReading =
    "MATCH (h) WHERE id(h) = 1 UNWIND [5, 6] AS x MATCH (b) WHERE id(b) = x CREATE (b)-[:R]->(h) "
    "WITH DISTINCT h MATCH (h)<-[:R]-(c) WITH count(c) AS n RETURN toInteger([n])";
constexpr const char* kFailureText = "TypeError(Other) at runtime: toInteger(): invalid argument type List";

// A failed statement of an explicit transaction leaves nothing of its adjacency changes, whether they were still
// held or written by a read, and the earlier statements' held changes survive it.
TEST(AdjacencyDeltas, AFailedStatementTakesBackItsOwnChangesOnly) {
    PropertyMap unstorable;
    unstorable.insert_or_assign("m", Value(PropertyMap{}));
    const std::vector<EdgeRow> failing_batch{{NodeId(7), NodeId(1), {}}, {NodeId(8), NodeId(1), unstorable}};
    struct Case {
        const char* name;
        std::function<Status(Database&)> run;
        std::string error;
    };
    const Case cases[] = {
        {"creates, then fails",
         [](Database& db) { return as_status(db.execute_with_params(kFailsAfterCreating, nullptr)); }, kFailureText},
        {"creates, reads, then fails",
         [](Database& db) { return as_status(db.execute_with_params(kFailsAfterReading, nullptr)); }, kFailureText},
        {"a batch that fails after creating",
         [&](Database& db) { return db.atomic_statement([&] { return batch_create_edges(db, "R", failing_batch); }); },
         "TypeError(InvalidPropertyType) at runtime: maps, nodes, relationships, and paths cannot be stored as "
         "properties"},
        {"an outer statement failing after an inner one that read",
         [](Database& db) {
             return db.atomic_statement([&]() -> Status {
                 QM_TRY(as_status(db.execute_with_params(
                     "MATCH (h), (b) WHERE id(h) = 1 AND id(b) = 7 CREATE (b)-[:R]->(h) WITH h "
                     "MATCH (h)<-[:R]-(c) RETURN count(c) AS n",
                     nullptr)));
                 return types::GraphError::transaction("the outer statement fails");
             });
         },
         "transaction error: the outer statement fails"},
    };
    constexpr const char* kBefore =
        "MATCH (h), (b) WHERE id(h) = 1 AND id(b) IN [2, 3] CREATE (b)-[:R]->(h), (h)-[:R]->(b)";
    constexpr const char* kAfter = "MATCH (h), (b) WHERE id(h) = 1 AND id(b) = 4 CREATE (b)-[:R]->(h)";
    std::string expected;
    {
        Database db = with_nodes();
        must(db.begin_write());
        run(db, kBefore);
        run(db, kAfter);
        must(db.commit());
        expected = dump(db.conn());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Database db = with_nodes();
        must(db.begin_write());
        run(db, kBefore);
        ASSERT_GT(storage::kv::pending_adjacency_bytes(db.conn()), 0u);
        const Status failed = c.run(db);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message(), c.error);
        const auto rows =
            take(db.execute_with_params("MATCH (h)<-[:R]-(c) WHERE id(h) = 1 RETURN id(c) AS c", nullptr));
        EXPECT_EQ(rows.size(), 2u);
        run(db, kAfter);
        must(db.commit());
        EXPECT_EQ(dump(db.conn()), expected);
    }
}

// The value of `n` in the one row `query` returns.
Result<Value> value_of_n(Database& db, const char* query) {
    QM_ASSIGN_OR_RETURN(const std::vector<quillmere::testing::Row> rows,
                        copied_rows(db.execute_with_params(query, nullptr)));
    if (rows.size() != 1 || rows[0].get("n") == nullptr) return types::GraphError::transaction("not one row with n");
    return *rows[0].get("n");
}

// A batch's relationship-property rows are held until commit; reads of the transaction see them, and a failed
// statement takes back its own rows only: also when it wrote the earlier batch's rows by reading them, which
// its rollback undoes in the file, so that those rows must be held again.
TEST(AdjacencyDeltas, HeldRelationshipPropertiesAreSeenAndTakenBackWithTheirStatementOnly) {
    const auto weighted = [](std::int64_t src, std::int64_t weight) {
        PropertyMap properties;
        properties.insert_or_assign("w", Value(weight));
        return EdgeRow{NodeId(static_cast<std::uint64_t>(src)), NodeId(1), properties};
    };
    const std::vector<EdgeRow> before{weighted(2, 1), weighted(3, 2)};
    const std::vector<EdgeRow> after{weighted(4, 4)};
    constexpr const char* kSum = "MATCH (b)-[r:R]->(h) WHERE id(h) = 1 RETURN sum(r.w) AS n";
    const auto add = [](Database& db, const std::vector<EdgeRow>& rows) {
        return db.atomic_statement([&] { return batch_create_edges(db, "R", rows); });
    };
    PropertyMap unstorable;
    unstorable.insert_or_assign("m", Value(PropertyMap{}));
    struct Case {
        const char* name;
        std::function<Status(Database&)> run;
        std::string error;
    };
    const Case cases[] = {
        {"a batch that fails after creating",
         [&](Database& db) { return add(db, {weighted(5, 8), EdgeRow{NodeId(6), NodeId(1), unstorable}}); },
         "TypeError(InvalidPropertyType) at runtime: maps, nodes, relationships, and paths cannot be stored as "
         "properties"},
        {"a statement that reads the held properties, then fails",
         [](Database& db) {
             return as_status(db.execute_with_params(
                 "MATCH (b)-[r:R]->(h) WHERE id(h) = 1 WITH sum(r.w) AS n RETURN toInteger([n])", nullptr));
         },
         kFailureText},
        {"a statement that adds a batch, reads it with the earlier one, then fails",
         [&](Database& db) {
             return db.atomic_statement([&]() -> Status {
                 QM_TRY(add(db, {weighted(5, 8)}));
                 EXPECT_EQ(query_int(db.conn(), "SELECT count(*) FROM edge_props"), 0);
                 QM_ASSIGN_OR_RETURN(const Value sum, value_of_n(db, kSum));
                 EXPECT_EQ(sum, Value(11));
                 return types::GraphError::transaction("the outer statement fails");
             });
         },
         "transaction error: the outer statement fails"},
    };
    std::string expected;
    {
        Database db = with_nodes();
        must(db.begin_write());
        must(add(db, before));
        must(add(db, after));
        must(db.commit());
        expected = dump(db.conn());
        ASSERT_NE(expected.find("edge_props: "), std::string::npos);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Database db = with_nodes();
        must(db.begin_write());
        must(add(db, before));
        const Status failed = c.run(db);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message(), c.error);
        EXPECT_EQ(take(value_of_n(db, kSum)), Value(3));
        must(add(db, after));
        must(db.commit());
        EXPECT_EQ(dump(db.conn()), expected);
    }
}

// A rollback drops the held changes: none of them reaches the file, in this transaction or the next.
TEST(AdjacencyDeltas, ARollbackLeavesNothing) {
    Database db = with_nodes();
    const std::string before = dump(db.conn());
    must(db.begin_write());
    run(db, "MATCH (h), (b) WHERE id(h) = 1 AND id(b) > 1 CREATE (b)-[:R]->(h)");
    run(db, "MATCH (h)<-[:R]-(b) WHERE id(h) = 1 RETURN count(b) AS n");  // writes the hub's row
    run(db, "MATCH (h), (b) WHERE id(h) = 2 AND id(b) > 2 CREATE (h)-[:R]->(b)");
    ASSERT_GT(storage::kv::pending_adjacency_bytes(db.conn()), 0u);
    must(db.rollback());
    EXPECT_EQ(storage::kv::pending_adjacency_bytes(db.conn()), 0u);
    must(db.begin_write());
    must(db.commit());
    EXPECT_EQ(dump(db.conn()), before);
}

// A child writes held changes (a small budget writes them early) and is killed before COMMIT; the file then
// holds what was committed before, and nothing of the killed transaction.
TEST(AdjacencyDeltas, AProcessKilledAfterWritingHeldChangesLeavesTheLastCommit) {
    TempDir dir;
    const std::string path = dir.file("killed.db");
    std::string committed;
    {
        Database db = take(Database::open_with_config(path, Config{}));
        run(db, kCreateNodes);
        must(db.begin_write());
        for (const Step& step : workload(3, false, 200)) run(db, step);
        must(db.commit());
        committed = dump(db.conn());
    }
    // Exit codes of a child that went wrong before it could be killed.
    constexpr int kSetupFailed = 2;
    constexpr int kNothingWrittenEarly = 3;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        try {
            Result<Database> opened = Database::open_with_config(path, Config{});
            if (!opened.ok()) ::_exit(kSetupFailed);
            Database db = std::move(opened).value();
            storage::kv::set_adjacency_delta_budget(db.conn(), 4096);
            constexpr const char* kAdjInBytes = "SELECT coalesce(sum(length(value)), 0) FROM adj_in";
            const std::int64_t bytes_before = query_int(db.conn(), kAdjInBytes);
            if (!db.begin_write().ok()) ::_exit(kSetupFailed);
            for (const Step& step : workload(5, false, 400)) {
                const PropertyMap params = params_of(step);
                if (!db.execute_with_params(step.query, &params).ok()) ::_exit(kSetupFailed);
            }
            const std::int64_t bytes_written = query_int(db.conn(), kAdjInBytes);
            if (bytes_written <= bytes_before || storage::kv::pending_adjacency_bytes(db.conn()) == 0) {
                ::_exit(kNothingWrittenEarly);
            }
            ::kill(::getpid(), SIGKILL);
        } catch (...) {
        }
        ::_exit(kSetupFailed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    Database db = take(Database::open_with_config(path, Config{}));
    EXPECT_EQ(testing::query_text(db.conn(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(dump(db.conn()), committed);
}

}  // namespace
}  // namespace quillmere::db
