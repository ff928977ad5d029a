// What reading a node costs when a statement uses nothing of its properties: a count (of distinct nodes too), an
// id, a label test or an existence test must not read the node's record, whose properties may run to megabytes;
// nor must a count of distinct relationships read theirs.
// Measured by the pages SQLite's page cache hands the connection (hits and misses): a record of kBytes spans about
// kBytes / 4096 pages, while the node table's keys and label columns of a few nodes lie on a handful.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <span>
#include <string>

#include "common/db_test_util.h"
#include "db/database.h"
#include "types/value.h"

namespace quillmere::cypher::executor {
namespace {

using ::quillmere::testing::as_status;
using ::quillmere::testing::must;
using ::quillmere::testing::take;

constexpr int kNodes = 4;
constexpr std::size_t kBytes = 256 * 1024;
// Fewer pages than one record spans.
constexpr int kPagesOfOneRecord = static_cast<int>(kBytes / 4096);

// The pages the connection's cache gave for `query`.
int pages_for(db::Database& db, const std::string& query) {
    sqlite3* handle = db.conn().handle();
    int current = 0;
    int highest = 0;
    sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_HIT, &current, &highest, 1);
    sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
    EXPECT_TRUE(db.execute_with_params(query, nullptr).ok()) << query;
    int hits = 0;
    int misses = 0;
    sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_HIT, &hits, &highest, 0);
    sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 0);
    return hits + misses;
}

struct Case {
    const char* query;
    bool reads_records;
};

// :Big nodes, each with a property of kBytes, one reached from a :T node; statements over a scan read them.
const Case kCases[] = {
    {"MATCH (s:Big) RETURN count(s) AS n", false},
    {"MATCH (s:Big) RETURN id(s) AS i", false},
    {"MATCH (s:Big) WHERE s:Other RETURN count(*) AS n", false},
    {"MATCH (s:Big) RETURN labels(s) AS l", false},
    // Over every node: the scan's range must stop on its own, as a bound SQLite tests compares whole records.
    {"MATCH (s) RETURN count(s) AS n", false},
    {"MATCH (s) WHERE s:Big RETURN count(id(s)) AS n", false},
    // An existence test seeded with the outer row's node, and an id reached through a hop.
    {"MATCH (s:Big) WHERE (s)<-[:R]-() RETURN count(*) AS n", false},
    {"MATCH (s:Big) WHERE EXISTS { (s)<-[:R]-() } RETURN count(*) AS n", false},
    {"MATCH (:T)-[:R]->(s) RETURN count(id(s)) AS n", false},
    {"MATCH (:T)-[:R]->(s) RETURN id(s) AS i", false},
    // Labels of a node reached through a hop, and a label test at a pattern's far end.
    {"MATCH (:T)-[:R]->(s) RETURN labels(s) AS l", false},
    {"MATCH (t:T) WHERE (t)-[:R]->(:Big) RETURN count(*) AS n", false},
    {"MATCH (t:T) WHERE EXISTS { (t)-[:R]->(:Big) } RETURN count(*) AS n", false},
    {"MATCH (:T)-[:R]->(s:Big) RETURN count(*) AS n", false},
    // Distinct nodes are distinct ids: counted over a scan, also under a new name.
    {"MATCH (s:Big) RETURN count(DISTINCT s) AS n", false},
    {"MATCH (s:Big) WITH s AS m RETURN count(DISTINCT m) AS n", false},
    // The measure sees a read: the property itself is read.
    {"MATCH (s:Big) RETURN size(s.p) AS n", true},
};

// :W relationships of kBytes each, from one :U node to kNodes others.
const Case kRelationshipCases[] = {
    // Distinct relationships are distinct identities (ends, type and number): their records are not read, through
    // a hop from either end or under a new name.
    {"MATCH (:U)-[w:W]->() RETURN count(DISTINCT w) AS n", false},
    {"MATCH ()<-[w:W]-(:U) RETURN count(DISTINCT w) AS n", false},
    {"MATCH (:U)-[w:W]->() WITH w AS v RETURN count(DISTINCT v) AS n", false},
    // The measure sees a read: the property itself is read.
    {"MATCH (:U)-[w:W]->() RETURN size(w.p) AS n", true},
};

void expect_reads(db::Database& db, std::span<const Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Once to plan and to settle what the connection keeps, then measured.
        pages_for(db, c.query);
        const int pages = pages_for(db, c.query);
        if (c.reads_records) {
            EXPECT_GE(pages, kNodes * kPagesOfOneRecord);
        } else {
            EXPECT_LT(pages, kPagesOfOneRecord);
        }
    }
}

TEST(RecordReads, NothingOfThePropertiesReadsNoRecord) {
    db::Database db = take(db::Database::open_memory());
    types::PropertyMap params;
    params.insert_or_assign("p", types::Value(std::string(kBytes, 'x')));
    for (int node = 0; node < kNodes; ++node) must(as_status(db.execute_with_params("CREATE (:Big {p: $p})", &params)));
    must(as_status(db.execute_with_params("MATCH (s:Big) WITH s LIMIT 1 CREATE (:T)-[:R]->(s)", nullptr)));
    expect_reads(db, kCases);
}

TEST(RecordReads, NothingOfTheirPropertiesReadsNoRelationshipRecord) {
    db::Database db = take(db::Database::open_memory());
    types::PropertyMap params;
    params.insert_or_assign("p", types::Value(std::string(kBytes, 'x')));
    must(as_status(db.execute_with_params("CREATE (:U)", nullptr)));
    for (int node = 0; node < kNodes; ++node) {
        must(as_status(db.execute_with_params("MATCH (u:U) CREATE (u)-[:W {p: $p}]->()", &params)));
    }
    expect_reads(db, kRelationshipCases);
}

}  // namespace
}  // namespace quillmere::cypher::executor
