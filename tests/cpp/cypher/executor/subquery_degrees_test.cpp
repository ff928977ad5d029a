// A subquery one hop from its row's node answers from every node's degrees once the rows of one statement have
// cost a pass over the hop's relationships: a pass is paid within a statement, never by adding up the rows of the
// runs of a kept operator tree. Told by the count of passes made, not by a clock.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/db_test_util.h"
#include "cypher/executor/subquery.h"
#include "db/database.h"

namespace quillmere::cypher::executor {
namespace {

// The one integer the statement returns.
std::int64_t count_of(db::Database& db, const std::string& query) {
    const auto rows = testing::take(db.execute_with_params(query, nullptr));
    return *rows.row(0)[0].if_i64();
}

TEST(SubqueryDegrees, APassIsPaidWithinOneStatement) {
    db::Database db = testing::take(db::Database::open_memory());
    testing::take(db.execute_with_params("UNWIND range(1, 200) AS i CREATE (:P {id: i})", nullptr));
    testing::take(db.execute_with_params("MATCH (a:P), (b:P) WHERE b.id = a.id + 1 CREATE (a)-[:F]->(b)", nullptr));
    const std::uint64_t before = subquery_degree_passes();
    // One row a run, run again and again on the handle (its tree kept and rewound): each run reads its one row.
    for (int run = 0; run < 300; ++run) {
        ASSERT_EQ(count_of(db, "MATCH (p:P {id: 5}) RETURN size([(p)<-[:F]-(f) | f]) AS n"), 1);
    }
    EXPECT_EQ(subquery_degree_passes() - before, 0u);
    // Every node's row in one run: past the rows a pass costs, the rest are answered from one pass.
    EXPECT_EQ(count_of(db, "MATCH (p:P) RETURN sum(size([(p)<-[:F]-(f) | f])) AS n"), 199);
    EXPECT_EQ(subquery_degree_passes() - before, 1u);
}

// Most nodes have no relationship of the hop: after the pass each row is answered from it, a node it does not list
// with none, and the counts and tests agree with the rows the hop matches.
TEST(SubqueryDegrees, ANodeThePassDoesNotListHasNone) {
    db::Database db = testing::take(db::Database::open_memory());
    testing::take(db.execute_with_params("UNWIND range(1, 200) AS i CREATE (:P {id: i})", nullptr));
    testing::take(db.execute_with_params(
        "MATCH (a:P), (b:P) WHERE a.id <= 10 AND b.id = a.id + 1 CREATE (a)-[:F]->(b), (a)-[:F]->(b)", nullptr));
    testing::take(db.execute_with_params("MATCH (a:P {id: 3}) CREATE (a)-[:F]->(:Q)", nullptr));
    const struct {
        const char* query;
        std::int64_t want;
    } cases[] = {
        {"MATCH (p:P) RETURN sum(size([(p)<-[:F]-(f) | f])) AS n", 20},
        {"MATCH (p:P) RETURN sum(size([(p)-[:F]->(f:P) | f])) AS n", 20},
        // Each row counts for itself: every node's degree twice.
        {"UNWIND [1, 2] AS i MATCH (p:P) RETURN sum(size([(p)<-[:F]-(f) | f])) AS n", 40},
        {"MATCH (p:P) WHERE size([(p)<-[:F]-(f) | f]) = 0 RETURN count(*) AS n", 190},
        {"MATCH (p:P) WHERE EXISTS { (p)-[:F]->(:Q) } RETURN count(*) AS n", 1},
        {"MATCH (p:P) WHERE NOT EXISTS { (p)-[:F]->() } RETURN count(*) AS n", 190},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const std::uint64_t before = subquery_degree_answers();
        EXPECT_EQ(count_of(db, c.query), c.want);
        // Every row after the ones that paid for the pass.
        EXPECT_GE(subquery_degree_answers() - before, 200u - 64u);
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor
