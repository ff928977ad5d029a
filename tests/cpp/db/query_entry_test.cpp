// The handle's query entries: execute_with_params in a transaction of its own (what it begins, commits and rolls
// back, with another connection holding the write lock, and plans after another connection changed the indexes),
// inside explicit transactions, and the one-shot guards' query_with_params.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "common/db_test_util.h"
#include "common/result_rows.h"
#include "db/database.h"
#include "temporal/instant.h"
#include "types/memory_budget.h"

namespace quillmere::db {

using quillmere::testing::copied_rows;
namespace {

using testing::TempDir;
using testing::take;
using types::Value;
using Rows = std::vector<quillmere::testing::Row>;

template <class T>
std::string error_text(const Result<T>& result) {
    return result.ok() ? std::string("ok") : result.error().message();
}

// Every statement text SQLite runs on a connection, from installation on.
class StatementLog {
  public:
    explicit StatementLog(storage::sqlite::Connection& conn) : db_(conn.handle()) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementLog::on_statement, this);
    }
    ~StatementLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    // The transaction-control statements seen since the last call, in order.
    std::vector<std::string> take_control() {
        std::vector<std::string> control;
        for (const std::string& sql : seen_) {
            if (sql.starts_with("BEGIN") || sql == "COMMIT" || sql == "ROLLBACK") control.push_back(sql);
        }
        seen_.clear();
        return control;
    }

  private:
    static int on_statement(unsigned, void* self, void* stmt, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        static_cast<StatementLog*>(self)->seen_.emplace_back(sql != nullptr ? sql : "");
        return 0;
    }
    sqlite3* db_;
    std::vector<std::string> seen_;
};

std::vector<Value> column(const Rows& rows, std::string_view name) {
    std::vector<Value> out;
    for (const quillmere::testing::Row& row : rows) {
        const Value* value = row.get(name);
        out.push_back(value != nullptr ? *value : Value());
    }
    return out;
}

Config quick_busy() {
    Config config;
    config.busy_timeout_ms = 50;
    return config;
}

constexpr const char* kFailingWrite = "CREATE (a:X {v: 1}), (b:X {v: $nope})";

// Without an explicit transaction: EXPLAIN begins none, a reading plan begins DEFERRED and a writing one
// IMMEDIATE, success commits, failure rolls back; tx_state is None after each.
TEST(ExecuteWithParams, OwnTransactionPerStatement) {
    TempDir dir;
    Database db = take(Database::open_with_config(dir.file("g.db"), quick_busy()));
    StatementLog log(db.conn());
    struct Case {
        const char* query;
        std::string error;  // empty: succeeds
        std::vector<std::string> control;
        std::int64_t x_nodes_after;
    };
    const Case kCases[] = {
        {"CREATE (a:X {v: 1})", "", {"BEGIN IMMEDIATE", "COMMIT"}, 1},
        {"MATCH (n:X) RETURN n.v AS v", "", {"BEGIN DEFERRED", "COMMIT"}, 1},
        {"EXPLAIN MATCH (n:X) RETURN n.v AS v", "", {}, 1},
        {kFailingWrite,
         "ArgumentError(MissingParameter) at runtime: unresolved parameter: $nope\n"
         "  hint: pass `nope` with the query's parameters, as in `db.query(text, {\"nope\": ...})`",
         {"BEGIN IMMEDIATE", "ROLLBACK"}, 1},
        {"MATCH (n:X) RETURN m", "*", {}, 1},  // a planning failure begins nothing
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        Result<Rows> rows = copied_rows(db.execute_with_params(c.query, nullptr));
        if (c.error.empty()) {
            EXPECT_TRUE(rows.ok()) << error_text(rows);
        } else if (c.error == "*") {
            EXPECT_FALSE(rows.ok());
        } else {
            EXPECT_EQ(error_text(rows), c.error);
        }
        EXPECT_EQ(log.take_control(), c.control);
        EXPECT_EQ(db.tx_state(), TxState::None);
        EXPECT_FALSE(db.conn().in_transaction());
        EXPECT_EQ(testing::query_int(db.conn(), "SELECT count(*) FROM nodes"), c.x_nodes_after);
    }
    Result<Rows> explained = copied_rows(db.execute_with_params("EXPLAIN MATCH (n:X) RETURN n.v AS v", nullptr));
    ASSERT_TRUE(explained.ok());
    ASSERT_EQ(explained->size(), 1u);
    EXPECT_NE((*explained)[0].get("plan"), nullptr);
}

// While another connection holds the write lock, a reading statement runs (its BEGIN is deferred) and a
// writing one waits out the busy timeout and fails, leaving no transaction open.
TEST(ExecuteWithParams, AnotherConnectionsWriteLock) {
    TempDir dir;
    const std::string path = dir.file("g.db");
    Database db = take(Database::open_with_config(path, quick_busy()));
    ASSERT_TRUE(db.execute_with_params("CREATE (a:Person {name: 'Ann'})", nullptr).ok());

    storage::sqlite::Connection other = testing::raw_open(path);
    testing::must(other.execute_batch("BEGIN IMMEDIATE"));

    Result<Rows> read = copied_rows(db.execute_with_params("MATCH (n:Person) RETURN n.name AS v", nullptr));
    ASSERT_TRUE(read.ok()) << error_text(read);
    EXPECT_EQ(column(*read, "v"), std::vector<Value>{Value("Ann")});

    Result<Rows> write = copied_rows(db.execute_with_params("CREATE (b:Person {name: 'Bob'})", nullptr));
    ASSERT_FALSE(write.ok());
    const types::SqliteFailure* failure = testing::storage_failure(write.error());
    ASSERT_NE(failure, nullptr) << write.error().message();
    EXPECT_EQ(failure->code & 0xff, SQLITE_BUSY);
    EXPECT_EQ(db.tx_state(), TxState::None);
    EXPECT_FALSE(db.conn().in_transaction());

    testing::must(other.execute_batch("ROLLBACK"));
    EXPECT_TRUE(db.execute_with_params("CREATE (b:Person {name: 'Bob'})", nullptr).ok());
    EXPECT_EQ(testing::query_int(db.conn(), "SELECT count(*) FROM nodes"), 2);
}

// A plan cached before another connection made an index is not used after it: the next call plans with it.
TEST(ExecuteWithParams, IndexMadeByAnotherConnectionIsSeen) {
    TempDir dir;
    const std::string path = dir.file("g.db");
    Database db = take(Database::open_with_config(path, quick_busy()));
    ASSERT_TRUE(db.execute_with_params("CREATE (a:Person {name: 'Ann'})", nullptr).ok());
    const char* kExplain = "EXPLAIN MATCH (n:Person) WHERE n.name = 'Ann' RETURN n.name AS v";
    auto plan_text = [&]() {
        Result<Rows> rows = copied_rows(db.execute_with_params(kExplain, nullptr));
        EXPECT_TRUE(rows.ok()) << error_text(rows);
        if (!rows.ok() || rows->size() != 1 || (*rows)[0].get("plan") == nullptr) return std::string();
        const std::string* text = (*rows)[0].get("plan")->if_string();
        return text != nullptr ? *text : std::string();
    };
    EXPECT_EQ(plan_text().find("IndexLookup :Person"), std::string::npos);

    {
        Database other = take(Database::open_with_config(path, quick_busy()));
        testing::must(other.begin_write());
        testing::must(other.create_index("Person", "name"));
        testing::must(other.commit());
    }
    EXPECT_NE(plan_text().find("IndexLookup :Person"), std::string::npos);
    Result<Rows> found =
        copied_rows(db.execute_with_params("MATCH (n:Person) WHERE n.name = 'Ann' RETURN n.name AS v", nullptr));
    ASSERT_TRUE(found.ok()) << error_text(found);
    EXPECT_EQ(column(*found, "v"), std::vector<Value>{Value("Ann")});
}

// A statement whose cached plan reads an index that another connection then dropped (or whose cached plan
// scans where another connection then made one) is planned again inside its transaction: its rows stay right,
// under one BEGIN and COMMIT.
TEST(ExecuteWithParams, AnIndexChangeByAnotherConnectionReplansTheCachedStatement) {
    TempDir dir;
    const std::string path = dir.file("g.db");
    Database db = take(Database::open_with_config(path, quick_busy()));
    ASSERT_TRUE(db.execute_with_params("CREATE (:Person {name: 'Ann'}), (:Person {name: 'Bob'})", nullptr).ok());
    const char* kQuery = "MATCH (n:Person) WHERE n.name = $name RETURN n.name AS v";
    const types::PropertyMap params{{"name", Value("Ann")}};
    StatementLog log(db.conn());
    struct Case {
        const char* change;  // run by another connection first; nullptr: none
        bool create;
    };
    const Case cases[] = {{nullptr, false}, {"create", true}, {nullptr, false}, {"drop", false}, {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change == nullptr ? "none" : c.change);
        if (c.change != nullptr) {
            Database other = take(Database::open_with_config(path, quick_busy()));
            testing::must(other.begin_write());
            testing::must(c.create ? other.create_index("Person", "name") : other.drop_index("Person", "name"));
            testing::must(other.commit());
        }
        Result<Rows> found = copied_rows(db.execute_with_params(kQuery, &params));
        ASSERT_TRUE(found.ok()) << error_text(found);
        EXPECT_EQ(column(*found, "v"), std::vector<Value>{Value("Ann")});
        EXPECT_EQ(log.take_control(), (std::vector<std::string>{"BEGIN DEFERRED", "COMMIT"}));
    }
}

// Inside an explicit transaction the statement runs in it, read-only in a read transaction, and the
// transaction stays open whatever happens.
TEST(ExecuteWithParams, InsideExplicitTransactions) {
    Database db = take(Database::open_memory());
    testing::must(db.begin_read());
    Result<Rows> refused = copied_rows(db.execute_with_params("CREATE (a:X)", nullptr));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), types::ErrorKind::Transaction);
    EXPECT_EQ(db.tx_state(), TxState::Read);
    EXPECT_TRUE(db.execute_with_params("MATCH (n:X) RETURN n", nullptr).ok());
    testing::must(db.rollback());

    testing::must(db.begin_write());
    EXPECT_FALSE(db.execute_with_params(kFailingWrite, nullptr).ok());
    EXPECT_EQ(db.tx_state(), TxState::Write);
    EXPECT_TRUE(db.conn().in_transaction());
    // The failed statement's first write went with it.
    EXPECT_EQ(testing::query_int(db.conn(), "SELECT count(*) FROM nodes"), 0);
    const types::PropertyMap params = [] {
        types::PropertyMap map;
        map.insert_or_assign("nope", Value(2));
        return map;
    }();
    EXPECT_TRUE(db.execute_with_params(kFailingWrite, &params).ok());
    testing::must(db.commit());
    EXPECT_EQ(testing::query_int(db.conn(), "SELECT count(*) FROM nodes"), 2);
}

// A statement's parameter map counts against its memory cap for the whole run: a map past the cap alone fails
// before a transaction is begun for it, inside an explicit transaction it fails and the transaction goes on, and
// a map under the cap fails once what the statement builds beside it passes the cap, also when the statement's
// operators are kept from its last run.
TEST(ExecuteWithParams, TheParametersCountAgainstTheMemoryCap) {
    TempDir dir;
    Config config = quick_busy();
    config.max_query_memory_mb = 1;
    Database db = take(Database::open_with_config(dir.file("g.db"), config));
    StatementLog log(db.conn());
    const auto text_of = [](std::size_t size) {
        types::PropertyMap map;
        map.insert_or_assign("s", Value(std::string(size, 'x')));
        return map;
    };
    const types::PropertyMap large = text_of(2000000);
    const std::string over = "query memory (" + std::to_string(types::properties_bytes(large)) +
                             " bytes) exceeds maximum of 1048576 bytes\n"
                             "  hint: collect, sort, group or keep distinct fewer or smaller values, or open the "
                             "database with a larger `Database(path, max_query_memory_mb=...)` (0: no cap)";
    constexpr const char* kWrite = "CREATE (:X {n: size($s)})";
    EXPECT_EQ(error_text(copied_rows(db.execute_with_params(kWrite, &large))), over);
    EXPECT_EQ(log.take_control(), std::vector<std::string>{});
    EXPECT_EQ(error_text(copied_rows(db.query_read_once("RETURN size($s) AS n", &large))), over);
    testing::must(db.begin_write());
    ASSERT_TRUE(db.execute_with_params("CREATE (:X {n: 0})", nullptr).ok());
    EXPECT_EQ(error_text(copied_rows(db.execute_with_params(kWrite, &large))), over);
    EXPECT_EQ(db.tx_state(), TxState::Write);
    testing::must(db.commit());
    EXPECT_EQ(testing::query_int(db.conn(), "SELECT count(*) FROM nodes"), 1);

    // 0.6 MB of parameter and as much built from it pass the cap together; each run counts its own parameter.
    constexpr const char* kBuilds = "RETURN size($s + 'y') AS n";
    for (const std::size_t size : {std::size_t{1}, std::size_t{600000}, std::size_t{1}, std::size_t{300000}}) {
        SCOPED_TRACE(size);
        const types::PropertyMap params = text_of(size);
        Result<Rows> rows = copied_rows(db.query_read_once(kBuilds, &params));
        if (size > 500000) {
            ASSERT_FALSE(rows.ok());
            EXPECT_EQ(rows.error().kind(), types::ErrorKind::LimitExceeded);
        } else {
            ASSERT_TRUE(rows.ok()) << error_text(rows);
            EXPECT_EQ(column(*rows, "n"), std::vector<Value>{Value(static_cast<std::int64_t>(size + 1))});
        }
    }
}

TEST(QueryWithParams, OneShotGuardsRunQueriesWithTheHandlesCaches) {
    Database db = take(Database::open_memory());
    {
        transaction::ReadTxGuard guard = take(db.read_tx());
        Result<Rows> refused = copied_rows(guard->query_with_params("CREATE (a:X)", nullptr));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(),
                  "transaction error: write operations are not permitted inside a read transaction\n"
                  "  hint: run it with `db.execute(text)` or in a write transaction from `db.begin_write()`, "
                  "or remove the CREATE/SET/DELETE/MERGE/REMOVE clause");
        types::PropertyMap params;
        params.insert_or_assign("x", Value(5));
        Result<Rows> rows = copied_rows(guard->query_with_params("RETURN $x AS v", &params));
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        EXPECT_EQ(column(*rows, "v"), std::vector<Value>{Value(5)});
        testing::must(std::move(guard).commit());
    }
    EXPECT_EQ(db.parse_cache().size(), 2u);
    EXPECT_EQ(db.plan_cache().size(), 2u);  // the refused CREATE was planned, and cached, before the refusal
    {
        transaction::WriteTxGuard guard = take(db.write_tx());
        ASSERT_TRUE(guard->query_with_params("CREATE (a:X)", nullptr).ok());
        testing::must(std::move(guard).commit());
    }
    EXPECT_EQ(testing::query_int(db.conn(), "SELECT count(*) FROM nodes"), 1);
}

// A one-shot read answers every query as a read guard does (rows, refusals and failures alike), reads another
// connection's commits and its index changes from the next call on, and holds no snapshot once it returns,
// whatever the outcome: the other connection can then empty the log.
TEST(QueryReadOnce, AnswersAsAReadGuardAndHoldsNoSnapshotAfter) {
    TempDir dir;
    const std::string path = dir.file("g.db");
    Database db = take(Database::open_with_config(path, quick_busy()));
    Database other = take(Database::open_with_config(path, quick_busy()));
    ASSERT_TRUE(other.execute_with_params("CREATE (:N {v: 1}), (:N {v: 2})", nullptr).ok());
    const types::PropertyMap params{{"v", Value(2)}};
    struct Case {
        const char* query;
        const types::PropertyMap* params;
    };
    const Case cases[] = {
        {"MATCH (n:N) RETURN n.v AS v ORDER BY v", nullptr},
        {"MATCH (n:N {v: $v}) RETURN n.v AS v", &params},
        {"CREATE (a:X)", nullptr},
        {"MATCH (n:N) RETURN range(1, n.v, 0) AS r", nullptr},
        {"RETURN $missing AS v", nullptr},
        {"MATCH (n:N) RETURN m", nullptr},
        {"EXPLAIN MATCH (n:N) WHERE n.v = 2 RETURN n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Result<Rows> guarded = [&]() -> Result<Rows> {
            transaction::ReadTxGuard guard = take(db.read_tx());
            Result<Rows> rows = copied_rows(guard->query_with_params(c.query, c.params));
            if (rows.ok()) testing::must(std::move(guard).commit());
            return rows;
        }();
        Result<Rows> once = copied_rows(db.query_read_once(c.query, c.params));
        EXPECT_EQ(error_text(once), error_text(guarded));
        if (once.ok() && guarded.ok()) {
            EXPECT_EQ(*once, *guarded);
        }
        EXPECT_EQ(sqlite3_txn_state(db.conn().handle(), nullptr), SQLITE_TXN_NONE);
        EXPECT_EQ(db.tx_state(), TxState::None);
    }
    const auto values = [&db] {
        Result<Rows> rows = copied_rows(db.query_read_once("MATCH (n:N) RETURN n.v AS v ORDER BY v", nullptr));
        EXPECT_TRUE(rows.ok()) << error_text(rows);
        return rows.ok() ? column(*rows, "v") : std::vector<Value>{};
    };
    EXPECT_EQ(values(), (std::vector<Value>{Value(1), Value(2)}));
    ASSERT_TRUE(other.execute_with_params("CREATE (:N {v: 3})", nullptr).ok());
    EXPECT_EQ(values(), (std::vector<Value>{Value(1), Value(2), Value(3)}));

    const char* kExplain = "EXPLAIN MATCH (n:N) WHERE n.v = 2 RETURN n.v AS v";
    const auto plan_text = [&]() {
        Result<Rows> rows = copied_rows(db.query_read_once(kExplain, nullptr));
        if (!rows.ok() || rows->size() != 1 || (*rows)[0].get("plan") == nullptr) return std::string();
        const std::string* text = (*rows)[0].get("plan")->if_string();
        return text != nullptr ? *text : std::string();
    };
    EXPECT_EQ(plan_text().find("IndexLookup :N"), std::string::npos);
    testing::must(other.begin_write());
    testing::must(other.create_index("N", "v"));
    testing::must(other.commit());
    EXPECT_NE(plan_text().find("IndexLookup :N"), std::string::npos);

    int log_frames = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(other.conn().handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames,
                                        nullptr),
              SQLITE_OK);
    EXPECT_EQ(log_frames, 0);
}

// The system clock in milliseconds since the epoch, as epochMillis truncates.
std::int64_t system_millis() {
    const temporal::Instant now = temporal::system_instant();
    return now.seconds * 1000 + now.nanos / 1000000;
}

// A statement reads one instant wherever it asks: on every row, in every call, in its subqueries; a statement
// in a transaction of its own began that transaction too.
TEST(TheClock, OneInstantPerStatement) {
    Database db = take(Database::open_memory());
    const std::int64_t before = system_millis();
    Result<Rows> rows = copied_rows(db.execute_with_params(
        "UNWIND range(1, 1000) AS i RETURN datetime() AS a, datetime.statement() AS b, datetime.transaction() AS t, "
        "[j IN range(1, 3) | datetime()] AS c, datetime().epochMillis AS ms",
        nullptr));
    const std::int64_t after = system_millis();
    ASSERT_TRUE(rows.ok()) << error_text(rows);
    ASSERT_EQ(rows->size(), 1000u);
    const Value first = *rows->front().get("a");
    ASSERT_NE(first.if_date_time(), nullptr);
    const Value thrice(types::List{first, first, first});
    for (const quillmere::testing::Row& row : *rows) {
        EXPECT_EQ(*row.get("a"), first);
        EXPECT_EQ(*row.get("b"), first);
        EXPECT_EQ(*row.get("t"), first);
        EXPECT_EQ(*row.get("c"), thrice);
    }
    const std::int64_t millis = *rows->front().get("ms")->if_i64();
    EXPECT_LE(before, millis);
    EXPECT_LE(millis, after);

    // The subqueries of a statement run on contexts of their own, with the statement's clock.
    Result<Rows> nested = copied_rows(db.execute_with_params(
        "UNWIND range(1, 5) AS i CREATE (n:T {i: i, t: datetime()}) WITH count(n) AS made "
        "RETURN EXISTS { MATCH (m:T) WHERE m.t <> datetime() } AS differs, "
        "size([(m:T) WHERE m.t = datetime.statement() | m.i]) AS same",
        nullptr));
    ASSERT_TRUE(nested.ok()) << error_text(nested);
    EXPECT_EQ(column(*nested, "differs"), std::vector<Value>{Value(false)});
    EXPECT_EQ(column(*nested, "same"), std::vector<Value>{Value(5)});
}

