// The statement savepoint on a bare connection: what stays after a unit that succeeds, fails, throws, nests or
// is interrupted, and what the index generation and the schema memo learn.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/db_test_util.h"
#include "storage/catalogue/schema_memo.h"
#include "transaction/index_generation.h"
#include "transaction/savepoint.h"

namespace quillmere::transaction {
namespace {

using storage::sqlite::Connection;
using testing::must;
using testing::query_int;
using testing::take;

// Runs units of work through run_atomic on an in-memory SQLite database and checks what each
// leaves behind. Every case of the table starts inside an open transaction with one row in `t`, a
// noted index generation and a filled schema memo. The unit then succeeds, fails, nests another
// run_atomic or gets interrupted, and the outcome, the transaction state, the rows, the generation
// and the memo are compared with the case. A separate test covers a unit that throws.
Status insert(Connection& conn, int value) {
    return conn.execute_batch("INSERT INTO t VALUES (" + std::to_string(value) + ")");
}

Status fail() { return types::GraphError::transaction("unit failed"); }

struct Case {
    const char* name;
    std::function<Status(Connection&, IndexGeneration&)> unit;
    std::string error;                // the display text of the outcome; empty: success
    std::int64_t rows_after;          // rows of t after the unit (one was there before)
    std::uint64_t generation_rise;    // how far the generation rose over the unit
    bool is_memo_kept;                // the schema memo filled before the unit is still filled after it
    bool is_transaction_open_after;
};

TEST(StatementSavepoint, KeepsOrUndoesTheUnitAndTellsTheHandlesState) {
    // The memo survives only where nothing was undone; even an inner unit that fails inside a
    // successful outer one empties it. A failure alone leaves the generation as it was, but after
    // an index change it ends 2 higher: the unit's own raise and one more for the undo.
    const Case cases[] = {
        {"success keeps", [](Connection& conn, IndexGeneration&) { return insert(conn, 2); }, "", 2, 0, true, true},
        {"failure undoes",
         [](Connection& conn, IndexGeneration&) -> Status {
             QM_TRY(insert(conn, 2));
             return fail();
         },
         "transaction error: unit failed", 1, 0, false, true},
        {"an undone index change retires its plans",
         [](Connection& conn, IndexGeneration& generation) -> Status {
             QM_TRY(conn.execute_batch("CREATE TABLE made (x)"));
             generation.raise_for_index_change();
             return fail();
         },
         "transaction error: unit failed", 1, 2, false, true},
        {"a failed inner unit leaves the outer one's work",
         [](Connection& conn, IndexGeneration& generation) -> Status {
             QM_TRY(insert(conn, 2));
             // The inner outcome is kept in a variable instead of going through QM_TRY, which
             // would end the outer unit too. Row 3 is undone while 2 and 4 join the initial row,
             // which makes 3 rows.
             const Status inner = run_atomic(conn, generation, [&]() -> Status {
                 QM_TRY(insert(conn, 3));
                 return fail();
             });
             if (inner.ok()) return types::GraphError::transaction("inner unit succeeded");
             return insert(conn, 4);
         },
         "", 3, 0, false, true},
        {"a failed outer unit undoes the inner one's",
         [](Connection& conn, IndexGeneration& generation) -> Status {
             // The inner unit succeeds, yet its row lasts only as long as the outer unit does.
             QM_TRY(run_atomic(conn, generation, [&] { return insert(conn, 2); }));
             return fail();
         },
         "transaction error: unit failed", 1, 0, false, true},
        {"an interrupted write ends the whole transaction",
         [](Connection& conn, IndexGeneration&) -> Status {
             // The handler runs after about every virtual machine instruction, and its nonzero
             // result interrupts the statement. SQLite answers an interrupted INSERT inside a
             // transaction by rolling back the whole transaction, so the initial row is lost as
             // well.
             sqlite3_progress_handler(conn.handle(), 1, [](void*) { return 1; }, nullptr);
             const Status interrupted = insert(conn, 2);
             // The handler must be gone before the unit returns, or it would also interrupt the
             // statements of run_atomic and the queries of the checks.
             sqlite3_progress_handler(conn.handle(), 0, nullptr, nullptr);
             return interrupted;
         },
         "storage error: interrupted", 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection conn = testing::raw_open(":memory:");
        // The table is created before BEGIN and so is already committed; the case that loses its
        // transaction can still count 0 rows in it.
        must(conn.execute_batch("CREATE TABLE t (x); BEGIN; INSERT INTO t VALUES (1);"));
        IndexGeneration generation;
        const std::uint64_t generation_before = generation.current();
        // The table name is made up, since the check afterwards asks only whether the memo still
        // holds a list.
        take(storage::catalogue::schema_memo(conn))->index_tables = std::vector<std::string>{"remembered"};

        const Status outcome = run_atomic(conn, generation, [&] { return c.unit(conn, generation); });
        if (c.error.empty()) {
            EXPECT_TRUE(outcome.ok()) << outcome.error().message();
        } else {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error().message(), c.error);
        }
        EXPECT_EQ(conn.in_transaction(), c.is_transaction_open_after);
        EXPECT_EQ(query_int(conn, "SELECT count(*) FROM t"), c.rows_after);
        EXPECT_EQ(generation.current() - generation_before, c.generation_rise);
        EXPECT_EQ(take(storage::catalogue::schema_memo(conn))->index_tables.has_value(), c.is_memo_kept);
        if (c.is_transaction_open_after) {
            // No savepoint is left behind: COMMIT ends the transaction itself.
            must(conn.execute_batch("COMMIT"));
            EXPECT_FALSE(conn.in_transaction());
            EXPECT_EQ(query_int(conn, "SELECT count(*) FROM t"), c.rows_after);
        }
    }
}

TEST(StatementSavepoint, AUnitThatThrowsIsUndone) {
    Connection conn = testing::raw_open(":memory:");
    must(conn.execute_batch("CREATE TABLE t (x); BEGIN;"));
    IndexGeneration generation;
    EXPECT_THROW((void)run_atomic(conn, generation,
                                  [&]() -> Status {
                                      // `must` makes sure the row really went in, so the count of
                                      // 0 below shows an undo and not a failed insert.
                                      must(insert(conn, 1));
                                      throw std::runtime_error("broken invariant");
                                  }),
                 std::runtime_error);
    // Only the unit is undone: the exception reaches the caller and the surrounding transaction
    // stays open.
    EXPECT_TRUE(conn.in_transaction());
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM t"), 0);
}

}  // namespace
}  // namespace quillmere::transaction
