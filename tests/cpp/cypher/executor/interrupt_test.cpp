// The host's interrupt check: a statement it stops fails with Interrupted, also in a walk, an
// interrupted write is undone whole, and a check that never says stop changes nothing. What a statement held in
// large pieces is handed to its reclaimer as it drops, so that stopping does not wait for it to be freed.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/result_rows.h"
#include "cypher/executor/run.h"
#include "entry_fixture.h"
#include "types/reclaimer.h"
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

// `argument` wrapped `depth` times in `before` and `after`: "tail(tail($numbers))", "$numbers[1..][1..]".
std::string nested(const char* before, const char* argument, const char* after, int depth) {
    std::string text = argument;
    for (int level = 0; level < depth; ++level) text = before + text + after;
    return text;
}

// Loops inside one row's evaluation poll too. Each statement here ends in a type error at its last element, far
// more than the check's first 20 ms in: a loop that polls stops with Interrupted before it gets there. The nested
// calls copy, reverse or measure a list of a million values, or copy a text of 20 MB, forty times over within one
// row, where no operator polls between them; or search a list or a text forty times.
TEST_F(EntryTest, LongLoopsOfTheEvaluatorStopWhenInterrupted) {
    struct Nested {
        const char* before;
        const char* argument;
        const char* after;
    };
    const Nested copies[] = {
        {"tail(", "$numbers", ")"},
        {"reverse(", "$numbers", ")"},
        {"", "$numbers", "[1..]"},
        // coalesce hands its argument back: the call's result is only measured, the whole list each time.
        {"coalesce(", "$numbers", ")"},
        {"reverse(", "$text", ")"},
        // No 'q' anywhere: each replace copies the whole text as one piece.
        {"replace(", "$text", ", 'q', 'z')"},
        // Each maps, walks or copies the whole text.
        {"toUpper(", "$text", ")"},
        {"toLower(", "$text", ")"},
        {"trim(", "$text", ")"},
        {"left(", "$text", ", 100000000)"},
        {"right(", "$text", ", 100000000)"},
        {"substring(", "$text", ", 0)"},
        // Searches that find nothing: no list or text is built.
        {"split(", "$text", ", 'q')[0]"},
        {"CASE WHEN -1 IN $numbers THEN 'x' ELSE ", "$text", " END"},
        {"CASE WHEN $text CONTAINS 'q' THEN 'x' ELSE ", "$text", " END"},
    };
    std::vector<std::string> queries = {
        "RETURN [x IN range(1, 1000000) | CASE WHEN x < 1000000 THEN x ELSE x + true END] AS c",
        "RETURN [x IN range(1, 1000000) WHERE CASE WHEN x < 1000000 THEN true ELSE x + true END] AS c",
        "RETURN any(x IN range(1, 1000000) WHERE CASE WHEN x < 1000000 THEN false ELSE x + true END) AS c",
        "RETURN replace($text, 'x', 'yy') + true AS c",
    };
    for (const Nested& copy : copies) {
        queries.push_back("RETURN size(" + nested(copy.before, copy.argument, copy.after, 40) + ") + true AS c");
    }
    // The keys of a map of a million entries, twenty times.
    queries.push_back("RETURN " + nested("size(keys($keyed)) + ", "true", "", 20) + " AS c");
    types::List numbers;
    types::PropertyMap keyed;
    for (int number = 0; number < 1000000; ++number) {
        numbers.emplace_back(number);
        keyed.insert_or_assign(std::to_string(10000000 + number), types::Value(number));
    }
    const types::PropertyMap params = props({{"text", std::string(20000000, 'x')},
                                             {"numbers", types::Value(std::move(numbers))},
                                             {"keyed", types::Value(std::move(keyed))}});
    for (const std::string& query : queries) {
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

// Each statement holds a megabyte or more in one piece: DISTINCT's kept records and their index, the sort's records
// and keys, a collected list (reversed, so that it is built: its size alone is a count), a comprehension's input
// list (each over 90000 rows or values, from lists of 300 that are not large themselves), or a list of 300000
// values an expression built and then dropped: from a row handed back, from a function's argument, from an operand.
// Its reclaimer takes what it held; the last, holding only small pieces, hands over none.
TEST_F(EntryTest, LargeHeldStateIsHandedToTheReclaimer) {
    struct Case {
        const char* query;
        const char* result;
        bool is_large;
    };
    const Case cases[] = {
        {"UNWIND range(1, 300) AS a UNWIND range(1, 300) AS b WITH DISTINCT a * 1000 + b AS k RETURN count(*) AS c",
         "90000", true},
        {"UNWIND range(1, 300) AS a UNWIND range(1, 300) AS b WITH a, b ORDER BY -a, b RETURN count(*) AS c",
         "90000", true},
        {"UNWIND range(1, 300) AS a UNWIND range(1, 300) AS b RETURN size(reverse(collect(a * b))) AS c", "90000",
         true},
        {"RETURN size([x IN range(1, 90000) WHERE x % 2 = 0]) AS c", "45000", true},
        {"WITH range(1, 300000) AS l RETURN size(l) AS c", "300000", true},
        {"RETURN size(range(1, 300000)) AS c", "300000", true},
        {"RETURN size(tail(range(1, 300000))) AS c", "299999", true},
        {"RETURN range(1, 300000)[7] AS c", "8", true},
        {"RETURN size(range(1, 300000) + [0]) AS c", "300001", true},
        {"UNWIND range(1, 300) AS a WITH DISTINCT a ORDER BY a RETURN size(reverse(collect(a))) AS c", "300",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        types::Reclaimer reclaimer;
        ExecContext ctx;
        ctx.reclaimer = &reclaimer;
        Result<Rows> rows = run(c.query, nullptr, std::move(ctx));
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(types::to_string(*rows->front().get("c")), c.result);
        EXPECT_EQ(reclaimer.handed_over() > 0, c.is_large) << reclaimer.handed_over();
    }
}

// Through the handle, whose reclaimer its statements use: a statement stopped while it unwinds a list of 100000
// values (it has held it since its first row, long before the check's fifth question) hands the list over, the
// next statement runs, and closing the handle at once frees the rest.
TEST(InterruptedStatement, HandsItsHeldStateOverAndTheHandleGoesOn) {
    std::optional<db::Database> db = quillmere::testing::take(db::Database::open_memory());
    types::List numbers;
    for (int number = 0; number < 100000; ++number) numbers.emplace_back(number);
    const types::PropertyMap params = props({{"numbers", types::Value(std::move(numbers))}});
    const CountingCheck check(5);
    db->set_interrupt_check(&check);
    Result<Rows> rows = copied_rows(db->execute_with_params(
        "UNWIND $numbers AS x UNWIND range(1, 100000) AS y WITH DISTINCT x, y RETURN count(*) AS c", &params));
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().kind(), types::ErrorKind::Interrupted);
    EXPECT_EQ(rows.error().message(), "statement interrupted");
    EXPECT_GE(db->limits().reclaimer->handed_over(), 1u);
    db->set_interrupt_check(nullptr);
    rows = copied_rows(db->execute_with_params("UNWIND range(1, 3) AS x RETURN sum(x) AS s", nullptr));
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    EXPECT_EQ(types::to_string(*rows->front().get("s")), "6");
    db.reset();
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
