// Statements of more clauses than a thread's stack would hold one frame per plan level of: a chain of each clause
// kind, taller than a plan could be before, runs on a thread with a small stack (planning, building, pulling and
// dropping ask for stack room) and gives its rows; a chain past the height cap is refused with its height.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/db_test_util.h"
#include "common/deep_input_support.h"
#include "db/database.h"
#include "cypher/planner/ir.h"

namespace quillmere::db {
namespace {

using types::Value;

std::string str(std::size_t k) { return std::to_string(k); }

// `count` clauses, the k-th written by `clause(k)`, then `tail`.
template <class Clause>
std::string chain(std::size_t count, Clause clause, const std::string& tail) {
    std::string text;
    for (std::size_t k = 0; k < count; ++k) text += clause(k) + " ";
    return text + tail;
}

struct Case {
    const char* kind;
    std::string setup;      // run first, when not empty
    std::string statement;  // returns one row with the integer column c
    std::int64_t c;
};

std::vector<Case> cases() {
    return {
        {"CREATE+SET pairs", "",
         chain(700, [](std::size_t k) { return "CREATE (n" + str(k) + ":M {i: " + str(k) + "}) SET n" + str(k) + ".j = " + str(k); },
               "WITH count(*) AS rows MATCH (m:M) WHERE m.j = m.i RETURN count(m) AS c"),
         700},
        {"WITH", "",
         "WITH 0 AS w0 " + chain(3000, [](std::size_t k) { return "WITH w" + str(k) + " + 1 AS w" + str(k + 1); },
                                 "RETURN w3000 AS c"),
         3000},
        {"SET", "", "CREATE (s:S {v: 0})" + test_support::repeat(" SET s.v = s.v + 1", 2000) + " RETURN s.v AS c",
         2000},
        {"SET and REMOVE", "CREATE (:L {p: 0})",
         "MATCH (a:L)" + test_support::repeat(" SET a.p = 1 REMOVE a.p", 800) + " RETURN count(a.p) AS c", 0},
        {"UNWIND", "", chain(1100, [](std::size_t k) { return "UNWIND [" + str(k) + "] AS x" + str(k); },
                             "RETURN x0 + x1099 AS c"),
         1099},
        {"MERGE", "", chain(1100, [](std::size_t k) { return "MERGE (:Q {i: " + str(k) + "})"; },
                            "WITH count(*) AS rows MATCH (q:Q) RETURN count(q) AS c"),
         1100},
        {"CALL", "CREATE INDEX ON :L(i)",
         chain(1500, [](std::size_t k) { return "CALL db.indexes() YIELD label AS l" + str(k); }, "RETURN count(*) AS c"),
         1},
        {"UNION ALL", "",
         "RETURN 0 AS c" + chain(1500, [](std::size_t k) { return " UNION ALL RETURN " + str(k + 1) + " AS c"; }, ""),
         0},
    };
}

// The one integer the statement's first row holds under c, or nothing.
std::optional<std::int64_t> first_c(const cypher::record::ResultTable& table) {
    const std::optional<std::size_t> column = table.column_index("c");
    if (!column || table.size() == 0) return std::nullopt;
    const Value& value = table.row(0)[*column];
    if (value.if_i64() == nullptr) return std::nullopt;
    return *value.if_i64();
}

TEST(DeepStatement, ChainsOfEveryClauseKindRunOnASmallStack) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.kind);
        Database db = testing::take(Database::open_memory());
        if (!c.setup.empty()) {
            ASSERT_TRUE(db.execute_with_params(c.setup, nullptr).ok());
        }
        test_support::run_with_stack(std::size_t{512} << 10, [&] {
            Result<cypher::record::ResultTable> got = db.execute_with_params(c.statement, nullptr);
            ASSERT_TRUE(got.ok()) << got.error().message();
            EXPECT_EQ(first_c(got.value()), c.c);
        });
    }
}

TEST(DeepStatement, AChainPastTheCapIsRefusedWithItsHeight) {
    Database db = testing::take(Database::open_memory());
    const std::string statement = "CREATE (s:S {v: 0})" + test_support::repeat(" SET s.v = s.v + 1", 5000);
    Result<cypher::record::ResultTable> got = db.execute_with_params(statement, nullptr);
    ASSERT_FALSE(got.ok());
    const std::string expected =
        "query plan depth (5002) exceeds maximum of " + std::to_string(cypher::ir::kMaxPlanDepth) + "\n";
    EXPECT_TRUE(got.error().message().starts_with(expected)) << got.error().message();
    Result<cypher::record::ResultTable> left = db.execute_with_params("MATCH (s:S) RETURN count(s) AS c", nullptr);
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(first_c(left.value()), 0);
}

}  // namespace
}  // namespace quillmere::db
