// Counting reads after relationship writes: a handle that has answered every counting read before it writes keeps
// what those reads learned (the facts of each type, whether a type's counter is exact, label members, operator
// trees). After any kind of relationship write it makes, inside a transaction or not, undone or not, each of its
// counting reads must give what a handle opened afresh on the same file gives.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/db_test_util.h"
#include "db/batch.h"
#include "db/database.h"
#include "types/text.h"

// Named, so that the helpers meet no namespace-scope names of the tests compiled in the same unity batch.
namespace quillmere::cypher::write_counts {
namespace {

using testing::must;
using testing::take;

// Persons 1 to 4: 1->2, 2->3, 1->3 and 3->4 of type T (3->4 with a property), 3->1 of type U.
constexpr const char* kGraph =
    "CREATE (a:P {k: 1}), (b:P {k: 2}), (c:P {k: 3}), (d:P {k: 4}), (a)-[:T]->(b), (b)-[:T]->(c), (a)-[:T]->(c), "
    "(c)-[:T {w: 1}]->(d), (c)-[:U]->(a)";

struct CountingRead {
    const char* query;
    const char* shown;  // what EXPLAIN shows of the read, so that it keeps testing the fast path it was written for
};

const CountingRead kReads[] = {
    {"MATCH ()-[r:T]->() RETURN count(r) AS n", "CountRelationships"},
    {"MATCH (a)-[r:T]->(b) RETURN count(*) AS n", "CountRelationships"},
    {"MATCH (a:P)-[r:T]->(b:P) RETURN count(*) AS n", "CountPaths"},
    {"MATCH (a:P {k: 1})-[r:T]->(b) RETURN count(*) AS n", "CountPaths"},
    {"MATCH (a)-[:T]->(b) RETURN b.k AS k, count(a) AS n ORDER BY k", "CountDegrees"},
    {"MATCH (a)-[:T]->(b) RETURN b.k AS k, count(a) AS n ORDER BY n DESC, k LIMIT 2", "CountDegrees"},
    {"MATCH (a:P)<-[:T]-(b:P) RETURN a.k AS k, count(*) AS n ORDER BY k", "CountDegrees"},
    {"MATCH ()-[r]->() RETURN count(r) AS n", "CountPaths"},
    {"MATCH ()-[r]->() RETURN count(DISTINCT r) AS n", "Aggregate"},
    {"MATCH (a:P)-[:T]->()-[:T]->(c) RETURN count(*) AS n", "TwoHopCount"},
    {"MATCH (a:P {k: 1})-[:T*1..3]->(b) RETURN count(DISTINCT b) AS n", "DistinctEnds"},
    {"MATCH (a:P)-[r:T]->(b) RETURN a.k AS a, b.k AS b, r.w AS w ORDER BY a, b, w", "Expand"},
};

// The rows of `query` as text, or its error's text as the only line.
std::vector<std::string> outcome(db::Database& db, std::string_view query) {
    Result<record::ResultTable> rows = db.execute_with_params(std::string(query), nullptr);
    if (!rows.ok()) return {"error: " + rows.error().message()};
    std::vector<std::string> lines;
    for (std::size_t row = 0; row < rows->size(); ++row) {
        std::string line;
        for (const types::Value& value : rows->row(row)) line += types::debug_string(value) + " ";
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::vector<std::string>> every_read(db::Database& db) {
    std::vector<std::vector<std::string>> answers;
    for (const CountingRead& read : kReads) answers.push_back(outcome(db, read.query));
    return answers;
}

// Creates T from person 3 to person 1 and a self-loop on person 2, with w = 3, through the batch call.
void batch_of_two(db::Database& db) {
    const record::ResultTable ids =
        take(db.execute_with_params("MATCH (n:P) RETURN id(n) AS i ORDER BY n.k", nullptr));
    const auto id_of = [&ids](std::size_t k) {
        return types::NodeId(static_cast<std::uint64_t>(*ids.row(k - 1)[0].if_i64()));
    };
    const types::PropertyMap w{{"w", types::Value(std::int64_t{3})}};
    const db::EdgeRow rows[] = {{id_of(3), id_of(1), w}, {id_of(2), id_of(2), w}};
    must(db::batch_create_edges(db, "T", rows));
}

// Each step runs on the first handle: a statement (one starting with '!' must fail), "batch" (batch_of_two), a
// transaction's start or end, or "read" (every counting read, which may keep what it learns in the transaction).
struct WriteCase {
    const char* name;
    std::vector<const char*> steps;
};

constexpr const char* kDeleteOne = "MATCH (:P {k: 1})-[r:T]->(:P {k: 2}) DELETE r";
constexpr const char* kCreateOne = "MATCH (a:P {k: 3}), (b:P {k: 1}) CREATE (a)-[:T]->(b)";
// Statements that write and then fail, so that their statement savepoint undoes what they wrote.
constexpr const char* kDeleteThenFail =
    "!MATCH (:P {k: 1})-[r:T]->(:P {k: 2}) DELETE r WITH count(*) AS c RETURN 'x' * c AS n";
constexpr const char* kCreateThenFail =
    "!MATCH (a:P {k: 3}), (b:P {k: 1}) CREATE (a)-[:T]->(b) WITH count(*) AS c RETURN 'x' * c AS n";

const WriteCase kWrites[] = {
    {"CREATE", {kCreateOne}},
    {"CREATE a parallel relationship", {"MATCH (a:P {k: 1}), (b:P {k: 2}) CREATE (a)-[:T]->(b)"}},
    {"CREATE over several rows", {"UNWIND [1, 2, 4] AS i MATCH (a:P {k: i}), (b:P {k: 2}) CREATE (a)-[:T]->(b)"}},
    {"CREATE with new nodes", {"CREATE (:P {k: 5})-[:T]->(:P {k: 6})-[:T]->(:P {k: 5})"}},
    {"MERGE that creates", {"MATCH (a:P {k: 4}), (b:P {k: 4}) MERGE (a)-[:T]->(b)"}},
    {"MERGE that matches and sets", {"MATCH (a:P {k: 1}), (b:P {k: 2}) MERGE (a)-[r:T]->(b) ON MATCH SET r.w = 2"}},
    {"DELETE", {kDeleteOne}},
    {"DELETE every relationship of the type", {"MATCH ()-[r:T]->() DELETE r"}},
    {"DELETE one of parallel relationships",
     {"MATCH (a:P {k: 1}), (b:P {k: 2}) CREATE (a)-[:T]->(b)", "read",
      "MATCH (:P {k: 1})-[r:T]->(:P {k: 2}) WITH r ORDER BY id(r) LIMIT 1 DELETE r"}},
    {"DETACH DELETE", {"MATCH (n:P {k: 3}) DETACH DELETE n"}},
    {"SET a property", {"MATCH (:P {k: 1})-[r:T]->() SET r.w = 5"}},
    {"SET a map", {"MATCH ()-[r:T]->(:P {k: 4}) SET r = {v: 7}"}},
    {"SET a map added", {"MATCH (:P {k: 2})-[r:T]->() SET r += {w: 8}"}},
    {"REMOVE a property", {"MATCH ()-[r:T]->() REMOVE r.w"}},
    {"the batch call", {"begin write", "batch", "commit"}},
    {"DELETE in a write transaction", {"begin write", kDeleteOne, "commit"}},
    {"writes between reads in a write transaction",
     {"begin write", "read", kDeleteOne, "read", kCreateOne, "read", "batch", "commit"}},
    {"a rollback", {"begin write", kDeleteOne, "read", kCreateOne, "batch", "read", "rollback"}},
    {"a rollback after a commit", {"begin write", kDeleteOne, "commit", "read", "begin write", kCreateOne, "rollback"}},
    {"an undone DELETE", {"begin write", kDeleteThenFail, "commit"}},
    {"a DELETE undone after reads", {"begin write", "read", kDeleteThenFail, "read", "commit"}},
    {"an undone CREATE", {"begin write", "read", kCreateThenFail, "read", "commit"}},
};

TEST(RelationshipWriteCount, EachCountingReadAfterAWriteGivesWhatAFreshHandleGives) {
    {
        // The reads still take the paths they were written for.
        db::Database db = take(db::Database::open_memory());
        take(db.execute_with_params(kGraph, nullptr));
        for (const CountingRead& read : kReads) {
            SCOPED_TRACE(read.query);
            const record::ResultTable plan =
                take(db.execute_with_params("EXPLAIN " + std::string(read.query), nullptr));
            const std::string& shown = *plan.row(0)[0].if_string();
            EXPECT_NE(shown.find(read.shown), std::string::npos) << shown;
        }
    }
    for (const WriteCase& write : kWrites) {
        SCOPED_TRACE(write.name);
        testing::TempDir dir;
        const std::string path = dir.file("graph.db");
        db::Database first = take(db::Database::open_with_config(path, Config{}));
        take(first.execute_with_params(kGraph, nullptr));
        // Every read answered before the write, outside a transaction and inside one, where more is kept.
        (void)every_read(first);
        must(first.begin_read());
        (void)every_read(first);
        must(first.commit());

        // The answers inside the last transaction committed, just before its commit: when the case ends with that
        // commit, the fresh handle must give them too.
        std::vector<std::vector<std::string>> before_commit;
        for (const std::string_view step : write.steps) {
            SCOPED_TRACE(step);
            if (step == "begin write") {
                must(first.begin_write());
            } else if (step == "commit") {
                before_commit = every_read(first);
                must(first.commit());
            } else if (step == "rollback") {
                must(first.rollback());
            } else if (step == "read") {
                (void)every_read(first);
            } else if (step == "batch") {
                batch_of_two(first);
            } else if (step.starts_with('!')) {
                EXPECT_FALSE(first.execute_with_params(std::string(step.substr(1)), nullptr).ok());
            } else {
                take(first.execute_with_params(std::string(step), nullptr));
            }
        }

        const std::vector<std::vector<std::string>> kept = every_read(first);
        db::Database fresh = take(db::Database::open_with_config(path, Config{}));
        const std::vector<std::vector<std::string>> truth = every_read(fresh);
        for (std::size_t at = 0; at < std::size(kReads); ++at) {
            SCOPED_TRACE(kReads[at].query);
            EXPECT_EQ(kept[at], truth[at]);
            if (write.steps.back() == std::string_view("commit")) {
                EXPECT_EQ(before_commit[at], truth[at]);
            }
        }
    }
}

}  // namespace
}  // namespace quillmere::cypher::write_counts
