// MERGE run on planned statements (or on plans built by hand where no statement reaches the case): which node or
// relationship is found, what is created, what the ON CREATE / ON MATCH items write and to which entity, the
// index and counter upkeep, and the rows.
#include "cypher/executor/writes/merge_search.h"

#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/graph_test_util.h"
#include "common/index_ids.h"
#include "cypher/entry/execute.h"
#include "cypher/executor/run.h"
#include "cypher/executor/writes/merge.h"
#include "cypher/physical/explain.h"
#include "cypher/physical/plan.h"
#include "cypher/planner/cost.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "cypher/planner/subplans.h"
#include "entry_fixture.h"
#include "row_support.h"
#include "stats/stats.h"
#include "storage/edge/edge.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "storage/node/node.h"
#include "types/internal_error.h"

namespace quillmere::cypher::executor {

using quillmere::testing::Rows;
namespace {

using quillmere::testing::expect_error;
using quillmere::testing::must;
using quillmere::testing::take;
using types::NodeId;
using types::PropertyMap;
using types::Value;
using executor::testing::at;
using executor::testing::names_of;

// The executor fixture's query entry and storage helpers on an empty graph: the cases count every node.
class MergeTest : public testing::EntryTest {
  protected:
    void SetUp() override {}

    // The rows of the planned statement's top operator (a write on top keeps its rows here), planned as a
    // statement is run, MERGE's searches with it.
    Result<Rows> raw_rows(const std::string& query) {
        QM_ASSIGN_OR_RETURN(ast::Statement statement, parser::parse(query));
        statements_.push_back(std::move(statement));
        QM_ASSIGN_OR_RETURN(const plan_cache::CachedPlan planned,
                            plan_query_with_memo(conn(), statements_.back(), query, nullptr, ctx_, QueryCaches{}));
        return testing::run_operator(conn(), *planned.plan, ctx_);
    }
    void ok(std::string_view query, const PropertyMap* params = nullptr) {
        Result<Rows> rows = run(query, params);
        ASSERT_TRUE(rows.ok()) << query << ": " << rows.error().message();
    }
    std::vector<types::Node> nodes(const std::string& label) {
        return take(storage::node::find_nodes_by_label(conn(), label));
    }
    PropertyMap props_of(NodeId id) { return take(storage::node::get_node(conn(), id)).properties; }
    std::vector<storage::edge::SequencedProperties> edges(NodeId src, NodeId dst, const std::string& type) {
        return take(storage::edge::get_all_edge_props(conn(), src, dst, type));
    }
    std::uint64_t label_count(const std::string& label) { return take(stats::get_label_count(conn(), label)); }
    std::uint64_t type_count(const std::string& type) { return take(stats::get_edge_type_count(conn(), type)); }
    std::vector<NodeId> lookup(const std::string& label, const std::string& property, const Value& value) {
        return take(quillmere::testing::index_ids(conn(), label, property, value));
    }

    ExecContext ctx_;

  private:
    std::vector<ast::Statement> statements_;  // plans may point into their statement
};

// ---- standalone MERGE: the node search ----

TEST_F(MergeTest, NodeSearchFindsTheLowestIdNodeHoldingEveryLabelAndPair) {
    const NodeId low = node({"City"}, {{"name", Value("Oslo")}, {"size", Value(1)}});
    node({"City"}, {{"name", Value("Oslo")}});
    const NodeId both = node({"City", "Capital"}, {{"name", Value("Bergen")}});
    const NodeId real = node({"Tag"}, {{"k", Value(1.0)}});
    const NodeId tagged = node({"Other"}, {{"k", Value(1)}});
    struct Case {
        std::string query;
        std::optional<NodeId> found;  // none: a new node
        std::vector<std::string> created_labels;
    };
    const Case kCases[] = {
        {"MERGE (n:City {name: 'Oslo'}) RETURN id(n) AS id", low, {}},
        {"MERGE (n:Capital:City {name: 'Bergen'}) RETURN id(n) AS id", both, {}},
        // The first label and the pairs fit; the second label does not, so a node with both is made.
        {"MERGE (n:City:Port {name: 'Oslo'}) RETURN id(n) AS id", std::nullopt, {"City", "Port"}},
        // Without a label any node with the pairs matches, the lowest id first.
        {"MERGE (n {k: 1}) RETURN id(n) AS id", tagged, {}},
        {"MERGE (n {k: 1.0}) RETURN id(n) AS id", real, {}},
        // A stored 1.0 is not the integer 1.
        {"MERGE (n:Tag {k: 1}) RETURN id(n) AS id", std::nullopt, {"Tag"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        const std::size_t before = nodes("").size();
        const std::vector<Value> ids = column(c.query, "id");
        ASSERT_EQ(ids.size(), 1u);
        ASSERT_NE(ids[0].if_i64(), nullptr);
        const NodeId id(static_cast<std::uint64_t>(*ids[0].if_i64()));
        if (c.found) {
            EXPECT_EQ(id, *c.found);
            EXPECT_EQ(nodes("").size(), before);
        } else {
            EXPECT_EQ(nodes("").size(), before + 1);
            EXPECT_EQ(take(storage::node::get_node(conn(), id)).labels, c.created_labels);
        }
    }
    EXPECT_EQ(label_count("City"), 4u);
    EXPECT_EQ(label_count("Port"), 1u);
}

TEST_F(MergeTest, IndexedSearchKeepsOnlyNodesWithEveryPair) {
    node({"P"}, {{"a", Value(1)}, {"b", Value(1)}});
    const NodeId wanted = node({"P"}, {{"a", Value(1)}, {"b", Value(2)}});
    must(storage::index::create_composite_index(conn(), "P", std::vector<std::string>{"a"}));
    EXPECT_EQ(column("MERGE (n:P {a: 1, b: 2}) RETURN id(n) AS id", "id"),
              std::vector<Value>{Value(static_cast<std::int64_t>(wanted.value))});
    EXPECT_EQ(nodes("P").size(), 2u);
    // A node made by MERGE enters the index at once, so the next search through it finds the node.
    ok("MERGE (n:P {a: 7})");
    ok("MERGE (n:P {a: 7})");
    const std::vector<NodeId> sevens = lookup("P", "a", Value(7));
    ASSERT_EQ(sevens.size(), 1u);
    EXPECT_EQ(nodes("P").size(), 3u);
}

TEST_F(MergeTest, NullPatternPropertyFailsAndCreatesNothing) {
    const NodeId a = node({"A"}, {{"k", Value(1)}});
    const char* kQueries[] = {
        "MERGE (n:City {name: null})",
        "MERGE (a:A {k: 1})-[:T {w: null}]->(b:A {k: 1})",
        "MATCH (a:A) MERGE (c:City {name: a.missing})",
        "MATCH (a:A) MERGE (a)-[:T {w: a.missing}]->(a)",
    };
    for (const char* query : kQueries) {
        SCOPED_TRACE(query);
        expect_error(run(query), types::ErrorKind::Query,
                     "SemanticError(MergeReadOwnWrites) at semantic analysis: MERGE with null property value");
        EXPECT_TRUE(nodes("City").empty());
        EXPECT_TRUE(edges(a, a, "T").empty());
    }
}

// ---- standalone MERGE: rows ----

TEST_F(MergeTest, NodeRowBindsTheNodeAsTheReadOperatorsDo) {
    // The merged node carries its labels in the row, so RETURN n gives a node, not its id.
    Result<Rows> rows = raw_rows("MERGE (n:City {name: 'Oslo'}) ON CREATE SET n.hits = 1");
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    ASSERT_EQ(rows.value().size(), 1u);
    const quillmere::testing::Row& row = rows.value().front();
    EXPECT_EQ(names_of(row),
              (std::vector<std::string>{"n", "n.__id", "n.__label", "n.__labels", "n.hits", "n.name"}));
    EXPECT_EQ(at(row, "n.hits"), Value(1));
    EXPECT_EQ(at(row, "n.__labels"), Value(types::List{Value("City")}));

    const std::vector<Value> returned = column("MERGE (n:City {name: 'Oslo'}) RETURN n", "n");
    ASSERT_EQ(returned.size(), 1u);
    const types::Node* city = returned[0].if_node();
    ASSERT_NE(city, nullptr) << "RETURN n gave no node";
    EXPECT_EQ(city->labels, std::vector<std::string>{"City"});
    EXPECT_EQ(city->properties, (PropertyMap{{"hits", Value(1)}, {"name", Value("Oslo")}}));

    // A node without a variable binds nothing a later clause could read; the one row is still there.
    rows = raw_rows("MERGE (:Tag)");
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    ASSERT_EQ(rows.value().size(), 1u);
    EXPECT_TRUE(names_of(rows.value().front()).empty());
}

TEST_F(MergeTest, OnMatchReadsTheStoredValueThroughTheVariable) {
    const char* kQuery = "MERGE (n:City {name: 'Oslo'}) ON CREATE SET n.hits = 1 ON MATCH SET n.hits = n.hits + 1";
    ok(kQuery);
    ok(kQuery);
    ok(kQuery);
    const std::vector<types::Node> cities = nodes("City");
    ASSERT_EQ(cities.size(), 1u);
    EXPECT_EQ(cities[0].properties, (PropertyMap{{"hits", Value(3)}, {"name", Value("Oslo")}}));
    EXPECT_EQ(label_count("City"), 1u);
}

// ---- standalone MERGE: a relationship ----

TEST_F(MergeTest, RelationshipFormMergesTheWholePattern) {
    const char* kQuery = "MERGE (a:A {k: 1})-[:T]->(b:B {k: 2})";
    ok(kQuery);
    ok(kQuery);
    ASSERT_EQ(nodes("A").size(), 1u);
    ASSERT_EQ(nodes("B").size(), 1u);
    const NodeId a = nodes("A")[0].id;
    const NodeId b = nodes("B")[0].id;
    EXPECT_EQ(edges(a, b, "T").size(), 1u);
    EXPECT_EQ(type_count("T"), 1u);

    // An incoming arrow stores the relationship from the last node to the first. The pattern is matched whole:
    // the existing A and B are joined the other way only, so a new A and B come with the new relationship.
    ok("MERGE (a:A {k: 1})<-[:T]-(b:B {k: 2})");
    ok("MERGE (a:A {k: 1})<-[:T]-(b:B {k: 2})");
    ASSERT_EQ(nodes("A").size(), 2u);
    ASSERT_EQ(nodes("B").size(), 2u);
    const NodeId a2 = nodes("A")[1].id;
    const NodeId b2 = nodes("B")[1].id;
    EXPECT_EQ(edges(b2, a2, "T").size(), 1u);
    EXPECT_EQ(edges(b, a, "T").size(), 0u);
    EXPECT_EQ(edges(a, b, "T").size(), 1u);
    EXPECT_EQ(type_count("T"), 2u);
}

TEST_F(MergeTest, ParallelRelationshipsAreFoundAndWrittenOneByOne) {
    const NodeId a = node({"A"}, {{"k", Value(1)}});
    const NodeId b = node({"B"}, {{"k", Value(2)}});
    edge(a, b, "T", {{"w", Value(1)}});
    const std::int64_t second = edge(a, b, "T", {{"w", Value(2)}});

    Result<Rows> rows = raw_rows("MERGE (a:A {k: 1})-[r:T {w: 2}]->(b:B {k: 2}) ON MATCH SET r.hit = true");
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    EXPECT_EQ(at(rows.value().front(), "r.__edge_seq"), Value(second));
    EXPECT_EQ(at(rows.value().front(), "r.hit"), Value(true));

    // ON CREATE writes the new relationship only, not an older parallel one of the type.
    ok("MATCH (a:A {k: 1}), (b:B {k: 2}) MERGE (a)-[r:T {w: 3}]->(b) ON CREATE SET r.fresh = true");
    const std::vector<storage::edge::SequencedProperties> stored = edges(a, b, "T");
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].second, (PropertyMap{{"w", Value(1)}}));
    EXPECT_EQ(stored[1].second, (PropertyMap{{"hit", Value(true)}, {"w", Value(2)}}));
    EXPECT_EQ(stored[2].second, (PropertyMap{{"fresh", Value(true)}, {"w", Value(3)}}));
    EXPECT_EQ(type_count("T"), 3u);
}

TEST_F(MergeTest, RelationshipRowAndPathShowTheStateAfterTheItems) {
    Result<Rows> rows =
        raw_rows("MERGE p = (a:A {k: 1})<-[r:T]-(b:B {k: 2}) ON CREATE SET r.w = 5, a.x = 1");
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    const quillmere::testing::Row& row = rows.value().front();
    const NodeId a = nodes("A")[0].id;
    const NodeId b = nodes("B")[0].id;
    EXPECT_EQ(at(row, "r"), Value("T"));
    EXPECT_EQ(at(row, "r.__src"), Value(static_cast<std::int64_t>(b.value)));
    EXPECT_EQ(at(row, "r.__dst"), Value(static_cast<std::int64_t>(a.value)));
    EXPECT_EQ(at(row, "r.w"), Value(5));
    EXPECT_EQ(at(row, "a.x"), Value(1));
    const Value path_value = at(row, "p");
    const types::PathValue* path = path_value.if_path();
    ASSERT_NE(path, nullptr);
    ASSERT_EQ(path->nodes.size(), 2u);
    EXPECT_EQ(path->nodes[0].id, a);
    EXPECT_EQ(path->nodes[0].properties, (PropertyMap{{"k", Value(1)}, {"x", Value(1)}}));
    EXPECT_EQ(path->nodes[1].id, b);
    ASSERT_EQ(path->edges.size(), 1u);
    EXPECT_EQ(path->edges[0].src, b);
    EXPECT_EQ(path->edges[0].properties, (PropertyMap{{"w", Value(5)}}));
}

TEST_F(MergeTest, BothEndsNamingOneVariableMergeALoop) {
    // The last end is the node the first one merged, not whichever node an empty pattern finds first.
    node({"Z"});
    const char* kQueries[] = {
        "MERGE (a:A {k: 1})-[:T]->(a)",
        "MATCH (z:Z) MERGE (a:A {k: 1})-[:T]->(a)",
    };
    for (const char* query : kQueries) {
        SCOPED_TRACE(query);
        ok(query);
        ASSERT_EQ(nodes("A").size(), 1u);
        const NodeId a = nodes("A")[0].id;
        EXPECT_EQ(edges(a, a, "T").size(), 1u);
        EXPECT_EQ(type_count("T"), 1u);
    }
}

// ---- the items ----

TEST_F(MergeTest, ItemsActOnTheEntityTheirVariableNames) {
    // Each item goes to the entity it names: an end node of the merged relationship, a node of the input row, or
    // the merged entity; never the merged entity in place of another.
    ok("MERGE (a:A {k: 1})-[r:T]->(b:B {k: 2}) ON CREATE SET a.x = 1, b.y = 2, r.z = 3");
    const NodeId a = nodes("A")[0].id;
    const NodeId b = nodes("B")[0].id;
    EXPECT_EQ(props_of(a), (PropertyMap{{"k", Value(1)}, {"x", Value(1)}}));
    EXPECT_EQ(props_of(b), (PropertyMap{{"k", Value(2)}, {"y", Value(2)}}));
    ASSERT_EQ(edges(a, b, "T").size(), 1u);
    EXPECT_EQ(edges(a, b, "T")[0].second, (PropertyMap{{"z", Value(3)}}));

    ok("MATCH (a:A) MERGE (c:City {name: 'Oslo'}) ON CREATE SET a.seen = true, c.n = 1");
    EXPECT_EQ(props_of(a), (PropertyMap{{"k", Value(1)}, {"seen", Value(true)}, {"x", Value(1)}}));
    EXPECT_EQ(nodes("City")[0].properties, (PropertyMap{{"n", Value(1)}, {"name", Value("Oslo")}}));

    // The input row's keys of a node an item changed show the new state to later clauses.
    EXPECT_EQ(column("MATCH (a:A) MERGE (c:City {name: 'Oslo'}) ON MATCH SET a.x = a.x + 10 RETURN a.x AS x", "x"),
              std::vector<Value>{Value(11)});

    // A relationship of the input row is written exactly, not its parallel twin.
    const std::int64_t first = edge(a, b, "U", {{"n", Value(1)}});
    edge(a, b, "U", {{"n", Value(2)}});
    ok("MATCH (a:A)-[u:U {n: 2}]->(b:B) MERGE (c:City {name: 'Oslo'}) ON MATCH SET u.hit = true");
    const std::vector<storage::edge::SequencedProperties> parallel = edges(a, b, "U");
    ASSERT_EQ(parallel.size(), 2u);
    EXPECT_EQ(parallel[0].first, static_cast<std::uint64_t>(first));
    EXPECT_EQ(parallel[0].second, (PropertyMap{{"n", Value(1)}}));
    EXPECT_EQ(parallel[1].second, (PropertyMap{{"hit", Value(true)}, {"n", Value(2)}}));
}

TEST_F(MergeTest, LaterItemsAndLaterMatchesSeeEarlierWrites) {
    // An item reading another entity sees what an earlier item wrote to it, also for the next match of the row.
    ok("MERGE (a:A {k: 1})-[r:T]->(b:B {k: 2}) ON CREATE SET a.n = 1, r.y = a.n + 1, b.z = r.y + 1");
    const NodeId a = nodes("A")[0].id;
    const NodeId b = nodes("B")[0].id;
    EXPECT_EQ(edges(a, b, "T")[0].second, (PropertyMap{{"y", Value(2)}}));
    EXPECT_EQ(*props_of(b).find("z"), Value(3));

    edge(a, b, "T");
    EXPECT_EQ(column("MATCH (a:A), (b:B) MERGE (a)-[r:T]->(b) ON MATCH SET a.n = a.n + 1, r.seen = a.n "
                     "RETURN r.seen AS seen, a.n AS n",
                     "seen"),
              (std::vector<Value>{Value(2), Value(3)}));
    EXPECT_EQ(*props_of(a).find("n"), Value(3));
    const std::vector<storage::edge::SequencedProperties> parallel = edges(a, b, "T");
    ASSERT_EQ(parallel.size(), 2u);
    EXPECT_EQ(*parallel[0].second.find("seen"), Value(2));
    EXPECT_EQ(*parallel[1].second.find("seen"), Value(3));
}

TEST_F(MergeTest, ItemsThroughAnotherVariableOfTheMergedNodeAreSeenByLaterItems) {
    // `a` and the merged `b` are one node: what an item writes through `a` is what a later item reads through `b`,
    // and the row shows both writes.
    const NodeId n = node({"A"}, {{"k", Value(1)}});
    const std::vector<Value> seen = column(
        "MATCH (a:A {k: 1}) MERGE (b:A {k: 1}) ON MATCH SET a.x = 5, b.y = b.x + 1, a.z = b.y + 1 "
        "RETURN [b.x, b.y, b.z, a.z] AS seen",
        "seen");
    EXPECT_EQ(seen, (std::vector<Value>{Value(types::List{Value(5), Value(6), Value(7), Value(7)})}));
    EXPECT_EQ(props_of(n), (PropertyMap{{"k", Value(1)}, {"x", Value(5)}, {"y", Value(6)}, {"z", Value(7)}}));
}

TEST_F(MergeTest, ItemsMoveEveryIndexEntryHoldingTheirKey) {
    // A key in second place of a composite index moves its entry too, and a key of a full-text index its text; a
    // key no index holds leaves them alone.
    const std::vector<std::string> both{"a", "b"};
    must(storage::index::create_composite_index(conn(), "N", both));
    const NodeId n = node({"N"}, {{"a", Value(1)}, {"b", Value(1)}});
    must(storage::index::update_indexes_for_node(conn(), n, std::vector<std::string>{"N"}, nullptr, props_of(n)));
    const auto entries = [&](std::int64_t b) {
        const Value values[] = {Value(1), Value(b)};
        return take(storage::index::composite_index_prefix_lookup(conn(), "N", both, values));
    };
    ok("MERGE (n:N {a: 1}) ON MATCH SET n.b = 2, n.c = 3");
    EXPECT_TRUE(entries(1).empty());
    EXPECT_EQ(entries(2), std::vector<NodeId>{n});
    ok("MERGE (n:N {a: 1}) ON MATCH SET n.b = null");
    EXPECT_TRUE(entries(2).empty());
    EXPECT_EQ(props_of(n), (PropertyMap{{"a", Value(1)}, {"c", Value(3)}}));

    // A full-text index holding the key alone.
    must(storage::fts::create_fulltext_index_impl(conn(), "N", "text", storage::fts::FtsTokenizerKind::Trigram));
    ok("MERGE (n:N {a: 1}) ON MATCH SET n.text = 'hello world'");
    ok("MERGE (n:N {a: 1}) ON MATCH SET n.text = 'goodbye moon'");
    for (const auto& [word, count] : {std::pair{"hello", 0u}, std::pair{"moon", 1u}}) {
        SCOPED_TRACE(word);
        const auto found = take(storage::fts::fulltext_lookup(conn(), "N", "text", word));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->size(), count);
    }
}

TEST_F(MergeTest, NodesMergedFromTheInputNeverFeedIt) {
    // The input is read before the first merge: a node MERGE makes from one row is no row of its own input.
    node({"P"}, {{"k", Value(1)}});
    EXPECT_EQ(column("MATCH (p:P) MERGE (q:P {k: p.k + 1}) RETURN q.k AS k", "k"), std::vector<Value>{Value(2)});
    EXPECT_EQ(nodes("P").size(), 2u);
    // Each row's search sees what earlier rows made; RETURN, after the clause, sees each node as the clause left it.
    EXPECT_EQ(column("UNWIND [3, 3, 4, 3] AS k MERGE (q:P {k: k}) ON CREATE SET q.n = 1 ON MATCH SET q.n = q.n + 1 "
                     "RETURN q.n AS n",
                     "n"),
              (std::vector<Value>{Value(3), Value(3), Value(1), Value(3)}));
    EXPECT_EQ(nodes("P").size(), 4u);
}

TEST_F(MergeTest, ItemNamingNothingTheRowBindsIsAnUnboundVariable) {
    ast::Statement statement = take(parser::parse("MERGE (n:N) ON CREATE SET m.x = 1"));
    // The planner refuses the statement; the operator is reached only through a plan made by hand.
    EXPECT_FALSE(planner::plan_with_procedures(conn(), statement, ctx_.procedures, nullptr).ok());
    const auto* merge = statement.get_if<ast::MergeStatement>();
    ASSERT_NE(merge, nullptr);
    ir::Merge op{take(ir::LogicalOp::make(ir::SingleRow{})), merge->pattern.clone(), {}, {}, false, true};
    op.on_create.push_back(merge->on_create[0].clone());
    const ir::OpPtr plan = take(ir::LogicalOp::make(std::move(op)));
    plan->subplans() = planner::subplans::plan_merge_searches(conn(), merge->pattern, {});
    expect_error(testing::run_operator(conn(), *plan, ctx_), types::ErrorKind::Query,
                 "SemanticError(Other) at semantic analysis: unbound variable: m");
}

TEST_F(MergeTest, RelationshipItemsSeeTheRelationship) {
    const char* kQuery = "MERGE (a:A {k: 1})-[r:T]->(b:B {k: 2}) ON CREATE SET r.hits = 1 "
                         "ON MATCH SET r.hits = r.hits + 1, r += {last: r.hits}";
    ok(kQuery);
    ok(kQuery);
    ok(kQuery);
    const NodeId a = nodes("A")[0].id;
    const NodeId b = nodes("B")[0].id;
    ASSERT_EQ(edges(a, b, "T").size(), 1u);
    EXPECT_EQ(edges(a, b, "T")[0].second, (PropertyMap{{"hits", Value(3)}, {"last", Value(3)}}));
}

TEST_F(MergeTest, MapItemsTakeMapsAndEntitiesOnly) {
    struct Case {
        std::string item;
        PropertyMap params;
        PropertyMap stored;      // after the item, when it succeeds
        types::ErrorKind kind;   // when it fails
        std::string error;
    };
    const NodeId other = node({"Other"}, {{"o", Value(9)}});
    const Value other_id(static_cast<std::int64_t>(other.value));
    const Case kCases[] = {
        {"n = {a: 1, m: {k: 1}}", {}, {{"a", Value(1)}, {"m", Value(PropertyMap{{"k", Value(1)}})}}, {}, ""},
        {"n += {name: null, c: 2}", {}, {{"c", Value(2)}, {"keep", Value(true)}}, {}, ""},
        {"n = null", {}, {}, {}, ""},

        {"n += o", {}, {{"keep", Value(true)}, {"name", Value("x")}, {"o", Value(9)}}, {}, ""},
        {"n = 2.5", {}, {}, types::ErrorKind::Query,
         "SemanticError(Other) at semantic analysis: SET properties requires a map value"},
        {"n += 'x'", {}, {}, types::ErrorKind::Query,
         "SemanticError(Other) at semantic analysis: SET properties requires a map value"},
        {"n = [1]", {}, {}, types::ErrorKind::Query,
         "SemanticError(Other) at semantic analysis: SET properties requires a map value"},
        // An integer is no node id, not even one that names a node.
        {"n = $v", {{"v", other_id}}, {}, types::ErrorKind::Query,
         "SemanticError(Other) at semantic analysis: SET properties requires a map value"},
        {"n = $v", {{"v", Value(4242)}}, {}, types::ErrorKind::Query,
         "SemanticError(Other) at semantic analysis: SET properties requires a map value"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.item);
        const NodeId target = node({"N"}, {{"name", Value("x")}, {"keep", Value(true)}});
        const std::string query =
            "MATCH (o:Other) MERGE (n:N {name: 'x'}) ON MATCH SET " + c.item + " RETURN count(*) AS c";
        Result<Rows> rows = run(query, &c.params);
        if (c.error.empty()) {
            ASSERT_TRUE(rows.ok()) << rows.error().message();
            EXPECT_EQ(props_of(target), c.stored);
        } else {
            expect_error(rows, c.kind, c.error);
        }
        must(storage::node::delete_node(conn(), target));
    }
}

TEST_F(MergeTest, ItemsKeepIndexesLabelsAndCounters) {
    must(storage::index::create_composite_index(conn(), "N", std::vector<std::string>{"a"}));
    must(storage::index::create_composite_index(conn(), "Extra", std::vector<std::string>{"a"}));
    must(storage::fts::create_fulltext_index_impl(conn(), "N", "text", storage::fts::FtsTokenizerKind::Trigram));
    const NodeId n = node({"N"}, {{"name", Value("x")}, {"a", Value(1)}, {"text", Value("hello world")}});
    must(storage::index::update_indexes_for_node(conn(), n, std::vector<std::string>{"N"}, nullptr, props_of(n)));
    must(storage::fts::update_fts_for_node(conn(), n, std::vector<std::string>{"N"}, nullptr, props_of(n)));

    ok("MERGE (n:N {name: 'x'}) ON MATCH SET n.a = 2, n.text = 'goodbye moon', n:Extra");
    EXPECT_TRUE(lookup("N", "a", Value(1)).empty());
    EXPECT_EQ(lookup("N", "a", Value(2)), std::vector<NodeId>{n});
    EXPECT_EQ(lookup("Extra", "a", Value(2)), std::vector<NodeId>{n});
    EXPECT_EQ(label_count("Extra"), 1u);
    const auto old_text = take(storage::fts::fulltext_lookup(conn(), "N", "text", "hello"));
    ASSERT_TRUE(old_text.has_value());
    EXPECT_TRUE(old_text->empty());
    const auto new_text = take(storage::fts::fulltext_lookup(conn(), "N", "text", "moon"));
    ASSERT_TRUE(new_text.has_value());
    EXPECT_EQ(new_text->size(), 1u);

    ok("MERGE (n:N {name: 'x'}) ON MATCH SET n += {a: null}");
    EXPECT_TRUE(lookup("N", "a", Value(2)).empty());
    EXPECT_TRUE(lookup("Extra", "a", Value(2)).empty());
    ok("MERGE (n:N {name: 'x'}) ON MATCH SET n = {a: 3}");
    EXPECT_EQ(lookup("N", "a", Value(3)), std::vector<NodeId>{n});
    EXPECT_EQ(props_of(n), (PropertyMap{{"a", Value(3)}}));

    // A label on a relationship does nothing.
    ok("MERGE (a:A)-[r:T]->(b:B) ON CREATE SET r:Nope");
    EXPECT_EQ(label_count("Nope"), 0u);
}

TEST_F(MergeTest, LabelBreakingTheNameRuleIsRefusedBeforeItIsStored) {
    // Storage takes an added label as given, and one holding ':' would read back as two labels. The parser admits
    // no such name, so the item is built by hand.
    const NodeId n = node({"N"});
    ast::Statement statement = take(parser::parse("MERGE (n:N)"));
    const ast::Pattern& pattern = statement.get_if<ast::MergeStatement>()->pattern;
    ir::Merge op{take(ir::LogicalOp::make(ir::SingleRow{})), pattern.clone(), {}, {}, false, true};
    op.on_match.emplace_back(ast::SetItem::Label{"n", {"x:y"}});
    const ir::OpPtr plan = take(ir::LogicalOp::make(std::move(op)));
    plan->subplans() = planner::subplans::plan_merge_searches(conn(), pattern, {});
    expect_error(testing::run_operator(conn(), *plan, ctx_),
                 types::ErrorKind::InvalidName,
                 "invalid name 'x:y': must contain only ASCII letters, digits, or underscores");
    EXPECT_EQ(take(storage::node::get_node(conn(), n)).labels, std::vector<std::string>{"N"});
}

// ---- MERGE over matched rows ----

TEST_F(MergeTest, NodeFormMergesOncePerInputRow) {
    for (int i = 0; i < 3; ++i) node({"P"}, {{"city", Value("Oslo")}});
    const std::vector<Value> ids = column(
        "MATCH (p:P) MERGE (c:City {name: p.city}) ON MATCH SET c.seen = coalesce(c.seen, 0) + 1 RETURN id(c) AS id",
        "id");
    ASSERT_EQ(nodes("City").size(), 1u);
    const Value city(static_cast<std::int64_t>(nodes("City")[0].id.value));
    EXPECT_EQ(ids, (std::vector<Value>{city, city, city}));
    EXPECT_EQ(*nodes("City")[0].properties.find("seen"), Value(2));
    EXPECT_EQ(label_count("City"), 1u);

    // Every matching node yields a row and takes the items, lowest id first.
    const NodeId second = node({"City"}, {{"name", Value("Oslo")}});
    EXPECT_EQ(column("UNWIND [1] AS x MERGE (c:City {name: 'Oslo'}) ON MATCH SET c.hit = x RETURN id(c) AS id",
                     "id"),
              (std::vector<Value>{Value(static_cast<std::int64_t>(nodes("City")[0].id.value)),
                                  Value(static_cast<std::int64_t>(second.value))}));
    for (const types::Node& city : nodes("City")) EXPECT_EQ(*city.properties.find("hit"), Value(1));
}

TEST_F(MergeTest, RelationshipFormMergesBetweenBoundNodes) {
    const NodeId a = node({"A"});
    const NodeId b = node({"B"});
    const char* kQuery = "MATCH (a:A), (b:B) MERGE (a)-[r:T]->(b) RETURN r.__edge_seq AS seq";
    const std::vector<Value> created = column(kQuery, "seq");
    ASSERT_EQ(edges(a, b, "T").size(), 1u);
    EXPECT_EQ(created, std::vector<Value>{Value(static_cast<std::int64_t>(edges(a, b, "T")[0].first))});
    EXPECT_EQ(column(kQuery, "seq"), created);
    EXPECT_EQ(edges(a, b, "T").size(), 1u);

    // Incoming searches and creates from the last node to the first.
    ok("MATCH (a:A), (b:B) MERGE (a)<-[:T]-(b)");
    EXPECT_EQ(edges(b, a, "T").size(), 1u);

    // Undirected: both directions match, in that order; ON MATCH marks exactly those.
    edge(a, b, "T", {{"w", Value(1)}});
    EXPECT_EQ(column("MATCH (a:A), (b:B) MERGE (a)-[r:T]-(b) ON MATCH SET r.seen = true RETURN r.__src AS src",
                     "src"),
              (std::vector<Value>{Value(static_cast<std::int64_t>(a.value)), Value(static_cast<std::int64_t>(a.value)),
                                  Value(static_cast<std::int64_t>(b.value))}));
    for (const auto& [seq, properties] : edges(a, b, "T")) EXPECT_EQ(*properties.find("seen"), Value(true));
    EXPECT_EQ(*edges(b, a, "T")[0].second.find("seen"), Value(true));
    // Only the relationships holding the pattern's pairs match.
    ok("MATCH (a:A), (b:B) MERGE (a)-[r:T {w: 1}]->(b) ON MATCH SET r.w1 = true");
    const std::vector<storage::edge::SequencedProperties> forward = edges(a, b, "T");
    EXPECT_EQ(forward[0].second.find("w1"), nullptr);
    EXPECT_EQ(*forward[1].second.find("w1"), Value(true));
    EXPECT_EQ(type_count("T"), 3u);
}

TEST_F(MergeTest, UndirectedLoopMatchesEachRelationshipOnce) {
    const NodeId a = node({"A"});
    edge(a, a, "L", {{"n", Value(0)}});
    EXPECT_EQ(column("MATCH (a:A) MERGE (a)-[r:L]-(a) ON MATCH SET r.n = r.n + 1 RETURN r.n AS n", "n"),
              std::vector<Value>{Value(1)});
    EXPECT_EQ(edges(a, a, "L")[0].second, (PropertyMap{{"n", Value(1)}}));
}

TEST_F(MergeTest, EndNodeTheRowDoesNotHoldIsMergedFromItsPattern) {
    const NodeId a = node({"A"});
    const char* kQuery = "MATCH (a:A) MERGE (a)-[:T]->(b:B {k: 1}) ON CREATE SET b.made = true RETURN b";
    Result<Rows> rows = run(kQuery);
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    ASSERT_EQ(rows.value().size(), 1u);
    const Value b_value = at(rows.value().front(), "b");
    const types::Node* b = b_value.if_node();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->labels, std::vector<std::string>{"B"});
    EXPECT_EQ(b->properties, (PropertyMap{{"k", Value(1)}, {"made", Value(true)}}));
    EXPECT_EQ(edges(a, b->id, "T").size(), 1u);

    ok(kQuery);
    EXPECT_EQ(nodes("B").size(), 1u);
    EXPECT_EQ(edges(a, b->id, "T").size(), 1u);
    EXPECT_EQ(label_count("B"), 1u);

    // A row that holds the end as null (as OPTIONAL MATCH leaves it) writes nothing and yields nothing, whichever
    // end it is; one that holds it as no node is refused.
    const char* kSkipped[] = {
        "MATCH (a:A) WITH a, null AS c MERGE (a)-[:T]->(c) RETURN c",
        "MATCH (a:A) WITH a, null AS c MERGE (c)-[:T]->(a) RETURN c",
    };
    for (const char* query : kSkipped) {
        SCOPED_TRACE(query);
        EXPECT_TRUE(column(query, "c").empty());
        EXPECT_EQ(nodes("").size(), 2u);
        EXPECT_EQ(type_count("T"), 1u);
    }
    expect_error(run("MATCH (a:A) WITH a, 'x' AS c MERGE (a)-[:T]->(c) RETURN c"), types::ErrorKind::Query,
                 "TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node for `c` but was String");
    EXPECT_EQ(nodes("").size(), 2u);
    EXPECT_EQ(type_count("T"), 1u);
}

TEST_F(MergeTest, StandaloneShapesThePlannerNeverBuildsAreAnInternalFault) {
    // Built by hand: a dangling relationship, a relationship without a type, one with a hop range.
    std::vector<ast::Pattern> patterns(3);
    patterns[0].elements.emplace_back(ast::NodePattern{});
    patterns[0].elements.emplace_back(ast::RelPattern{std::nullopt, {"T"}, {}, ast::RelDirection::Outgoing, {}});
    for (std::size_t at = 1; at < patterns.size(); ++at) {
        ast::RelPattern rel{std::nullopt, {"T"}, {}, ast::RelDirection::Outgoing, {}};
        if (at == 1) rel.rel_types.clear();
        if (at == 2) rel.var_length = std::pair<std::uint32_t, std::uint32_t>{1, 2};
        patterns[at].elements.emplace_back(ast::NodePattern{});
        patterns[at].elements.emplace_back(std::move(rel));
        patterns[at].elements.emplace_back(ast::NodePattern{});
    }
    for (ast::Pattern& pattern : patterns) {
        SCOPED_TRACE(pattern.elements.size());
        ir::Merge op{take(ir::LogicalOp::make(ir::SingleRow{})), std::move(pattern), {}, {}, false, true};
        const ir::OpPtr plan = take(ir::LogicalOp::make(std::move(op)));
        plan->subplans() = planner::subplans::plan_merge_searches(conn(), plan->get_if<ir::Merge>()->pattern, {});
        EXPECT_THROW((void)testing::run_operator(conn(), *plan, ctx_), InternalError);
        EXPECT_TRUE(nodes("").empty());
    }
}

