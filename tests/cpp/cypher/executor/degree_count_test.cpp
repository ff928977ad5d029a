// Relationship counts and degree counts in place of enumeration: over small graphs with parallel relationships,
// self-loops, adjacency entries without a property row, property rows no adjacency row lists and nodes with
// several labels (or none), each counting query gives the rows its enumerating twin gives (the relationships
// collected per key and counted here), and EXPLAIN shows the count was what ran; shapes a count does not cover
// keep enumerating. What a connection learned of a type ends when a second connection writes to it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/db_test_util.h"
#include "common/edge_script.h"
#include "db/database.h"
#include "storage/edge/edge_facts.h"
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
    // Shapes no count covers: both ways, a WHERE, a key reading the other end too, a count that may skip nulls.
    {"MATCH ()-[r:T]-() RETURN count(r) AS n", "MATCH ()-[r:T]-() RETURN collect(r) AS n", ""},
    {"MATCH (f:Person)-[:T]->(p) WHERE f.id > 10 RETURN p.id AS k, count(f) AS n",
     "MATCH (f:Person)-[r:T]->(p) WHERE f.id > 10 RETURN p.id AS k, collect(r) AS n", ""},
    {"MATCH (f)-[:T]->(p) RETURN p.id + f.id AS k, count(*) AS n",
     "MATCH (f)-[r:T]->(p) RETURN p.id + f.id AS k, collect(r) AS n", ""},
    {"MATCH (f)-[:T]->(p) RETURN p.id AS k, count(p.name) AS n",
     "MATCH (f)-[r:T]->(p) RETURN p.id AS k, collect(r) AS n", ""},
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

std::string plan_text(db::Database& db, std::string_view query) {
    const record::ResultTable plan = take(db.execute_with_params("EXPLAIN " + std::string(query), nullptr));
    return *plan.row(0)[0].if_string();
}

TEST(DegreeCount, EachCountGivesTheRowsEnumerationGives) {
    for (const GraphCase& graph : kGraphs) {
        SCOPED_TRACE(graph.name);
        db::Database db = take(db::Database::open_memory());
        const std::vector<types::NodeId> nodes = create_nodes(db.conn());
        testing::build_edge_script(db.conn(), nodes, graph.script);
        for (const QueryCase& query : kQueries) {
            SCOPED_TRACE(query.counting);
            const std::string plan = plan_text(db, query.counting);
            if (*query.choice != '\0') {
                EXPECT_NE(plan.find(query.choice), std::string::npos) << plan;
            } else {
                EXPECT_EQ(plan.find("CountRelationships"), std::string::npos) << plan;
                EXPECT_EQ(plan.find("CountDegrees"), std::string::npos) << plan;
            }
            const record::ResultTable counted = take(db.execute_with_params(query.counting, nullptr));
            const record::ResultTable enumerated = take(db.execute_with_params(query.enumerating, nullptr));
            EXPECT_EQ(rows_text(counted), rows_text(enumerated));
        }
    }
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

}  // namespace
}  // namespace quillmere::cypher