// The statements of one transaction, explicit or one-shot, read its start under .transaction; the plain forms
// read each statement's own start, taken after the transaction began.
TEST(TheClock, OneTransactionInstantAcrossItsStatements) {
    constexpr const char* kQuery =
        "RETURN datetime.transaction() AS t, datetime.transaction().epochMillis AS t_ms, "
        "datetime().epochMillis AS s_ms";
    struct Read {
        Value transaction;
        std::int64_t transaction_ms;
        std::int64_t statement_ms;
    };
    const auto read = [](Result<cypher::record::ResultTable> table) {
        Result<Rows> rows = copied_rows(std::move(table));
        EXPECT_TRUE(rows.ok()) << error_text(rows);
        if (!rows.ok() || rows->size() != 1) return Read{};
        const quillmere::testing::Row& row = rows->front();
        return Read{*row.get("t"), *row.get("t_ms")->if_i64(), *row.get("s_ms")->if_i64()};
    };
    enum class Way { ExplicitWrite, ExplicitRead, WriteGuard, ReadGuard };
    for (const Way way : {Way::ExplicitWrite, Way::ExplicitRead, Way::WriteGuard, Way::ReadGuard}) {
        SCOPED_TRACE(static_cast<int>(way));
        Database db = take(Database::open_memory());
        const std::int64_t before_begin = system_millis();
        std::optional<transaction::WriteTxGuard> write_guard;
        std::optional<transaction::ReadTxGuard> read_guard;
        switch (way) {
            case Way::ExplicitWrite: testing::must(db.begin_write()); break;
            case Way::ExplicitRead: testing::must(db.begin_read()); break;
            case Way::WriteGuard: write_guard.emplace(take(db.write_tx())); break;
            case Way::ReadGuard: read_guard.emplace(take(db.read_tx())); break;
        }
        const std::int64_t after_begin = system_millis();
        const auto run = [&] {
            if (write_guard) return read((*write_guard)->query_with_params(kQuery, nullptr));
            if (read_guard) return read((*read_guard)->query_with_params(kQuery, nullptr));
            return read(db.execute_with_params(kQuery, nullptr));
        };
        const Read first = run();
        const Read second = run();
        ASSERT_NE(first.transaction.if_date_time(), nullptr);
        EXPECT_EQ(second.transaction, first.transaction);
        EXPECT_LE(before_begin, first.transaction_ms);
        EXPECT_LE(first.transaction_ms, after_begin);
        EXPECT_LE(after_begin, first.statement_ms);
        EXPECT_LE(first.statement_ms, second.statement_ms);
        if (write_guard) testing::must(std::move(*write_guard).commit());
        if (read_guard) testing::must(std::move(*read_guard).commit());
        if (!write_guard && !read_guard) testing::must(db.commit());
    }
}

// An index lookup of an integer also finds the float forms equal to it; whether the index holds any float at all
// is learned once and kept on the connection for later statements, and must end where the data may have changed:
// another connection's commit, this connection's own write, and a rollback of a transaction that stored one.
TEST(ExecuteWithParams, IndexLookupSeesFormsStoredSinceTheLastStatement) {
    TempDir dir;
    const std::string path = dir.file("g.db");
    Database db = take(Database::open_with_config(path, Config{}));
    Database other = take(Database::open_with_config(path, Config{}));
    ASSERT_TRUE(db.begin_write().ok());
    ASSERT_TRUE(db.create_index("A", "v").ok());
    ASSERT_TRUE(db.commit().ok());
    const auto run = [](Database& on, const char* query) {
        Result<Rows> rows = copied_rows(on.execute_with_params(query, nullptr));
        EXPECT_TRUE(rows.ok()) << query << ": " << error_text(rows);
    };
    const auto found = [&db]() -> std::int64_t {
        Result<Rows> rows = copied_rows(db.execute_with_params("MATCH (n:A {v: 1}) RETURN count(*) AS c", nullptr));
        if (!rows.ok() || rows->size() != 1 || (*rows)[0].get("c") == nullptr) return -1;
        const std::int64_t* count = (*rows)[0].get("c")->if_i64();
        return count != nullptr ? *count : -1;
    };
    run(db, "CREATE (:A {v: 1, k: 'integer'})");
    EXPECT_EQ(found(), 1);
    EXPECT_EQ(found(), 1);
    run(other, "CREATE (:A {v: 1.0, k: 'float'})");
    EXPECT_EQ(found(), 2);
    run(db, "MATCH (n:A {k: 'float'}) DELETE n");
    EXPECT_EQ(found(), 1);
    run(db, "CREATE (:A {v: 1.0, k: 'float'})");
    EXPECT_EQ(found(), 2);
    // Learned inside a transaction that is then rolled back: the float it deleted is back.
    ASSERT_TRUE(db.begin_write().ok());
    run(db, "MATCH (n:A {k: 'float'}) DELETE n");
    EXPECT_EQ(found(), 1);
    ASSERT_TRUE(db.rollback().ok());
    EXPECT_EQ(found(), 2);
}

}  // namespace
}  // namespace quillmere::db