TEST_F(MergeTest, ShapeRefusalsComeBeforeAnyRow) {
    // The input yields no rows, yet the shape is refused.
    struct Case {
        std::string query;
        std::string error;
    };
    const Case kCases[] = {
        {"MATCH (x:Nothing) MERGE ()-[:T]->(b)",
         "SemanticError(Other) at semantic analysis: MERGE relationship source must have a variable"},
        {"MATCH (x:Nothing) MERGE (a)-[:T]->()",
         "SemanticError(Other) at semantic analysis: MERGE relationship target must have a variable"},
        {"MATCH (x:Nothing) MERGE (a)-[:T]->(b)-[:T]->(c)",
         "SemanticError(Other) at semantic analysis: MERGE pattern must be a single node or (node)-[rel]->(node)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        expect_error(run(c.query), types::ErrorKind::Query, c.error);
    }
}

TEST_F(MergeTest, EveryRecordIsMergedBeforeTheClausesAboveRead) {
    // A LIMIT above stops pulling after one row, and a MATCH above reads the store: each still finds the clause
    // done for all three records.
    struct Case {
        std::string query;
        std::size_t rows;
        std::string count;  // the nodes or relationships there are after the statement
        std::int64_t made;
    };
    const Case kCases[] = {
        {"UNWIND [1, 2, 3] AS i MERGE (n:M {id: i}) RETURN n.id AS id LIMIT 1", 1,
         "MATCH (n:M) RETURN count(n) AS c", 3},
        {"UNWIND [1, 2, 3] AS i MERGE (n:M {id: i}) WITH n LIMIT 1 RETURN n.id AS id", 1,
         "MATCH (n:M) RETURN count(n) AS c", 3},
        {"UNWIND [1, 2, 3] AS i MERGE (a:M {id: i})-[:R]->(b:M {id: -i}) RETURN a.id AS id LIMIT 1", 1,
         "MATCH ()-[r:R]->() RETURN count(r) AS c", 3},
        {"UNWIND [1, 2, 3] AS i MERGE (n:M {id: i}) WITH n MATCH (m:M) WITH n, count(m) AS c WHERE c = 3 "
         "RETURN n.id AS id",
         3, "MATCH (n:M) RETURN count(n) AS c", 3},
        {"UNWIND [1, 2, 3] AS i MERGE (n:M {id: i}) SET n.seen = true WITH n LIMIT 1 RETURN n.id AS id", 1,
         "MATCH (n:M {seen: true}) RETURN count(n) AS c", 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        const Result<Rows> rows = run(c.query);
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        EXPECT_EQ(rows->size(), c.rows);
        const Result<Rows> count = run(c.count);
        ASSERT_TRUE(count.ok()) << count.error().message();
        EXPECT_EQ(*count->front().get("c"), Value(c.made));
        ok("MATCH (n) DETACH DELETE n");
    }
}

// ---- the search as a plan ----

// EXPLAIN shows MERGE's searches under the MERGE operator as they run: the apply with the outer variables and
// handed-in key values its argument takes, then the ordinary read plan of the pattern (a label scan and its filter,
// or the index lookup of the very values where an index covers a key; a source of a variable the input binds
// seeded from the argument); and, where a map may hold a value `=` cannot find, the search without the maps.
TEST_F(MergeTest, ExplainShowsTheSearchUnderTheMerge) {
    struct Case {
        std::string_view query;
        std::string_view want;
    };
    const Case kCases[] = {
        {"UNWIND [1, 2] AS i MERGE (a:P {id: i}) RETURN a",
         "Project (est. 1 rows)\n"
         "  Merge (est. 1 rows)\n"
         "    Apply (arguments: i)\n"
         "      Filter (est. 300 rows)\n"
         "        Scan :P AS a (est. 1000 rows)\n"
         "    Apply without property maps (arguments: )\n"
         "      Scan :P AS a (est. 1000 rows)\n"
         "    Unwind AS i (est. 3 rows)\n"
         "      SingleRow (est. 1 rows)"},
        {"WITH 1 AS i MERGE (a:Q {id: i}) RETURN a",
         "Project (est. 1 rows)\n"
         "  Merge (est. 1 rows)\n"
         "    Apply (arguments: i)\n"
         "      IndexLookup :Q.(id = i) AS a (exact values) (est. 1 rows)\n"
         "    Apply without property maps (arguments: )\n"
         "      Scan :Q AS a (est. 1000 rows)\n"
         "    Project (est. 1 rows)\n"
         "      SingleRow (est. 1 rows)"},
        {"UNWIND [1, 2] AS i MERGE (a:Q {id: i * 2, name: 'x'})",
         "Merge (est. 1 rows)\n"
         "  Apply (arguments: _merge_key0_0)\n"
         "    IndexLookup :Q.(id = _merge_key0_0) AS a (exact values) (est. 1 rows)\n"
         "  Apply without property maps (arguments: )\n"
         "    Scan :Q AS a (est. 1000 rows)\n"
         "  Unwind AS i (est. 3 rows)\n"
         "    SingleRow (est. 1 rows)"},
        {"MATCH (a:P) MERGE (a)-[r:R]->(b:P {id: a.id + 1}) RETURN r",
         "Project (est. 1 rows)\n"
         "  Merge (est. 1 rows)\n"
         "    Apply (arguments: _merge_key2_0, a)\n"
         "      Filter (est. 0 rows)\n"
         "        Filter (est. 2 rows)\n"
         "          Expand (a)-[:R*1..1]->(b) (key-range read) (est. 5 rows)\n"
         "            SeededScan : AS a (est. 1 rows)\n"
         "    Apply without property maps (arguments: a)\n"
         "      Filter (est. 2 rows)\n"
         "        Expand (a)-[:R*1..1]->(b) (key-range read) (est. 5 rows)\n"
         "          SeededScan : AS a (est. 1 rows)\n"
         "    Scan :P AS a (est. 1000 rows)"},
        {"UNWIND [1, 2] AS i MERGE p = (:P {id: i})-[:R]->(:Q {id: i}) RETURN p",
         "Project (est. 1 rows)\n"
         "  Merge (est. 1 rows)\n"
         "    Apply (arguments: i)\n"
         "      Filter (est. 135 rows)\n"
         "        Filter (est. 450 rows)\n"
         "          Expand (_merge0)-[:R*1..1]->(_merge2) (key-range read) (est. 1500 rows)\n"
         "            Filter (est. 300 rows)\n"
         "              Scan :P AS _merge0 (est. 1000 rows)\n"
         "    Apply without property maps (arguments: )\n"
         "      Filter (est. 1500 rows)\n"
         "        Expand (_merge0)-[:R*1..1]->(_merge2) (key-range read) (est. 5000 rows)\n"
         "          Scan :P AS _merge0 (est. 1000 rows)\n"
         "    Unwind AS i (est. 3 rows)\n"
         "      SingleRow (est. 1 rows)"},
    };
    ok("CREATE INDEX ON :Q(id)");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        Result<Rows> rows = run("EXPLAIN " + std::string(c.query));
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        const Value* plan = rows->front().get("plan");
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(*plan->if_string(), c.want);
    }
    // A MERGE standing alone, which EXPLAIN's grammar does not take, is drawn as its statement is planned: a
    // literal key `=` finds needs no search without the maps, a float one (NaN) does.
    const Case kAlone[] = {
        {"MERGE (a:Q {id: 1})",
         "Merge (est. 1 rows)\n"
         "  Apply (arguments: )\n"
         "    IndexLookup :Q.(id = I64(1)) AS a (exact values) (est. 1 rows)\n"
         "  SingleRow (est. 1 rows)"},
        {"MERGE (a:Q {id: 1.5})",
         "Merge (est. 1 rows)\n"
         "  Apply (arguments: )\n"
         "    IndexLookup :Q.(id = F64(1.5)) AS a (exact values) (est. 1 rows)\n"
         "  Apply without property maps (arguments: )\n"
         "    Scan :Q AS a (est. 1000 rows)\n"
         "  SingleRow (est. 1 rows)"},
    };
    for (const Case& c : kAlone) {
        SCOPED_TRACE(c.query);
        const ast::Statement statement = take(parser::parse(c.query));
        const plan_cache::CachedPlan planned =
            take(plan_query_with_memo(conn(), statement, c.query, nullptr, ctx_, QueryCaches{}));
        const cost::ExplainChoices choices = physical::explain_choices(*planned.physical);
        const record::ResultTable table = cost::format_explain(conn(), *planned.plan, &choices);
        EXPECT_EQ(*table.row(0)[0].if_string(), c.want);
    }
}

// The search starts where a MATCH after the same input would, whichever end the pattern is written from: at an
// index seek of the far end, or at the end the input binds. It finds and creates what the pattern read from its
// first end would, and each record's search sees what the records before it created (the third record finds the
// pattern the second made, through the index entry of the node it created).
TEST_F(MergeTest, SearchStartsAtTheCheapestEnd) {
    const NodeId p1 = node({"P"});
    const NodeId p2 = node({"P"});
    const NodeId q1 = node({"Q"}, {{"id", Value(1)}});
    node({"Q"}, {{"id", Value(2)}});
    const NodeId q4 = node({"Q"}, {{"id", Value(4)}});
    edge(p2, q1, "R");
    edge(p1, q1, "R");
    edge(q4, p2, "R");
    edge(p2, q4, "R");
    ok("CREATE INDEX ON :Q(id)");
    const auto id = [](std::uint64_t value) { return Value(static_cast<std::int64_t>(value)); };
    struct Case {
        std::string_view query;
        std::string_view search;  // the search for the values `=` finds, as EXPLAIN draws it
        std::vector<Value> found;  // column "found", run twice
        std::uint64_t relationships;
        bool is_standalone = false;  // drawn as the statement is planned: EXPLAIN's grammar does not take it
    };
    const Case kCases[] = {
        {"UNWIND [1, 3, 3] AS i MERGE (a:P)-[:R]->(b:Q {id: i}) RETURN id(a) AS found",
         "    Apply (arguments: i)\n"
         "      Filter\n"
         "        Expand (b)<-[:R*1..1]-(a)\n"
         "          IndexLookup :Q.(id = i) AS b (exact values)",
         {id(p1.value), id(p2.value), id(6), id(6), id(p1.value), id(p2.value), id(6), id(6)}, 5},
        {"MATCH (b:Q {id: 2}) MERGE (a:P)-[:R]->(b) RETURN id(a) AS found",
         "    Apply (arguments: b)\n"
         "      Filter\n"
         "        Expand (b)<-[:R*1..1]-(a)\n"
         "          SeededScan : AS b",
         {id(8), id(8)}, 6},
        // Of the relationships it finds the standalone form merges the one from the lowest first end, and of those
        // between the same ends one leaving the first end before one reaching it.
        {"MERGE (a:P)-[:R]->(b:Q {id: 1}) RETURN id(a) AS found",
         "    Apply (arguments: )\n"
         "      Filter\n"
         "        Expand (b)<-[:R*1..1]-(a)\n"
         "          IndexLookup :Q.(id = I64(1)) AS b (exact values)",
         {id(p1.value), id(p1.value)}, 6, true},
        {"MERGE (a:P)-[r:R]-(b:Q {id: 4}) RETURN id(startNode(r)) AS found",
         "    Apply (arguments: )\n"
         "      Filter\n"
         "        Expand (b)-[:R*1..1]-(a)\n"
         "          IndexLookup :Q.(id = I64(4)) AS b (exact values)",
         {id(p2.value), id(p2.value)}, 6, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        std::string drawn;
        if (c.is_standalone) {
            const ast::Statement statement = take(parser::parse(c.query));
            const plan_cache::CachedPlan planned =
                take(plan_query_with_memo(conn(), statement, c.query, nullptr, ctx_, QueryCaches{}));
            const cost::ExplainChoices choices = physical::explain_choices(*planned.physical);
            drawn = *cost::format_explain(conn(), *planned.plan, &choices).row(0)[0].if_string();
        } else {
            const std::vector<Value> explained = column("EXPLAIN " + std::string(c.query), "plan");
            ASSERT_EQ(explained.size(), 1u);
            drawn = *explained.front().if_string();
        }
        // The estimates are the cost model's business, not the search's shape.
        const std::string plan = std::regex_replace(drawn, std::regex(R"( \(est\. \d+ rows\))"), "");
        EXPECT_NE(plan.find(c.search), std::string::npos) << plan;
        std::vector<Value> found = column(c.query, "found");
        const std::vector<Value> again = column(c.query, "found");
        found.insert(found.end(), again.begin(), again.end());
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(type_count("R"), c.relationships);
    }
    EXPECT_EQ(label_count("P"), 4u);
    EXPECT_EQ(label_count("Q"), 4u);
}

// Each search's operator tree is built once per operator and rewound for every input record: many records
// search many times (each seeing what the records before it created) with one tree, and values `=` cannot find
// (NaN) with one tree of the search without the property maps. Both searches are planned with the statement: a
// second run of the cached statement plans no pipeline.
TEST_F(MergeTest, SearchTreeIsBuiltOncePerOperator) {
    struct Case {
        std::string_view query;
        std::string_view count;
        std::int64_t made;
        std::uint64_t searches;  // the trees a run builds
    };
    const Case kCases[] = {
        {"UNWIND range(1, 60) AS i MERGE (n:N {k: i % 7})", "MATCH (n:N) RETURN count(n) AS c", 7, 1},
        {"UNWIND range(1, 60) AS i MERGE (n:N {k: i % 7}) RETURN n.k AS k", "MATCH (n:N) RETURN count(n) AS c", 7, 1},
        {"UNWIND range(1, 60) AS i MATCH (n:N {k: i % 7}) MERGE (n)-[:R]->(m:M {k: i % 3})",
         "MATCH (:N)-[r:R]->(:M) RETURN count(r) AS c", 21, 1},
        {"UNWIND [1, 0.0 / 0.0, 2, 0.0 / 0.0] AS v MERGE (n:W {k: v})", "MATCH (n:W) RETURN count(n) AS c", 3, 2},
        // The key evaluated by MERGE and handed to the index lookup, which finds the very value (1 is not 1.0).
        {"UNWIND [1, 1.0, 1, 2.0 / 2] AS v MERGE (n:X {k: v * 1})", "MATCH (n:X) RETURN count(n) AS c", 2, 1},
        {"UNWIND [[1.5, 0.0 / 0.0], [1.5, 0.0 / 0.0], [2.5]] AS v MERGE (a:V {k: v})-[:R]->(b:V {k: 0})",
         "MATCH (:V)-[r:R]->(:V) RETURN count(r) AS c", 2, 2},
    };
    ok("CREATE INDEX ON :X(k)");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        std::uint64_t before = executor::writes::merge_searches_built();
        ok(c.query);
        EXPECT_EQ(executor::writes::merge_searches_built() - before, c.searches);
        const Result<Rows> count = run(c.count);
        ASSERT_TRUE(count.ok()) << count.error().message();
        EXPECT_EQ(*count->front().get("c"), Value(c.made));
        before = executor::writes::merge_searches_built();
        const std::uint64_t pipelines_before = physical::pipelines_planned();
        ok(c.query);
        EXPECT_EQ(physical::pipelines_planned() - pipelines_before, 0u);
        EXPECT_EQ(executor::writes::merge_searches_built() - before, c.searches);
    }
}

// MERGE takes only the very values of its maps, so the index lookups of its search probe the values' own encoding
// (1 and not 1.0) while a MATCH of the same pattern finds every value `=` finds.
TEST_F(MergeTest, SearchLookupsFindTheVeryValues) {
    struct Case {
        std::string_view query;
        bool finds_same_values;
    };
    const Case kCases[] = {
        {"UNWIND [1, 2] AS i MERGE (n:N {k: i})", true},
        {"UNWIND [1, 2] AS i MERGE (n:N {k: i})-[:R]->(q:Q)", true},
        {"UNWIND [1, 2] AS i MATCH (n:N {k: i}) RETURN n", false},
    };
    ok("CREATE INDEX ON :N(k)");
    ok("CREATE INDEX ON :M(k)");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        Result<ast::Statement> statement = parser::parse(c.query);
        ASSERT_TRUE(statement.ok()) << statement.error().message();
        // Planned as a statement is run, its subplans with it.
        Result<plan_cache::CachedPlan> plan =
            plan_query_with_memo(conn(), *statement, c.query, nullptr, ctx_, QueryCaches{});
        ASSERT_TRUE(plan.ok()) << plan.error().message();
        std::vector<const ir::IndexLookup*> lookups;
        const auto collect = [&lookups](const ir::LogicalOp& op) {
            if (const auto* lookup = op.get_if<ir::IndexLookup>(); lookup != nullptr && lookup->label == "N") {
                lookups.push_back(lookup);
            }
        };
        planner::subplans::for_each_operator(*plan->plan, [&](const ir::LogicalOp& op) {
            collect(op);
            for (const ir::Subplan& subplan : op.subplans()) {
                if (subplan.plan != nullptr) planner::subplans::for_each_operator(*subplan.plan, collect);
            }
        });
        ASSERT_EQ(lookups.size(), 1u);
        EXPECT_EQ(lookups.front()->finds_same_values, c.finds_same_values);
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor
