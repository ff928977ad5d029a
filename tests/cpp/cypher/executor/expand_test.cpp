// Expansion over relationships: row orders, parallel and undirected edges, walks and their inline properties,
// re-bound variables, caps and the budget.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/graph_test_util.h"
#include "common/plan_of.h"
#include "common/result_rows.h"
#include "cypher/entry/execute.h"
#include "cypher/executor/run.h"
#include "cypher/executor/sources/node_search.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "cypher/record/compound_binding.h"
#include "cypher/schema_infer/schema_infer.h"
#include "row_support.h"
#include "storage/edge/edge.h"
#include "storage/kv/kv.h"
#include "storage/node/node.h"
#include "types/text.h"

namespace quillmere::cypher::executor {

using quillmere::testing::Rows;

using quillmere::testing::copied_rows;
namespace {

using quillmere::testing::Row;
using quillmere::testing::expect_error;
using quillmere::testing::must;
using quillmere::testing::take;
using types::ErrorKind;
using types::List;
using types::NodeId;
using types::PropertyMap;
using types::Value;

class Expansion : public quillmere::testing::GraphTest {
  protected:
    NodeId node(std::string name, std::vector<std::string> labels = {"N"}) {
        return take(storage::node::create_node(conn(), labels, PropertyMap{{"name", Value(std::move(name))}}));
    }
    std::int64_t edge(NodeId from, NodeId to, std::string_view type, PropertyMap properties = {}) {
        return take(storage::edge::create_edge(conn(), from, to, type, std::move(properties)));
    }

    // Nodes named by single characters, made in order of first mention, and a T edge for each pair of `pairs`
    // ("ab bc": a -> b, then b -> c), the i-th holding {key: weights[i]} when a key is given. Returns the ids by
    // name.
    std::map<char, NodeId> edges_of(std::string_view pairs, std::string key = {}, std::vector<Value> weights = {}) {
        std::map<char, NodeId> ids;
        const auto id = [&](char name) {
            if (!ids.contains(name)) ids.emplace(name, node(std::string(1, name)));
            return ids.at(name);
        };
        for (std::size_t at = 0, count = 0; at + 1 < pairs.size(); at += 3, ++count) {
            PropertyMap properties;
            if (!key.empty()) properties.insert_or_assign(key, weights.at(count));
            edge(id(pairs[at]), id(pairs[at + 1]), "T", std::move(properties));
        }
        return ids;
    }

    Result<Rows> run(std::string_view query, const PropertyMap* params = nullptr, ExecContext ctx = ExecContext()) {
        return copied_rows(execute_cypher(conn(), query, params, std::move(ctx), QueryCaches{}));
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
        for (const Row& row : rows.value()) {
            const Value* value = row.get(name);
            texts.push_back(value != nullptr ? types::debug_string(*value) : "<missing>");
        }
        return texts;
    }

    // A copy of the first operator of `kind` (pre-order) in the plan of `query`, with everything under it.
    ir::OpPtr operator_of(std::string_view query, ir::OpKind kind) {
        const ast::Statement statement = take(parser::parse(query));
        const ir::OpPtr plan = take(planner::plan_with_procedures(conn(), statement, {}, nullptr));
        std::vector<const ir::LogicalOp*> pending{plan.get()};
        while (!pending.empty()) {
            const ir::LogicalOp* op = pending.back();
            pending.pop_back();
            if (op->kind() == kind) return op->clone();
            std::vector<const ir::LogicalOp*> inputs = op->inputs();
            for (auto at = inputs.rbegin(); at != inputs.rend(); ++at) pending.push_back(*at);
        }
        ADD_FAILURE() << "no " << ir::op_name(kind) << " in the plan of " << query;
        return take(ir::LogicalOp::make(ir::SingleRow{}));
    }

    // The rows of the first Expand of the plan of `query`, run on its own after `adjust` changed it.
    Result<Rows> run_expand(std::string_view query, ExecContext ctx = ExecContext(),
                            void (*adjust)(ir::Expand&) = nullptr) {
        ir::OpPtr expand = operator_of(query, ir::OpKind::Expand);
        if (adjust != nullptr && expand->get_if<ir::Expand>() != nullptr) adjust(*expand->get_if<ir::Expand>());
        return executor::testing::run_operator(conn(), *expand, ctx);
    }

    // An Expand over the rows of `input`, from `src` to `dst` with `rel_variable`, as written; the rows carry the
    // relationship's property k.
    Result<Rows> expand_over(ir::OpPtr input, std::string src, std::string dst, std::string rel_variable,
                             ast::RelDirection direction, bool var_length = false) {
        const schema_infer::PropertyRefs refs{{rel_variable, {"k"}}};
        ir::Expand expand;
        expand.input = std::move(input);
        expand.src = std::move(src);
        expand.dst = std::move(dst);
        expand.rel_variable = std::move(rel_variable);
        expand.direction = direction;
        expand.var_length = var_length;
        if (var_length) expand.max_hops = 2;
        QM_ASSIGN_OR_RETURN(const ir::OpPtr op, ir::LogicalOp::make(std::move(expand)));
        return executor::testing::run_operator(conn(), *op, ExecContext(), &refs);
    }
};

// The debug texts of column `name` of `rows`.
std::vector<std::string> texts_of(const Rows& rows, std::string_view name) {
    std::vector<std::string> texts;
    for (const Row& row : rows) {
        const Value* value = row.get(name);
        texts.push_back(value != nullptr ? types::debug_string(*value) : "<missing>");
    }
    return texts;
}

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
    for (int n = 1; n <= 9; ++n) ids.push_back(node(std::string("n").append(std::to_string(n))));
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
    for (const Row& row : rows) ends.push_back(types::debug_string(*row.get("n")));
    EXPECT_EQ(ends, values({as_int(id(5)), as_int(id(9)), as_int(id(3))}));
}

TEST_F(Expansion, WalkOrders) {
    edges_of("AB AC BD CE");
    EXPECT_EQ(column("MATCH (x {name: 'A'})-[:T*1..2]->(y) RETURN y.name AS v", "v"), values({"B", "C", "E", "D"}));
    // The zero-hop walk first, then as the walk found them.
    EXPECT_EQ(column("MATCH (x {name: 'A'})-[:T*0..2]->(y) RETURN y.name AS v", "v"),
              values({"A", "B", "C", "E", "D"}));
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
    for (const Row& row : rows) {
        // Equal maps between the same ends print alike, yet two stored edges are two values.
        EXPECT_EQ(*row.get("same"), Value(false));
        EXPECT_NE(*row.get("r1"), *row.get("r2"));
        EXPECT_EQ(types::to_string(*row.get("r1")), types::to_string(*row.get("r2")));
    }
}

// One MATCH clause binds each stored relationship at most once, whether single hops, walks or comma-separated
// patterns bind it, in either direction; a later clause may bind it again.
TEST_F(Expansion, NoRelationshipIsBoundTwiceInOneClauseByHopsAndWalks) {
    struct Case {
        std::string_view query;
        std::vector<std::string> want;
    };
    const auto expect_all = [&](std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.query);
            EXPECT_EQ(column(c.query, "v"), c.want);
        }
    };
    ASSERT_TRUE(run("CREATE (:A {id: 1})-[:S]->(:A {id: 2})").ok());
    expect_all({
        {"MATCH (x)-[*1..1]-(y)-[r:S]-(z) RETURN x.id AS v", {}},
        {"MATCH (x)-[r:S]-(y)-[*1..1]-(z) RETURN x.id AS v", {}},
        {"MATCH (x)-[*1..3]-(y)-[*1..3]-(z) RETURN x.id AS v", {}},
        {"MATCH (x)-[rs*1..2]->(y)<-[r]-(z) RETURN x.id AS v", {}},
        {"MATCH (x)-[r:S]-(y), (z)-[*1..1]-(w) RETURN count(*) AS v", values({0})},
        {"MATCH (x)-[*1..1]-(y), (z)-[*1..2]-(w) RETURN count(*) AS v", values({0})},
        {"MATCH (x)-[*1..1]-(y), (y)-[r]-(z) RETURN count(*) AS v", values({0})},
        {"MATCH p = (x)-[*1..1]-(y)-[r:S]-(z) RETURN length(p) AS v", {}},
        // Another clause may bind the relationship again.
        {"MATCH (x)-[r:S]-(y) MATCH (z)-[*1..1]-(w) RETURN count(*) AS v", values({4})},
        {"MATCH (x)-[*1..1]-(y) MATCH (y)-[*1..1]-(z) RETURN count(*) AS v", values({2})},
        {"MATCH (x {id: 1}) MATCH (x)-[*1..1]-(y)-[r:S]-(z) RETURN x.id AS v", {}},
        {"MATCH (x {id: 1}) OPTIONAL MATCH (x)-[*1..1]-(y)-[r:S]-(z) RETURN z.id AS v", values({Value()})},
        {"MATCH (x {id: 1}) OPTIONAL MATCH (x)-[r:S]-(y), (z)-[*1..1]-(w) RETURN w.id AS v", values({Value()})},
        {"MATCH (x {id: 1}) OPTIONAL MATCH (x)-[*1..1]-(y) OPTIONAL MATCH (y)-[*1..1]-(z) RETURN z.id AS v",
         values({1})},
        {"MATCH (x) WHERE EXISTS { (x)-[*1..1]-(y)-[:S]-(z) } RETURN x.id AS v", {}},
        {"MATCH (x) WHERE (x)-[:S]-()-[*1..2]-() RETURN x.id AS v", {}},
        {"MATCH (x) RETURN [(x)-[*1..1]-()-[*1..1]-(z) | z.id] AS v", values({List{}, List{}})},
    });
    // With a second relationship each walk finds the other one.
    ASSERT_TRUE(run("MATCH (y:A {id: 2}) CREATE (y)-[:S]->(:A {id: 3})").ok());
    expect_all({
        {"MATCH (x)-[*1..1]-(y)-[r:S]-(z) RETURN x.id AS v", values({1, 3})},
        {"MATCH (x)-[*1..3]-(y)-[*1..3]-(z) RETURN x.id AS v", values({1, 3})},
        {"MATCH (x)-[r:S]-(y), (z)-[*1..1]-(w) RETURN count(*) AS v", values({8})},
        {"MATCH (x) WHERE EXISTS { (x)-[*1..1]-(y)-[:S]-(z) } RETURN x.id AS v", values({1, 3})},
    });
}

TEST_F(Expansion, LimitStopsTheExpansion) {
    for (const char* name : {"s1", "s2"}) {
        const NodeId source = node(name, {"S"});
        for (int n = 0; n < 8; ++n) edge(source, node("t"), "T");
    }
    EXPECT_EQ(take(run("MATCH (x:S)-[r:T]->(y) RETURN y LIMIT 5")).size(), 5u);
    EXPECT_EQ(take(run("MATCH (x:S)-[r:T*1..1]->(y) RETURN y LIMIT 5")).size(), 5u);
    EXPECT_EQ(take(run_expand("MATCH (x:S)-[r:T]->(y) RETURN y")).size(), 16u);
}

// ---- walks ----

TEST_F(Expansion, WalkInlinePropertiesRestrictEveryEdge) {
    const std::map<char, NodeId> ids = edges_of("ab bc ad", "w", {1, 1, 2});
    edge(ids.at('a'), node("n"), "T", PropertyMap{{"w", Value()}});  // a stored null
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
        {"MATCH (x {name: 'a'})-[:T*1..2 {w: null}]->(y) RETURN y.name AS v", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " " + types::to_string(Value(c.params)));
        EXPECT_EQ(column(c.query, "v", &c.params), c.want);
    }
}

TEST_F(Expansion, WalkInlinePropertiesEvaluatedPerRow) {
    const NodeId one = take(storage::node::create_node(conn(), std::vector<std::string>{"S"},
                                                       PropertyMap{{"name", Value("s1")}, {"w", Value(1)}}));
    const NodeId two = take(storage::node::create_node(conn(), std::vector<std::string>{"S"},
                                                       PropertyMap{{"name", Value("s2")}, {"w", Value(2)}}));
    const NodeId three = take(storage::node::create_node(conn(), std::vector<std::string>{"S"},
                                                         PropertyMap{{"name", Value("s3")}}));
    const NodeId b = node("b");
    edge(one, b, "T", PropertyMap{{"w", Value(1)}});
    edge(b, node("c"), "T", PropertyMap{{"w", Value(1)}});
    edge(one, node("d"), "T", PropertyMap{{"w", Value(2)}});
    edge(two, node("e"), "T", PropertyMap{{"w", Value(2)}});
    edge(two, node("f"), "T", PropertyMap{{"w", Value(1)}});
    edge(three, node("g"), "T", PropertyMap{{"w", Value(1)}});
    // s3 has no w: null restricts its walks to nothing.
    EXPECT_EQ(column("MATCH (s:S)-[:T*1..2 {w: s.w}]->(y) RETURN y.name AS v", "v"), values({"b", "c", "e"}));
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
                 "variable-length traversal work (3) exceeds maximum of 3\n  hint: narrow the hop range (as in "
                 "`-[*1..5]->`), add property predicates, or LIMIT the result");
}

// The budget is the query's, not each walk's: three starts each walk s->m->e for 3 units (2 candidates, 1 copied
// step), well under a budget of 8, yet together they spend 9. A distinct-end search examines 2 relationships from
// each start, 6 in all. Single hops spend nothing, however many rows they join.
TEST_F(Expansion, WalkWorkBudgetIsSpentByTheWholeQuery) {
    for (int start = 0; start < 3; ++start) {
        const NodeId middle = node("m");
        edge(node("s", {"S"}), middle, "T");
        edge(middle, node("e"), "T");
    }
    struct Case {
        std::string_view query;
        std::uint64_t budget;
        std::string want;  // the count, or the error text
    };
    const auto over = [](std::uint64_t budget) {
        const std::string units = std::to_string(budget);
        return "variable-length traversal work (" + units + ") exceeds maximum of " + units +
               "\n  hint: narrow the hop range (as in `-[*1..5]->`), add property predicates, or LIMIT the "
               "result";
    };
    const Case cases[] = {
        {"MATCH (x:S)-[:T*1..2]->(y) RETURN count(*) AS n", 9, "6"},
        {"MATCH (x:S)-[:T*1..2]->(y) RETURN count(*) AS n", 8, over(8)},
        {"MATCH (x:S) OPTIONAL MATCH (x)-[:T*1..2]->(y) RETURN count(y) AS n", 8, over(8)},
        {"MATCH (x:S) MATCH (x)-[:T*2..2]->(y) RETURN count(y) AS n", 8, over(8)},
        {"MATCH (x:S)-[:T*1..2]->(y) RETURN count(DISTINCT y) AS n", 6, "6"},
        {"MATCH (x:S)-[:T*1..2]->(y) RETURN count(DISTINCT y) AS n", 5, over(5)},
        {"MATCH (x:S)-[:T]->(m)-[:T]->(y) RETURN count(*) AS n", 1, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " within " + std::to_string(c.budget));
        ExecContext ctx;
        ctx.max_traversal_work = c.budget;
        Result<Rows> rows = run(c.query, nullptr, std::move(ctx));
        std::string got;
        if (!rows.ok()) {
            got = rows.error().message();
            EXPECT_EQ(rows.error().kind(), ErrorKind::LimitExceeded);
        } else if (rows->size() == 1 && rows->front().get("n") != nullptr) {
            got = types::to_string(*rows->front().get("n"));
        }
        EXPECT_EQ(got, c.want);
    }
}

// The count is each run's, not the context's: one context lent to two runs of one plan lets each spend the whole
// budget (9 units here), so the second gives the same count instead of failing on what the first spent.
TEST_F(Expansion, WalkWorkBudgetStartsAfreshForEachRun) {
    for (int start = 0; start < 3; ++start) {
        const NodeId middle = node("m");
        edge(node("s", {"S"}), middle, "T");
        edge(middle, node("e"), "T");
    }
    const plan_cache::PlanPtr plan =
        quillmere::testing::plan_of(conn(), "MATCH (x:S)-[:T*1..2]->(y) RETURN count(*) AS n");
    ExecContext given;
    given.max_traversal_work = 9;
    const ExecContext& ctx = given;
    for (int run_at = 0; run_at < 2; ++run_at) {
        SCOPED_TRACE(run_at);
        Result<Rows> rows = copied_rows(execute_with_ctx(conn(), *plan, ctx));
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(types::to_string(*rows->front().get("n")), "6");
    }
}

// A walk is held to the budget, the steps of the paths it finds included: the chain a->b->c->d costs
// 3 candidates and 0 + 1 + 2 copied steps; five nodes each linked to every other (trails of up to 20 hops) run
// out of any small budget.
TEST_F(Expansion, WalkWorkBudgetCountsEveryStepOnEveryEngine) {
    const NodeId a = node("a");
    const NodeId b = node("b");
    const NodeId c = node("c");
    edge(a, b, "T");
    edge(b, c, "T");
    edge(c, node("d"), "T");
    std::vector<NodeId> clique;
    for (int n = 0; n < 5; ++n) clique.push_back(node(std::string("k").append(std::to_string(n))));
    for (const NodeId from : clique) {
        for (const NodeId to : clique) {
            if (from != to) edge(from, to, "K");
        }
    }
    struct Case {
        std::string_view query;
        std::uint64_t budget;
        std::string want;  // the count, or the error text
    };
    const std::string over_5 = "variable-length traversal work (5) exceeds maximum of 5\n  hint: narrow the hop range "
                               "(as in `-[*1..5]->`), add property predicates, or LIMIT the result";
    const std::string over_2000 = "variable-length traversal work (2000) exceeds maximum of 2000\n  hint: narrow the hop "
                                  "range (as in `-[*1..5]->`), add property predicates, or LIMIT the result";
    const Case cases[] = {
        {"MATCH p = (x {name: 'a'})-[:T*1..3]->(y) RETURN count(p) AS n", 6, "3"},
        {"MATCH p = (x {name: 'a'})-[:T*1..3]->(y) RETURN count(p) AS n", 5, over_5},
        {"MATCH (x {name: 'a'}) MATCH (x)-[:T*1..3]->(y) RETURN count(*) AS n", 5, over_5},
        {"MATCH (x {name: 'a'}) OPTIONAL MATCH (x)-[:T*1..3]->(y) RETURN count(y) AS n", 5, over_5},
        {"MATCH p = (x {name: 'k0'})-[*1..20]->(y) RETURN count(p) AS n", 2000, over_2000},
    };
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.query);
            ExecContext ctx;
            ctx.max_traversal_work = c.budget;
            Result<Rows> rows = run(c.query, nullptr, std::move(ctx));
            std::string got;
            if (!rows.ok()) {
                got = rows.error().message();
            } else if (rows->size() == 1 && rows->front().get("n") != nullptr) {
                got = types::to_string(*rows->front().get("n"));
            }
            EXPECT_EQ(got, c.want);
        }
    }
}

// ---- bound variables ----

TEST_F(Expansion, BoundRelationshipVariableChoosesItsEdge) {
    const NodeId a = edges_of("ab ab ac ba", "k", {1, 2, 3, 4}).at('a');
    const auto bound = [&] { return operator_of("MATCH (a {name: 'a'})-[r:T]->(b) RETURN r", ir::OpKind::Expand); };
    // Expanding again from a with r bound finds only the relationship each row already holds.
    Rows rows = take(expand_over(bound(), "a", "y", "r", ast::RelDirection::Outgoing));
    EXPECT_EQ(texts_of(rows, "r.k"), values({1, 2, 3}));
    EXPECT_EQ(texts_of(rows, "y"), texts_of(rows, "b"));
    // From the other end, undirected: the same edge, met against its direction (b -> a is another edge).
    rows = take(expand_over(bound(), "b", "y", "r", ast::RelDirection::Undirected));
    EXPECT_EQ(texts_of(rows, "r.k"), values({1, 2, 3}));
    EXPECT_EQ(texts_of(rows, "y"), values({as_int(a), as_int(a), as_int(a)}));
    EXPECT_TRUE(take(expand_over(bound(), "b", "y", "r", ast::RelDirection::Outgoing)).empty());

    // A bound walk keeps only the same walk: a -> b -> a (k 1 then 4) and (k 2 then 4).
    rows = take(expand_over(operator_of("MATCH (a {name: 'a'})-[r:T*2..2]->(b) RETURN r", ir::OpKind::Expand), "a",
                            "y", "r", ast::RelDirection::Outgoing, true));
    ASSERT_EQ(rows.size(), 2u);
    for (const Row& row : rows) {
        const types::List& walk = *row.get("r")->if_list();
        ASSERT_EQ(walk.size(), 2u);
        EXPECT_EQ(walk[1].if_edge()->properties, (PropertyMap{{"k", Value(4)}}));
        EXPECT_EQ(*row.get("y"), Value(as_int(a)));
    }
    EXPECT_NE(rows[0].get("r")->if_list()->at(0).if_edge()->properties,
              rows[1].get("r")->if_list()->at(0).if_edge()->properties);
}

// A source bound to null expands to nothing; one bound to a value that is not a node is a type error, a number
// included: it is no node id, though a node with that id exists.
TEST_F(Expansion, SourcesThatAreNotNodesAreTypeErrors) {
    const NodeId a = node("a");
    edge(a, node("b"), "T");
    struct Case {
        std::string_view element;
        std::string_view type;  // empty: no rows
    };
    const Case cases[] = {
        {"null", ""}, {"'x'", "String"}, {"1.5", "Float"}, {"[1]", "List"}, {"{id: 1}", "Map"}, {"1", "Integer"},
    };
    for (const bool var_length : {false, true}) {
        SCOPED_TRACE(var_length ? "walk" : "single hop");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.element);
            ir::OpPtr input = operator_of("UNWIND [" + std::string(c.element) + "] AS s RETURN s", ir::OpKind::Unwind);
            Result<Rows> rows =
                expand_over(std::move(input), "s", "y", "r", ast::RelDirection::Outgoing, var_length);
            if (c.type.empty()) {
                ASSERT_TRUE(rows.ok()) << rows.error().message();
                EXPECT_TRUE(rows.value().empty());
            } else {
                ASSERT_FALSE(rows.ok());
                EXPECT_EQ(rows.error().message(),
                          "TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node for `s` but was " +
                              std::string(c.type));
            }
        }
        // A missing source column expands to nothing.
        Result<Rows> rows = expand_over(operator_of("UNWIND [1] AS s RETURN s", ir::OpKind::Unwind), "t", "y", "r",
                           ast::RelDirection::Outgoing, var_length);
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        EXPECT_TRUE(rows.value().empty());
    }
}

TEST_F(Expansion, BoundDestinationKeepsOnlyItsNode) {
    edges_of("ab ba bc ca");
    // The second hop ends at the x already bound, never at c.
    EXPECT_EQ(column("MATCH (x {name: 'a'})-[r1:T]->(y)-[r2:T]->(x) RETURN y.name AS v", "v"), values({"b"}));
    EXPECT_EQ(column("MATCH (x {name: 'a'})-[r1:T]->(y)-[:T*1..2]->(x) RETURN y.name AS v", "v"), values({"b", "b"}));
    // The zero-hop walk ends at y itself, which is not x.
    EXPECT_EQ(column("MATCH (x {name: 'a'})-[r1:T]->(y)-[:T*0..2]->(x) RETURN y.name AS v", "v"), values({"b", "b"}));
    // A destination column holding null names no node: the hop keeps nothing.
    ir::OpPtr nulls = operator_of("UNWIND [null] AS y RETURN y", ir::OpKind::Unwind);
    nulls->get_if<ir::Unwind>()->input = operator_of("MATCH (x {name: 'a'}) RETURN x", ir::OpKind::Filter);
    ASSERT_TRUE(nulls->refresh_height().ok());
    EXPECT_TRUE(take(expand_over(std::move(nulls), "x", "y", "r", ast::RelDirection::Outgoing)).empty());
}

TEST_F(Expansion, EdgeWithoutPropertyRowIsOneRelationshipNumberedZero) {
    const NodeId a = node("a");
    edge(a, node("b"), "T", PropertyMap{{"k", Value(1)}});
    raw("DELETE FROM edge_props");
    Rows rows = take(run_expand("MATCH (x {name: 'a'})-[r:T]->(y) RETURN r"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0].get("r.__edge_seq"), Value(0));
    EXPECT_EQ(rows[0].get("r.k"), nullptr);
    rows = take(run_expand("MATCH (x {name: 'a'})-[r:T*1..1]->(y) RETURN r"));
    ASSERT_EQ(rows.size(), 1u);
    const types::Edge& walked = *rows[0].get("r")->if_list()->at(0).if_edge();
    EXPECT_EQ(walked.seq, std::optional<std::int64_t>(0));
    EXPECT_TRUE(walked.properties.empty());
}

TEST_F(Expansion, DamagedRowsFailTheExpansionWithStoragesError) {
    const NodeId a = node("a");
    const NodeId b = node("b");
    const std::int64_t seq = edge(a, b, "T", PropertyMap{{"k", Value(1)}});
    // An undecodable property row, met by the single hop and by the walk that lists the edge.
    must(storage::kv::put(conn(), "edge_props",
                          storage::edge::edge_props_key(a, b, "T", static_cast<std::uint64_t>(seq)),
                          std::vector<std::uint8_t>{0xC1}));
    const types::GraphError damaged = storage::edge::get_all_edge_props(conn(), a, b, "T").error();
    for (std::string_view query : {"MATCH (x {name: 'a'})-[r:T]->(y) RETURN r",
                                   "MATCH (x {name: 'a'})-[r:T*1..1]->(y) RETURN r",
                                   "MATCH (x {name: 'b'})-[r:T]-(y) RETURN r"}) {
        SCOPED_TRACE(query);
        expect_error(run(query), damaged.kind(), damaged.message());
    }
    // A neighbour whose node row is gone, met where the neighbour is read.
    raw("DELETE FROM edge_props");
    ASSERT_TRUE(take(storage::kv::remove(conn(), "nodes", quillmere::testing::be64(b.value))));
    const types::GraphError missing = storage::node::get_node(conn(), b).error();
    for (std::string_view query : {"MATCH (x {name: 'a'})-[r:T]->(y) RETURN x, y.name AS n",
                                   "MATCH (x {name: 'a'})-[r:T*1..1]->(y) RETURN x, y"}) {
        SCOPED_TRACE(query);
        expect_error(run(query), missing.kind(), missing.message());
    }
}

// ---- caps ----

// The row cap belongs to the statement's rows: the expansion operator run on its own yields all of its rows.
TEST_F(Expansion, RowCapLeavesTheExpansionsOwnOutputAlone) {
    const NodeId a = node("a", {"S"});
    for (int n = 0; n < 3; ++n) edge(a, node("t"), "T");
    for (std::string_view query : {"MATCH (x:S)-[r:T]->(y) RETURN y", "MATCH (x:S)-[r:T*1..1]->(y) RETURN y"}) {
        SCOPED_TRACE(query);
        ExecContext ctx;
        ctx.max_result_rows = 2;
        Result<Rows> rows = run_expand(query, std::move(ctx));
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        EXPECT_EQ(rows.value().size(), 3u);
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor
