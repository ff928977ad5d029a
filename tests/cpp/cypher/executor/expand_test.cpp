// Expansion over relationships: row orders, parallel and undirected edges, walks and their inline properties,
// re-bound variables, caps and the budget; the relationship identity of rows and the entities a row holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/graph_test_util.h"
#include "cypher/entry/execute.h"
#include "cypher/executor/exec.h"
#include "cypher/executor/read.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "cypher/record/compound_binding.h"
#include "storage/edge/edge.h"
#include "storage/node/node.h"
#include "types/text.h"

namespace quillmere::cypher::executor {
namespace {

using record::NamedRecord;
using testing::expect_error;
using testing::take;
using types::ErrorKind;
using types::List;
using types::NodeId;
using types::PropertyMap;
using types::Value;

class Expansion : public testing::GraphTest {
  protected:
    NodeId node(std::string name, std::vector<std::string> labels = {"N"}) {
        return take(storage::node::create_node(conn(), labels, PropertyMap{{"name", Value(std::move(name))}}));
    }
    std::int64_t edge(NodeId from, NodeId to, std::string_view type, PropertyMap properties = {}) {
        return take(storage::edge::create_edge(conn(), from, to, type, std::move(properties)));
    }

    Result<Rows> run(std::string_view query, const PropertyMap* params = nullptr, ExecContext ctx = ExecContext()) {
        return execute_cypher(conn(), query, params, std::move(ctx), QueryCaches{});
    }

    // The debug texts of the column `name` of every row of the query, which must succeed.
    std::vector<std::string> column(std::string_view query, std::string_view name,
                                    const PropertyMap* params = nullptr) {
        Result<Rows> rows = run(query, params);
        if (!rows.ok()) {
            ADD_FAILURE() << query << ": " << rows.error().message();
            return {};
        }
        std::vector<std::string> texts;
        for (const NamedRecord& row : rows.value()) {
            const Value* value = row.get(name);
            texts.push_back(value != nullptr ? types::debug_string(*value) : "<missing>");
        }
        return texts;
    }

    // The rows of the plan's first Expand (pre-order), run on its own.
    Result<Rows> run_expand(std::string_view query, ExecContext ctx = ExecContext(),
                            void (*adjust)(ir::Expand&) = nullptr) {
        QM_ASSIGN_OR_RETURN(const ast::Statement statement, parser::parse(query));
        QM_ASSIGN_OR_RETURN(ir::OpPtr plan, planner::plan_with_procedures(conn(), statement, ctx.procedures, nullptr));
        ir::LogicalOp* expand = find_expand(*plan);
        if (expand == nullptr) {
            ADD_FAILURE() << "no Expand in the plan of " << query;
            return Rows{};
        }
        if (adjust != nullptr) adjust(std::get<ir::Expand>(expand->payload()));
        return exec(conn(), *expand, ctx);
    }

    static ir::LogicalOp* find_expand(ir::LogicalOp& root) {
        std::vector<ir::LogicalOp*> pending{&root};
        while (!pending.empty()) {
            ir::LogicalOp* op = pending.back();
            pending.pop_back();
            if (op->get_if<ir::Expand>() != nullptr) return op;
            std::vector<ir::LogicalOp*> inputs = op->inputs();
            for (auto at = inputs.rbegin(); at != inputs.rend(); ++at) {
                if (*at != nullptr) pending.push_back(*at);
            }
        }
        return nullptr;
    }
};

// The debug texts of values, as `column` gives them.
std::vector<std::string> values(std::initializer_list<Value> list) {
    std::vector<std::string> texts;
    for (const Value& value : list) texts.push_back(types::debug_string(value));
    return texts;
}

std::int64_t as_int(NodeId id) { return static_cast<std::int64_t>(id.value); }

// ---- orders ----

TEST_F(Expansion, ParallelEdgesComeInSequenceOrderAndOnceWithoutAVariable) {
    const NodeId a = node("a");
    const NodeId b = node("b");
    edge(a, b, "T", PropertyMap{{"k", Value(3)}});
    edge(a, b, "T", PropertyMap{{"k", Value(1)}});
    edge(a, b, "T", PropertyMap{{"k", Value(2)}});
    EXPECT_EQ(column("MATCH (x {name: 'a'})-[r:T]->(y) RETURN r.k AS k", "k"), values({3, 1, 2}));
    // Without a relationship variable a neighbour is one row per type, however many edges lead there.
    Rows rows = take(run_expand("MATCH (x {name: 'a'})-[r:T]->(y) RETURN y", ExecContext(),
                                [](ir::Expand& op) { op.rel_variable.reset(); }));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0].get("y"), Value(as_int(b)));
}

TEST_F(Expansion, UndirectedNeighboursOutgoingFirstThenIncomingOnly) {
    std::vector<NodeId> ids;
    for (int n = 1; n <= 9; ++n) ids.push_back(node("n" + std::to_string(n)));
    const auto id = [&](int n) { return ids[static_cast<std::size_t>(n - 1)]; };
    edge(id(1), id(9), "T", PropertyMap{{"k", Value("1>9")}});
    edge(id(1), id(5), "T", PropertyMap{{"k", Value("1>5")}});
    edge(id(9), id(1), "T", PropertyMap{{"k", Value("9>1")}});
    edge(id(3), id(1), "T", PropertyMap{{"k", Value("3>1")}});
    EXPECT_EQ(column("MATCH (s {name: 'n1'})-[r:T]-(n) RETURN r.k AS k", "k"),
              values({"1>5", "1>9", "9>1", "3>1"}));
    Rows rows = take(run_expand("MATCH (s {name: 'n1'})-[r:T]-(n) RETURN n", ExecContext(),
                                [](ir::Expand& op) { op.rel_variable.reset(); }));
    std::vector<std::string> ends;
    for (const NamedRecord& row : rows) ends.push_back(types::debug_string(*row.get("n")));
    EXPECT_EQ(ends, values({as_int(id(5)), as_int(id(9)), as_int(id(3))}));
}

TEST_F(Expansion, WalkOrders) {
    const NodeId a = node("A");
    const NodeId b = node("B");
    const NodeId c = node("C");
    const NodeId d = node("D");
    const NodeId e = node("E");
    edge(a, b, "T");
    edge(a, c, "T");
    edge(b, d, "T");
    edge(c, e, "T");
    EXPECT_EQ(column("MATCH (x {name: 'A'})-[:T*1..2]->(y) RETURN y.name AS v", "v"), values({"B", "C", "E", "D"}));
    EXPECT_EQ(column("MATCH (x {name: 'A'})-[:T*0..1]->(y) RETURN y.name AS v", "v"), values({"A", "B", "C"}));
}

TEST_F(Expansion, UndirectedHopKeepsTheStoredDirection) {
    const NodeId a = node("a");
    const NodeId b = node("b");
    edge(b, a, "T");
    Rows rows = take(run("MATCH (x {name: 'a'})-[r:T]-(y) RETURN r.__src AS src, r.__dst AS dst, y.name AS y"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0].get("src"), Value(as_int(b)));
    EXPECT_EQ(*rows[0].get("dst"), Value(as_int(a)));
    EXPECT_EQ(*rows[0].get("y"), Value("b"));
}

TEST_F(Expansion, SelfLoopOnceInEveryDirection) {
    const NodeId a = node("a");
    edge(a, a, "L", PropertyMap{{"k", Value(1)}});
    for (std::string_view query : {"MATCH (x {name: 'a'})-[r:L]->(y) RETURN r.k AS k",
                                   "MATCH (x {name: 'a'})<-[r:L]-(y) RETURN r.k AS k",
                                   "MATCH (x {name: 'a'})-[r:L]-(y) RETURN r.k AS k"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(column(query, "k"), values({1}));
    }
}

TEST_F(Expansion, NoRelationshipIsBoundTwiceInOneRow) {
    const NodeId ann = take(storage::node::create_node(
        conn(), std::vector<std::string>{"Person"}, PropertyMap{{"name", Value("Ann")}, {"age", Value(30)}}));
    const NodeId bob = take(storage::node::create_node(
        conn(), std::vector<std::string>{"Person"}, PropertyMap{{"name", Value("Bob")}, {"age", Value(25)}}));
    edge(ann, bob, "KNOWS", PropertyMap{{"since", Value(2020)}});
    EXPECT_EQ(take(run("MATCH (a)-[r1]-(b)-[r2]-(c) RETURN c")).size(), 0u);
    EXPECT_EQ(take(run("MATCH (a)-[r1]->(b)<-[r2]-(c) RETURN c")).size(), 0u);
    // Two parallel edges are two relationships: each binds once beside the other.
    edge(ann, bob, "KNOWS", PropertyMap{{"since", Value(2020)}});
    Rows rows = take(run("MATCH (a)-[r1:KNOWS]->(b)<-[r2:KNOWS]-(c) RETURN r1, r2, r1 = r2 AS same"));
    ASSERT_EQ(rows.size(), 2u);
    for (const NamedRecord& row : rows) {
        // Equal maps between the same ends: equal values that print alike, though two stored edges.
        EXPECT_EQ(*row.get("same"), Value(true));
        EXPECT_EQ(types::to_string(*row.get("r1")), types::to_string(*row.get("r2")));
    }
}

TEST_F(Expansion, LimitHintStopsTakingRowsButNeverCutsOne) {
    for (const char* name : {"s1", "s2"}) {
        const NodeId source = node(name, {"S"});
        for (int n = 0; n < 8; ++n) edge(source, node("t"), "T");
    }
    const auto hint = [](ir::Expand& op) { op.limit_hint = 5; };
    EXPECT_EQ(take(run_expand("MATCH (x:S)-[r:T]->(y) RETURN y", ExecContext(), hint)).size(), 8u);
    EXPECT_EQ(take(run_expand("MATCH (x:S)-[r:T*1..1]->(y) RETURN y", ExecContext(), hint)).size(), 5u)
        << "a walk hands the remaining hint to storage";
    EXPECT_EQ(take(run_expand("MATCH (x:S)-[r:T]->(y) RETURN y")).size(), 16u);
}

// ---- walks ----

TEST_F(Expansion, WalkInlinePropertiesRestrictEveryEdge) {
    const NodeId a = node("a");
    const NodeId b = node("b");
    const NodeId c = node("c");
    const NodeId d = node("d");
    edge(a, b, "T", PropertyMap{{"w", Value(1)}});
    edge(b, c, "T", PropertyMap{{"w", Value(1)}});
    edge(a, d, "T", PropertyMap{{"w", Value(2)}});
    struct Case {
        std::string_view query;
        PropertyMap params;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"MATCH (x {name: 'a'})-[:T*1..2 {w: 1}]->(y) RETURN y.name AS v", {}, values({"b", "c"})},
        {"MATCH (x {name: 'a'})-[:T*1..2 {w: $w}]->(y) RETURN y.name AS v", {{"w", Value(1)}}, values({"b", "c"})},
        {"MATCH (x {name: 'a'})-[:T*1..2 {w: $w}]->(y) RETURN y.name AS v", {{"w", Value(2)}}, values({"d"})},
        {"MATCH (x {name: 'a'})-[:T*1..2 {w: $w + 1}]->(y) RETURN y.name AS v", {{"w", Value(1)}}, values({"d"})},
        // A null matches no stored property: the row expands to nothing.
        {"MATCH (x {name: 'a'})-[:T*1..2 {w: $w}]->(y) RETURN y.name AS v", {{"w", Value()}}, {}},
        {"MATCH (x {name: 'a'})-[:T*0..2 {w: $w}]->(y) RETURN y.name AS v", {{"w", Value()}}, {}},
        // Evaluated against each input row.
        {"UNWIND [1, 2] AS k WITH k MATCH (x {name: 'a'})-[:T*1..2 {w: k}]->(y) RETURN y.name AS v", {},
         values({"b", "c", "d"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " " + types::to_string(Value(c.params)));
        EXPECT_EQ(column(c.query, "v", &c.params), c.want);
    }
}

TEST_F(Expansion, WalkEdgesCarryTheirSequenceNumbers) {
    const NodeId a = node("a");
    const NodeId b = node("b");
    const NodeId c = node("c");
    edge(a, c, "U");
    const std::int64_t first = edge(a, b, "T", PropertyMap{{"k", Value(1)}});
    const std::int64_t second = edge(b, c, "T");
    Rows rows = take(run_expand("MATCH (x {name: 'a'})-[r:T*2..2]->(y) RETURN r"));
    ASSERT_EQ(rows.size(), 1u);
    const std::optional<Value> list = record::build_compound_binding(rows[0], "r");
    ASSERT_TRUE(list && list->if_list() != nullptr);
    ASSERT_EQ(list->if_list()->size(), 2u);
    const types::Edge& hop1 = *list->if_list()->at(0).if_edge();
    const types::Edge& hop2 = *list->if_list()->at(1).if_edge();
    EXPECT_EQ(hop1.seq, std::optional<std::int64_t>(first));
    EXPECT_EQ(hop1.properties, (PropertyMap{{"k", Value(1)}}));
    EXPECT_EQ(hop2.seq, std::optional<std::int64_t>(second));
    EXPECT_EQ(hop2.src, b);
    // A single hop writes the number under "r.__edge_seq", and the rebuilt relationship carries it.
    rows = take(run_expand("MATCH (x {name: 'b'})-[r:T]->(y) RETURN r"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0].get("r.__edge_seq"), Value(second));
    EXPECT_EQ(record::build_compound_binding(rows[0], "r")->if_edge()->seq, std::optional<std::int64_t>(second));
}

TEST_F(Expansion, WalkWorkBudgetPassesThrough) {
    const NodeId a = node("a");
    for (int n = 0; n < 4; ++n) edge(a, node("t"), "T");
    ExecContext ctx;
    ctx.max_traversal_work = 3;
    expect_error(run("MATCH (x {name: 'a'})-[:T*1..2]->(y) RETURN y", nullptr, std::move(ctx)),
                 ErrorKind::LimitExceeded,
                 "variable-length traversal work (3) exceeds maximum of 3\n  hint: narrow the hop range, add property "
                 "predicates, LIMIT the result, or raise Config::max_traversal_work");
}

// ---- bound variables ----

TEST_F(Expansion, BoundRelationshipVariableChoosesItsEdge) {
    const NodeId a = node("a");
    const NodeId b = node("b");
    const NodeId c = node("c");
    edge(a, b, "T", PropertyMap{{"k", Value(1)}});
    edge(a, b, "T", PropertyMap{{"k", Value(2)}});
    edge(b, c, "T", PropertyMap{{"k", Value(3)}});
    // Every edge once: the second match may only find the relationship already bound.
    EXPECT_EQ(column("MATCH ()-[r:T]->() WITH r MATCH (x)-[r]->(y) RETURN r.k AS k", "k"), values({1, 2, 3}));
    EXPECT_EQ(column("MATCH ()-[r:T]->() WITH r MATCH (x)-[r]-(y) RETURN r.k AS k, y.name AS y", "y"),
              values({"b", "a", "b", "a", "c", "b"}));
    // A walk bound earlier keeps only the same walk.
    EXPECT_EQ(column("MATCH ({name: 'a'})-[r:T*2..2]->() WITH r MATCH (x)-[r*1..2]->(y) RETURN y.name AS y", "y"),
              values({"c", "c"}));
}

TEST_F(Expansion, SourcesThatAreNotNodesExpandToNothing) {
    const NodeId a = node("a");
    edge(a, node("b"), "T");
    for (std::string_view query : {"UNWIND [null, 'x', 1.5, [1]] AS s WITH s MATCH (s)-[r:T]->(y) RETURN y",
                                   "UNWIND [null, 'x', 1.5, [1]] AS s WITH s MATCH (s)-[r:T*1..2]->(y) RETURN y"}) {
        SCOPED_TRACE(query);
        Result<Rows> rows = run(query);
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        EXPECT_TRUE(rows.value().empty());
    }
}

TEST_F(Expansion, BoundDestinationKeepsOnlyItsNode) {
    const NodeId a = node("a");
    const NodeId b = node("b");
    const NodeId c = node("c");
    edge(a, b, "T");
    edge(a, c, "T");
    edge(b, c, "T");
    Rows rows = take(run_expand("MATCH (y {name: 'c'}) MATCH (x {name: 'a'}) MATCH (x)-[r:T]->(y) RETURN y"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0].get("r.__dst"), Value(as_int(c)));
}

// ---- caps ----

TEST_F(Expansion, RowCapCountsTheExpansionsOwnOutput) {
    const NodeId a = node("a", {"S"});
    for (int n = 0; n < 3; ++n) edge(a, node("t"), "T");
    struct Case {
        std::uint64_t cap;
        std::string_view query;
        bool fails;
    };
    const Case cases[] = {
        {3, "MATCH (x:S)-[r:T]->(y) RETURN y", false},
        {2, "MATCH (x:S)-[r:T]->(y) RETURN y", true},
        {3, "MATCH (x:S)-[r:T*1..1]->(y) RETURN y", false},
        {2, "MATCH (x:S)-[r:T*1..1]->(y) RETURN y", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " cap " + std::to_string(c.cap));
        ExecContext ctx;
        ctx.max_result_rows = c.cap;
        // The scan under the expansion yields one row; only the expansion's own output meets the cap.
        Result<Rows> rows = run_expand(c.query, std::move(ctx));
        if (!c.fails) {
            ASSERT_TRUE(rows.ok()) << rows.error().message();
            EXPECT_EQ(rows.value().size(), 3u);
        } else {
            expect_error(rows, ErrorKind::Query,
                         "ConstraintViolation(Other) at runtime: result set exceeded maximum of 2 rows");
        }
    }
}

// ---- identity of relationships in a row ----

NamedRecord row_of(std::vector<std::pair<std::string, Value>> fields) {
    NamedRecord row;
    for (auto& [name, value] : fields) row.set(std::move(name), std::move(value));
    return row;
}

TEST(RelationshipIdentity, CompleteBindingsCompareByTypeEndsAndSequence) {
    struct Case {
        std::string_view name;
        std::vector<std::pair<std::string, Value>> fields;
        std::vector<read::EdgeIdentity> ids;
        bool duplicate;
    };
    const Case cases[] = {
        {"empty row", {}, {}, false},
        {"no type key",
         {{"r.__src", 1}, {"r.__dst", 2}, {"s.__src", 1}, {"s.__dst", 2}},
         {},
         false},
        {"same edge either way round",
         {{"r.__src", 2}, {"r.__dst", 1}, {"r.__type", "T"}, {"r.__edge_seq", 4},
          {"s.__src", 1}, {"s.__dst", 2}, {"s.__type", "T"}, {"s.__edge_seq", 4}},
         {{"T", NodeId(1), NodeId(2), 4}, {"T", NodeId(1), NodeId(2), 4}},
         true},
        {"parallel edges differ by sequence",
         {{"r.__src", 1}, {"r.__dst", 2}, {"r.__type", "T"}, {"r.__edge_seq", 4},
          {"s.__src", 1}, {"s.__dst", 2}, {"s.__type", "T"}, {"s.__edge_seq", 5}},
         {{"T", NodeId(1), NodeId(2), 4}, {"T", NodeId(1), NodeId(2), 5}},
         false},
        {"missing sequence counts as 0",
         {{"r.__src", 1}, {"r.__dst", 2}, {"r.__type", "T"},
          {"s.__src", 2}, {"s.__dst", 1}, {"s.__type", "T"}, {"s.__edge_seq", "x"}},
         {{"T", NodeId(1), NodeId(2), 0}, {"T", NodeId(1), NodeId(2), 0}},
         true},
        {"types differ",
         {{"r.__src", 1}, {"r.__dst", 2}, {"r.__type", "T"}, {"s.__src", 1}, {"s.__dst", 2}, {"s.__type", "U"}},
         {{"T", NodeId(1), NodeId(2), 0}, {"U", NodeId(1), NodeId(2), 0}},
         false},
        {"null ends after OPTIONAL MATCH take no part",
         {{"r.__src", Value()}, {"r.__dst", Value()}, {"r.__type", Value()},
          {"s.__src", 1}, {"s.__dst", 2}, {"s.__type", "T"}},
         {{"T", NodeId(1), NodeId(2), 0}},
         false},
        {"a relationship list takes no part",
         {{"p", List{Value(types::Edge{NodeId(1), NodeId(2), "T", {}})}}, {"s.__src", 1}, {"s.__dst", 2},
          {"s.__type", "T"}},
         {{"T", NodeId(1), NodeId(2), 0}},
         false},
        {"the bare suffix names the empty variable",
         {{".__src", 1}, {".__dst", 2}, {".__type", "T"}},
         {{"T", NodeId(1), NodeId(2), 0}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NamedRecord row = row_of(c.fields);
        EXPECT_EQ(read::collect_flat_edge_ids(row), c.ids);
        EXPECT_EQ(read::has_duplicate_relationships(row), c.duplicate);
    }
}

TEST(CompoundBindingVars, VariablesWithAnIdOrSourceKeyInByteOrder) {
    struct Case {
        std::string_view name;
        std::vector<std::pair<std::string, Value>> fields;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"nodes and relationships", {{"b.__src", 1}, {"a.__id", 1}, {"c", 1}, {"d.name", 1}}, {"a", "b"}},
        {"the first dot decides", {{"x.y.__id", 1}, {"x.__idx", 1}, {"x.__dst", 1}}, {}},
        {"each once", {{"n.__id", 1}, {"n.__src", 1}, {"n", 1}}, {"n"}},
        {"byte order, not case order", {{"b.__id", 1}, {"B.__id", 1}, {"\xc3\xa9.__id", 1}, {"a.__id", 1}},
         {"B", "a", "b", "\xc3\xa9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read::compound_binding_vars(row_of(c.fields)), c.want);
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor
