// Path values and expansions from bindings of earlier clauses: named paths and shortest paths through whole
// queries, the path assembly over hand-made bindings (null, missing and repeated parts), and a later MATCH
// expanding from the nodes and relationships an earlier clause bound.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/graph_test_util.h"
#include "common/result_rows.h"
#include "cypher/entry/execute.h"
#include "cypher/executor/expansion/path_values.h"
#include "cypher/executor/run.h"
#include "cypher/executor/util.h"
#include "cypher/record/compound_binding.h"
#include "storage/edge/edge.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor {

using quillmere::testing::Rows;

using quillmere::testing::copied_rows;
namespace {

using quillmere::testing::Row;
using testing::expect_error;
using testing::take;
using types::ErrorKind;
using types::NodeId;
using types::PropertyMap;
using types::Value;

// Graphs of nodes named by one letter (property `name`), made in order of first mention.
class PathTest : public testing::GraphTest {
  public:
    NodeId id(char name) {
        if (!ids_.contains(name)) {
            const std::vector<std::string> labels{"N"};
            ids_.emplace(name, take(storage::node::create_node(conn(), labels,
                                                               PropertyMap{{"name", Value(std::string(1, name))}})));
        }
        return ids_.at(name);
    }
    char name_of(NodeId node) const {
        for (const auto& [name, at] : ids_) {
            if (at == node) return name;
        }
        return '?';
    }
    // Edges as "ab" pairs of one type; `weight` becomes the property w when given.
    void edges(std::initializer_list<std::string_view> pairs, std::string_view type = "T",
               std::optional<std::int64_t> weight = std::nullopt) {
        for (const std::string_view pair : pairs) {
            PropertyMap properties;
            if (weight) properties.insert_or_assign("w", Value(*weight));
            const NodeId from = id(pair[0]);
            const NodeId to = id(pair[1]);
            take(storage::edge::create_edge(conn(), from, to, type, std::move(properties)));
        }
    }

    // A path as its node names, then each edge as stored source and destination, type, and w when it has one:
    // "cba:bcT,abT".
    std::string describe(const types::PathValue& path) const {
        std::string out;
        for (const types::Node& node : path.nodes) out.push_back(name_of(node.id));
        out.push_back(':');
        for (std::size_t at = 0; at < path.edges.size(); ++at) {
            const types::Edge& edge = path.edges[at];
            if (at > 0) out.push_back(',');
            out += std::string{name_of(edge.src), name_of(edge.dst)} + edge.label;
            if (const Value* weight = edge.properties.find("w"); weight != nullptr && weight->if_i64() != nullptr) {
                out += "w" + std::to_string(*weight->if_i64());
            }
        }
        return out;
    }
    std::string describe(const Value* value) const {
        if (value == nullptr) return "<missing>";
        if (value->is_null()) return "null";
        if (const types::PathValue* path = value->if_path()) return describe(*path);
        return "<not a path>";
    }

    Result<Rows> run(std::string_view query, ExecContext ctx = ExecContext()) {
        return copied_rows(execute_cypher(conn(), query, nullptr, std::move(ctx), QueryCaches{}));
    }
    // Column `column` of every row of the query, described.
    std::vector<std::string> paths(std::string_view query, std::string_view column = "p") {
        Result<Rows> rows = run(query);
        if (!rows.ok()) {
            ADD_FAILURE() << query << ": " << rows.error().message();
            return {};
        }
        std::vector<std::string> out;
        for (const Row& row : rows.value()) out.push_back(describe(row.get(column)));
        return out;
    }

    Row flat_relationship(std::string_view variable, char from, char to, std::string_view type = "T") {
        Row row;
        const std::string name(variable);
        row.set(name, Value(std::string(type)));
        row.set(name + ".__src", Value(static_cast<std::int64_t>(id(from).value)));
        row.set(name + ".__dst", Value(static_cast<std::int64_t>(id(to).value)));
        row.set(name + ".__type", Value(std::string(type)));
        return row;
    }

    Value walk_value(std::string_view pairs) {
        types::List edges;
        for (std::size_t at = 0; at + 1 < pairs.size(); at += 2) {
            types::Edge edge;
            edge.src = id(pairs[at]);
            edge.dst = id(pairs[at + 1]);
            edge.label = "T";
            edges.emplace_back(std::move(edge));
        }
        return Value(std::move(edges));
    }

    // The node's bindings under `variable`, as a match binds them.
    Row node_row(char name, std::string_view variable) {
        Row row;
        executor::for_each_node_binding(take(storage::node::get_node(conn(), id(name))), variable,
                                        [&row](std::string_view key, Value value) { row.set(key, std::move(value)); });
        return row;
    }

    std::map<char, NodeId> ids_;
};

using Texts = std::vector<std::string>;

// The path of `op`'s variables in the hand-made `row`: "null" or the path described. Each node variable
// is read from its own column and its "v.__id", each relationship from its own column and the single hop the row
// rebuilds under its name, as a MaterializePath reads them from a record.
Result<std::string> assembled(PathTest& test, storage::sqlite::Connection& conn, const ir::MaterializePath& op,
                              const Row& row) {
    std::vector<executor::expansion::NodeBinding> nodes;
    for (const std::string& name : op.node_variables) nodes.push_back({row.get(name), row.get(name + ".__id")});
    std::vector<executor::expansion::RelBinding> rels;
    for (const std::string& name : op.rel_variables) {
        executor::expansion::RelBinding& rel = rels.emplace_back();
        rel.own = row.get(name);
        std::optional<Value> rebuilt = record::build_compound_binding(row, name);
        if (const types::Edge* edge = rebuilt ? rebuilt->if_edge() : nullptr) rel.edge = *edge;
    }
    QM_ASSIGN_OR_RETURN(std::optional<types::PathValue> got, executor::expansion::path_of_bindings(conn, nodes, rels));
    if (!got) return std::string("null");
    return test.describe(*got);
}

// Sets every entry of `from` into `row`.
void add(Row& row, const Row& from) {
    for (const auto& [key, value] : from.fields()) row.set(key, value);
}

struct QueryCase {
    std::string_view query;
    Texts want;
};

void expect_paths(PathTest& test, std::initializer_list<QueryCase> cases) {
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(test.paths(c.query), c.want);
    }
}

TEST_F(PathTest, NamedPathsHoldTheirNodesAndRelationshipsInWalkOrder) {
    edges({"ab"}, "T", 7);
    edges({"bc"});
    expect_paths(*this, {
        {"MATCH p = (x {name: 'a'})-[r:T]->(y) RETURN p", {"ab:abTw7"}},
        {"MATCH p = (x {name: 'a'})-[*0..3]->(y) RETURN p", {"a:", "ab:abTw7", "abc:abTw7,bcT"}},
        // Walked against the stored edges: the middle node comes from the walk, not from a row column.
        {"MATCH p = (x {name: 'c'})<-[*2]-(y) RETURN p", {"cba:bcT,abTw7"}},
        {"MATCH p = (x {name: 'a'})-[:T]->(y)-[*1]->(z) RETURN p", {"abc:abTw7,bcT"}},
        {"MATCH p = (x {name: 'b'}) RETURN p", {"b:"}},
    });
}

