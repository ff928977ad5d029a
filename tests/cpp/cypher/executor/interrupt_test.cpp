// The host's interrupt check: a statement it stops fails with Interrupted, also in a walk, an
// interrupted write is undone whole, and a check that never says stop changes nothing.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/result_rows.h"
#include "cypher/executor/exec.h"
#include "entry_fixture.h"
#include "types/text.h"

namespace quillmere::cypher::executor::testing {

using quillmere::testing::copied_rows;
namespace {

// Says stop from its `stop_at`-th question on (0: never), counting the questions.
class CountingCheck final : public storage::sqlite::InterruptCheck {
  public:
    explicit CountingCheck(int stop_at) : stop_at_(stop_at) {}
    bool is_interrupted() const override {
        const int asked = ++asked_;
        return stop_at_ != 0 && asked >= stop_at_;
    }
    int asked() const { return asked_; }

  private:
    int stop_at_;
    mutable std::atomic<int> asked_{0};
};

// Counting 9 million rows runs for far longer than the check's first question (20 ms in).
constexpr const char* kLongCount = "UNWIND range(1, 3000) AS a UNWIND range(1, 3000) AS b RETURN count(*) AS c";

TEST_F(EntryTest, AnInterruptedStatementFailsWithInterrupted) {
    std::vector<types::NodeId> clique;
    for (int n = 0; n < 8; ++n) clique.push_back(node({"K"}, props({{"i", n}})));
    for (const types::NodeId from : clique) {
        for (const types::NodeId to : clique) {
            if (from != to) edge(from, to, "L");
        }
    }
    const char* const queries[] = {
        kLongCount,
        // Trails over 56 relationships: the walk itself polls.
        "MATCH p = (a:K {i: 0})-[*1..56]->(b) RETURN count(p) AS c",
        "MATCH (a:Person), (b:Person) WITH a UNWIND range(1, 3000) AS x UNWIND range(1, 3000) AS y "
        "RETURN count(*) AS c",
    };
    {
        for (const char* query : queries) {
            SCOPED_TRACE(query);
            const CountingCheck check(1);
            ExecContext ctx;
            ctx.interrupt = &check;
            ctx.max_traversal_work = 0;
            Result<Rows> rows = run(query, nullptr, std::move(ctx));
            ASSERT_FALSE(rows.ok());
            EXPECT_EQ(rows.error().kind(), types::ErrorKind::Interrupted);
            EXPECT_EQ(rows.error().message(), "statement interrupted");
            EXPECT_EQ(check.asked(), 1);  // never asked again once it said stop
        }
    }
}

// Loops inside one row's evaluation poll too. Each statement here ends in a type error at its last element, far
// more than the check's first 20 ms in: a loop that polls stops with Interrupted before it gets there.
TEST_F(EntryTest, LongLoopsOfTheEvaluatorStopWhenInterrupted) {
    const char* const queries[] = {
        "RETURN [x IN range(1, 1000000) | CASE WHEN x < 1000000 THEN x ELSE x + true END] AS c",
        "RETURN [x IN range(1, 1000000) WHERE CASE WHEN x < 1000000 THEN true ELSE x + true END] AS c",
        "RETURN any(x IN range(1, 1000000) WHERE CASE WHEN x < 1000000 THEN false ELSE x + true END) AS c",
        "RETURN replace($text, 'x', 'yy') + true AS c",
    };
    const types::PropertyMap params = props({{"text", std::string(20000000, 'x')}});
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        const CountingCheck check(1);
        ExecContext ctx;
        ctx.interrupt = &check;
        Result<Rows> rows = run(query, &params, std::move(ctx));
        ASSERT_FALSE(rows.ok());
        EXPECT_EQ(rows.error().kind(), types::ErrorKind::Interrupted) << rows.error().message();
        EXPECT_EQ(rows.error().message(), "statement interrupted");
    }
}

TEST_F(EntryTest, AStatementTheCheckLetsRunIsUnchanged) {
    const CountingCheck check(0);
    ExecContext ctx;
    ctx.interrupt = &check;
    Result<Rows> rows = run("UNWIND range(1, 1500) AS a UNWIND range(1, 1500) AS b RETURN count(*) AS c", nullptr,
                            std::move(ctx));
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(types::to_string(*rows->front().get("c")), "2250000");
    EXPECT_GE(check.asked(), 1);
    // The check is gone with the statement: a later one without it runs unasked.
    const int asked = check.asked();
    ASSERT_TRUE(run("MATCH (n:Person) RETURN n.name AS n").ok());
    EXPECT_EQ(check.asked(), asked);
}

// Through the handle: an interrupted write in its own transaction, and one inside an explicit transaction, leave
// nothing behind, and the handle goes on.
TEST(InterruptedWrite, IsRolledBackWhole) {
    db::Database db = quillmere::testing::take(db::Database::open_memory());
    const CountingCheck check(1);
    db.set_interrupt_check(&check);
    const std::string long_write =
        "UNWIND range(1, 300) AS a UNWIND range(1, 3000) AS b CREATE (:W {a: a, b: b})";
    Result<Rows> rows = copied_rows(db.execute_with_params(long_write, nullptr));
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().message(), "statement interrupted");
    db.set_interrupt_check(nullptr);
    const auto count_w = [&] {
        Result<Rows> counted = copied_rows(db.execute_with_params("MATCH (n:W) RETURN count(*) AS c", nullptr));
        EXPECT_TRUE(counted.ok());
        return counted.ok() ? types::to_string(*counted->front().get("c")) : std::string("error");
    };
    EXPECT_EQ(count_w(), "0");

    ASSERT_TRUE(db.begin_write().ok());
    ASSERT_TRUE(db.execute_with_params("CREATE (:W {a: 0})", nullptr).ok());
    const CountingCheck again(1);
    db.set_interrupt_check(&again);
    rows = copied_rows(db.execute_with_params(long_write, nullptr));
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().kind(), types::ErrorKind::Interrupted);
    db.set_interrupt_check(nullptr);
    EXPECT_EQ(count_w(), "1");
    ASSERT_TRUE(db.commit().ok());
    EXPECT_EQ(count_w(), "1");
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
