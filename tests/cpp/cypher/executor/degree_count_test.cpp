// Relationship counts and degree counts in place of enumeration: over small graphs with parallel relationships,
// self-loops, adjacency entries without a property row, property rows no adjacency row lists and nodes with
// several labels (or none), each counting query gives the rows its enumerating twin gives (the relationships
// collected per key and counted here), and EXPLAIN shows the count was what ran; shapes a count does not cover
// keep enumerating. The keys come from a property index where one covers them, else from the node rows: both
// give the same rows, also where the index holds entries the rows do not. What a connection learned of a type
// ends when a second connection writes to it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/db_test_util.h"
#include "common/edge_script.h"
#include "db/database.h"
#include "storage/edge/edge.h"
#include "storage/edge/edge_facts.h"
#include "storage/encoding/value_codec.h"
#include "storage/index/index.h"
#include "storage/kv/be64.h"
#include "storage/kv/adjacency_delta.h"
#include "storage/kv/kv.h"
#include "storage/node/label_members.h"
#include "storage/node/node.h"
#include "types/text.h"

namespace quillmere::cypher {
namespace {

using testing::take;
using types::PropertyMap;
using types::Value;

// Nodes A to F: their labels (several, one or none), and an id and a name each.
struct NodeSpec {
    std::vector<std::string> labels;
};
const NodeSpec kNodes[] = {
    {{"Person"}},            // A
    {{"Person", "Admin"}},   // B
    {{"City"}},              // C
    {{"Person"}},            // D
    {{}},                    // E
    {{"City", "Person"}},    // F
};

// Creates the nodes on `conn`, in order: node k (0 for A) has id 10 + k and name "n<k mod 3>", so that keys
// reading the name put several nodes in one group.
std::vector<types::NodeId> create_nodes(storage::sqlite::Connection& conn) {
    std::vector<types::NodeId> ids;
    std::int64_t number = 0;
    for (const NodeSpec& spec : kNodes) {
        PropertyMap properties{{"id", Value(10 + number)}, {"name", Value("n" + std::to_string(number % 3))}};
        ids.push_back(take(storage::node::create_node(conn, spec.labels, std::move(properties))));
        ++number;
    }
    return ids;
}

struct GraphCase {
    const char* name;
    const char* script;
};

// Every graph also holds relationships of TX, whose name begins with T's, which no count of T may take.
const GraphCase kGraphs[] = {
    {"simple", "T:AB T:BC T:CA T:DC T:DF TX:AB"},
    {"parallel", "T:AB T:AB T:AB T:BA T:AC T:DC T:DC T:FC TX:AC"},
    {"self-loops", "T:AA T:AA T:AB T:BB T:FF T:CC TX:AA"},
    {"adjacency without a row", "+T:AB T:AC T:AC T:DA T:DB !T:DB +T:EC TX:AB"},
    {"row without adjacency", "T:AB T:AB ~T:AD ~T:AD T:CD ~T:BC TX:AD"},
    {"row written for an implicit relationship", "+T:AB =T:AB T:BC T:BC TX:BC"},
    {"ends without the labels", "T:EA T:AE T:CF T:FC T:BF T:EE T:FB"},
    {"nothing of the type", "TX:AB TX:BA"},
};

struct QueryCase {
    const char* counting;     // the query a count may answer
    const char* enumerating;  // its twin: the relationships (or ends) of each row collected in place of each count
    const char* choice;       // what EXPLAIN shows for the counting query; empty: it must show no count
};

const QueryCase kQueries[] = {
    {"MATCH ()-[r:T]->() RETURN count(r) AS n", "MATCH ()-[r:T]->() RETURN collect(r) AS n",
     "CountRelationships"},
    {"MATCH (a)<-[r:T]-(b) RETURN count(*) AS n, count(a) AS m",
     "MATCH (a)<-[r:T]-(b) RETURN collect(r) AS n, collect(a) AS m",
     "CountRelationships"},
    {"MATCH (f:Person)-[:T]->(p:Person) RETURN p.id AS k, count(f) AS n",
     "MATCH (f:Person)-[r:T]->(p:Person) RETURN p.id AS k, collect(r) AS n", "CountDegrees"},
    {"MATCH (p:Person)-[:T]->(c:City) RETURN c.name AS k, count(p) AS n",
     "MATCH (p:Person)-[r:T]->(c:City) RETURN c.name AS k, collect(r) AS n", "CountDegrees"},
    {"MATCH (a)-[r:T]->(b:Admin) RETURN a.id AS k, count(r) AS n",
     "MATCH (a)-[r:T]->(b:Admin) RETURN a.id AS k, collect(r) AS n", "CountDegrees"},
    {"MATCH (a:Person)<-[:T]-(b) RETURN a.name AS k, count(*) AS n",
     "MATCH (a:Person)<-[r:T]-(b) RETURN a.name AS k, collect(r) AS n", "CountDegrees"},
    {"MATCH (a:Person:Admin)-[:T]->(b:Person:City) RETURN b.name AS k, b.id + 1 AS j, count(b) AS n",
     "MATCH (a:Person:Admin)-[r:T]->(b:Person:City) RETURN b.name AS k, b.id + 1 AS j, collect(r) AS n",
     "CountDegrees"},
    {"MATCH (a)-[:T]->(b) RETURN b.name AS k, count(*) AS n ORDER BY n DESC, k LIMIT 2",
     "MATCH (a)-[r:T]->(b) RETURN b.name AS k, collect(r) AS n ORDER BY size(n) DESC, k LIMIT 2",
     "CountDegrees"},
    // Grouped by the end node itself, in RETURN or in a WITH whatever reads the node after it: each node is a group
    // of its own, also where two nodes share a key.
    {"MATCH (a)-[:T]->(b) RETURN b, count(*) AS n", "MATCH (a)-[r:T]->(b) RETURN b, collect(r) AS n", "CountDegrees"},
    {"MATCH (f:Person)-[:T]->(p:Person) WITH p, count(f) AS n RETURN p.id AS k, n",
     "MATCH (f:Person)-[r:T]->(p:Person) WITH p, collect(r) AS n RETURN p.id AS k, n", "CountDegrees"},
    {"MATCH (a)<-[:T]-(b) WITH a, count(b) AS n WHERE n > 1 RETURN a.name AS k, a.id AS j, n",
     "MATCH (a)<-[r:T]-(b) WITH a, collect(r) AS n WHERE size(n) > 1 RETURN a.name AS k, a.id AS j, n",
     "CountDegrees"},
    {"MATCH (a:Person)-[:T]->(b) WITH a, count(*) AS n, a.name AS k RETURN k, n, labels(a) AS j",
     "MATCH (a:Person)-[r:T]->(b) WITH a, collect(r) AS n, a.name AS k RETURN k, n, labels(a) AS j",
     "CountDegrees"},
    // Shapes no count covers: both ways, a WHERE, a key reading the other end too, a count that may skip nulls.
    {"MATCH ()-[r:T]-() RETURN count(r) AS n", "MATCH ()-[r:T]-() RETURN collect(r) AS n", ""},
    {"MATCH (f:Person)-[:T]->(p) WHERE f.id > 10 RETURN p.id AS k, count(f) AS n",
     "MATCH (f:Person)-[r:T]->(p) WHERE f.id > 10 RETURN p.id AS k, collect(r) AS n", ""},
    {"MATCH (f)-[:T]->(p) RETURN p.id + f.id AS k, count(*) AS n",
     "MATCH (f)-[r:T]->(p) RETURN p.id + f.id AS k, collect(r) AS n", ""},
    {"MATCH (f)-[:T]->(p) RETURN p.id AS k, count(p.name) AS n",
     "MATCH (f)-[r:T]->(p) RETURN p.id AS k, collect(p.name) AS n", ""},
};

// The rows as text, each "column=value " in order; a list (what a twin collected) is written as its size.
std::vector<std::string> rows_text(const record::ResultTable& table) {
    std::vector<std::string> rows;
    for (std::size_t row = 0; row < table.size(); ++row) {
        std::string text;
        const auto values = table.row(row);
        for (std::size_t column = 0; column < values.size(); ++column) {
            const Value& value = values[column];
            const std::string shown =
                types::debug_string(value.if_list() != nullptr
                                        ? Value(static_cast<std::int64_t>(value.if_list()->size()))
                                        : value);
            text += table.columns()[column] + "=" + shown + " ";
        }
        rows.push_back(text);
    }
    return rows;
}

// The rows of `query` as rows_text gives them, or its error's text as the only line: keys of some kinds make a
// key expression fail, and the count must fail as enumeration does.
std::vector<std::string> outcome(db::Database& db, std::string_view query) {
    Result<record::ResultTable> rows = db.execute_with_params(std::string(query), nullptr);
    if (!rows.ok()) return {"error: " + rows.error().message()};
    return rows_text(rows.value());
}

std::string plan_text(db::Database& db, std::string_view query) {
    const record::ResultTable plan = take(db.execute_with_params("EXPLAIN " + std::string(query), nullptr));
    return *plan.row(0)[0].if_string();
}

// The keys a count groups by are read from a property index of the key on the grouped end's label where there is
// one, else from the node rows: what is done to the nodes before the queries run, so that both reads meet values
// of every kind, keys shared or missing, labels added and removed, and writes not yet committed. Each case runs
// its statements in order, the last `uncommitted` of them inside a write transaction left open while the queries
// run.
struct KeyCase {
    const char* name;
    std::vector<const char*> statements;
    std::size_t uncommitted = 0;
};

constexpr const char* kPersonIds = "CREATE INDEX ON :Person(id)";
constexpr const char* kPersonNames = "CREATE INDEX ON :Person(name)";
constexpr const char* kCityNames = "CREATE INDEX ON :City(name)";

// Nodes by their ids: A 10, B 11, C 12, D 13, E 14, F 15.
const KeyCase kKeyCases[] = {
    {"no index", {}},
    {"indexes on the keys", {kPersonIds, kPersonNames, kCityNames}},
    {"an index on another label", {"CREATE INDEX ON :Admin(id)", "CREATE INDEX ON :Admin(name)"}},
    {"values of every kind",
     {kPersonIds, kPersonNames, kCityNames, "MATCH (n {id: 10}) SET n.id = 1.5, n.name = 7",
      "MATCH (n {id: 11}) SET n.id = 'x', n.name = [1, 'n1']", "MATCH (n {id: 12}) SET n.id = [1, 2], n.name = 2.0",
      "MATCH (n {id: 13}) SET n.id = true, n.name = date('2024-02-29')",
      "MATCH (n {id: 15}) SET n.id = 2, n.name = 2"}},
    {"keys shared across kinds",
     {kPersonIds, kPersonNames, kCityNames, "MATCH (n) WHERE n.id IN [10, 13] SET n.id = 7",
      "MATCH (n) WHERE n.id IN [11, 15] SET n.id = 7.0, n.name = 'n0'"}},
    {"integers of every width, some shared",
     {kPersonIds, kPersonNames, kCityNames, "MATCH (n {id: 10}) SET n.id = -1, n.name = 1000",
      "MATCH (n {id: 11}) SET n.id = 5000000000, n.name = 1000", "MATCH (n {id: 12}) SET n.id = 200",
      "MATCH (n {id: 13}) SET n.id = -40000", "MATCH (n {id: 14}) SET n.id = -33, n.name = -1000",
      "MATCH (n {id: 15}) SET n.id = 5000000000, n.name = -5000000000"}},
    {"keys missing",
     {kPersonIds, kPersonNames, kCityNames, "MATCH (n) WHERE n.id IN [10, 12] REMOVE n.name",
      "MATCH (n {id: 13}) SET n.id = null", "MATCH (n {id: 15}) SET n = {}"}},
    {"labels added and removed",
     {kPersonIds, kPersonNames, kCityNames, "MATCH (n {id: 14}) SET n:Person:City",
      "MATCH (n {id: 11}) REMOVE n:Person", "MATCH (n {id: 15}) REMOVE n:City"}},
    {"values set before the indexes",
     {"MATCH (n {id: 10}) SET n.id = 'x'", "MATCH (n {id: 11}) REMOVE n.id, n.name", "MATCH (n {id: 14}) SET n:Person",
      kPersonIds, kPersonNames, kCityNames}},
    {"writes not yet committed",
     {kPersonIds, kPersonNames, kCityNames, "MATCH (n {id: 10}) SET n.id = 11", "MATCH (n {id: 13}) REMOVE n.id",
      "MATCH (n {id: 14}) SET n:Person", "MATCH (n {id: 11}) REMOVE n:Person", "CREATE (:Person {id: 11, name: 'n9'})",
      "MATCH (n {id: 15}) DETACH DELETE n"},
     5},
    {"an index created in the write", {"MATCH (n {id: 10}) SET n.id = 1.5", kPersonIds, kCityNames}, 2},
};

// A database holding `graph` after `keys`' statements, the last `keys.uncommitted` of them in a write
// transaction left open.
db::Database graph_with_keys(const GraphCase& graph, const KeyCase& keys) {
    db::Database db = take(db::Database::open_memory());
    const std::vector<types::NodeId> nodes = create_nodes(db.conn());
    testing::build_edge_script(db.conn(), nodes, graph.script);
    for (std::size_t at = 0; at < keys.statements.size(); ++at) {
        if (at + keys.uncommitted == keys.statements.size()) testing::must(db.begin_write());
        take(db.execute_with_params(keys.statements[at], nullptr));
    }
    return db;
}

TEST(DegreeCount, EachCountGivesTheRowsEnumerationGives) {
    for (const GraphCase& graph : kGraphs) {
        SCOPED_TRACE(graph.name);
        for (const KeyCase& keys : kKeyCases) {
            SCOPED_TRACE(keys.name);
            db::Database db = graph_with_keys(graph, keys);
            for (const QueryCase& query : kQueries) {
                SCOPED_TRACE(query.counting);
                const std::string plan = plan_text(db, query.counting);
                if (*query.choice != '\0') {
                    EXPECT_NE(plan.find(query.choice), std::string::npos) << plan;
                } else {
                    EXPECT_EQ(plan.find("CountRelationships"), std::string::npos) << plan;
                    EXPECT_EQ(plan.find("CountDegrees"), std::string::npos) << plan;
                }
                EXPECT_EQ(outcome(db, query.counting), outcome(db, query.enumerating));
            }
            if (keys.uncommitted > 0) testing::must(db.rollback());
        }
    }
}

// A TopN right over a count grouped by one end folds into it where each sort item reads one of the count's columns:
// the count keeps the first groups in the sort's order, groups whose items tie in the order they come in unsorted
// (their first rows'), as the TopN's stable sort keeps them. The groups tie often here (names shared by several
// nodes, equal degrees), and keys of mixed kinds meet the engine's ORDER BY, nulls included (the cases of
// kKeyCases), some of them mixes the sort may order intransitively (a date beside numbers). Each query gives the
// rows of its enumerating twin, whose TopN sorts the collected relationships' groups; shapes the fold does not
// cover keep their TopN or Sort.
struct TopCase {
    const char* counting;
    const char* enumerating;
    const char* shown;  // what EXPLAIN shows of the count, the fold's part included where it folds
    bool is_folded = true;
};

const TopCase kTopCases[] = {
    {"MATCH (f:Person)-[:T]->(p:Person) RETURN p.id AS k, count(f) AS n ORDER BY n DESC LIMIT 1",
     "MATCH (f:Person)-[r:T]->(p:Person) RETURN p.id AS k, collect(r) AS n ORDER BY size(n) DESC LIMIT 1",
     "top 1 by n DESC"},
    {"MATCH (f)-[:T]->(p) RETURN p.name AS k, count(f) AS n ORDER BY n LIMIT 2",
     "MATCH (f)-[r:T]->(p) RETURN p.name AS k, collect(r) AS n ORDER BY size(n) LIMIT 2", "top 2 by n"},
    {"MATCH (a)-[:T]->(b) RETURN b.name AS k, count(*) AS n ORDER BY n DESC LIMIT 3",
     "MATCH (a)-[r:T]->(b) RETURN b.name AS k, collect(r) AS n ORDER BY size(n) DESC LIMIT 3", "top 3 by n DESC"},
    {"MATCH (a)-[:T]->(b) RETURN b.id AS k, count(*) AS n ORDER BY n DESC, k LIMIT 10",
     "MATCH (a)-[r:T]->(b) RETURN b.id AS k, collect(r) AS n ORDER BY size(n) DESC, k LIMIT 10",
     "top 10 by n DESC, b.id"},
    {"MATCH (a:Person)<-[:T]-(b) RETURN a.name AS k, count(*) AS n ORDER BY n DESC SKIP 1 LIMIT 2",
     "MATCH (a:Person)<-[r:T]-(b) RETURN a.name AS k, collect(r) AS n ORDER BY size(n) DESC SKIP 1 LIMIT 2",
     "top 3 by n DESC"},
    {"MATCH (f)-[:T]->(p) RETURN p.id AS k, count(f) AS n ORDER BY k DESC LIMIT 2",
     "MATCH (f)-[r:T]->(p) RETURN p.id AS k, collect(r) AS n ORDER BY k DESC LIMIT 2", "top 2 by p.id DESC"},
    {"MATCH (f)-[:T]->(p) RETURN p.name AS k, count(f) AS n ORDER BY n, k DESC LIMIT 2",
     "MATCH (f)-[r:T]->(p) RETURN p.name AS k, collect(r) AS n ORDER BY size(n), k DESC LIMIT 2",
     "top 2 by n, p.name DESC"},
    {"MATCH (f)-[:T]->(p) RETURN p.name AS k, count(f) AS n ORDER BY k LIMIT 1",
     "MATCH (f)-[r:T]->(p) RETURN p.name AS k, collect(r) AS n ORDER BY k LIMIT 1", "top 1 by p.name"},
    {"MATCH (a)-[r:T]->(b:Admin) RETURN a.id AS k, count(r) AS n ORDER BY n DESC LIMIT 1",
     "MATCH (a)-[r:T]->(b:Admin) RETURN a.id AS k, collect(r) AS n ORDER BY size(n) DESC LIMIT 1",
     "by a (out-degree, keys=1, aggs=1) top 1 by n DESC"},
    {"MATCH (a)-[:T]->(b) WITH b.name AS k, count(*) AS n ORDER BY n DESC LIMIT 2 RETURN k, n",
     "MATCH (a)-[r:T]->(b) WITH b.name AS k, collect(r) AS n ORDER BY size(n) DESC LIMIT 2 RETURN k, n",
     "top 2 by n DESC"},
    {"MATCH (a:Person)-[:T]->(b) RETURN b.name AS k, b.id + 1 AS j, count(b) AS n ORDER BY n DESC, j LIMIT 2",
     "MATCH (a:Person)-[r:T]->(b) RETURN b.name AS k, b.id + 1 AS j, collect(r) AS n ORDER BY size(n) DESC, j "
     "LIMIT 2",
     "top 2 by n DESC, b.id + 1"},
    // Grouped by the end node in a WITH, the TopN in the RETURN after it or in the WITH itself.
    {"MATCH (f:Person)-[:T]->(p:Person) WITH p, count(f) AS n RETURN p.id AS k, n ORDER BY n DESC LIMIT 2",
     "MATCH (f:Person)-[r:T]->(p:Person) WITH p, collect(r) AS n RETURN p.id AS k, n ORDER BY size(n) DESC LIMIT 2",
     "top 2 by n DESC"},
    {"MATCH (f)-[:T]->(p) WITH p, count(f) AS n ORDER BY n LIMIT 3 RETURN p.name AS k, n",
     "MATCH (f)-[r:T]->(p) WITH p, collect(r) AS n ORDER BY size(n) LIMIT 3 RETURN p.name AS k, n", "top 3 by n"},
    {"MATCH (a)-[:T]->(b) WITH a, count(*) AS n, count(b) AS m ORDER BY n DESC, m LIMIT 2 RETURN a.id AS k, n, m",
     "MATCH (a)-[r:T]->(b) WITH a, collect(r) AS n, collect(b) AS m ORDER BY size(n) DESC, size(m) LIMIT 2 "
     "RETURN a.id AS k, n, m",
     "top 2 by n DESC, m"},
    // A projection renaming the count between the two: the ordering goes under it.
    {"MATCH (f)-[:T]->(p) WITH p.name AS k, count(f) AS n RETURN k, n ORDER BY n DESC LIMIT 2",
     "MATCH (f)-[r:T]->(p) WITH p.name AS k, collect(r) AS n RETURN k, n ORDER BY size(n) DESC LIMIT 2",
     "top 2 by n DESC"},
    // Not folded: an item computed from a column, a sort without a limit.
    {"MATCH (f)-[:T]->(p) RETURN p.id AS k, count(f) AS n ORDER BY n + 1 DESC LIMIT 2",
     "MATCH (f)-[r:T]->(p) RETURN p.id AS k, collect(r) AS n ORDER BY size(n) + 1 DESC LIMIT 2", "TopN 2", false},
    {"MATCH (f)-[:T]->(p) RETURN p.name AS k, count(f) AS n ORDER BY n DESC",
     "MATCH (f)-[r:T]->(p) RETURN p.name AS k, collect(r) AS n ORDER BY size(n) DESC", "Sort", false},
};

TEST(DegreeCount, ATopNFoldedIntoACountGivesTheRowsEnumerationGives) {
    for (const GraphCase& graph : kGraphs) {
        SCOPED_TRACE(graph.name);
        for (const KeyCase& keys : kKeyCases) {
            SCOPED_TRACE(keys.name);
            db::Database db = graph_with_keys(graph, keys);
            for (const TopCase& query : kTopCases) {
                SCOPED_TRACE(query.counting);
                const std::string plan = plan_text(db, query.counting);
                EXPECT_NE(plan.find("CountDegrees"), std::string::npos) << plan;
                EXPECT_NE(plan.find(query.shown), std::string::npos) << plan;
                if (query.is_folded) {
                    EXPECT_EQ(plan.find("TopN"), std::string::npos) << plan;
                } else {
                    EXPECT_EQ(plan.find(" top "), std::string::npos) << plan;
                }
                EXPECT_EQ(outcome(db, query.counting), outcome(db, query.enumerating));
            }
            if (keys.uncommitted > 0) testing::must(db.rollback());
        }
    }
}

// Enough groups of an indexed integer key that the folded TopN thins them as the index gives them: 9,000 persons,
// two by two sharing an id (persons s and s + 4,500, far apart in the index's order of node ids), person s
// following persons 31 s + 7 and s * s + 3 (mod 9,000), so every id has a count, and the counts vary and tie often.
TEST(DegreeCount, AFoldedTopNOverManyIndexedKeysGivesTheRowsEnumerationGives) {
    db::Database db = take(db::Database::open_memory());
    take(db.execute_with_params("CREATE INDEX ON :Person(id)", nullptr));
    take(db.execute_with_params("CREATE INDEX ON :Person(seq)", nullptr));
    take(db.execute_with_params("UNWIND range(0, 8999) AS s CREATE (:Person {seq: s, id: (s * 7919) % 4500})",
                                nullptr));
    for (const char* target : {"(s * 31 + 7) % 9000", "(s * s + 3) % 9000"}) {
        take(db.execute_with_params(std::string("UNWIND range(0, 8999) AS s MATCH (a:Person {seq: s}), "
                                                "(b:Person {seq: ") +
                                        target + "}) CREATE (a)-[:T]->(b)",
                                    nullptr));
    }
    for (const char* tail : {"n DESC LIMIT 3", "n LIMIT 5", "n DESC LIMIT 2500"}) {
        const std::string counting =
            std::string("MATCH (f:Person)-[:T]->(p:Person) RETURN p.id AS k, count(f) AS n ORDER BY ") + tail;
        SCOPED_TRACE(counting);
        EXPECT_NE(plan_text(db, counting).find("CountDegrees"), std::string::npos);
        EXPECT_EQ(outcome(db, counting),
                  outcome(db, std::string("MATCH (f:Person)-[r:T]->(p:Person) RETURN p.id AS k, collect(r) AS n "
                                          "ORDER BY size(n)") +
                                  (tail + 1)));
    }
}

// Keys the engine's ORDER BY may compare intransitively (integers past 2^53 beside floats, numbers beside temporal
// values, two temporal kinds): the first rows of the TopN's stable sort then hang on how it thinned what it held,
// and the folded count must give those very rows. Node t<i> has the i-th key and one relationship from s<i>, so the
// groups come in key order.
TEST(DegreeCount, AFoldedTopNOverKeysThatSortIntransitivelyGivesTheTopNsRows) {
    const std::vector<std::vector<const char*>> kKeyLists = {
        {"1", "localtime('12:00')", "9007199254740993", "date('2020-01-01')", "9007199254740994", "1", "1"},
        {"9007199254740993", "date('2020-01-01')", "9007199254740993", "9007199254740994.0", "localtime('12:00')",
         "localtime('12:00')"},
    };
    for (const std::vector<const char*>& keys : kKeyLists) {
        SCOPED_TRACE(keys.front());
        db::Database db = take(db::Database::open_memory());
        for (std::size_t at = 0; at < keys.size(); ++at) {
            take(db.execute_with_params("CREATE (:S {i: " + std::to_string(at) + "})", nullptr));
        }
        for (std::size_t at = 0; at < keys.size(); ++at) {
            take(db.execute_with_params("CREATE (:T {i: " + std::to_string(at) + ", k: " + keys[at] + "})", nullptr));
        }
        take(db.execute_with_params("MATCH (s:S), (t:T) WHERE s.i = t.i CREATE (s)-[:R]->(t)", nullptr));
        for (const char* order : {"", " DESC"}) {
            for (int limit = 1; limit <= 3; ++limit) {
                const std::string tail = std::string(order) + " LIMIT " + std::to_string(limit);
                const std::string counting = "MATCH (s:S)-[:R]->(t:T) RETURN t.k AS k, count(s) AS n ORDER BY k" + tail;
                SCOPED_TRACE(counting);
                EXPECT_NE(plan_text(db, counting).find("top " + std::to_string(limit) + " by t.k"), std::string::npos);
                EXPECT_EQ(outcome(db, counting),
                          outcome(db, "MATCH (s:S)-[r:R]->(t:T) RETURN t.k AS k, collect(r) AS n ORDER BY k" + tail));
            }
        }
    }
}

// Entries an index of the key's property holds that the node rows do not (a file written elsewhere or damaged): a
// node named twice, an entry too short to name a node, values followed by stray bytes, an entry whose values do not
// decode, each the only entry of a node without the property (D) where it names one. The count must still give the
// rows enumeration gives, read from the node rows.
struct StrayEntryCase {
    const char* name;
    std::size_t node;                  // the node the entry names (0 for A)
    std::vector<std::uint8_t> values;  // the entry's key before the node id; the whole key where `is_bare`
    bool is_bare = false;
};

std::vector<std::uint8_t> encoded(const Value& value) {
    std::vector<std::uint8_t> bytes;
    testing::must(storage::encoding::encode_value(value, bytes));
    return bytes;
}

// Nodes A to F joined by `script`, an index of the persons' ids, then `change` run; with the nodes and the index's
// table, for tests that write the index's entries themselves.
struct IndexedPersons {
    db::Database db;
    std::vector<types::NodeId> nodes;
    std::string table;
};

IndexedPersons indexed_persons(const char* script, const char* change) {
    db::Database db = take(db::Database::open_memory());
    std::vector<types::NodeId> nodes = create_nodes(db.conn());
    testing::build_edge_script(db.conn(), nodes, script);
    take(db.execute_with_params(kPersonIds, nullptr));
    take(db.execute_with_params(change, nullptr));
    const std::string kId[] = {"id"};
    std::string table = take(storage::index::resolve_index_table(db.conn(), "Person", kId));
    return IndexedPersons{std::move(db), std::move(nodes), std::move(table)};
}

// Persons counted by the relationships of type T arriving at each, and the same relationships collected.
constexpr const char* kCounting = "MATCH (f:Person)-[:T]->(p:Person) RETURN p.id AS k, count(f) AS n";
constexpr const char* kEnumerating = "MATCH (f:Person)-[r:T]->(p:Person) RETURN p.id AS k, collect(r) AS n";

TEST(DegreeCount, KeysComeFromTheRowsWhereTheIndexHoldsStrayEntries) {
    std::vector<std::uint8_t> with_stray_byte = encoded(Value(std::int64_t{99}));
    with_stray_byte.push_back(0xC0);
    const StrayEntryCase kCases[] = {
        {"a node named twice", 1, encoded(Value(std::int64_t{99}))},
        {"a node named twice, once in another kind", 1, encoded(Value(11.0))},
        {"a key too short for a node id", 0, {0x01, 0x02}, true},
        {"values followed by a stray byte", 3, with_stray_byte},
        {"values that do not decode", 3, {0xC1}},
    };
    for (const StrayEntryCase& stray : kCases) {
        SCOPED_TRACE(stray.name);
        auto [db, nodes, table] = indexed_persons("T:AB T:BA T:BD T:DB T:FB T:AD", "MATCH (n {id: 13}) REMOVE n.id");
        std::vector<std::uint8_t> key = stray.values;
        if (!stray.is_bare) {
            const storage::kv::Be64 id = storage::kv::encode_be64(nodes[stray.node].value);
            key.insert(key.end(), id.begin(), id.end());
        }
        testing::must(storage::kv::put(db.conn(), table, key, {}));
        const std::vector<std::string> enumerated = rows_text(take(db.execute_with_params(kEnumerating, nullptr)));
        ASSERT_EQ(enumerated, (std::vector<std::string>{"k=I64(11) n=I64(3) ", "k=Null n=I64(2) ",
                                                        "k=I64(10) n=I64(1) "}));
        EXPECT_EQ(rows_text(take(db.execute_with_params(kCounting, nullptr))), enumerated);
    }
}

// An integer the index holds in a longer form than the engine writes (a file written elsewhere) still groups with
// its equals: B and D both have id 11, D's entry in the two-byte unsigned form, which in key order comes after F's
// 15, so the entries of 11 do not stand side by side.
TEST(DegreeCount, AnIntegerInALongerFormGroupsWithItsEquals) {
    auto [db, nodes, table] = indexed_persons("T:AB T:FB T:AD T:BD T:DF", "MATCH (n {id: 13}) SET n.id = 11");
    const storage::kv::Be64 d = storage::kv::encode_be64(nodes[3].value);
    std::vector<std::uint8_t> key = encoded(Value(std::int64_t{11}));
    key.insert(key.end(), d.begin(), d.end());
    ASSERT_TRUE(take(storage::kv::remove(db.conn(), table, key)));
    std::vector<std::uint8_t> longer = encoded(Value(std::int64_t{11}));
    longer.back() = 0xCD;
    longer.insert(longer.end(), {0x00, 0x0B});
    longer.insert(longer.end(), d.begin(), d.end());
    testing::must(storage::kv::put(db.conn(), table, longer, {}));
    ASSERT_NE(plan_text(db, kCounting).find("CountDegrees"), std::string::npos);
    const std::vector<std::string> enumerated = rows_text(take(db.execute_with_params(kEnumerating, nullptr)));
    ASSERT_EQ(enumerated, (std::vector<std::string>{"k=I64(11) n=I64(4) ", "k=I64(15) n=I64(1) "}));
    EXPECT_EQ(rows_text(take(db.execute_with_params(kCounting, nullptr))), enumerated);
}

// An index table whose keys no index keeps in order (a file written elsewhere) gives its entries in the order
// they were written, here D's last, so that F's 15 stands between B's and D's 11. The count still groups them,
// from the rows.
TEST(DegreeCount, AnIndexTableOutOfKeyOrderGivesTheRowsEnumerationGives) {
    auto [db, nodes, table] = indexed_persons("T:AB T:FB T:AD T:BD T:DF", "MATCH (n {id: 13}) SET n.id = 11");
    const storage::kv::Be64 d = storage::kv::encode_be64(nodes[3].value);
    std::string d_hex;
    for (const std::uint8_t byte : d) d_hex += fmt::format("{:02X}", byte);
    const std::string quoted = "\"" + table + "\"";
    testing::must(db.conn().execute_batch(
        "CREATE TEMP TABLE kept AS SELECT key, value FROM " + quoted + "; DROP TABLE " + quoted + "; CREATE TABLE " +
        quoted + " (key BLOB, value BLOB); INSERT INTO " + quoted +
        " SELECT key, value FROM kept ORDER BY substr(key, -8) = x'" + d_hex + "', key; DROP TABLE kept;"));
    ASSERT_NE(plan_text(db, kCounting).find("CountDegrees"), std::string::npos);
    const std::vector<std::string> enumerated = rows_text(take(db.execute_with_params(kEnumerating, nullptr)));
    ASSERT_EQ(enumerated, (std::vector<std::string>{"k=I64(11) n=I64(4) ", "k=I64(15) n=I64(1) "}));
    EXPECT_EQ(rows_text(take(db.execute_with_params(kCounting, nullptr))), enumerated);
}

// A connection that learned the type holds no parallel relationships (and how many it holds) counts afresh
// once a second connection on the same file has written a parallel relationship of it.
TEST(DegreeCount, AWriteByAnotherConnectionEndsWhatWasLearned) {
    testing::TempDir dir;
    const std::string path = dir.file("graph.db");
    db::Database first = take(db::Database::open_with_config(path, Config{}));
    db::Database second = take(db::Database::open_with_config(path, Config{}));
    take(first.execute_with_params(
        "CREATE (a:Person {id: 1})-[:T]->(b:Person {id: 2})<-[:T]-(c:Person {id: 3}), (a)-[:T]->(c)", nullptr));
    const char* kTotal = "MATCH ()-[r:T]->() RETURN count(r) AS n";
    const char* kPerNode = "MATCH (f:Person)-[:T]->(p:Person) RETURN p.id AS k, count(f) AS n";
    ASSERT_NE(plan_text(first, kTotal).find("CountRelationships"), std::string::npos);
    ASSERT_NE(plan_text(first, kPerNode).find("CountDegrees"), std::string::npos);

    EXPECT_EQ(rows_text(take(first.execute_with_params(kTotal, nullptr))), std::vector<std::string>{"n=I64(3) "});
    EXPECT_EQ(rows_text(take(first.execute_with_params(kPerNode, nullptr))),
              (std::vector<std::string>{"k=I64(2) n=I64(2) ", "k=I64(3) n=I64(1) "}));
    const std::optional<storage::edge::TypeFacts> learned = storage::edge::known_type_facts(first.conn(), "T");
    ASSERT_TRUE(learned.has_value());
    EXPECT_FALSE(learned->has_parallel);

    take(second.execute_with_params("MATCH (a:Person {id: 1}), (b:Person {id: 2}) CREATE (a)-[:T]->(b)", nullptr));
    EXPECT_EQ(rows_text(take(first.execute_with_params(kTotal, nullptr))), std::vector<std::string>{"n=I64(4) "});
    EXPECT_EQ(rows_text(take(first.execute_with_params(kPerNode, nullptr))),
              (std::vector<std::string>{"k=I64(2) n=I64(3) ", "k=I64(3) n=I64(1) "}));
    EXPECT_TRUE(storage::edge::known_type_facts(first.conn(), "T")->has_parallel);
}

// The members of the key index's label are kept on the connection from one count to the next. A node that comes to
// carry the label, by a write on this connection (not yet committed) or a commit on another, must be counted at
// once; a node known only from
// writes a rollback undid must not be. The persons 1 to 3 and the unlabelled node d are joined 1->2, 2->3, 1->d,
// 3->d; the nodes that come to carry the label have no id (a node whose index entry is missing is the case the
// index alone cannot tell apart from an end without a node).
struct KeptMembersCase {
    const char* name;
    const char* statement;
    bool is_by_second = false;  // run on the second connection
};

TEST(DegreeCount, MembersKeptAcrossCountsEndAtAWriteThatChangesThem) {
    const KeptMembersCase kCases[] = {
        {"a label set here", "MATCH (n {name: 'd'}) SET n:Person"},
        {"a node created here", "MATCH (a {id: 1}), (b {id: 3}) CREATE (a)-[:T]->(:Person {name: 'e'})<-[:T]-(b)"},
        {"nodes created here in one statement",
         "UNWIND ['e', 'f'] AS k MATCH (a {id: 1}) CREATE (a)-[:T]->(:Person {name: k})"},
        {"a label set by another connection", "MATCH (n {name: 'd'}) SET n:Person", true},
        {"a node created by another connection", "MATCH (a {id: 1}) CREATE (a)-[:T]->(:Person {name: 'e'})", true},
    };
    for (const KeptMembersCase& change : kCases) {
        SCOPED_TRACE(change.name);
        testing::TempDir dir;
        const std::string path = dir.file("graph.db");
        db::Database first = take(db::Database::open_with_config(path, Config{}));
        db::Database second = take(db::Database::open_with_config(path, Config{}));
        take(first.execute_with_params(
            "CREATE (a:Person {id: 1})-[:T]->(b:Person {id: 2})-[:T]->(c:Person {id: 3})-[:T]->(d {name: 'd'}), "
            "(a)-[:T]->(d)",
            nullptr));
        take(first.execute_with_params(kPersonIds, nullptr));
        ASSERT_NE(plan_text(first, kCounting).find("CountDegrees"), std::string::npos);
        // Kept only where a transaction spans the count.
        testing::must(first.begin_read());
        ASSERT_EQ(outcome(first, kCounting), (std::vector<std::string>{"k=I64(2) n=I64(1) ", "k=I64(3) n=I64(1) "}));
        testing::must(first.commit());

        // A write here is counted inside its own transaction: its commit would show as a change of the file.
        if (change.is_by_second) {
            take(second.execute_with_params(change.statement, nullptr));
            testing::must(first.begin_read());
        } else {
            testing::must(first.begin_write());
            take(first.execute_with_params(change.statement, nullptr));
        }
        const std::vector<std::string> enumerated = outcome(first, kEnumerating);
        EXPECT_GT(enumerated.size(), 2U);
        EXPECT_EQ(outcome(first, kCounting), enumerated);
        testing::must(first.rollback());
    }
}

// Persons 1 and 2 joined 1->2 with an index of their ids, and node 1 listing a relationship of type T to the id
// the next created node takes, which has no row yet (drawn by a creation rolled back): returns that id.
types::NodeId persons_listing_the_next_id(db::Database& db) {
    take(db.execute_with_params("CREATE (:Person {id: 1})-[:T]->(:Person {id: 2})", nullptr));
    take(db.execute_with_params(kPersonIds, nullptr));
    testing::must(db.begin_write());
    const record::ResultTable drawn = take(db.execute_with_params("CREATE (n) RETURN id(n) AS i", nullptr));
    const types::NodeId next(static_cast<std::uint64_t>(*drawn.row(0)[0].if_i64()));
    testing::must(db.rollback());
    const types::NodeId first(static_cast<std::uint64_t>(
        *take(db.execute_with_params("MATCH (n {id: 1}) RETURN id(n) AS i", nullptr)).row(0)[0].if_i64()));
    namespace kv = storage::kv;
    testing::must(kv::add_adjacency_id(db.conn(), kv::FixedTable::AdjOut, storage::edge::adj_key(first, "T"),
                                       next.value));
    testing::must(kv::add_adjacency_id(db.conn(), kv::FixedTable::AdjIn, storage::edge::adj_key(next, "T"),
                                       first.value));
    return next;
}

// Members read inside a write transaction over its own uncommitted writes are forgotten when it rolls back. Node 1
// lists a relationship to the id the next created node takes, which has no row until the transaction creates it:
// counted while the node exists, the end has no node again after the rollback.
TEST(DegreeCount, MembersLearnedOverWritesARollbackUndidAreForgotten) {
    db::Database db = take(db::Database::open_memory());
    const types::NodeId next = persons_listing_the_next_id(db);
    const std::vector<std::string> before = outcome(db, kEnumerating);
    ASSERT_EQ(outcome(db, kCounting), before);

    testing::must(db.begin_write());
    const record::ResultTable again = take(db.execute_with_params("CREATE (n:Person {id: 3}) RETURN id(n) AS i", nullptr));
    ASSERT_EQ(static_cast<std::uint64_t>(*again.row(0)[0].if_i64()), next.value);
    EXPECT_EQ(outcome(db, kCounting), (std::vector<std::string>{"k=I64(2) n=I64(1) ", "k=I64(3) n=I64(1) "}));
    testing::must(db.rollback());
    testing::must(db.begin_read());
    EXPECT_EQ(outcome(db, kCounting), before);
    EXPECT_EQ(outcome(db, kEnumerating), before);
    testing::must(db.commit());
}

// Members kept from before a write transaction follow the nodes this connection creates in it: taken in at once,
// kept through the commit, taken out again by a rollback, and forgotten where what was undone cannot be told apart
// (a failed statement, a commit followed by a rollback, a write that relabels a row). Node 1 lists a relationship
// to the id the next created node takes, so a member kept wrongly (or missed) changes the count. Each step runs on
// the connection: a statement (one starting with '!' must fail), a transaction's start or end, or "check": the
// count must give the enumeration's rows.
struct FollowCase {
    const char* name;
    std::vector<const char*> steps;
};

TEST(DegreeCount, MembersKeptFollowThisConnectionsCreations) {
    const char* kCreate = "CREATE (:Person {name: 'e'})";
    const FollowCase kCases[] = {
        {"a creation committed", {"begin write", kCreate, "check", "commit", "begin read", "check", "commit"}},
        {"a creation rolled back", {"begin write", kCreate, "check", "rollback", "begin read", "check", "commit"}},
        {"created twice, the second rolled back",
         {"begin write", kCreate, "check", "commit", "begin read", "check", "commit", "begin write", kCreate, "check",
          "rollback", "begin read", "check", "commit"}},
        {"a statement that created and failed",
         {"begin write", "!CREATE (n:Person {name: 'e'}) RETURN n.name * 2", "check", "commit", "begin read",
          "check", "commit"}},
        {"a commit, then a rollback before the next count",
         {"begin write", kCreate, "check", "commit", "begin write",
          "MATCH (a {id: 1}), (b {id: 2}) CREATE (a)-[:U]->(b)", "rollback", "begin read", "check", "commit"}},
        {"a creation, then a label removed",
         {"begin write", kCreate, "check", "MATCH (n {id: 2}) REMOVE n:Person", "check", "commit", "begin read",
          "check", "commit"}},
        {"a creation rolled back, then made again under the same id",
         {"begin write", kCreate, "check", "rollback", "begin write", kCreate, "check", "commit", "begin read",
          "check", "commit"}},
        {"a creation of another label",
         {"begin write", "CREATE (:City {name: 'e'})", "check", "rollback", "begin read", "check", "commit"}},
    };
    for (const FollowCase& each : kCases) {
        SCOPED_TRACE(each.name);
        db::Database db = take(db::Database::open_memory());
        persons_listing_the_next_id(db);
        ASSERT_NE(plan_text(db, kCounting).find("CountDegrees"), std::string::npos);
        // The members are read here, before any write.
        testing::must(db.begin_read());
        ASSERT_EQ(outcome(db, kCounting), outcome(db, kEnumerating));
        testing::must(db.commit());

        for (const std::string_view step : each.steps) {
            SCOPED_TRACE(step);
            if (step == "begin write" || step == "begin read") {
                testing::must(step == "begin write" ? db.begin_write() : db.begin_read());
            } else if (step == "commit" || step == "rollback") {
                testing::must(step == "commit" ? db.commit() : db.rollback());
            } else if (step == "check") {
                EXPECT_EQ(outcome(db, kCounting), outcome(db, kEnumerating));
            } else if (step.starts_with('!')) {
                EXPECT_FALSE(db.execute_with_params(step.substr(1), nullptr).ok());
            } else {
                take(db.execute_with_params(step, nullptr));
            }
        }
    }
}

// Ids a rollback gave back are drawn again by the next creation, and the members kept take them in anew rather
// than being read again. A row written with raw SQL, which the engine is never told of, shows which happened: a
// set read again holds it, the kept one does not.
TEST(DegreeCount, MembersKeptTakeInAgainTheIdsARollbackGaveBack) {
    db::Database db = take(db::Database::open_memory());
    take(db.execute_with_params("CREATE (:Person {id: 1}), (:Person {id: 2})", nullptr));
    const auto members = [&db] {
        return take(storage::node::kept_label_members_listed(db.conn(), "Person", nullptr));
    };
    const auto create = [&db] {
        const record::ResultTable made =
            take(db.execute_with_params("CREATE (n:Person {id: 3}) RETURN id(n) AS i", nullptr));
        return static_cast<std::uint64_t>(*made.row(0)[0].if_i64());
    };
    testing::must(db.begin_read());
    (void)members();
    testing::must(db.commit());

    testing::must(db.begin_write());
    const std::uint64_t drawn = create();
    EXPECT_TRUE(members()->contains(drawn));
    testing::must(db.rollback());

    testing::must(db.begin_write());
    testing::must(db.conn().execute_batch(
        "INSERT INTO nodes (key, label, value) SELECT x'00000000000F4240', label, value FROM nodes LIMIT 1"));
    ASSERT_EQ(create(), drawn);
    const auto kept = members();
    EXPECT_TRUE(kept->contains(drawn));
    EXPECT_FALSE(kept->contains(1000000));  // kept, not read again
    testing::must(db.rollback());
    testing::must(db.begin_read());
    EXPECT_FALSE(members()->contains(drawn));
    testing::must(db.commit());
}

}  // namespace
}  // namespace quillmere::cypher
