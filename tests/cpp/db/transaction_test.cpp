// Explicit transactions and their state texts, one-shot guards, rollback on drop with its warnings, and the
// index generation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "db/database.h"
#include "common/db_test_util.h"
#include "log/log.h"
#include "types/internal_error.h"

namespace quillmere::db {
namespace {

using testing::TempDir;
using testing::query_int;
using testing::take;

// Naming the operations as values lets a test case hold its setup steps and its tested step as
// plain data, which run then carries out.
enum class Op { BeginRead, BeginWrite, Commit, Rollback, ReadTx, ReadOnce, WriteTx, Snapshot, RequireWrite };

// Runs one operation and returns its outcome; guards are committed at once.
Status run(Database& db, Op op, const std::string& snapshot_path) {
    switch (op) {
        case Op::BeginRead: return db.begin_read();
        case Op::BeginWrite: return db.begin_write();
        case Op::Commit: return db.commit();
        case Op::Rollback: return db.rollback();
        case Op::ReadTx: {
            // A refusal to begin and a failure to commit both come back as the outcome. commit is
            // called on an rvalue because it finishes the guard.
            Result<transaction::ReadTxGuard> guard = db.read_tx();
            if (!guard.ok()) return std::move(guard).error();
            return std::move(*guard).commit();
        }
        case Op::ReadOnce: {
            // The rows are dropped here; only whether the read was allowed matters to the callers.
            Result<cypher::record::ResultTable> rows = db.query_read_once("RETURN 1 AS v", nullptr);
            if (!rows.ok()) return std::move(rows).error();
            return ok_status();
        }
        case Op::WriteTx: {
            Result<transaction::WriteTxGuard> guard = db.write_tx();
            if (!guard.ok()) return std::move(guard).error();
            return std::move(*guard).commit();
        }
        case Op::Snapshot: return db.snapshot_to(snapshot_path);
        // The name passed in is the prefix of the expected error texts, "create_index: requires an
        // active write transaction".
        case Op::RequireWrite: return db.require_write_tx("create_index");
    }
    // Every enumerator returns inside the switch, so this is reached only by a value outside the
    // enum.
    return ok_status();
}

// Ends each refusal to begin while a transaction is active, whichever operation was refused.
constexpr const char* kNestedHint = "\n  hint: commit or roll back the current transaction before beginning another";

// One row of the state table: on a fresh database run the setup steps, then op, then compare the
// outcome and the state.
struct StateCase {
    const char* name;
    std::vector<Op> setup;  // each must succeed
    Op op;
    std::string error;      // the display text; empty when `op` succeeds
    // Holds after a refusal as well: a refused operation must leave the active transaction as it
    // was.
    TxState state_after;
};

// Each refusal names the operation and the active state. For example, BeginRead followed by
// BeginWrite gives "begin_write: a Read transaction is already active" and the state stays Read. A
// one-shot read reports itself as read_tx, so it meets the same refusal as the guard.
TEST(TransactionState, EveryTransitionAndRefusal) {
    const StateCase cases[] = {
        {"commit with none", {}, Op::Commit, "transaction error: no active transaction to commit", TxState::None},
        {"rollback with none", {}, Op::Rollback, "transaction error: no active transaction to roll back", TxState::None},
        {"begin read", {}, Op::BeginRead, "", TxState::Read},
        {"begin write", {}, Op::BeginWrite, "", TxState::Write},
        {"commit read", {Op::BeginRead}, Op::Commit, "", TxState::None},
        {"roll back write", {Op::BeginWrite}, Op::Rollback, "", TxState::None},
        {"read inside write", {Op::BeginWrite}, Op::BeginRead,
         std::string("transaction error: begin_read: a Write transaction is already active; nested transactions are "
                     "not supported") + kNestedHint, TxState::Write},
        {"write inside read", {Op::BeginRead}, Op::BeginWrite,
         std::string("transaction error: begin_write: a Read transaction is already active; nested transactions are "
                     "not supported") + kNestedHint, TxState::Read},
        {"read_tx inside read", {Op::BeginRead}, Op::ReadTx,
         std::string("transaction error: read_tx: a Read transaction is already active; nested transactions are "
                     "not supported") + kNestedHint, TxState::Read},
        {"one-shot read inside write", {Op::BeginWrite}, Op::ReadOnce,
         std::string("transaction error: read_tx: a Write transaction is already active; nested transactions are "
                     "not supported") + kNestedHint, TxState::Write},
        {"write_tx inside write", {Op::BeginWrite}, Op::WriteTx,
         std::string("transaction error: write_tx: a Write transaction is already active; nested transactions are "
                     "not supported") + kNestedHint, TxState::Write},
        {"snapshot inside write", {Op::BeginWrite}, Op::Snapshot,
         std::string("transaction error: snapshot_to: a Write transaction is already active; nested transactions "
                     "are not supported") + kNestedHint, TxState::Write},
        {"one-shot guards leave the state alone", {Op::ReadTx, Op::WriteTx}, Op::BeginWrite, "", TxState::Write},
        {"a one-shot read leaves the state alone", {Op::ReadOnce}, Op::BeginRead, "", TxState::Read},
        {"require write with none", {}, Op::RequireWrite,
         "transaction error: create_index: requires an active write transaction (state: None)\n  hint: call "
         "begin_write before this operation", TxState::None},
        {"require write with read", {Op::BeginRead}, Op::RequireWrite,
         "transaction error: create_index: requires an active write transaction (state: Read)\n  hint: call "
         "begin_write before this operation", TxState::Read},
        {"require write with write", {Op::BeginWrite}, Op::RequireWrite, "", TxState::Write},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory and database for each case keep a transaction left open by one case from
        // reaching the next.
        TempDir dir;
        Database db = take(Database::open_with_config(dir.file("state.db"), Config{}));
        const std::string snapshot = dir.file("snapshot.db");
        // Setup goes through run as well, so guards in it are begun and committed within the step,
        // and the next operation finds no transaction active.
        for (const Op op : c.setup) testing::must(run(db, op, snapshot));
        const Status outcome = run(db, c.op, snapshot);
        if (c.error.empty()) {
            // The streamed message is evaluated only when the assertion fails, so error() is not
            // called on a successful outcome.
            EXPECT_TRUE(outcome.ok()) << outcome.error().message();
        } else {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error().kind(), types::ErrorKind::Transaction);
            EXPECT_EQ(outcome.error().message(), c.error);
        }
        EXPECT_EQ(db.tx_state(), c.state_after);
        // The handle's recorded state and the connection's own view must agree, after refusals
        // too.
        EXPECT_EQ(db.conn().in_transaction(), c.state_after != TxState::None);
        if (c.op == Op::Snapshot) {
            // A snapshot refused for its transaction must not have created the target.
            EXPECT_FALSE(std::filesystem::exists(snapshot));
        }
    }
}

// Tells whether the insert of kWriteMarker took effect: 0 after a rollback, 1 after a commit.
std::int64_t marker_rows(storage::sqlite::Connection& conn) {
    return query_int(conn, "SELECT count(*) FROM metadata WHERE key = 'marker'");
}

constexpr const char* kWriteMarker = "INSERT INTO metadata VALUES ('marker', x'01')";

// The rollback comes first, so that the final count of 1 can only stem from the second, committed
// insert.
TEST(TransactionState, CommitKeepsAndRollbackDiscards) {
    TempDir dir;
    Database db = take(Database::open_with_config(dir.file("commit.db"), Config{}));
    testing::must(db.begin_write());
    testing::must(db.conn().execute_batch(kWriteMarker));
    testing::must(db.rollback());
    EXPECT_EQ(marker_rows(db.conn()), 0);
    testing::must(db.begin_write());
    testing::must(db.conn().execute_batch(kWriteMarker));
    testing::must(db.commit());
    EXPECT_EQ(marker_rows(db.conn()), 1);
}

// SQLite ends the whole transaction itself when a write inside it is interrupted (as after some I/O failures).
// The handle then still records the transaction; rolling it back must free the handle for the next one.
TEST(TransactionState, TransactionEndedBySqliteCanBeRolledBackAndBegunAgain) {
    Database db = take(Database::open_memory());
    testing::must(db.begin_write());
    testing::must(db.conn().execute_batch(kWriteMarker));
    // With a period of 1 the handler is called as early as SQLite allows, and its non-zero return
    // interrupts the running INSERT. SQLite answers an interrupted write in an explicit
    // transaction by rolling back all of it, the marker included.
    sqlite3_progress_handler(db.conn().handle(), 1, [](void*) { return 1; }, nullptr);
    const Status interrupted = db.conn().execute_batch("INSERT INTO metadata VALUES ('other', x'02')");
    // The handler has to go before the next statement, or that one would be interrupted as well.
    sqlite3_progress_handler(db.conn().handle(), 0, nullptr, nullptr);
    ASSERT_FALSE(interrupted.ok());
    ASSERT_FALSE(db.conn().in_transaction());

    // The handle still records a Write transaction, so commit is passed on to SQLite, which has
    // none to commit.
    const Status committed = db.commit();
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(committed.error().message(), "storage error: cannot commit - no transaction is active");
    EXPECT_EQ(db.tx_state(), TxState::Write);  // a failed commit leaves the decision to the caller

    // Rollback differs from commit here: it reports SQLite's error too, but clears the recorded
    // state all the same. Without that the handle would refuse every later begin as nested.
    const Status rolled_back = db.rollback();
    ASSERT_FALSE(rolled_back.ok());
    EXPECT_EQ(rolled_back.error().message(), "storage error: cannot rollback - no transaction is active");
    EXPECT_EQ(db.tx_state(), TxState::None);
    testing::must(db.begin_write());
    // The marker was written before the interrupt, so finding none shows that the first
    // transaction was lost as a whole.
    EXPECT_EQ(marker_rows(db.conn()), 0);
    testing::must(db.commit());
}

// Captures the log for one test over a database file of its own. Members are initialised in the
// order declared, so sink_ must precede scoped_ and dir_ must precede path_. Handles local to a
// test body are destroyed before the fixture, while the sink is still installed.
class DropWarnings : public ::testing::Test {
  protected:
    std::shared_ptr<log::CapturingSink> sink_ = std::make_shared<log::CapturingSink>();
    log::ScopedSink scoped_{sink_};
    TempDir dir_;
    std::string path_ = dir_.file("drop.db");
};

TEST_F(DropWarnings, HandleDroppedInsideATransactionRollsBackWithOneWarning) {
    struct Case { Op begin; const char* state; };
    const Case cases[] = {{Op::BeginWrite, "Write"}, {Op::BeginRead, "Read"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // The sink keeps its events across both passes, so each pass counts from here: 0 before
        // the Write pass, 1 before the Read pass.
        const std::size_t events_before = sink_->events().size();
        {
            // The handle lives only to the end of this block; its destructor does the rollback and
            // logs the warning.
            Database db = take(Database::open_with_config(path_, Config{}));
            testing::must(run(db, c.begin, ""));
            if (c.begin == Op::BeginWrite) testing::must(db.conn().execute_batch(kWriteMarker));
        }
        const std::vector<log::Event> events = sink_->events();
        ASSERT_EQ(events.size(), events_before + 1);
        const log::Event& event = events.back();
        EXPECT_EQ(event.level, log::Level::Warn);
        EXPECT_EQ(event.target, "quillmere::db");
        EXPECT_EQ(event.message,
                  "Database dropped with an open transaction; auto-rolled back. This usually indicates a binding bug "
                  "— pair begin_* with commit/rollback.");
        EXPECT_EQ(event.fields, (std::vector<log::Field>{{"state", c.state}}));

        // Reading through a new handle shows what reached the file. For the Write pass, 0 means
        // that the marker was rolled back.
        Database reopened = take(Database::open_with_config(path_, Config{}));
        EXPECT_EQ(marker_rows(reopened.conn()), 0);
    }
    { Database quiet = take(Database::open_with_config(path_, Config{})); }
    EXPECT_EQ(sink_->events().size(), 2u);  // a handle dropped with no transaction says nothing
}

TEST_F(DropWarnings, FailedRollbackOnDropIsReportedWithItsError) {
    {
        Database db = take(Database::open_with_config(path_, Config{}));
        testing::must(db.begin_read());
        // The handle still records Read, so its destructor tries a rollback that SQLite refuses.
        // Nobody can receive a Status from a destructor, which leaves the log as the place for the
        // error.
        testing::must(db.conn().execute_batch("ROLLBACK"));  // the transaction ends behind the handle's back
    }
    const std::vector<log::Event> events = sink_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Warn);
    EXPECT_EQ(events[0].target, "quillmere::db");
    EXPECT_EQ(events[0].message, "Database dropped with an open transaction and the auto-rollback failed.");
    // The error field holds SQLite's bare text, without the "storage error: " prefix that the same
    // failure has when rollback returns it.
    EXPECT_EQ(events[0].fields, (std::vector<log::Field>{{"state", "Read"},
                                                         {"error", "cannot rollback - no transaction is active"}}));
}

// Follows three endings of a guard on one handle: a write guard dropped, a read guard dropped and
// a write guard committed. Only the first may log, so the event count stays at 1 from there on.
TEST_F(DropWarnings, WriteGuardDroppedUnfinishedWarnsAndRollsBack) {
    Database db = take(Database::open_with_config(path_, Config{}));
    {
        transaction::WriteTxGuard guard = take(db.write_tx());
        testing::must(guard->conn().execute_batch(kWriteMarker));
    }
    const std::vector<log::Event> events = sink_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Warn);
    // The guard warns under its own target, not the handle's "quillmere::db", and adds no fields.
    EXPECT_EQ(events[0].target, "quillmere::transaction");
    EXPECT_EQ(events[0].message,
              "WriteTxGuard dropped without commit or rollback; transaction will be rolled back. Call `tx.commit()` to "
              "persist writes, or `tx.rollback()` to silence this warning.");
    EXPECT_TRUE(events[0].fields.empty());
    // The rollback happens in the guard's destructor, so the connection is free again as soon as
    // the block ends.
    EXPECT_FALSE(db.conn().in_transaction());
    EXPECT_EQ(marker_rows(db.conn()), 0);

    { transaction::ReadTxGuard guard = take(db.read_tx()); EXPECT_EQ(marker_rows(guard->conn()), 0); }
    EXPECT_EQ(sink_->events().size(), 1u);  // a read guard rolls back silently
    EXPECT_FALSE(db.conn().in_transaction());

    transaction::WriteTxGuard guard = take(db.write_tx());
    testing::must(guard->conn().execute_batch(kWriteMarker));
    testing::must(std::move(guard).commit());
    EXPECT_EQ(marker_rows(db.conn()), 1);
    EXPECT_EQ(sink_->events().size(), 1u);
    EXPECT_EQ(db.tx_state(), TxState::None);
}

// std::move is only a cast, so the named guard still exists after commit, but is finished. Using
// it again throws InternalError rather than returning a Status, with one text for access and
// another for a second commit.
TEST(TxGuard, UseAfterCommitIsAProgrammingError) {
    Database db = take(Database::open_memory());
    transaction::ReadTxGuard guard = take(db.read_tx());
    testing::must(std::move(guard).commit());
    try {
        (void)*guard;
        // Reached only if the dereference did not throw.
        ADD_FAILURE() << "dereferenced a finished guard";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "ReadTxGuard accessed after commit or rollback");
    }
    try {
        (void)std::move(guard).commit();
        ADD_FAILURE() << "committed a finished guard";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "ReadTxGuard already finalized");
    }
}

// A read guard's queries all read the data as it was when the guard began, whatever another handle commits
// meanwhile; once the guard ends, committed or dropped after a query that failed while it was scanning, the handle
// holds no snapshot: the next guard reads those commits, and the other handle can empty the log.
TEST(TxGuard, ReadGuardHoldsOneSnapshotUntilItEnds) {
    TempDir dir;
    const std::string path = dir.file("snapshot.db");
    Database db = take(Database::open_with_config(path, Config{}));
    Database other = take(Database::open_with_config(path, Config{}));
    // Returns -1 when the query fails or the value is not an integer. No count can equal that, so
    // the caller's comparison fails too. The rows are released on return, before the guard is
    // ended.
    const auto count_in = [](transaction::ReadTxGuard& guard) -> std::int64_t {
        Result<transaction::QueryRows> rows = guard->query_with_params("MATCH (n:N) RETURN count(n) AS c", nullptr);
        if (!rows.ok()) {
            ADD_FAILURE() << rows.error().message();
            return -1;
        }
        const types::Value& count = rows->row(0)[0];
        return count.if_i64() != nullptr ? *count.if_i64() : -1;
    };
    // Each call commits one more node through the other handle. There are three calls, so
    // successive guards expect 1, 2 and 3.
    const auto create = [&other] { (void)take(other.execute_with_params("CREATE (:N)", nullptr)); };
    create();
    {
        transaction::ReadTxGuard guard = take(db.read_tx());
        EXPECT_EQ(count_in(guard), 1);
        create();
        // The second node is committed by now, yet the guard must still count 1.
        EXPECT_EQ(count_in(guard), 1);
        testing::must(std::move(guard).commit());
    }
    {
        transaction::ReadTxGuard guard = take(db.read_tx());
        EXPECT_EQ(count_in(guard), 2);
        create();
        // A step of 0 makes range fail, and the MATCH has nodes to go through when it does. The
        // snapshot must outlive the failed query, so the next count is still 2. This guard is then
        // dropped without a commit.
        EXPECT_FALSE(guard->query_with_params("MATCH (n:N) RETURN range(1, 2, 0) AS r", nullptr).ok());
        EXPECT_EQ(count_in(guard), 2);
    }
    transaction::ReadTxGuard guard = take(db.read_tx());
    EXPECT_EQ(count_in(guard), 3);
    testing::must(std::move(guard).commit());
    // Starts at -1 so that the 0 expected below must have been written by the checkpoint.
    int log_frames = -1;
    // A truncating checkpoint cannot finish while another connection still reads from the log.
    // SQLITE_OK therefore shows that db let go of its snapshot after all three guards, the one
    // with the failed query included.
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(other.conn().handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames,
                                        nullptr),
              SQLITE_OK);
    EXPECT_EQ(log_frames, 0);
}

// A COMMIT that fails (here a deferred foreign-key check) leaves the explicit transaction open for the caller,
// while a one-shot guard rolls it back; both count as an index change undone.
class FailingCommit : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::must(db_.conn().execute_batch(
            "PRAGMA foreign_keys = ON;"
            "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
            "CREATE TABLE child (parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
    }
    // The parent table stays empty, so 7 refers to no row: the INSERT succeeds and the COMMIT
    // fails.
    static constexpr const char* kOrphan = "INSERT INTO child VALUES (7)";
    static constexpr const char* kMessage = "storage error: FOREIGN KEY constraint failed";
    Database db_ = take(Database::open_memory());
};

TEST_F(FailingCommit, ExplicitTransactionStaysOpen) {
    testing::must(db_.begin_write());
    // Gives the transaction an index change, so that undoing it has to raise the generation.
    db_.index_generation().raise_for_index_change();
    testing::must(db_.conn().execute_batch(kOrphan));
    const Status committed = db_.commit();
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(committed.error().message(), kMessage);
    EXPECT_EQ(db_.tx_state(), TxState::Write);
    EXPECT_TRUE(db_.conn().in_transaction());
    // Taken after the failed commit, so the rise of 1 expected below belongs to the rollback
    // alone.
    const std::uint64_t before = db_.index_generation().current();
    testing::must(db_.rollback());
    EXPECT_EQ(db_.tx_state(), TxState::None);
    EXPECT_EQ(db_.index_generation().current(), before + 1);
    EXPECT_EQ(query_int(db_.conn(), "SELECT count(*) FROM child"), 0);
}

TEST_F(FailingCommit, GuardRollsBack) {
    transaction::WriteTxGuard guard = take(db_.write_tx());
    guard->index_generation().raise_for_index_change();
    // Taken after the raise but before the commit. The rise of 1 must therefore come from the
    // rollback that the failing commit performs itself.
    const std::uint64_t before = db_.index_generation().current();
    testing::must(guard->conn().execute_batch(kOrphan));
    const Status committed = std::move(guard).commit();
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(committed.error().message(), kMessage);
    // The guard is still in scope, so it was the failed commit, not the destructor, that ended the
    // transaction.
    EXPECT_FALSE(db_.conn().in_transaction());
    EXPECT_EQ(db_.index_generation().current(), before + 1);
    EXPECT_EQ(query_int(db_.conn(), "SELECT count(*) FROM child"), 0);
}

// A plan cached under a generation must not survive a rolled-back index change nor a schema change made by
// another connection.
TEST(IndexGeneration, RisesWheneverCachedPlansMayBeStale) {
    TempDir dir;
    const std::string path = dir.file("generation.db");
    Database db = take(Database::open_with_config(path, Config{}));
    // A reference, so current() follows every later change made through the handle or its guards.
    transaction::IndexGeneration& generation = db.index_generation();
    const std::uint64_t start = generation.current();

    testing::must(db.begin_write());
    generation.raise_for_index_change();
    testing::must(db.commit());
    EXPECT_EQ(generation.current(), start + 1);  // committed: the change stands

    testing::must(db.begin_write());
    generation.raise_for_index_change();
    testing::must(db.rollback());
    // From start + 1 the raise gives start + 2 and the rollback start + 3. Without the second
    // step, a plan cached at start + 2 would still match although its index change is gone.
    EXPECT_EQ(generation.current(), start + 3);  // the plan made inside is retired once more

    {
        transaction::WriteTxGuard guard = take(db.write_tx());
        guard->index_generation().raise_for_index_change();
    }
    // A dropped guard counts like an explicit rollback: the raise gives start + 4 and the drop
    // start + 5.
    EXPECT_EQ(generation.current(), start + 5);

    testing::must(db.begin_read());
    testing::must(db.commit());
    EXPECT_EQ(generation.current(), start + 5);  // nothing changed: no rise

    {
        Database other = take(Database::open_with_config(path, Config{}));
        // The table has nothing to do with indexes; a schema change from another connection is
        // enough to make plans doubtful.
        testing::must(other.conn().execute_batch("CREATE TABLE elsewhere (key BLOB PRIMARY KEY) WITHOUT ROWID"));
    }
    transaction::ReadTxGuard guard = take(db.read_tx());
    // Read while the guard is open and before it runs a query: the rise comes with the beginning
    // of the transaction, in time to keep a stale plan from being used.
    EXPECT_EQ(generation.current(), start + 6);
    testing::must(std::move(guard).commit());
}

}  // namespace
}  // namespace quillmere::db
