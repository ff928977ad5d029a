// The entity functions: answers from the row's flattened keys first, storage reads on those shortcuts that fall
// through when they fail, the argument-type errors, paths, and a whole query over Ann -[:KNOWS]-> Bob.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/eval/eval_fixture.h"
#include "cypher/executor/entry_fixture.h"

namespace quillmere::testing {
namespace {

using types::List;
using types::PropertyMap;
using types::Value;

struct Case {
    std::string_view text;
    Expected want;
};

std::string type_error(std::string_view label, std::string_view type) {
    return "TypeError(Other) at runtime: " + std::string(label) + ": invalid argument type " + std::string(type);
}

class EntityFunctionTest : public EvalTest {
  protected:
    std::int64_t id_of(types::NodeId node) const { return static_cast<std::int64_t>(node.value); }

    Value stored_node(types::NodeId id) { return Value(take(storage::node::get_node(db_.conn(), id))); }
};

TEST_F(EntityFunctionTest, Id) {
    const Case cases[] = {
        {"id(n)", id_of(alice_)},
        {"id(s)", id_of(stored_)},
        {"id(d)", id_of(deleted_)},  // no deleted-entity check for id
        {"id(wn)", 77},
        {"id(5)", 5},                // an integer counts as a node id
        {"id(-3)", -3},
        {"id('a')", Value()},
        {"id(r)", Value()},          // relationships have no id
        {"id(we)", Value()},
        {"id(z)", Value()},
        {"id(null)", Value()},
        {"id(n, x.name)", id_of(alice_)},  // the second argument is never evaluated
        {"id(x.name)", Expected::fails("TypeError(InvalidArgumentType) at runtime: property access on Integer")},
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

TEST_F(EntityFunctionTest, Labels) {
    // b: a node known only by its bare key; h: a row whose label list disagrees with storage.
    row_.set("b", id_of(stored_));
    row_.set("h", id_of(stored_));
    row_.set("h.__id", id_of(stored_));
    row_.set("h.__labels", Value(List{"FromRow"}));
    const Case cases[] = {
        {"labels(n)", List{"Person"}},
        {"labels(h)", List{"FromRow"}},          // the row's list comes before storage
        {"labels(s)", List{"Admin", "Person"}},  // read from storage by "s.__id"
        {"labels(b)", List{"Admin", "Person"}},  // by the bare key when there is no "b.__id"
        {"labels(wn)", List{"Robot"}},
        {"labels(z)", Value()},
        {"labels(null)", Value()},
        // The read of a vanished node falls through to the value of g, an integer.
        {"labels(g)", Expected::fails(type_error("labels()", "Integer"))},
        {"labels(1)", Expected::fails(type_error("labels()", "Integer"))},
        {"labels(r)", Expected::fails(type_error("labels()", "Relationship"))},
        {"labels(m)", Expected::fails(type_error("labels()", "Map"))},
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

TEST_F(EntityFunctionTest, Type) {
    row_.set("t", "LINK");       // a relationship bound by its bare key and its ends only
    row_.set("t.__src", id_of(alice_));
    row_.set("w", "LINK");       // a string with no relationship keys is just a string
    const Case cases[] = {
        {"type(r)", "KNOWS"},
        {"type(t)", "LINK"},
        {"type(we)", "LIKES"},
        {"type(z)", Value()},    // what OPTIONAL MATCH binds when it finds nothing
        {"type(null)", Value()},
        {"type('KNOWS')", Expected::fails(type_error("type()", "String"))},
        {"type(w)", Expected::fails(type_error("type()", "String"))},
        {"type(n)", Expected::fails(type_error("type()", "Node"))},
        {"type(wn)", Expected::fails(type_error("type()", "Node"))},
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

TEST_F(EntityFunctionTest, Properties) {
    const Case cases[] = {
        {"properties(n)", PropertyMap{{"age", 42}, {"name", "Alice"}}},
        {"properties(r)", PropertyMap{{"since", 2020}}},
        {"properties(wn)", PropertyMap{{"name", "Bender"}}},
        {"properties(we)", PropertyMap{{"w", 0.5}}},
        {"properties(m)", PropertyMap{{"a", 1}, {"b", "x"}}},
        {"properties({a: 1})", PropertyMap{{"a", 1}}},
        {"properties(z)", Value()},
        {"properties(null)", Value()},
        {"properties(l)", Value()},  // a list bound to a variable is no entity
        {"properties([1])", Expected::fails(type_error("properties()", "List"))},
        {"properties(x)", Expected::fails(type_error("properties()", "Integer"))},
        {"properties('a')", Expected::fails(type_error("properties()", "String"))},
        {"properties(true)", Expected::fails(type_error("properties()", "Boolean"))},
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

TEST_F(EntityFunctionTest, Keys) {
    const Case cases[] = {
        {"keys(n)", List{"age", "name"}},
        {"keys(s)", List{"labels", "name"}},  // from storage
        {"keys(r)", List{"since"}},
        {"keys(we)", List{"w"}},
        {"keys(wn)", List{"name"}},
        {"keys(m)", List{"a", "b"}},
        {"keys({b: 1, a: 2})", List{"a", "b"}},
        {"keys({b: 1, B: 2, `é`: 3, a: 4})", List{"B", "a", "b", "é"}},  // byte order
        {"keys({})", List{}},
        {"keys('x')", Value()},
        {"keys(l)", Value()},
        {"keys(z)", Value()},
        {"keys(null)", Value()},
        {"keys(12345)", Expected::fails("node not found: NodeId(12345)")},
        // The row's id names no node: that read is dropped, but g's value is the same id, read again.
        {"keys(g)", Expected::fails("node not found: NodeId(999999)")},
    };
    for (const Case& c : cases) expect(c.text, c.want);
    expect("keys(" + std::to_string(id_of(stored_)) + ")", List{"labels", "name"});
}

TEST_F(EntityFunctionTest, StartAndEndNodes) {
    // e: a relationship whose source node is gone.
    row_.set("e", "GONE");
    row_.set("e.__src", 999999);
    row_.set("e.__dst", id_of(alice_));
    row_.set("e.__type", "GONE");
    types::Edge dangling{types::NodeId(999999), stored_, "GONE", {}};
    row_.set("de", Value(std::move(dangling)));
    const Value alice = stored_node(alice_);
    const Value stored = stored_node(stored_);
    const Case cases[] = {
        {"startNode(r)", alice},
        {"endNode(r)", stored},
        {"startNode(we)", alice},
        {"endNode(we)", stored},
        {"startNode(e)", Value()},
        {"endNode(e)", alice},
        {"startNode(de)", Value()},
        {"endNode(de)", stored},
        {"startNode(n)", Value()},
        {"endNode(x)", Value()},
        {"startNode(null)", Value()},
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

TEST_F(EntityFunctionTest, NodesAndRelationshipsOfPaths) {
    const types::Node a{types::NodeId(1), {"A"}, {}};
    const types::Node b{types::NodeId(2), {"B"}, PropertyMap{{"k", 1}}};
    const types::Node c{types::NodeId(3), {}, {}};
    const types::Edge ab{a.id, b.id, "R", {}};
    const types::Edge cb{c.id, b.id, "S", PropertyMap{{"w", 2}}};  // walked against its direction
    row_.set("p", Value(types::PathValue{{a, b, c}, {ab, cb}}));
    row_.set("one", Value(types::PathValue::single(a)));
    const Case cases[] = {
        {"nodes(p)", List{a, b, c}},
        {"relationships(p)", List{ab, cb}},
        {"nodes(one)", List{a}},
        {"relationships(one)", List{}},
        {"nodes(null)", Value()},
        {"nodes(1)", Value()},
        {"relationships(l)", Value()},
        {"nodes(n)", Value()},
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

TEST_F(EntityFunctionTest, ScoreReadsTheRowOnly) {
    row_.set("n.__fts_score", 1.5);
    const Case cases[] = {
        {"score(n)", 1.5},
        {"score(m)", Value()},       // no full-text match for m
        {"score(n.name)", Value()},  // not a plain variable
        {"score(n, m)", Value()},    // more than one argument
        {"score(x.name)", Value()},  // never evaluated: property access on an integer would fail
    };
    for (const Case& c : cases) expect(c.text, c.want);
}

class EntityQueryTest : public cypher::executor::testing::EntryTest {};

TEST_F(EntityQueryTest, AnnKnowsBob) {
    Result<Rows> rows =
        run("MATCH (a:Person {name: 'Ann'})-[r:KNOWS]->(b) RETURN type(r) AS t, keys(a) AS k, properties(r) AS p, "
            "id(startNode(r)) = id(a) AS s, labels(b) AS l, keys({b: 1, a: 2}) AS k2, id(5) AS i5");
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    ASSERT_EQ(rows->size(), 1u);
    const quillmere::testing::Row& row = rows->front();
    const std::pair<std::string_view, Value> want[] = {
        {"t", "KNOWS"},  {"k", List{"age", "name"}}, {"p", PropertyMap{{"since", 2020}}}, {"s", true},
        {"l", List{"Person"}}, {"k2", List{"a", "b"}}, {"i5", 5},
    };
    for (const auto& [column, value] : want) {
        SCOPED_TRACE(column);
        ASSERT_NE(row.get(column), nullptr);
        EXPECT_EQ(*row.get(column), value);
    }
}

}  // namespace
}  // namespace quillmere::testing
