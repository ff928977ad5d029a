// The query memory budget: what sorts, groups, aggregates, DISTINCT and UNION hold is charged to the one count of
// the query, and passing its cap fails the statement with LimitExceeded "query memory"; streaming operators and
// thinned sorts hold little, and a cap of 0 counts nothing.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/plan_of.h"
#include "entry_fixture.h"
#include "storage/fts/fts.h"

namespace quillmere::cypher::executor::testing {
namespace {

// The text of the budget's error under a 64 KiB cap after the bytes held, which depend on the estimate.
constexpr std::string_view kOverSuffix =
    " bytes) exceeds maximum of 65536 bytes\n"
    "  hint: collect, sort, group or keep distinct fewer or smaller values, or open the database with a "
    "larger `Database(path, max_query_memory_mb=...)` (0: no cap)";

constexpr std::uint64_t kSmallCap = 65536;

ExecContext capped(std::uint64_t max_bytes) {
    ExecContext ctx;
    ctx.max_query_memory = max_bytes;
    return ctx;
}

// The numbers 1 to 100 * `hundreds` as rows of `i`, unwound from lists small enough to pass the small cap, so that
// what the statements below hold is what is counted, not the list they start from.
std::string rows_of_i(int hundreds) {
    return "UNWIND range(0, " + std::to_string(hundreds - 1) + ") AS h UNWIND range(1, 100) AS l WITH h * 100 + l AS i ";
}

struct BudgetCase {
    std::string query;
    bool is_over_small_cap;
    types::Value first;  // column "n" of the first row, with no cap
};

TEST_F(EntryTest, WhatAStatementHoldsIsChargedToItsMemoryBudget) {
    const std::string numbered = rows_of_i(100);
    // A collected list is read reversed, so that it is built: its size alone is the count of its values.
    const BudgetCase kCases[] = {
        {numbered + "RETURN size(reverse(collect(i))) AS n", true, types::Value(10000)},
        {numbered + "RETURN size(reverse(collect([i, 'text of a longer string']))) AS n", true, types::Value(10000)},
        {numbered + "RETURN count(DISTINCT i) AS n", true, types::Value(10000)},
        {numbered + "RETURN stDev(i) > 0 AS n", true, types::Value(true)},
        {numbered + "WITH i AS k, count(*) AS c RETURN count(*) AS n", true, types::Value(10000)},
        {numbered + "WITH i ORDER BY -i RETURN count(*) AS n", true, types::Value(10000)},
        {numbered + "WITH DISTINCT i RETURN count(*) AS n", true, types::Value(10000)},
        {"RETURN 0 AS n UNION " + numbered + "RETURN i AS n", true, types::Value(0)},
        // A write holds its whole input, and what it hands on, until the operators above have read it.
        {numbered + "CREATE (:T {i: i}) RETURN count(*) AS n", true, types::Value(10000)},
        {numbered + "MATCH (p:Person {name: 'Ann'}) SET p.i = i RETURN count(*) AS n", true, types::Value(10000)},
        // Streamed, thinned or small: the same cap holds them.
        {"UNWIND range(1, 300) AS a UNWIND range(1, 300) AS b RETURN count(*) AS n", false, types::Value(90000)},
        {numbered + "WITH i ORDER BY -i LIMIT 3 RETURN sum(i) AS n", false, types::Value(29997)},
        {numbered + "WITH i % 3 AS k, count(*) AS c RETURN count(*) AS n", false, types::Value(3)},
        {numbered + "RETURN count(DISTINCT i % 5) AS n", false, types::Value(5)},
        {"RETURN 0 AS n UNION ALL " + numbered + "RETURN i AS n", false, types::Value(0)},
    };
    for (const BudgetCase& c : kCases) {
        SCOPED_TRACE(c.query);
        const Result<Rows> small = run(c.query, nullptr, capped(kSmallCap));
        if (c.is_over_small_cap) {
            ASSERT_FALSE(small.ok());
            EXPECT_EQ(small.error().kind(), types::ErrorKind::LimitExceeded);
            const std::string text = small.error().message();
            EXPECT_TRUE(text.starts_with("query memory (") && text.ends_with(kOverSuffix)) << text;
        } else {
            ASSERT_TRUE(small.ok()) << small.error().message();
            EXPECT_EQ(*small->front().get("n"), c.first);
        }
        // A cap of 0 counts nothing; the default cap holds these small statements.
        for (const std::uint64_t cap : {std::uint64_t{0}, types::MemoryBudget::kDefaultMaxBytes}) {
            const Result<Rows> rows = run(c.query, nullptr, capped(cap));
            ASSERT_TRUE(rows.ok()) << rows.error().message();
            EXPECT_EQ(*rows->front().get("n"), c.first);
        }
    }
}

TEST_F(EntryTest, WritesAtTheRootTakeAnInputThatReadsNothingTheyWriteAPartAtATime) {
    // 3,000 input records held at once pass the small cap; a few hundred at a time do not.
    struct Case {
        std::string query;
        bool streams;
        std::string_view check;  // column "n" after the statement
        std::int64_t n;
    };
    const std::string numbered = rows_of_i(30);
    const Case kCases[] = {
        {numbered + "CREATE (:T {i: i})", true, "MATCH (t:T) RETURN count(t) AS n", 3000},
        // 10 nodes, each found 299 times after its creation.
        {numbered + "MERGE (t:T {i: i % 10}) ON MATCH SET t.c = coalesce(t.c, 0) + 1", true,
         "MATCH (t:T) RETURN count(t) * 10000 + sum(t.c) AS n", 10 * 10000 + 2990},
        {numbered + "MATCH (p:Person {name: 'Ann'}) CREATE (p)-[:R {i: i}]->(p)", true,
         "MATCH ()-[r:R]->() RETURN count(r) AS n", 3000},
        // 10 relationships, each found 299 times after its creation.
        {numbered + "MATCH (p:Person {name: 'Ann'}), (q:Person {name: 'Bob'}) "
         "MERGE (p)-[r:R {i: i % 10}]->(q) ON MATCH SET r.c = coalesce(r.c, 0) + 1",
         true, "MATCH ()-[r:R]->() RETURN count(r) * 10000 + sum(r.c) AS n", 10 * 10000 + 2990},
        // An input that reads what the write makes is read whole first.
        {numbered + "MATCH (p:Person {name: 'Ann'}) CREATE (p)-[:R]->(:T {i: i})", false,
         "MATCH (t:T) RETURN count(t) AS n", 0},
        {numbered + "MATCH (p:Person {name: 'Ann'}) MERGE (:T {i: i})", false,
         "MATCH (t:T) RETURN count(t) AS n", 0},
        {numbered + "MATCH (p:Person {name: 'Ann'}), (q:Person {name: 'Bob'}) "
         "MERGE (p)-[r:R {i: i % 10}]->(q) ON MATCH SET q.c = i",
         false, "MATCH ()-[r:R]->() RETURN count(r) AS n", 0},
        {numbered + "MATCH (p:Person {name: 'Ann'}) MERGE (p)-[r:R {i: i % 10}]->(:T)", false,
         "MATCH ()-[r:R]->() RETURN count(r) AS n", 0},
        {numbered + "WITH i WHERE EXISTS { MATCH (:Person) } CREATE (:T {i: i})", false,
         "MATCH (t:T) RETURN count(t) AS n", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        ASSERT_TRUE(conn().execute_batch("SAVEPOINT parts").ok());
        const Result<Rows> rows = run(c.query, nullptr, capped(kSmallCap));
        if (c.streams) {
            ASSERT_TRUE(rows.ok()) << rows.error().message();
        } else {
            ASSERT_FALSE(rows.ok());
            EXPECT_EQ(rows.error().kind(), types::ErrorKind::LimitExceeded);
        }
        const Result<Rows> check = run(c.check);
        ASSERT_TRUE(check.ok()) << check.error().message();
        EXPECT_EQ(*check->front().get("n"), types::Value(c.n));
        ASSERT_TRUE(conn().execute_batch("ROLLBACK TO parts; RELEASE parts").ok());
    }
}

TEST_F(EntryTest, ShortestPathsWaitingToBePulledAreCharged) {
    ASSERT_TRUE(run("CREATE (s:S), (t:T) WITH s, t UNWIND range(1, 200) AS i CREATE (s)-[:L]->(:M)-[:L]->(t)").ok());
    const std::string_view query = "MATCH p = allShortestPaths((s:S)-[*]->(t:T)) RETURN count(p) AS n";
    const Result<Rows> small = run(query, nullptr, capped(kSmallCap));
    ASSERT_FALSE(small.ok());
    EXPECT_EQ(small.error().kind(), types::ErrorKind::LimitExceeded);
    EXPECT_TRUE(small.error().message().starts_with("query memory (")) << small.error().message();
    const Result<Rows> rows = run(query, nullptr, capped(0));
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    EXPECT_EQ(*rows->front().get("n"), types::Value(200));
}

// What the evaluator builds is checked against what the holders leave of the budget as it is built: a string or a
// list past it fails with the budget's error before it is allocated whole. A value evaluated per row and dropped
// is never charged, so many of them pass a cap that each fits in.
TEST_F(EntryTest, WhatAnExpressionBuildsIsCheckedAgainstTheMemoryBudget) {
    types::List numbers;
    for (int at = 0; at < 1000; ++at) numbers.emplace_back(at);
    // The parameters count against the cap beside what is built, so each statement is given only those it reads.
    const types::PropertyMap none;
    const types::PropertyMap text = props({{"s", std::string(40000, 'x')}});
    const types::PropertyMap half_text = props({{"s", std::string(20000, 'x')}});
    const types::PropertyMap list = props({{"l", types::Value(numbers)}});
    constexpr std::uint64_t kValue = sizeof(types::Value);
    struct Case {
        std::string_view query;
        const types::PropertyMap* params;
        types::Value n;       // column "n" with no cap
        std::uint64_t bytes;  // the bytes the refusal names beyond the parameters; 0 where they rest on the estimate
    };
    const Case kCases[] = {
        {"RETURN size(range(1, 10000)) AS n", &none, types::Value(10000), kValue * 10001},
        {"UNWIND range(1, 10000) AS i RETURN count(*) AS n", &none, types::Value(10000), kValue * 10001},
        {"RETURN size($s + $s) AS n", &text, types::Value(80000), kValue + 80001},
        // The row's s counts beside what s + s builds.
        {"WITH $s + 'y' AS s RETURN size(s + s) AS n", &half_text, types::Value(40002),
         (kValue + 20002) + (kValue + 40003)},
        {"RETURN size(replace($s, 'x', 'xy')) AS n", &text, types::Value(80000), 0},
        {"RETURN size(split($s, '')) AS n", &text, types::Value(40002), kValue * 40003},
        {"RETURN size($l + $l) AS n", &list, types::Value(2000), 0},
        {"RETURN size([$l, $l]) AS n", &list, types::Value(2), 0},
        {"RETURN size(keys({a: $l, b: $l})) AS n", &list, types::Value(2), 0},
        {"RETURN size([x IN $l | [x, x]]) AS n", &list, types::Value(1000), 0},
        {"RETURN size([x IN $l | toString(x) + ' and more text than fits in place']) AS n", &list,
         types::Value(1000), 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        const Result<Rows> small = run(c.query, c.params, capped(kSmallCap));
        ASSERT_FALSE(small.ok());
        EXPECT_EQ(small.error().kind(), types::ErrorKind::LimitExceeded);
        const std::string message = small.error().message();
        if (c.bytes != 0) {
            const std::uint64_t held = types::properties_bytes(*c.params) + c.bytes;
            EXPECT_EQ(message, "query memory (" + std::to_string(held) + std::string(kOverSuffix));
        } else {
            EXPECT_TRUE(message.starts_with("query memory (") && message.ends_with(kOverSuffix)) << message;
        }
        const Result<Rows> rows = run(c.query, c.params, capped(0));
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        EXPECT_EQ(*rows->front().get("n"), c.n);
    }
    // A thousand rows each build and drop a list of 20 KB; none is held.
    const Result<Rows> per_row =
        run("UNWIND range(1, 1000) AS i RETURN sum(size(range(1, 500))) AS n", nullptr, capped(kSmallCap));
    ASSERT_TRUE(per_row.ok()) << per_row.error().message();
    EXPECT_EQ(*per_row->front().get("n"), types::Value(500000));
}

// Built values alive at once count together: a row's items, the inputs of a `+` beside what it builds, the list a
// comprehension fills beside the element being built, a collected list beside the next clause's items. Values
// dropped before the next is built (a function's argument, a comprehension's element once moved into its list, a
// row's items once the next row comes) are given back, so those statements pass a cap each value fits in.
TEST_F(EntryTest, WhatOneRowHoldsAtOnceIsChargedTogether) {
    // A list of 600 integers takes 40 * 601 = 24040 bytes: two fit in the small cap, three do not. Every size
    // here is a multiple of 40, so a value refused as it grows stops at the first multiple past the cap, 65560.
    struct Case {
        std::string_view query;
        types::Value n;         // column "n"; with no cap where the small cap refuses the statement
        std::string_view held;  // the bytes the refusal names; empty where they rest on the size estimate; "-": none
    };
    const Case kCases[] = {
        {"WITH range(1, 600) AS a, range(1, 600) AS b, range(1, 600) AS c RETURN size(a) + size(b) + size(c) AS n",
         types::Value(1800), "72120"},
        {"WITH range(1, 600) AS a WITH a, range(1, 600) AS b WITH a, b, range(1, 600) AS c "
         "RETURN size(a) + size(b) + size(c) AS n",
         types::Value(1800), "72120"},
        // Both inputs and the list built from them.
        {"RETURN size(range(1, 600) + range(1, 600)) AS n", types::Value(1200), "65560"},
        // The outer list with its first element, the second element's source and the second element so far.
        {"RETURN size([x IN range(1, 2) | [y IN range(1, 600) | y]]) AS n", types::Value(2), "65560"},
        // The collected list, held by the aggregation, beside the two lists of the next clause.
        {"UNWIND range(1, 300) AS i WITH collect(i) AS c WITH c, range(1, 600) AS r, range(1, 600) AS s "
         "RETURN size(reverse(c)) + size(r) + size(s) AS n",
         types::Value(1500), ""},
        {"RETURN size(range(1, 600)) + size(range(1, 600)) + size(range(1, 600)) AS n", types::Value(1800), "-"},
        {"RETURN size([x IN range(1, 3) | size(range(1, 600) + [x])]) AS n", types::Value(3), "-"},
        {"UNWIND range(1, 1000) AS i WITH i, range(1, 600) AS l RETURN sum(size(l)) AS n", types::Value(600000),
         "-"},
        {"UNWIND range(1, 100) AS i WITH i, range(1, 600) AS l WHERE size(l + [i]) > 0 RETURN count(*) AS n",
         types::Value(100), "-"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        const Result<Rows> small = run(c.query, nullptr, capped(kSmallCap));
        if (c.held == "-") {
            ASSERT_TRUE(small.ok()) << small.error().message();
            EXPECT_EQ(*small->front().get("n"), c.n);
            continue;
        }
        ASSERT_FALSE(small.ok());
        EXPECT_EQ(small.error().kind(), types::ErrorKind::LimitExceeded);
        const std::string text = small.error().message();
        if (c.held.empty()) {
            EXPECT_TRUE(text.starts_with("query memory (") && text.ends_with(kOverSuffix)) << text;
        } else {
            EXPECT_EQ(text, "query memory (" + std::string(c.held) + std::string(kOverSuffix));
        }
        const Result<Rows> rows = run(c.query, nullptr, capped(0));
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        EXPECT_EQ(*rows->front().get("n"), c.n);
    }
}

// What holders keep leaves less to a value being built; a check charges nothing.
TEST(MemoryBudget, ABuiltValueGetsWhatTheHoldersLeave) {
    types::MemoryBudget budget(100);
    types::HeldMemory held(&budget);
    ASSERT_TRUE(held.grow(60).ok());
    EXPECT_TRUE(budget.check(40).ok());
    const Status refused = budget.check(41);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), types::ErrorKind::LimitExceeded);
    EXPECT_TRUE(refused.error().message().starts_with("query memory (101 bytes) exceeds maximum of 100 bytes"));
    EXPECT_EQ(budget.held(), 60u);
    EXPECT_TRUE(types::MemoryBudget(0).check(std::uint64_t{1} << 62).ok());
}

TEST(MemoryBudget, ChargesAreGivenBackWhenTheirHolderDrops) {
    types::MemoryBudget budget(100);
    {
        types::HeldMemory first(&budget);
        ASSERT_TRUE(first.grow(60).ok());
        types::HeldMemory second(&budget);
        const Status refused = second.grow(41);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(),
                  "query memory (101 bytes) exceeds maximum of 100 bytes\n"
                  "  hint: collect, sort, group or keep distinct fewer or smaller values, or open the database "
                  "with a larger `Database(path, max_query_memory_mb=...)` (0: no cap)");
        EXPECT_EQ(second.held(), 0u);
        ASSERT_TRUE(second.grow(40).ok());
        types::HeldMemory moved(std::move(first));
        EXPECT_EQ(budget.held(), 100u);
    }
    EXPECT_EQ(budget.held(), 0u);
}

// A list every row carries on is one list: a holder counts it once, with the first of its records that holds it,
// and gives it back with the last. A list of 600 integers takes 24040 bytes, 20 copies of it far more than the
// small cap; a list each row builds for itself is still counted with each row.
TEST_F(EntryTest, AValueRowsShareIsChargedOnceByAHolder) {
    const std::string carried = "WITH range(1, 600) AS l UNWIND range(1, 20) AS i ";
    const BudgetCase kCases[] = {
        {carried + "RETURN i AS n, l ORDER BY -i", false, types::Value(20)},
        {carried + "WITH DISTINCT l, i RETURN count(*) AS n", false, types::Value(20)},
        // The collected list read beyond its size, so that it is built.
        {carried + "WITH collect(l) AS ls RETURN size(ls) AS n, ls[0][0] AS first", false, types::Value(20)},
        {carried + "WITH l, i, count(*) AS c RETURN count(*) AS n", false, types::Value(20)},
        // Equal lists that are not one list.
        {"UNWIND range(1, 20) AS i RETURN size(reverse(collect([x IN range(1, 600) | x]))) AS n", true,
         types::Value(20)},
    };
    for (const BudgetCase& c : kCases) {
        SCOPED_TRACE(c.query);
        const Result<Rows> small = run(c.query, nullptr, capped(kSmallCap));
        if (c.is_over_small_cap) {
            ASSERT_FALSE(small.ok());
            const std::string text = small.error().message();
            EXPECT_TRUE(text.starts_with("query memory (") && text.ends_with(kOverSuffix)) << text;
        } else {
            ASSERT_TRUE(small.ok()) << small.error().message();
            EXPECT_EQ(*small->front().get("n"), c.first);
        }
    }
}

// The same payload in two records of one holder: counted with the first, given back with the last; a payload no
// other value shares is counted in full.
TEST(MemoryBudget, ASharedPayloadIsCountedOnceWhileAHolderKeepsIt) {
    types::List numbers;
    for (int at = 0; at < 100; ++at) numbers.emplace_back(at);
    const types::Value list(std::move(numbers));
    const types::Value first[] = {list, types::Value(1)};
    const types::Value second[] = {list, types::Value(2)};
    const std::uint64_t row = types::values_bytes(first);
    const std::uint64_t payload = types::value_bytes(list) - sizeof(types::Value);

    types::MemoryBudget budget(0);
    types::HeldMemory held(&budget);
    ASSERT_TRUE(held.grow_values(first).ok());
    EXPECT_EQ(budget.held(), row + types::kSharedEntryBytes);
    ASSERT_TRUE(held.grow_values(second).ok());
    EXPECT_EQ(budget.held(), 2 * row - payload + types::kSharedEntryBytes);
    held.shrink_values(first);
    EXPECT_EQ(budget.held(), row + types::kSharedEntryBytes);
    held.shrink_values(second);
    EXPECT_EQ(budget.held(), 0u);

    // Refused: nothing stays counted, and the next charge counts the payload afresh.
    types::MemoryBudget small(row);
    types::HeldMemory refused(&small);
    EXPECT_FALSE(refused.grow_values(first).ok());
    EXPECT_EQ(small.held(), 0u);
    small.set_max_bytes(0);
    ASSERT_TRUE(refused.grow_values(first).ok());
    EXPECT_EQ(small.held(), row + types::kSharedEntryBytes);

    const types::Value alone[] = {types::Value(types::List{types::Value(1), types::Value(2)})};
    types::HeldMemory unshared(&budget);
    ASSERT_TRUE(unshared.grow_values(alone).ok());
    EXPECT_EQ(budget.held(), types::values_bytes(alone));
}

// Node sources hold little: a label scan or an index lookup reads pages as it is pulled. What a source or a join
// still holds is charged: the ids an index lookup keeps for keys whose forms cannot be listed (a list), the
// candidates a full-text index offers, and the joined records of one left record waiting to be pulled.
TEST_F(EntryTest, WhatSourcesAndJoinsHoldIsCharged) {
    for (int at = 0; at < 300; ++at) {
        node({"Item"}, props({{"k", at}, {"tags", types::Value(types::List{types::Value(1), types::Value(2)})}}));
        node({"Doc"}, props({{"k", at}, {"title", at < 120 ? "common words" : "rare"}}));
    }
    ASSERT_TRUE(run("CREATE INDEX ON :Item(tags)").ok());
    ASSERT_TRUE(
        storage::fts::create_fulltext_index_impl(conn(), "Doc", "title", storage::fts::FtsTokenizerKind::Trigram).ok());
    // The parameters count against the cap beside what is held, so each statement is given only those it reads.
    const types::PropertyMap tags = props({{"tags", types::Value(types::List{types::Value(1), types::Value(2)})}});
    const types::PropertyMap none;
    struct Case {
        std::string_view query;
        const types::PropertyMap* params;
        ir::OpKind source;
        std::uint64_t cap;
        std::string_view held;  // the bytes the refusal names; empty where they rest on the size estimate
    };
    const Case kCases[] = {
        // The parameter's 192 bytes and 77 ids of 8 bytes, the first charge past the cap.
        {"MATCH (i:Item) WHERE i.tags = $tags RETURN i.k AS k LIMIT 1", &tags, ir::OpKind::IndexLookup, 800, "808"},
        // 120 candidates of 16 bytes.
        {"MATCH (d:Doc) WHERE d.title CONTAINS 'common' RETURN d.k AS k LIMIT 1", &none,
         ir::OpKind::FullTextLookup, 1000, "1920"},
        {"MATCH (a:Item) MATCH (b:Item) RETURN a.k AS k, b.k AS j LIMIT 1", &none, ir::OpKind::CorrelatedJoin,
         kSmallCap, ""},
        // Streamed: a scan, filtered or not, holds a page of stored rows.
        {"MATCH (i:Item) RETURN i.k AS k", &none, ir::OpKind::Scan, 800, "-"},
        {"MATCH (i:Item {k: 0}) RETURN i.k AS k", &none, ir::OpKind::Scan, 800, "-"},
    };
    for (const Case& c : kCases) {
        const types::PropertyMap& params = *c.params;
        SCOPED_TRACE(c.query);
        const Result<Rows> small = run(c.query, &params, capped(c.cap));
        if (c.held == "-") {
            ASSERT_TRUE(small.ok()) << small.error().message();
            EXPECT_EQ(*small->front().get("k"), types::Value(0));
            continue;
        }
        bool has_source = false;
        const auto plan = quillmere::testing::plan_of(conn(), c.query, &params);
        std::vector<const ir::LogicalOp*> pending{&*plan};
        while (!pending.empty()) {
            const ir::LogicalOp* op = pending.back();
            pending.pop_back();
            has_source = has_source || op->kind() == c.source;
            for (const ir::LogicalOp* input : op->inputs()) pending.push_back(input);
        }
        EXPECT_TRUE(has_source);
        ASSERT_FALSE(small.ok());
        EXPECT_EQ(small.error().kind(), types::ErrorKind::LimitExceeded);
        const std::string suffix = " bytes) exceeds maximum of " + std::to_string(c.cap) +
                                   " bytes\n  hint: collect, sort, group or keep distinct fewer or smaller values, "
                                   "or open the database with a larger `Database(path, max_query_memory_mb=...)` "
                                   "(0: no cap)";
        const std::string text = small.error().message();
        if (c.held.empty()) {
            EXPECT_TRUE(text.starts_with("query memory (") && text.ends_with(suffix)) << text;
        } else {
            EXPECT_EQ(text, "query memory (" + std::string(c.held) + suffix);
        }
        const Result<Rows> rows = run(c.query, &params, capped(0));
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        EXPECT_EQ(*rows->front().get("k"), types::Value(0));
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