TEST_F(PathTest, ShortestPaths) {
    edges({"ab", "bd", "ac", "cd"});
    edges({"ab"}, "T", 9);  // a parallel edge: the first one's (empty) properties show
    edges({"de"}, "U");
    expect_paths(*this, {
        {"MATCH p = shortestPath((x {name: 'a'})-[:T*]->(y {name: 'd'})) RETURN p", {"abd:abT,bdT"}},
        {"MATCH p = allShortestPaths((x {name: 'a'})-[:T*]->(y {name: 'd'})) RETURN p",
         {"acd:acT,cdT", "abd:abT,bdT"}},
        // No path is no match.
        {"MATCH p = shortestPath((x {name: 'd'})-[:T*]->(y {name: 'a'})) RETURN p", {}},
        {"MATCH p = allShortestPaths((x {name: 'd'})-[:T*]->(y {name: 'a'})) RETURN p", {}},
        // Undirected: each edge keeps its stored direction.
        {"MATCH p = shortestPath((x {name: 'd'})-[:T*]-(y {name: 'a'})) RETURN p", {"dba:bdT,abT"}},
        {"MATCH p = shortestPath((x {name: 'a'})-[:T*]->(y {name: 'a'})) RETURN p", {"a:"}},
        // No type, or several: every type written is searched, and each hop shows the type that joins it.
        {"MATCH p = shortestPath((x {name: 'a'})-[*..3]->(y {name: 'e'})) RETURN p", {"abde:abT,bdT,deU"}},
        {"MATCH p = shortestPath((x {name: 'a'})-[:T|U*..3]->(y {name: 'e'})) RETURN p", {"abde:abT,bdT,deU"}},
        {"MATCH p = shortestPath((x {name: 'a'})-[:U|T*..3]->(y {name: 'e'})) RETURN p", {"abde:abT,bdT,deU"}},
        {"MATCH p = shortestPath((x {name: 'a'})-[:T*..3]->(y {name: 'e'})) RETURN p", {}},
        // Every path is longer than the bound.
        {"MATCH p = shortestPath((x {name: 'a'})-[*..2]->(y {name: 'e'})) RETURN p", {}},
        {"MATCH p = allShortestPaths((x {name: 'a'})-[*..2]->(y {name: 'e'})) RETURN p", {}},
        // Under OPTIONAL MATCH the row stays, its path null.
        {"MATCH (x {name: 'a'}), (y {name: 'e'}) OPTIONAL MATCH p = shortestPath((x)-[*..2]->(y)) RETURN p",
         {"null"}},
        {"MATCH (x {name: 'd'}) OPTIONAL MATCH p = allShortestPaths((x)-[:T*]->(y {name: 'a'})) RETURN p",
         {"null"}},
        {"MATCH (x {name: 'a'}) OPTIONAL MATCH p = allShortestPaths((x)-[:T*..3]->(y {name: 'd'})) RETURN p",
         {"acd:acT,cdT", "abd:abT,bdT"}},
    });
}

// Paths in a clause after MATCH: their patterns run once per earlier row, its nodes fixed.
TEST_F(PathTest, PathsOfLaterClauses) {
    edges({"ab", "ab", "ab", "bc"});
    expect_paths(*this, {
        // Both patterns name their unnamed relationship by its position: the earlier one binds nothing here.
        {"MATCH p = (x {name: 'a'})-->(y) MATCH q = (y)-->(z) RETURN q AS p", {"bc:bcT", "bc:bcT", "bc:bcT"}},
        {"MATCH (x {name: 'b'}) MATCH p = (x)-[*0..1]->(y) RETURN p", {"b:", "bc:bcT"}},
        // Each parallel relationship is a match of its own.
        {"MATCH (x {name: 'a'}) OPTIONAL MATCH p = (x)-[r]->(y) RETURN p", {"ab:abT", "ab:abT", "ab:abT"}},
        {"MATCH (x {name: 'c'}) OPTIONAL MATCH p = (x)<-[*2]-(y) RETURN p",
         {"cba:bcT,abT", "cba:bcT,abT", "cba:bcT,abT"}},
        {"MATCH (x {name: 'c'}) OPTIONAL MATCH p = (x)-->(y) RETURN p", {"null"}},
        // A relationship an OPTIONAL MATCH left null matches nothing later.
        {"MATCH (x {name: 'c'}) OPTIONAL MATCH (x)-[r]->(y) MATCH p = (x)-[r]-(z) RETURN p", {}},
        {"MATCH (x {name: 'b'}) OPTIONAL MATCH (x)-[r]->(y) MATCH p = (x)-[r]-(z) RETURN p", {"bc:bcT"}},
        // A zero-hop segment adds no node: the nodes follow the relationships.
        {"MATCH (x {name: 'a'}) OPTIONAL MATCH p = (x)-[*0..1]->(y)-[:T]->(z) RETURN p",
         {"ab:abT", "ab:abT", "ab:abT", "abc:abT,bcT", "abc:abT,bcT", "abc:abT,bcT"}},
        // The ends are the earlier clause's nodes, not every pair of nodes.
        {"MATCH (x {name: 'a'}), (y {name: 'c'}) OPTIONAL MATCH p = shortestPath((x)-[*]->(y)) RETURN p",
         {"abc:abT,bcT"}},
        {"MATCH (x {name: 'c'}), (y {name: 'a'}) OPTIONAL MATCH p = shortestPath((x)-[*]->(y)) RETURN p", {"null"}},
        // An end left null by OPTIONAL MATCH gives no row at all.
        {"MATCH (x {name: 'c'}) OPTIONAL MATCH (x)-->(y) WITH x, y MATCH p = shortestPath((x)-[*]->(y)) RETURN p",
         {}},
        {"MATCH (x {name: 'b'}), (y {name: 'c'}) MATCH p = allShortestPaths((x)-[*]->(y)) RETURN p", {"bc:bcT"}},
        // Unnamed ends take the same generated names in both clauses: the earlier clause's bind nothing here.
        {"MATCH p = shortestPath((:N {name: 'a'})-[*]->(:N {name: 'c'})) "
         "MATCH q = shortestPath((:N {name: 'b'})-[*]->(:N {name: 'c'})) RETURN q AS p",
         {"bc:bcT"}},
    });
}

// A walk's inline properties may name values of an earlier clause, which its pattern's rows do not hold.
TEST_F(PathTest, WalkPropertiesSeeEarlierClauses) {
    edges({"ab", "bc"}, "T", 5);
    edges({"cd"}, "T", 6);
    expect_paths(*this, {
        {"MATCH (x {name: 'a'}) WITH x, 5 AS k MATCH p = (x)-[*1..3 {w: k}]->(y) RETURN p",
         {"ab:abTw5", "abc:abTw5,bcTw5"}},
        {"MATCH (x {name: 'a'}) WITH x, 5 AS k OPTIONAL MATCH p = (x)-[*1..3 {w: k}]->(y) RETURN p",
         {"ab:abTw5", "abc:abTw5,bcTw5"}},
        {"MATCH (x {name: 'a'}) WITH x, 7 AS k OPTIONAL MATCH p = (x)-[*1..3 {w: k}]->(y) RETURN p", {"null"}},
        {"MATCH (x {name: 'b'}) WITH x, 6 AS k MATCH p = (x)-[*1..3 {w: k}]->(y) RETURN p", {}},
    });
}

TEST_F(PathTest, PathBuiltFromIdsTakesTheFirstTypeJoiningEachHop) {
    edges({"ab"}, "A", 1);
    edges({"ab"}, "B", 2);
    edges({"cb"}, "B", 3);
    struct Case {
        std::vector<std::string> types;
        ast::RelDirection direction;
        std::string_view walk;
        std::string want;
        std::string_view error = "";
    };
    const Case cases[] = {
        {{"A", "B"}, ast::RelDirection::Outgoing, "ab", "ab:abAw1"},
        {{"B", "A"}, ast::RelDirection::Outgoing, "ab", "ab:abBw2"},
        {{}, ast::RelDirection::Outgoing, "ab", "ab:abAw1"},
        {{}, ast::RelDirection::Undirected, "abc", "abc:abAw1,cbBw3"},
        // Walked incoming from c, the hop needs an edge arriving at c: a node list no search gives.
        {{"B"}, ast::RelDirection::Incoming, "cb", "",
         "SemanticError(Other) at runtime: internal error: no relationship joins nodes 3 and 2 of a found path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.walk);
        std::vector<NodeId> walk;
        for (const char name : c.walk) walk.push_back(id(name));
        Result<types::PathValue> path = executor::expansion::build_path_value(conn(), walk, c.types, c.direction);
        if (!c.error.empty()) {
            expect_error(path, ErrorKind::Query, c.error);
            continue;
        }
        ASSERT_TRUE(path.ok()) << path.error().message();
        EXPECT_EQ(describe(*path), c.want);
    }
    // The hidden sequence number is the one of the edge whose properties the path shows.
    const types::PathValue path =
        take(executor::expansion::build_path_value(conn(), {id('a'), id('b')}, {}, ast::RelDirection::Outgoing));
    ASSERT_EQ(path.edges.size(), 1u);
    EXPECT_EQ(path.edges[0].seq, take(storage::edge::get_all_edge_props(conn(), id('a'), id('b'), "A")).front().first);
    EXPECT_TRUE(take(executor::expansion::build_path_value(conn(), {}, {}, ast::RelDirection::Outgoing)).nodes.empty());
}

// The path assembly over rows made by hand: each case one row, with x -> y bound as given.
TEST_F(PathTest, AssemblyOfRowsWithNullMissingAndRepeatedParts) {
    edges({"ab", "bc"});
    ir::MaterializePath op;
    op.path_variable = "p";
    op.node_variables = {"x", "y"};
    op.rel_variables = {"r", "s"};
    struct Case {
        std::string_view name;
        std::function<Row()> row;
        std::string want;  // the path or "null"
    };
    const Case cases[] = {
        {"a relationship list without a bound node",
         [&] {
             Row row;
             row.set("r", walk_value("ab"));
             return row;
         },
         "null"},
        {"a null node variable",
         [&] {
             Row row = node_row('a', "x");
             row.set("y", Value());
             add(row, flat_relationship("r", 'a', 'b'));
             return row;
         },
         "null"},
        {"a null relationship variable",
         [&] {
             Row row = node_row('a', "x");
             row.set("r", Value());
             return row;
         },
         "null"},
        {"a walk ending at the bound end node",
         [&] {
             Row row = node_row('a', "x");
             add(row, node_row('c', "y"));
             row.set("r", walk_value("abbc"));
             return row;
         },
         "abc:abT,bcT"},
        {"one relationship bound twice",
         [&] {
             Row row = node_row('a', "x");
             add(row, node_row('b', "y"));
             add(row, flat_relationship("r", 'a', 'b'));
             add(row, flat_relationship("s", 'b', 'a'));
             return row;
         },
         "ab:abT,baT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(take(assembled(*this, conn(), op, c.row())), c.want);
    }
}

TEST_F(PathTest, AssemblyReturnsAFailedNodeRead) {
    edges({"ab"});
    ir::MaterializePath op;
    op.path_variable = "p";
    op.node_variables = {"x", "y"};
    op.rel_variables = {"r"};
    Row row = node_row('a', "x");
    row.set("y.__id", Value(std::int64_t{99}));
    expect_error(assembled(*this, conn(), op, row), ErrorKind::NodeNotFound,
                 "node not found: NodeId(99)");
    // The same inside a walk: its next node is read from the edge.
    types::Edge dangling;
    dangling.src = id('a');
    dangling.dst = NodeId(98);
    dangling.label = "T";
    row = node_row('a', "x");
    row.set("r", Value(types::List{Value(dangling)}));
    expect_error(assembled(*this, conn(), op, row), ErrorKind::NodeNotFound,
                 "node not found: NodeId(98)");
}

// ---- expansions from earlier bindings ----

// a -> b three times (parallel edges), a -> c, c -> d, b -> d, all of type T.
class BoundExpandTest : public PathTest {
  protected:
    void SetUp() override { edges({"ab", "ab", "ab", "ac", "cd", "bd"}); }

    // Column v of every row of the query, sorted.
    Texts sorted_names(std::string_view query) {
        Result<Rows> rows = run(query);
        if (!rows.ok()) {
            ADD_FAILURE() << query << ": " << rows.error().message();
            return {};
        }
        Texts out;
        for (const Row& row : *rows) {
            const Value* value = row.get("v");
            out.push_back(value != nullptr && value->if_string() != nullptr ? *value->if_string() : "<not a name>");
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A later MATCH from a: a destination or a relationship an earlier clause bound constrains the hop; a
// relationship is followed from its source end only, and only when it has the hop's type and ends at the bound
// destination; a null binding matches nothing.
TEST_F(BoundExpandTest, SingleHops) {
    struct Case {
        std::string_view query;
        Texts want;
    };
    const Case cases[] = {
        {"MATCH (x {name: 'a'})-[r]->(y) RETURN y.name AS v", {"b", "b", "b", "c"}},
        {"MATCH (y {name: 'c'}) MATCH (x {name: 'a'})-[r]->(y) RETURN y.name AS v", {"c"}},
        {"MATCH (y {name: 'd'}) MATCH (x {name: 'a'})-[r]->(y) RETURN y.name AS v", {}},
        {"MATCH ({name: 'a'})-[r]->({name: 'c'}) WITH r MATCH (x {name: 'a'})-[r]->(y) RETURN y.name AS v", {"c"}},
        {"MATCH ({name: 'c'})-[r]->({name: 'd'}) WITH r MATCH (x {name: 'a'})-[r]->(y) RETURN y.name AS v", {}},
        {"MATCH ({name: 'a'})-[r]->({name: 'c'}) WITH r MATCH (x {name: 'a'})-[r:U]->(y) RETURN y.name AS v", {}},
        {"OPTIONAL MATCH ()-[r:Nope]->() WITH r MATCH (x {name: 'a'})-[r]->(y) RETURN y.name AS v", {}},
        {"MATCH ({name: 'a'})-[r]->({name: 'c'}) MATCH (y {name: 'b'}) WITH r, y "
         "MATCH (x {name: 'a'})-[r]->(y) RETURN y.name AS v",
         {}},
        // One of three parallel relationships, bound, is that one alone.
        {"MATCH ({name: 'a'})-[r]->({name: 'b'}) WITH r LIMIT 1 MATCH (x {name: 'a'})-[r]->(y) RETURN y.name AS v",
         {"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(sorted_names(c.query), c.want);
    }
}

// A later variable-length MATCH from a: a relationship list an earlier clause bound is followed edge by edge from
// the source and must end at a bound destination; a null list matches nothing; a relationship an earlier hop of
// the same clause bound is not walked again.
TEST_F(BoundExpandTest, VariableLengthHops) {
    struct Case {
        std::string_view query;
        Texts want;
    };
    const Case cases[] = {
        {"MATCH (x {name: 'a'})-[r*1..2]->(y) RETURN y.name AS v", {"b", "b", "b", "c", "d", "d", "d", "d"}},
        {"MATCH ({name: 'a'})-[r*2]->(e {name: 'd'}) WHERE endNode(r[0]).name = 'c' WITH r "
         "MATCH (x {name: 'a'})-[r*1..2]->(y) RETURN y.name AS v",
         {"d"}},
        {"OPTIONAL MATCH ()-[r:Nope*]->() WITH r MATCH (x {name: 'a'})-[r*1..2]->(y) RETURN y.name AS v", {}},
        {"MATCH ({name: 'c'})-[r*1]->({name: 'd'}) WITH r MATCH (x {name: 'a'})-[r*1..2]->(y) RETURN y.name AS v", {}},
        {"MATCH ({name: 'a'})-[r*2]->(e {name: 'd'}) WHERE endNode(r[0]).name = 'c' MATCH (y {name: 'b'}) "
         "WITH r, y MATCH (x {name: 'a'})-[r*1..2]->(y) RETURN y.name AS v",
         {}},
        {"MATCH (x {name: 'a'})-[s]->({name: 'c'}), (x)-[r*1..2]->(y) RETURN y.name AS v",
         {"b", "b", "b", "d", "d", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(sorted_names(c.query), c.want);
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor
