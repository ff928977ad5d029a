// The CREATE operators run on planned statements (or on plans built by hand where no statement reaches the case):
// what is stored, the keys of the rows they return, and the refusals.
#include "cypher/executor/writes/storage_writes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/graph_test_util.h"
#include "common/index_ids.h"
#include "common/result_rows.h"
#include "cypher/executor/run.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "cypher/record/compound_binding.h"
#include "cypher/record/name_store.h"
#include "cypher/schema_infer/inference_count.h"
#include "db/database.h"
#include "entry_fixture.h"
#include "row_support.h"
#include "storage/edge/edge.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor {

using quillmere::testing::Rows;
namespace {

using quillmere::testing::expect_error;
using quillmere::testing::must;
using quillmere::testing::take;
using executor::testing::at;
using executor::testing::names_of;
using types::NodeId;
using types::Value;

// A column that holds no integer is recorded as a failure, but the test goes on: -1 is returned so
// that the null pointer is not read and later checks can still report.
std::int64_t id_at(const quillmere::testing::Row& row, std::string_view name) {
    const Value value = at(row, name);
    EXPECT_NE(value.if_i64(), nullptr) << name << " holds no integer";
    return value.if_i64() != nullptr ? *value.if_i64() : -1;
}

// Works on the rows of an operator, where a node variable's own column holds the id as an integer.
// In rows from the query entry that column holds a node value, so those tests go through if_node()
// instead. A failed read, -1, turns into the largest unsigned 64-bit number.
NodeId node_at(const quillmere::testing::Row& row, std::string_view name) {
    return NodeId(static_cast<std::uint64_t>(id_at(row, name)));
}

ir::OpPtr made(Result<ir::OpPtr> op) { return take(std::move(op)); }

// The property list is left empty, so plans built with this test names and labels only. With
// std::nullopt the element binds no variable and adds nothing to the row.
ir::OpPtr create_node(std::vector<std::string> labels, std::optional<std::string> variable) {
    return made(ir::LogicalOp::make(ir::CreateNode{std::move(labels), std::move(variable), {}}));
}

// src and dst are variable names, not ids: the operator looks them up in the row when it runs,
// which lets a test name an end that nothing binds.
ir::OpPtr create_edge(std::string src, std::string dst, std::string type, std::optional<std::string> variable) {
    return made(ir::LogicalOp::make(
        ir::CreateEdge{std::move(src), std::move(dst), std::move(type), std::move(variable), {}}));
}

// Runs plans directly at the operator level, below the query entry, so tests can read the row's
// internal keys such as n.__id and r.__edge_seq. Planning and running share the connection and
// ctx_.
class CreateTest : public quillmere::testing::GraphTest {
  protected:
    // The statement is moved into statements_ first and planned from there, not from the local,
    // because the plan may keep pointers into it after this method returns. Parse errors and
    // planning errors both come back in the result.
    Result<ir::OpPtr> plan(const std::string& query) {
        QM_ASSIGN_OR_RETURN(ast::Statement statement, parser::parse(query));
        statements_.push_back(std::move(statement));
        return planner::plan_with_procedures(conn(), statements_.back(), ctx_.procedures, ctx_.params);
    }
    // The rows of the planned statement's top operator (a write on top keeps its rows here).
    Result<Rows> run(const std::string& query) {
        QM_ASSIGN_OR_RETURN(ir::OpPtr op, plan(query));
        return testing::run_operator(conn(), *op, ctx_);
    }
    Result<Rows> run(const ir::LogicalOp& op) { return testing::run_operator(conn(), op, ctx_); }
    // MATCH ... CREATE as its planner builds it: `input`, then the elements CREATE `patterns` plans.
    ir::OpPtr match_create(ir::OpPtr input, const std::string& patterns) {
        // Only the elements are taken from the planned CREATE; the input it was planned over is
        // dropped with the rest of that plan. The cast is dereferenced unchecked, so `patterns`
        // must plan to a Create on top: adding a RETURN to the text would break this.
        ir::OpPtr created = take(plan("CREATE " + patterns));
        return create_over(std::move(input), std::move(created->get_if<ir::Create>()->ops));
    }
    static ir::OpPtr create_over(ir::OpPtr input, std::vector<ir::OpPtr> ops) {
        return made(ir::LogicalOp::make(ir::Create{std::move(input), std::move(ops)}));
    }
    // A statement's first CREATE of `ops`: over the single row.
    static ir::OpPtr create_alone(std::vector<ir::OpPtr> ops) {
        // SingleRow supplies one row without columns, so the elements run exactly once and each
        // column in the result comes from them.
        return create_over(made(ir::LogicalOp::make(ir::SingleRow{})), std::move(ops));
    }
    // Serves as the input of a CREATE: one row per node with the label, and no rows when no node
    // has it.
    static ir::OpPtr scan(std::string label, std::string variable) {
        return made(ir::LogicalOp::make(ir::Scan{std::move(label), std::move(variable)}));
    }

    NodeId add_node(std::vector<std::string> labels) {
        return take(storage::node::create_node(conn(), labels, types::PropertyMap{}));
    }
    // The empty label selects nodes whatever their labels, including those with none, so the size
    // of the result is the node count of the graph.
    std::vector<types::Node> all_nodes() { return take(storage::node::find_nodes_by_label(conn(), "")); }
    // One entry for each parallel relationship from src to dst: its sequence number first, its
    // properties second. Direction counts, so swapping the ends asks for other relationships.
    std::vector<storage::edge::SequencedProperties> edges(NodeId src, NodeId dst, const std::string& type) {
        return take(storage::edge::get_all_edge_props(conn(), src, dst, type));
    }

    // Gives the planner its procedures and parameters and is then handed to the operators, so both
    // steps work from the same values.
    ExecContext ctx_;

  private:
    std::vector<ast::Statement> statements_;  // plans may point into their statement
};

TEST_F(CreateTest, NodeRowsFollowTheMatchedForm) {
    // A created node is bound as a scanned one is: id, properties, labels in stored order and the id key; a
    // property named like a reserved key is stored but never displaces them.
    struct Case {
        std::string query;
        std::string variable;
        // The labels joined by colons in stored order, as the __label key holds them: `:B:A` gives
        // "A:B", and a node without labels gives the empty string.
        std::string label_text;
        std::vector<std::string> labels;
        // What storage must return for the node. A property written as null is left out, so {name:
        // 'A', age: null} stores only the name.
        types::PropertyMap stored;
    };
    // The last case names no variable, so the planner makes one up; its row is read under
    // __anon_1.
    const Case kCases[] = {
        {"CREATE (n:Person {name: 'A', age: null})", "n", "Person", {"Person"}, {{"name", Value("A")}}},
        {"CREATE (n:B:A {__id: 99, __labels: 'x'})", "n", "A:B", {"A", "B"},
         {{"__id", Value(99)}, {"__labels", Value("x")}}},
        {"CREATE (n {m: {a: 1}, xs: [1, 'two']})", "n", "", {},
         {{"m", Value(types::PropertyMap{{"a", Value(1)}})}, {"xs", Value(types::List{Value(1), Value("two")})}}},
        {"CREATE (:Tag)", "__anon_1", "Tag", {"Tag"}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        Result<Rows> rows = run(c.query);
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        ASSERT_EQ(rows.value().size(), 1u);
        const quillmere::testing::Row& row = rows.value().front();
        const NodeId id = node_at(row, c.variable);
        // In the second case the property __id is 99, yet this key must still hold the node's real
        // id.
        EXPECT_EQ(at(row, c.variable + ".__id"), Value(static_cast<std::int64_t>(id.value)));
        EXPECT_EQ(at(row, c.variable + ".__label"), Value(c.label_text));
        types::List labels;
        for (const std::string& label : c.labels) labels.emplace_back(label);
        EXPECT_EQ(at(row, c.variable + ".__labels"), Value(labels));
        for (const auto& [key, value] : c.stored) {
            // Stored properties with reserved names cannot be compared through the row: n.__id
            // there is the node's id, not the stored 99. The comparison with the stored node below
            // covers them.
            if (key.starts_with("__")) continue;
            EXPECT_EQ(at(row, c.variable + "." + key), value) << key;
        }
        const types::Node stored = take(storage::node::get_node(conn(), id));
        EXPECT_EQ(stored.labels, c.labels);
        EXPECT_EQ(stored.properties, c.stored);
        // The row rebuilds into the stored node, as a matched row does.
        const std::optional<Value> rebuilt = record::build_compound_binding(row, c.variable);
        ASSERT_TRUE(rebuilt.has_value());
        ASSERT_NE(rebuilt->if_node(), nullptr);
        EXPECT_EQ(rebuilt->if_node()->id, id);
        EXPECT_EQ(rebuilt->if_node()->labels, c.labels);
    }
}

TEST_F(CreateTest, NodeWithoutVariableGivesOneEmptyRow) {
    std::vector<ir::OpPtr> ops;
    // Built by hand because the planner gives an unnamed node a generated variable, which would
    // put columns in the row.
    ops.push_back(create_node({"Solo"}, std::nullopt));
    const ir::OpPtr op = create_alone(std::move(ops));
    Result<Rows> rows = run(*op);
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    ASSERT_EQ(rows.value().size(), 1u);
    // The row has no columns but must still be there: the row count follows the input, not what
    // the elements bind.
    EXPECT_TRUE(rows.value().front().empty());
    ASSERT_EQ(all_nodes().size(), 1u);
    EXPECT_EQ(all_nodes().front().labels, std::vector<std::string>{"Solo"});
}

TEST_F(CreateTest, LaterElementsSeeEarlierOnesWithOrWithoutInput) {
    // Each element is evaluated against the row built so far, the input's columns beside what the elements before
    // made: alone and after other clauses alike, so b.y and r.w read a.x, and e.n counts the one relationship a
    // has (not every relationship of the graph), either way.
    add_node({"C"});
    // A relationship that does not touch a. If the pattern in e.n were not tied to a, the count
    // would be 2 for the first case and not 1.
    ASSERT_TRUE(run("CREATE (:D)-[:S]->(:D)").ok());
    struct Case {
        std::string name;
        ir::OpPtr input;  // null: the statement's first clause
    };
    // Filled one by one because OpPtr values are moved in. The graph holds a single C node, so the
    // scan gives one row and both cases can expect the same result.
    Case cases[2];
    cases[0].name = "alone";
    cases[1] = {"after a match", scan("C", "c")};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With a.x = 1, w becomes 1 + 1 = 2 and y becomes 1. The node e comes after the
        // relationship in the list, so its pattern finds r and n is 1; this holds only if r can
        // already be read when e's value is computed.
        const char* kPatterns = "(a {x: 1})-[r:R {w: a.x + 1}]->(b {y: a.x}), (e {n: size([(a)-->() | 1])})";
        const ir::OpPtr op = c.input ? match_create(std::move(c.input), kPatterns)
                                     : take(plan(std::string("CREATE ") + kPatterns));
        Result<Rows> rows = run(*op);
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        ASSERT_EQ(rows.value().size(), 1u);
        const quillmere::testing::Row& row = rows.value().front();
        const types::Node b = take(storage::node::get_node(conn(), node_at(row, "b")));
        EXPECT_EQ(b.properties, (types::PropertyMap{{"y", Value(1)}}));
        const auto stored = edges(node_at(row, "a"), node_at(row, "b"), "R");
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored.front().second, (types::PropertyMap{{"w", Value(2)}}));
        const types::Node e = take(storage::node::get_node(conn(), node_at(row, "e")));
        EXPECT_EQ(e.properties, (types::PropertyMap{{"n", Value(1)}}));
    }
}

TEST_F(CreateTest, RelationshipPropertyCannotDisplaceItsEnds) {
    // The three property names are the same as the row keys that describe the relationship itself,
    // so a property copied into the row carelessly would overwrite its source, type or number.
    Result<Rows> rows = run("CREATE (a)-[r:R {__src: 77, __type: 'X', __edge_seq: 99}]->(b)");
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    const quillmere::testing::Row& row = rows.value().front();
    const auto stored = edges(node_at(row, "a"), node_at(row, "b"), "R");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().second,
              (types::PropertyMap{{"__edge_seq", Value(99)}, {"__src", Value(77)}, {"__type", Value("X")}}));
    // The row key keeps the real source id while the stored property stays 77; the same split
    // holds for __type and __edge_seq below.
    EXPECT_EQ(id_at(row, "r.__src"), id_at(row, "a"));
    EXPECT_EQ(at(row, "r.__type"), Value("R"));
    EXPECT_EQ(id_at(row, "r.__edge_seq"), static_cast<std::int64_t>(stored.front().first));
}

// The source is looked up before the destination. With neither end bound the error names a, and b
// is named only once a is bound.
TEST_F(CreateTest, UnboundEndIsRefusedSourceFirst) {
    struct Case {
        std::string name;
        std::vector<std::string> nodes;  // created before the relationship
        std::string missing;
    };
    const Case kCases[] = {
        {"nothing bound", {}, "a"},
        {"source bound", {"a"}, "b"},
        {"destination bound", {"b"}, "a"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<ir::OpPtr> ops;
        // Only the listed ends get a node element; the relationship element that follows still
        // names both a and b.
        for (const std::string& node : c.nodes) ops.push_back(create_node({}, node));
        ops.push_back(create_edge("a", "b", "R", "r"));
        const ir::OpPtr op = create_alone(std::move(ops));
        expect_error(run(*op), types::ErrorKind::Query,
                     "SemanticError(Other) at semantic analysis: unbound variable: " + c.missing);
    }
}

// Bad names must be refused by the operator with the InvalidName error unchanged, whether they are
// property keys, labels or relationship types.
TEST_F(CreateTest, StorageRefusalsPassThrough) {
    // The grammar lets only odd property keys through; odd labels and types reach the operator from plans.
    struct Case {
        std::string name;
        std::string query;       // planned when set
        std::string label;       // else a CreateNode with this label, or
        std::string rel_type;    // a relationship of this type between two new nodes
        std::string bad_name;
    };
    const Case kCases[] = {
        {"property key", "CREATE (n:Ok {`x-y`: 1})", "", "", "x-y"},
        {"relationship property key", "CREATE (a:Ok)-[:R {`k k`: 1}]->(b:Ok)", "", "", "k k"},
        {"label", "", "a b", "", "a b"},
        {"empty label", "", "", "", ""},
        {"relationship type", "", "", "T-T", "T-T"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ir::OpPtr op;
        // The first filled field decides the form: a query is planned, otherwise an empty rel_type
        // means a single node. The "empty label" case leaves all of them empty and so builds a
        // node whose label list holds one empty string, which is not the same as a node without
        // labels.
        if (!c.query.empty()) {
            op = take(plan(c.query));
        } else if (c.rel_type.empty()) {
            std::vector<ir::OpPtr> ops;
            ops.push_back(create_node({c.label}, "n"));
            op = create_alone(std::move(ops));
        } else {
            std::vector<ir::OpPtr> ops;
            // Both ends carry a valid label, so the relationship type is the only name left to
            // refuse.
            ops.push_back(create_node({"Ok"}, "a"));
            ops.push_back(create_node({"Ok"}, "b"));
            ops.push_back(create_edge("a", "b", c.rel_type, "r"));
            op = create_alone(std::move(ops));
        }
        expect_error(run(*op), types::ErrorKind::InvalidName,
                     "invalid name '" + c.bad_name + "': must contain only ASCII letters, digits, or underscores");
    }
}

TEST_F(CreateTest, ParallelRelationshipsOfOneCreate) {
    Result<Rows> rows = run("CREATE (a)-[r1:R]->(b), (a)-[r2:R]->(b), (a)-[r3:R]->(b)");
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    const quillmere::testing::Row& row = rows.value().front();
    const auto stored = edges(node_at(row, "a"), node_at(row, "b"), "R");
    ASSERT_EQ(stored.size(), 3u);
    // The later patterns name a and b again, which refers to the nodes already made: three
    // relationships, but only two nodes.
    EXPECT_EQ(all_nodes().size(), 2u);
    // Each variable holds its own edge's number, in creation order.
    const std::string variables[] = {"r1", "r2", "r3"};
    for (std::size_t at_edge = 0; at_edge < 3; ++at_edge) {
        EXPECT_EQ(id_at(row, variables[at_edge] + ".__edge_seq"), static_cast<std::int64_t>(stored[at_edge].first))
            << variables[at_edge];
    }
}

TEST_F(CreateTest, MatchCreateRunsOncePerInputRowAndReusesMatchedNodes) {
    const NodeId l1 = add_node({"L"});
    const NodeId l2 = add_node({"L"});
    // A node the scan must not pick up; it also counts in the totals below, which start from three
    // nodes.
    add_node({"Other"});
    const ir::OpPtr op = match_create(scan("L", "a"), "(a)-[:R]->(b:M {k: 1})");
    Result<Rows> rows = run(*op);
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    ASSERT_EQ(rows.value().size(), 2u);
    EXPECT_EQ(all_nodes().size(), 5u);  // two new M nodes, no L re-created
    // The rows are expected in the order the scan meets the L nodes, which is the order they were
    // created in.
    const NodeId ends[] = {l1, l2};
    for (std::size_t at_row = 0; at_row < 2; ++at_row) {
        SCOPED_TRACE(at_row);
        const quillmere::testing::Row& row = rows.value()[at_row];
        EXPECT_EQ(node_at(row, "a"), ends[at_row]);
        const NodeId b = node_at(row, "b");
        EXPECT_EQ(at(row, "b.__label"), Value("M"));
        EXPECT_EQ(at(row, "b.k"), Value(1));
        // Exactly one relationship per row, from that row's matched node to that row's new one; a
        // mix-up between rows would leave this pair without any.
        EXPECT_EQ(edges(ends[at_row], b, "R").size(), 1u);
    }

    // An input without rows must run the elements zero times: the result is empty, no error is
    // raised, and the node count stays at 5.
    const ir::OpPtr none_op = match_create(scan("Missing", "a"), "(b)");
    Result<Rows> none = run(*none_op);
    ASSERT_TRUE(none.ok()) << none.error().message();
    EXPECT_TRUE(none.value().empty());
    EXPECT_EQ(all_nodes().size(), 5u);
}

// CREATE after CREATE over a clause that reads (here an UNWIND) nests a write over each clause before it. Building
// the iterators infers each operator's schema once, from the one built below it, and each layout shares the names
// of the one below instead of copying them: twice the clauses, twice the inference and twice the names written,
// not four times.
TEST_F(CreateTest, ClauseAfterClauseInfersEachSchemaOnce) {
    // For n nodes the text has 1 + 2(n - 1) CREATE clauses: 79 for 40 nodes and 159 for 80. The
    // first node takes its i from the UNWIND, which is 0, so i counts 0, 1, 2 and on through the
    // chain.
    const auto statement = [](int nodes) {
        std::string text = "UNWIND [0] AS z CREATE (a0:N {i: z})";
        for (int at = 1; at < nodes; ++at) {
            const std::string name = "a" + std::to_string(at);
            text += " CREATE (" + name + ":N {i: " + std::to_string(at) + "})";
            text += " CREATE (" + name + ")-[:R]->(a" + std::to_string(at - 1) + ")";
        }
        return text;
    };
    struct Work {
        std::uint64_t inferred;
        std::uint64_t names_written;
    };
    // The counters run on across statements, so the work of one statement is the difference
    // between the readings before and after it. Planning happens inside run() and is counted too.
    const auto work = [&](int nodes) -> Work {
        const std::uint64_t inferred = schema_infer::schemas_inferred();
        const std::uint64_t names_written = record::layout_names_written();
        Result<Rows> rows = run(statement(nodes));
        EXPECT_TRUE(rows.ok()) << rows.error().message();
        return {schema_infer::schemas_inferred() - inferred, record::layout_names_written() - names_written};
    };
    const Work fewer = work(40);
    const Work more = work(80);
    // Doubling the nodes doubles the work except for a fixed part that does not grow with the
    // clauses; the margin of 8 absorbs that part. Inferring again from the bottom for each clause
    // would bring the ratio near 4 and break the upper bound.
    EXPECT_GE(more.inferred, 2 * fewer.inferred - 8);
    EXPECT_LE(more.inferred, 2 * fewer.inferred + 8);
    // The layouts' names: each clause's own, and copies when a store fills, which double its room.
    EXPECT_GE(more.names_written, 2 * fewer.names_written - fewer.names_written / 2);
    EXPECT_LE(more.names_written, 2 * fewer.names_written + fewer.names_written / 2);
    // Every clause wrote: 40 + 80 nodes, each but the first of a statement tied to the one before.
    EXPECT_EQ(all_nodes().size(), 120u);
    const Result<Rows> tied = run("MATCH (b:N)-[:R]->(a:N) WHERE b.i = a.i + 1 RETURN count(*) AS c");
    ASSERT_TRUE(tied.ok()) << tied.error().message();
    // A chain of n nodes has n - 1 relationships, and no relationship joins the two statements, so
    // 39 and 79 add up.
    EXPECT_EQ(at(tied.value().front(), "c"), Value(std::int64_t{39 + 79}));
}

// Long chains of CREATE clauses, longer than a plan may stand tall, make every entity in clause order, each value
// seeing what the clauses before made, and hand the last clause's variables to the RETURN.
TEST_F(CreateTest, LongCreateChainsMakeEveryEntityInOrder) {
    struct Case {
        const char* spelling;
        int nodes;
        // A plain function pointer, so the lambdas in the table must not capture anything; they
        // build their text from `at` alone.
        std::string (*clauses)(int at);  // the clauses of node `at`
        std::int64_t relationships;
    };
    // In the first chain each value depends on the one before: node 3 is written as `CREATE (n3:M
    // {i: n2.i + 1})`, so one wrong value would shift all later ones. The second chain uses
    // literal numbers and ties each node to the previous one, giving 1 + 2 * 699 = 1399 clauses.
    const Case kCases[] = {
        {"nodes", 1500,
         [](int at) {
             const std::string name = "n" + std::to_string(at);
             if (at == 0) return std::string("CREATE (n0:M {i: 0})");
             return "CREATE (" + name + ":M {i: n" + std::to_string(at - 1) + ".i + 1})";
         },
         0},
        {"nodes and relationships", 700,
         [](int at) {
             const std::string name = "n" + std::to_string(at);
             std::string text = "CREATE (" + name + ":M {i: " + std::to_string(at) + "})";
             if (at > 0) {
                 text += " CREATE (n" + std::to_string(at - 1) + ")-[:NEXT {i: " + std::to_string(at) + "}]->(" +
                         name + ")";
             }
             return text;
         },
         699},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.spelling);
        std::string text;
        for (int at = 0; at < c.nodes; ++at) text += (at == 0 ? "" : " ") + c.clauses(at);
        text += " RETURN n" + std::to_string(c.nodes - 1) + ".i AS last";
        const Result<Rows> rows = run(text);
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        ASSERT_EQ(rows.value().size(), 1u);
        // Node number `at` holds i = at, so the last one holds nodes - 1: 1499 for the first chain
        // and 699 for the second.
        EXPECT_EQ(at(rows.value().front(), "last"), Value(std::int64_t{c.nodes - 1}));
        // Made in clause order: by id, the values count up from 0.
        const Result<Rows> order =
            run("MATCH (m:M) WITH m ORDER BY id(m) WITH collect(m.i) AS xs "
                "RETURN size(xs) AS n, all(at IN range(0, size(xs) - 1) WHERE xs[at] = at) AS counted");
        ASSERT_TRUE(order.ok()) << order.error().message();
        // collect() leaves out nulls, so a full count also shows that no node is missing its i.
        EXPECT_EQ(at(order.value().front(), "n"), Value(std::int64_t{c.nodes}));
        EXPECT_EQ(at(order.value().front(), "counted"), Value(true));
        const Result<Rows> tied =
            run("MATCH (a:M)-[r:NEXT]->(b:M) WHERE b.i = a.i + 1 AND r.i = b.i RETURN count(*) AS c");
        ASSERT_TRUE(tied.ok()) << tied.error().message();
        // The nodes-only chain expects 0 here. In the other, a relationship counts only if it runs
        // from i to i + 1 and carries the number of its target.
        EXPECT_EQ(at(tied.value().front(), "c"), Value(c.relationships));
        // Clears the graph for the next case, whose counts and id order assume that its own M
        // nodes are the only ones. DETACH is needed because the second chain leaves relationships
        // on its nodes.
        ASSERT_TRUE(run("MATCH (m:M) DETACH DELETE m").ok());
    }
}

TEST_F(CreateTest, MatchCreateEndsMustBeNodes) {
    // A relationship end the input row binds must hold a node (a node value included); a bare integer is a value
    // like any other, even one that equals a stored node's id. Every refusal comes before anything is written.
    const NodeId stored = add_node({"S"});
    struct Case {
        std::string input;
        // Empty when the relationship must be created.
        std::string error;
    };
    // The first case passes the node through collect and UNWIND, so x holds a node value and not a
    // scanned binding. The second gives the same node's id as a bare number, which must be refused
    // even though a node with that id exists.
    const Case kCases[] = {
        {"MATCH (s:S) WITH collect(s) AS xs UNWIND xs AS x RETURN x", ""},
        {"UNWIND [" + std::to_string(stored.value) + "] AS x RETURN x",
         "TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node for `x` but was Integer"},
        {"UNWIND [999] AS x RETURN x",
         "TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node for `x` but was Integer"},
        {"UNWIND [null] AS x RETURN x",
         "SemanticError(Other) at runtime: Failed to create relationship: its end node `x` is null"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.input);
        std::vector<ir::OpPtr> ops;
        // A new node placed before the relationship in the list: if the ends were checked only
        // when the relationship's turn came, this node would already be stored and the count after
        // a refusal would be off.
        ops.push_back(create_node({"A"}, "fresh"));
        ops.push_back(create_node({}, "x"));  // names the input's x: passed over
        ops.push_back(create_edge("fresh", "x", "R", "r"));
        Result<ir::OpPtr> input = plan(c.input);
        ASSERT_TRUE(input.ok()) << input.error().message();
        const ir::OpPtr op = create_over(std::move(input).value(), std::move(ops));
        // Counted anew for each case, just before the run, because the successful case leaves a
        // node and a relationship behind.
        const std::size_t nodes_before = all_nodes().size();
        const std::int64_t edge_rows_before = this->rows("edge_props");
        Result<Rows> rows = run(*op);
        if (c.error.empty()) {
            ASSERT_TRUE(rows.ok()) << rows.error().message();
            ASSERT_EQ(rows.value().size(), 1u);
            const NodeId fresh = node_at(rows.value().front(), "fresh");
            // The relationship must end at the node that was there before; together with the count
            // below, which grows by one, this shows that no second x was made.
            EXPECT_EQ(edges(fresh, stored, "R").size(), 1u);
            EXPECT_EQ(all_nodes().size(), nodes_before + 1);
        } else {
            ASSERT_FALSE(rows.ok());
            EXPECT_EQ(rows.error().message(), c.error);
            EXPECT_EQ(all_nodes().size(), nodes_before);
            // The this-> is needed because the local variable `rows` hides the fixture's method of
            // the same name.
            EXPECT_EQ(this->rows("edge_props"), edge_rows_before);
        }
    }
}

TEST_F(CreateTest, CreatedNodesEnterTheIndexes) {
    const std::vector<std::string> name = {"name"};
    // Both indexes exist before any node does, so the entries found below can only come from the
    // CREATE itself.
    must(storage::index::create_composite_index(conn(), "P", name));
    must(storage::fts::create_fulltext_index_impl(conn(), "P", "bio", storage::catalogue::FtsTokenizerKind::Trigram));
    Result<Rows> rows = run("CREATE (a:P {name: 'Ann', bio: 'likes graphs'})-[:R]->(b:Q {name: 'Bob'})");
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    const NodeId a = node_at(rows.value().front(), "a");
    EXPECT_EQ(take(quillmere::testing::index_ids(conn(), "P", "name", Value("Ann"))), std::vector<NodeId>{a});
    // Bob has the indexed property but the label Q, and the index covers P only.
    EXPECT_TRUE(take(quillmere::testing::index_ids(conn(), "P", "name", Value("Bob"))).empty());
    // "graph" is only a part of the stored word "graphs"; the trigram tokenizer matches such
    // substrings.
    const auto hits = take(storage::fts::fulltext_lookup(conn(), "P", "bio", "graph"));
    ASSERT_TRUE(hits.has_value());
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().first, static_cast<std::int64_t>(a.value));
}

// Whole statements through the query entry, over the fixture's Ann -[:KNOWS]-> Bob.
using CreateQuery = testing::EntryTest;

TEST_F(CreateQuery, CreatedEntitiesReturnAsTheirValues) {
    Result<Rows> rows = run("CREATE (n:P:B {name: 'Cy', __id: 5})-[r:R {w: 1}]->(m) RETURN n, r, m");
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    ASSERT_EQ(rows.value().size(), 1u);
    const quillmere::testing::Row& row = rows.value().front();
    const Value* n = row.get("n");
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->if_node(), nullptr) << "n is no node";
    const types::Node stored = take(storage::node::get_node(conn(), n->if_node()->id));
    // Labels come back in stored order, not as written: `:P:B` gives B, P.
    EXPECT_EQ(n->if_node()->labels, (std::vector<std::string>{"B", "P"}));
    EXPECT_EQ(stored.labels, n->if_node()->labels);
    // The returned value leaves out the property named __id, and the node's id is not taken from
    // it either, as the check against 5 shows.
    EXPECT_EQ(n->if_node()->properties, (types::PropertyMap{{"name", Value("Cy")}}));
    EXPECT_NE(n->if_node()->id, NodeId(5));

    const Value* r = row.get("r");
    const Value* m = row.get("m");
    ASSERT_NE(r, nullptr);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(r->if_edge(), nullptr) << "r is no relationship";
    ASSERT_NE(m->if_node(), nullptr) << "m is no node";
    const auto sequenced = take(storage::edge::get_all_edge_props(conn(), stored.id, m->if_node()->id, "R"));
    ASSERT_EQ(sequenced.size(), 1u);
    // The number in the returned value must be the stored one, since it is what tells parallel
    // relationships between the same nodes apart.
    EXPECT_EQ(r->if_edge()->seq, static_cast<std::int64_t>(sequenced.front().first));
    EXPECT_EQ(r->if_edge()->properties, (types::PropertyMap{{"w", Value(1)}}));
}

// Checks that the returned relationship values agree with storage in ends, type, properties and
// number, for an arrow written in each direction.
TEST_F(CreateQuery, RelationshipsCarryStoredEndsAndSequence) {
    Result<Rows> rows =
        run("CREATE (a:P)-[r:KNOWS {since: 2020, gone: null}]->(b:P), (a)<-[s:LIKES]-(b) RETURN a, b, r, s, "
            "r.since AS since, r.gone AS gone, type(r) AS t");
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    ASSERT_EQ(rows.value().size(), 1u);
    const quillmere::testing::Row& row = rows.value().front();
    const Value a_value = at(row, "a");
    const Value b_value = at(row, "b");
    const Value r_value = at(row, "r");
    const Value s_value = at(row, "s");
    ASSERT_NE(a_value.if_node(), nullptr);
    ASSERT_NE(b_value.if_node(), nullptr);
    const NodeId a = a_value.if_node()->id;
    const NodeId b = b_value.if_node()->id;

    const auto knows = take(storage::edge::get_all_edge_props(conn(), a, b, "KNOWS"));
    ASSERT_EQ(knows.size(), 1u);
    // The null property `gone` is not stored at all, and reading r.gone in the RETURN still gives
    // null instead of an error.
    EXPECT_EQ(knows.front().second, (types::PropertyMap{{"since", Value(2020)}}));
    // The arrow points the stored edge: LIKES runs from b to a.
    EXPECT_TRUE(take(storage::edge::get_all_edge_props(conn(), a, b, "LIKES")).empty());
    const auto likes = take(storage::edge::get_all_edge_props(conn(), b, a, "LIKES"));
    ASSERT_EQ(likes.size(), 1u);

    EXPECT_EQ(at(row, "t"), Value("KNOWS"));
    EXPECT_EQ(at(row, "since"), Value(2020));
    EXPECT_EQ(at(row, "gone"), Value());
    const types::Edge* r = r_value.if_edge();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->src, a);
    EXPECT_EQ(r->dst, b);
    EXPECT_EQ(r->label, "KNOWS");
    EXPECT_EQ(r->properties, knows.front().second);
    EXPECT_EQ(r->seq, static_cast<std::int64_t>(knows.front().first));
    const types::Edge* s = s_value.if_edge();
    ASSERT_NE(s, nullptr);
    // For `(a)<-[s:LIKES]-(b)` the source is b although a is written first.
    EXPECT_EQ(s->src, b);
    EXPECT_EQ(s->dst, a);
    EXPECT_EQ(s->seq, static_cast<std::int64_t>(likes.front().first));
}

TEST_F(CreateQuery, ValuesAndOrders) {
    // Parameters that are present, one of them with a null value; the map must outlive the cases,
    // which hold a pointer to it.
    const types::PropertyMap params{{"name", Value("Dee")}, {"age", Value()}};
    struct Case {
        std::string setup;  // run first when set
        std::string query;
        // Null when the query is run without parameters.
        const types::PropertyMap* params;
        std::string column;
        std::vector<Value> want;
    };
    const Case kCases[] = {
        {"", "CREATE (a {x: 1}), (b {y: a.x}) RETURN b.y AS y", nullptr, "y", {Value(1)}},
        {"", "CREATE (n:Q {name: $name, age: $age}) RETURN n.name AS v", &params, "v", {Value("Dee")}},
        // Three parallel relationships of one CREATE read back in creation order.
        {"CREATE (a:X)-[:R {k: 1}]->(b:X), (a)-[:R {k: 2}]->(b), (a)-[:R {k: 3}]->(b)",
         "MATCH (:X)-[r:R]->(:X) RETURN r.k AS k", nullptr, "k", {Value(1), Value(2), Value(3)}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        if (!c.setup.empty()) {
            Result<Rows> setup = run(c.setup);
            ASSERT_TRUE(setup.ok()) << setup.error().message();
            // At the query entry a statement without RETURN gives no rows, whereas the operator
            // tests above see the rows of the write itself.
            EXPECT_TRUE(setup.value().empty()) << "a write on top returns no rows";
        }
        EXPECT_EQ(column(c.query, c.column, c.params), c.want);
    }
    // The null parameter stored nothing.
    const auto q = take(storage::node::find_nodes_by_label(conn(), "Q"));
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q.front().properties, (types::PropertyMap{{"name", Value("Dee")}}));
}

TEST_F(CreateQuery, ParameterWithoutAMapFailsWhereItIsUsed) {
    // The fixture has stored nodes already, so the test compares with the count before the query
    // and not with zero.
    const std::size_t before = take(storage::node::find_nodes_by_label(conn(), "")).size();
    Result<Rows> rows = run("CREATE (n:Z {x: $x})");
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().message(),
              "ArgumentError(MissingParameter) at runtime: unresolved parameter: $x\n"
              "  hint: pass `x` with the query's parameters, as in `db.query(text, {\"x\": ...})`");
    EXPECT_EQ(take(storage::node::find_nodes_by_label(conn(), "")).size(), before);
}

TEST_F(CreateQuery, ValuesSeeTheRelationshipsOfEarlierRecords) {
    // A value that reads relationships sees those made for the records before its own.
    struct Case {
        std::string value;
        std::vector<Value> want;
    };
    const Case kCases[] = {
        {"size([(a)-[:K]->() | 1])", {Value(0), Value(1), Value(2)}},
        {"EXISTS { (a)-[:K]->() }", {Value(false), Value(true), Value(true)}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        // Each case needs exactly one A without relationships. The delete removes the A left by
        // the case before and matches nothing the first time.
        for (const char* setup_query : {"MATCH (a:A) DETACH DELETE a", "CREATE (:A)"}) {
            Result<Rows> setup = run(setup_query);
            ASSERT_TRUE(setup.ok()) << setup.error().message();
        }
        // One A and one Bob give one row per i. The three values therefore see 0, 1 and 2 earlier
        // K relationships, and EXISTS turns from false to true at the second record. Computing all
        // values before the first write would give 0, 0, 0.
        EXPECT_EQ(column("UNWIND [1, 2, 3] AS i MATCH (a:A), (b:Person {name: 'Bob'}) "
                         "CREATE (a)-[k:K {v: " + c.value + "}]->(b) RETURN k.v AS v",
                         "v"),
                  c.want);
    }
}

// Runs the same writes on two databases, one through a single statement and one through direct
// storage calls, then compares their whole contents. It uses no fixture because it needs two
// databases.
TEST(CreateWrites, HeldRelationshipsStoreWhatOneByOneStores) {
    // CREATE after other clauses writes its relationships together; the file must hold exactly what creating
    // them one by one, in order, writes: property rows, adjacency rows, sequence numbers and type counters.
    struct Pair {
        // The ends are given as pid values, which also serve as indexes into the ids that prepare
        // returns.
        std::int64_t a;
        std::int64_t b;
        std::optional<std::int64_t> w;
    };
    // The list repeats (0, 1) and (1, 0), runs pairs in both directions, ties node 2 to itself and
    // leaves one w out, so that numbering, adjacency and missing properties are all exercised.
    const Pair kPairs[] = {{0, 1, 1}, {1, 0, 2}, {0, 1, 3}, {2, 2, std::nullopt}, {3, 0, 5}, {0, 3, 6}, {1, 0, 7}};
    // Persons 0 .. 3 by pid, and one K already stored, so that rows and counters exist before.
    const auto prepare = [](db::Database& db) {
        must(db.begin_write());
        // Filled in pid order, so ids[pid] is the node with that pid.
        std::vector<NodeId> ids;
        for (std::int64_t pid = 0; pid < 4; ++pid) {
            ids.push_back(take(storage::node::create_node(db.conn(), std::vector<std::string>{"P"},
                                                          types::PropertyMap{{"pid", Value(pid)}})));
        }
        take(storage::edge::create_edge(db.conn(), ids[0], ids[1], "K", {}));
        must(db.commit());
        return ids;
    };
    db::Database together = take(db::Database::open_memory());
    db::Database one_by_one = take(db::Database::open_memory());
    // Both databases go through the same steps from empty, which the comparison of their contents
    // depends on. Only the ids of the second are kept, because the first finds its nodes by pid.
    prepare(together);
    const std::vector<NodeId> ids = prepare(one_by_one);

    types::List rows;
    for (const Pair& pair : kPairs) {
        types::PropertyMap row{{"a", Value(pair.a)}, {"b", Value(pair.b)}};
        // Without the key, r.w is null in the query and no property is stored, which matches the
        // empty property map on the one-by-one side.
        if (pair.w) row.insert_or_assign("w", Value(*pair.w));
        rows.emplace_back(std::move(row));
    }
    const types::PropertyMap params{{"rows", Value(std::move(rows))}};
    must(together.begin_write());
    const record::ResultTable returned = take(together.execute_with_params(
        "UNWIND $rows AS r MATCH (a:P {pid: r.a}), (b:P {pid: r.b}) CREATE (a)-[k:K {w: r.w}]->(b)-[:K_X]->(a) "
        "RETURN k",
        &params));
    must(together.commit());

    must(one_by_one.begin_write());
    std::vector<std::int64_t> k_seqs;
    // Each pair writes its K before its K_X, in the order of the pattern in the query. Writing all
    // K first would be a different sequence of creations from the one the statement describes.
    for (const Pair& pair : kPairs) {
        const NodeId a = ids[static_cast<std::size_t>(pair.a)];
        const NodeId b = ids[static_cast<std::size_t>(pair.b)];
        types::PropertyMap properties;
        if (pair.w) properties.insert_or_assign("w", Value(*pair.w));
        k_seqs.push_back(take(storage::edge::create_edge(one_by_one.conn(), a, b, "K", std::move(properties))));
        take(storage::edge::create_edge(one_by_one.conn(), b, a, "K_X", {}));
    }
    must(one_by_one.commit());

    // Compares the two databases in full, so a difference in numbering or counters shows even when
    // the same relationships exist on both sides.
    EXPECT_EQ(quillmere::testing::dump(together.conn()), quillmere::testing::dump(one_by_one.conn()));
    ASSERT_EQ(returned.size(), k_seqs.size());
    for (std::size_t at_row = 0; at_row < returned.size(); ++at_row) {
        SCOPED_TRACE(at_row);
        const Value* k = quillmere::testing::ResultRow(returned, at_row).get("k");
        ASSERT_NE(k, nullptr);
        ASSERT_NE(k->if_edge(), nullptr);
        // Row i must return the relationship made for pair i, so holding the writes back must not
        // change which number a variable receives.
        EXPECT_EQ(k->if_edge()->seq, k_seqs[at_row]);
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor
