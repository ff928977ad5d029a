// The count of two-hop paths as a sum over the middle node (TwoHopCount) against enumeration: over small graphs
// with parallel relationships, self-loops, adjacency entries without a property row, property rows no adjacency
// entry lists, nodes with several labels and nodes without the label, each counting query gives the number of
// rows the same pattern enumerates (a projection of its relationships, which no counting choice covers), and
// EXPLAIN shows the choice exactly for the shapes it covers. The graphs read their labels both ways the node
// pass may: as a large share of the nodes (every node row read, its label column tested) and, with many nodes of
// another label beside them, as a small one (the label's own rows).
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/edge_script.h"
#include "entry_fixture.h"

namespace quillmere::cypher::executor::testing {
namespace {

using quillmere::testing::must;
using types::Value;

constexpr char kNames[] = "ABCDEFG";

// A database of nodes A to G (A Person 20, B Person:Admin 40, C Person 60, D Admin 30, E Admin:Person 45, F no
// label and no age, G Persons:XPerson:AdminX 50, whose labels hold the others' names without being them), each
// with its name, then `others` nodes labelled Other (age 35, no relationship), and the relationships of a graph
// script.
class Graph {
  public:
    explicit Graph(std::string_view script, std::size_t others = 0) {
        struct NodeSpec {
            std::vector<std::string> labels;
            std::optional<std::int64_t> age;
        };
        const NodeSpec specs[] = {{{"Person"}, 20},          {{"Person", "Admin"}, 40}, {{"Person"}, 60},
                                  {{"Admin"}, 30},           {{"Admin", "Person"}, 45}, {{}, std::nullopt},
                                  {{"Persons", "XPerson", "AdminX"}, 50}};
        for (std::size_t at = 0; at + 1 < sizeof kNames; ++at) {
            types::PropertyMap properties = props({{"name", std::string(1, kNames[at])}});
            if (specs[at].age) properties.insert_or_assign("age", Value(*specs[at].age));
            ids_.push_back(take(storage::node::create_node(conn(), specs[at].labels, std::move(properties))));
        }
        const std::vector<std::string> other_labels = {"Other"};
        for (std::size_t other = 0; other < others; ++other) {
            take(storage::node::create_node(conn(), other_labels, props({{"age", Value(std::int64_t{35})}})));
        }
        build(script);
    }

    storage::sqlite::Connection& conn() { return db_.conn(); }

    Result<Rows> run(std::string_view query) {
        return copied_rows(execute_cypher(conn(), query, nullptr, ExecContext{},
                                          {&db_.parse_cache(), &db_.plan_cache(), &db_.index_generation()}));
    }

  private:
    // The relationships of `script` (common/edge_script.h), nodes named from 'A'.
    void build(std::string_view script) { quillmere::testing::build_edge_script(conn(), ids_, script); }

    db::Database db_ = take(db::Database::open_memory());
    std::vector<types::NodeId> ids_;
};

struct GraphCase {
    std::string_view what;
    std::string_view script;
    std::size_t others = 0;  // nodes of another label, which make Person and Admin a small share of the nodes
};

const GraphCase kGraphs[] = {
    {"parallel relationships and self-loops",
     "T:AB T:AB T:BC T:BB T:BB T:CA T:BE T:EB T:DB T:BD T:EE T:FB T:BF T:CE T:EC T:EC "
     "U:BC U:BC U:CB U:BB U:EA U:DE U:EE U:EE"},
    {"entries without a property row and rows without an entry",
     "+T:AB +T:BB T:BC T:CB T:BE !T:BE ~T:AE ~T:DA ~T:CB T:EE T:EE +T:EC T:DB =T:BC "
     "+U:BA U:BD ~U:BC U:BB !U:BB U:EB"},
    {"no parallel relationships", "T:AB T:BC T:CA T:BB T:EB T:DB T:BE U:BC U:CE U:BB U:EA"},
    {"labels that hold others' names", "T:AG T:GB T:GC T:BG T:GG T:EG U:GA U:GE U:BG T:AB T:BC T:CE T:EB U:BD"},
    {"labels of a small share of the nodes",
     "T:AB T:AB T:BC T:BB T:CA T:BE T:EB T:DB T:BD T:EE T:FB T:BF T:CE T:GB T:BG U:BC U:CB U:BB U:EA U:DE U:GE",
     40},
};

struct QueryCase {
    std::string_view clause;   // MATCH or OPTIONAL MATCH
    std::string_view pattern;  // with its WHERE; names its relationships r1 and r2
    std::string_view counted;  // the counting form's aggregate
    bool is_covered;           // whether TwoHopCount counts it
};

const QueryCase kQueries[] = {
    {"MATCH", "(a:Person)-[r1:T]->(b:Person)-[r2:T]->(c:Person) WHERE b.age < 50 AND c.age > 25", "count(*)", true},
    {"MATCH", "(a)-[r1:T]->(b)-[r2:T]->(c)", "count(*)", true},
    {"MATCH", "(a:Person)<-[r1:T]-(b)-[r2:T]->(c)", "count(*)", true},
    {"MATCH", "(a)-[r1:T]->(b:Admin)<-[r2:T]-(c:Person)", "count(a)", true},
    {"MATCH", "(a:Admin)<-[r1:T]-(b)<-[r2:T]-(c) WHERE a.age > 25", "count(*)", true},
    {"MATCH", "(a:Person)-[r1:T]->(b)-[r2:U]->(c) WHERE b:Admin", "count(c)", true},
    {"MATCH", "(a:Person:Admin)-[r1:T]->(b:Person)-[r2:U]->(c:Admin)", "count(*)", true},
    {"MATCH", "(a)-[r1:U]->(b)<-[r2:T]-(c) WHERE c.age >= 40", "count(*)", true},
    {"MATCH", "(a:Person)-[r1:T]->(b)-[r2:T]->(c) WHERE b.age IS NULL OR b.age < 50", "count(b)", true},
    {"MATCH", "(a:Person)-[r1:T]->(b)<-[r2:T]-(c:Person) WHERE a.age < 50 AND c.age > 15", "count(*)", true},
    {"MATCH", "(a)<-[r1:U]-(b)-[r2:U]->(c)", "count(*)", true},
    {"MATCH", "(a)<-[r1:T]-(b:Person)<-[r2:U]-(c) WHERE a.name <> 'C'", "count(*)", true},
    {"MATCH", "(a:Person)-[r1:T]->(b:Person)-[r2:T]->(c) WHERE 'Admin' IN labels(b) AND c.age > 25", "count(*)", true},
    {"MATCH", "(a:Admin)-[r1:T]->(b)-[r2:T]->(c:Person) WHERE a.age > 25 AND b.name <> 'C' AND c.age < 50",
     "count(*)", true},
    {"MATCH", "(a)-[r1:T]->(b:Admin)-[r2:U]->(c:Person) WHERE a.age >= 40 AND b.age > 35 AND c.age > 15", "count(c)",
     true},
    // Not covered: a conjunct reading two nodes, two types on a hop, a walk, a relationship's property map, an
    // OPTIONAL MATCH.
    {"MATCH", "(a:Person)-[r1:T]->(b)-[r2:T]->(c) WHERE a.age < c.age", "count(*)", false},
    {"MATCH", "(a:Person)-[r1:T|U]->(b)-[r2:T]->(c)", "count(*)", false},
    {"MATCH", "(a:Person)-[r1:T]->(b)-[r2:T*1..1]->(c)", "count(*)", false},
    {"MATCH", "(a:Person)-[r1:T {w: 1}]->(b)-[r2:T]->(c)", "count(*)", false},
    {"OPTIONAL MATCH", "(a:Person)-[r1:T]->(b:Admin)-[r2:U]->(c:Person)", "count(*)", false},
};

// The count the counting form gives, and the EXPLAIN text of that form.
struct Counted {
    std::int64_t rows = -1;
    std::string plan;
};

Counted counted(Graph& graph, const QueryCase& query) {
    const std::string text = std::string(query.clause) + " " + std::string(query.pattern) + " RETURN " +
                             std::string(query.counted) + " AS n";
    Counted out;
    Result<Rows> rows = graph.run(text);
    EXPECT_TRUE(rows.ok()) << text << ": " << error_text(rows);
    if (rows.ok() && rows->size() == 1 && rows->front().get("n") != nullptr) {
        out.rows = *rows->front().get("n")->if_i64();
    }
    Result<Rows> explained = graph.run("EXPLAIN " + text);
    EXPECT_TRUE(explained.ok()) << text << ": " << error_text(explained);
    if (explained.ok()) out.plan = *explained->front().get("plan")->if_string();
    return out;
}

// The rows the pattern enumerates: its relationships projected, which no counting choice stands in for.
std::int64_t enumerated(Graph& graph, const QueryCase& query) {
    const std::string text = std::string(query.clause) + " " + std::string(query.pattern) + " RETURN r1, r2";
    Result<Rows> rows = graph.run(text);
    EXPECT_TRUE(rows.ok()) << text << ": " << error_text(rows);
    return rows.ok() ? static_cast<std::int64_t>(rows->size()) : -2;
}

TEST(TwoHopCount, CountsWhatEnumerationGives) {
    std::int64_t nonzero = 0;
    for (const GraphCase& graph_case : kGraphs) {
        SCOPED_TRACE(graph_case.what);
        Graph graph(graph_case.script, graph_case.others);
        for (const QueryCase& query : kQueries) {
            SCOPED_TRACE(query.pattern);
            const Counted got = counted(graph, query);
            const std::int64_t want = enumerated(graph, query);
            EXPECT_EQ(got.rows, want);
            nonzero += want > 0 ? 1 : 0;
            EXPECT_EQ(got.plan.find("TwoHopCount") != std::string::npos, query.is_covered) << got.plan;
        }
    }
    // The graphs give paths for nearly every query, so a count of zero everywhere could not pass.
    EXPECT_GE(nonzero, static_cast<std::int64_t>(std::size(kGraphs) * std::size(kQueries)) - 6);
}

// EXPLAIN draws the choice in place of the scan of the first node, the hops, their filters and the aggregation.
TEST(TwoHopCount, ExplainShowsTheChoice) {
    Graph graph("T:AB T:BC");
    EXPECT_EQ(counted(graph, kQueries[0]).plan,
              "Project (est. 1 rows)\n"
              "  TwoHopCount (a:Person)-[:T*1..1]->(b)-[:T*1..1]->(c) by (b) (aggs=1) (est. 1 rows)");
}

// A relationship created after a count that learned the type holds no parallel relationships is counted: the
// write ends that knowledge.
TEST(TwoHopCount, WriteEndsTheKnowledgeOfNoParallelRelationships) {
    Graph graph("T:AB T:BC T:BB");
    const QueryCase& query = kQueries[1];
    EXPECT_EQ(counted(graph, query).rows, enumerated(graph, query));
    const Result<Rows> created = graph.run("MATCH (a {name: 'A'}), (b {name: 'B'}) CREATE (a)-[:T]->(b)");
    ASSERT_TRUE(created.ok()) << error_text(created);
    const Result<Rows> looped = graph.run("MATCH (b {name: 'B'}) CREATE (b)-[:T]->(b)");
    ASSERT_TRUE(looped.ok()) << error_text(looped);
    const std::int64_t want = enumerated(graph, query);
    EXPECT_EQ(counted(graph, query).rows, want);
    EXPECT_EQ(want, 10);
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
