// Projection: column names and orders, entities leaving RETURN as values and travelling through WITH as their
// columns, RETURN *, read-back of columns computed below, and the deleted-entity refusal.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/executor/run.h"
#include "entry_fixture.h"
#include "row_support.h"

namespace quillmere::cypher::executor::testing {
namespace {

using ast::Expr;
using ast::ExprKind;
using types::Value;

Expr literal(ast::LiteralValue value) { return Expr(ExprKind::Literal{std::move(value)}); }
Expr list_of(Expr element) {
    std::vector<Expr> items;
    items.push_back(std::move(element));
    return Expr(ExprKind::List{std::move(items)});
}
Expr property(std::string variable, std::string key) {
    return Expr(ExprKind::Property{std::move(variable), std::move(key)});
}
Expr count_of(std::string variable) {
    std::vector<Expr> args;
    args.push_back(Expr(ExprKind::Variable{std::move(variable)}));
    return Expr(ExprKind::FunctionCall{"count", std::move(args), false, std::nullopt});
}
ast::ReturnItem item(Expr expr, std::optional<std::string> alias = std::nullopt) {
    return ast::ReturnItem{std::move(expr), std::move(alias)};
}
// One row holding `column` = 7 (UNWIND [7] under that name).
ir::OpPtr seven_as(std::string column) {
    return make(ir::Unwind{make(ir::SingleRow{}), list_of(literal(ast::LiteralValue{ast::LiteralValue::I64{7}})),
                           std::move(column)});
}
ir::OpPtr project(ir::OpPtr input, std::vector<ast::ReturnItem> items, bool is_return) {
    return make(ir::Project{std::move(input), std::move(items), is_return});
}

class ProjectTest : public EntryTest {
  protected:
    Result<Rows> run_plan(const ir::LogicalOp& plan) { return testing::run_operator(conn(), plan, ExecContext()); }
};

TEST_F(ProjectTest, ColumnsFollowTheItems) {
    struct Case {
        const char* query;
        std::vector<std::string> names;  // of the first row
    };
    const Case kCases[] = {
        {"MATCH (p:Person) RETURN p.age AS z, p.name AS a, p.age", {"z", "a", "p.age"}},
        {"MATCH (p:Person) RETURN p", {"p"}},
        {"MATCH (p:Person) RETURN p AS q, p.name", {"q", "p.name"}},
        // One expression twice under two names gives two columns.
        {"MATCH (p:Person) RETURN p.age AS v, p.name AS w, p.name AS u", {"v", "w", "u"}},
        // RETURN *: entities in name order, then the plain columns in row order; no internal column.
        {"MATCH (a:Person)-[r:KNOWS]->(b) WITH a, r, 5 AS x RETURN *", {"a", "r", "x"}},
        {"MATCH (z:Person)-[r:KNOWS]->(b) RETURN *", {"b", "r", "z"}},
        {"MATCH (z:Person)-[r:KNOWS]->(b) WITH z, 'k' AS key, b RETURN *", {"b", "z", "key"}},
        // Names the planner makes up for unnamed nodes and relationships, a path's relationships and a shortest
        // path's unnamed parts are no variables of the query: RETURN * leaves them out, wherever they were bound.
        {"MATCH p = (a:Person)-->(b) RETURN *", {"a", "b", "p"}},
        {"MATCH (a:Person)-->() RETURN *", {"a"}},
        {"MATCH ()-[]->(a:Person) RETURN *", {"a"}},
        {"MATCH (a:Person)-->() WITH * RETURN *", {"a"}},
        {"MATCH (a:Person) WITH * MATCH (a)-->() RETURN *", {"a"}},
        {"MATCH (a:Person {name: 'Ann'}) OPTIONAL MATCH (a)-->()-->() RETURN *", {"a"}},
        // A variable the query names like a made-up one is the query's own and shows.
        {"MATCH (_anon_1:Person)-[_path_rel_1]->(b) RETURN *", {"_anon_1", "_path_rel_1", "b"}},
        // The same after writing clauses: the names the query binds and keeps up to the RETURN, nothing else.
        {"CREATE (a:A)-[:R]->(:B) RETURN *", {"a"}},
        {"CREATE (_anon_1:A)-[:R]->(:B) RETURN *", {"_anon_1"}},
        {"CREATE (a:A)-[:R]->(:B) WITH * RETURN *", {"a"}},
        {"MATCH (a:Person {name: 'Ann'}) CREATE (a)-[:R]->(:B) RETURN *", {"a"}},
        {"MATCH (a:Person {name: 'Ann'}) CREATE (a)-[:R]->(:B) WITH a MATCH (a)-->() RETURN *", {"a"}},
        {"MATCH (a:Person)-->() SET a.x = 1 RETURN *", {"a"}},
        {"MATCH (a:Person)-->() SET a.x = 1 WITH a, 2 AS k RETURN *", {"a", "k"}},
        {"MATCH (a:Person)-->() SET a.x = 1 WITH a MATCH (a)-[]->() RETURN *", {"a"}},
        {"MATCH (a:Person)-->() REMOVE a.x RETURN *", {"a"}},
        {"MATCH (a:Person) MERGE (a)-[:M]->(c:C) RETURN *", {"a", "c"}},
        {"MERGE (a:A)-[:M]->(c:C) RETURN *", {"a", "c"}},
        {"UNWIND [1] AS i CREATE (:N {i: i})<-[:R]-(m) RETURN *", {"m", "i"}},
        {"UNWIND [1] AS i CREATE (:N {i: i})<-[:R]-(m) WITH m RETURN *", {"m"}},
        {"MATCH (a:Person {name: 'Ann'})-->() CALL db.counts() YIELD * RETURN *", {"a", "kind", "name", "count"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        Result<Rows> rows = run(c.query);
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        ASSERT_FALSE(rows->empty());
        EXPECT_EQ(names_of(rows->front()), c.names);
    }
}

// RETURN * gives every row the same columns: a variable an OPTIONAL MATCH left unbound shows as null, as
// RETURN c shows it.
TEST_F(ProjectTest, ReturnStarShowsUnboundOptionalVariablesAsNull) {
    Result<Rows> rows = run("MATCH (a:Person) OPTIONAL MATCH (a)-[r:LIKES]->(c) RETURN * ORDER BY a.name");
    ASSERT_TRUE(rows.ok()) << error_text(rows);
    ASSERT_EQ(rows->size(), 2u);
    for (const quillmere::testing::Row& row : *rows) {
        EXPECT_EQ(names_of(row), (std::vector<std::string>{"a", "c", "r"}));
        ASSERT_NE(row.get("a")->if_node(), nullptr);
        EXPECT_EQ(*row.get("c"), Value());
        EXPECT_EQ(*row.get("r"), Value());
    }
}

// A writing statement that binds no variable has nothing for RETURN * to show, as a reading one has not.
TEST_F(ProjectTest, ReturnStarWithoutVariablesIsRefusedAfterWrites) {
    for (const char* query : {"CREATE (:A)-[:R]->(:B) RETURN *", "CREATE (:A), (:B) RETURN *"}) {
        SCOPED_TRACE(query);
        Result<Rows> rows = run(query);
        ASSERT_FALSE(rows.ok());
        EXPECT_EQ(rows.error().message(),
                  "SyntaxError(Other) at parse: RETURN * is not allowed when there are no variables in scope");
    }
}

TEST_F(ProjectTest, EntitiesLeaveReturnAsValues) {
    Result<Rows> rows = run("MATCH (a:Person)-[r:KNOWS]->(b) RETURN a, r, b.name AS n, a.age AS z");
    ASSERT_TRUE(rows.ok()) << error_text(rows);
    ASSERT_EQ(rows->size(), 1u);
    const quillmere::testing::Row& row = rows->front();
    const types::Node* ann = row.get("a")->if_node();
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->id, ann_);
    EXPECT_EQ(ann->labels, std::vector<std::string>{"Person"});
    EXPECT_EQ(ann->properties, props({{"name", "Ann"}, {"age", 30}}));
    const types::Edge* knows = row.get("r")->if_edge();
    ASSERT_NE(knows, nullptr);
    EXPECT_EQ(*knows, (types::Edge{ann_, bob_, "KNOWS", props({{"since", 2020}}), knows_seq_}));
    EXPECT_EQ(*row.get("n"), Value("Bob"));
    EXPECT_EQ(*row.get("z"), Value(30));
}

// WITH carries an entity as its columns under the new name, so later clauses still see a node.
TEST_F(ProjectTest, WithCarriesEntitiesAsColumns) {
    struct Case {
        const char* query;
        std::vector<Value> want;
    };
    const Case kCases[] = {
        {"MATCH (n:Person) WITH n AS m WHERE m.age > 26 RETURN m.name AS v", {"Ann"}},
        {"MATCH (n:Person) WITH n AS m RETURN m.name AS v", {"Ann", "Bob"}},
        {"MATCH (a:Person)-[r:KNOWS]->(b) WITH r AS k RETURN k.since AS v", {2020}},
        {"MATCH (n:Person) WITH n.name AS name WITH name AS v RETURN v", {"Ann", "Bob"}},
        {"WITH 1 AS x, 2 AS y WITH x AS y RETURN y AS v", {1}},
        {"MATCH (n:Person) WITH * RETURN n.name AS v", {"Ann", "Bob"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(column(c.query, "v"), c.want);
    }
    Result<Rows> renamed = run("MATCH (n:Person {name: 'Bob'}) WITH n AS m RETURN m");
    ASSERT_TRUE(renamed.ok()) << error_text(renamed);
    ASSERT_EQ(renamed->size(), 1u);
    ASSERT_NE(renamed->front().get("m")->if_node(), nullptr);
    EXPECT_EQ(renamed->front().get("m")->if_node()->id, bob_);
}

// RETURN x AS y names the value of x, whatever other column of the row is called y.
TEST_F(ProjectTest, AliasedVariableIsTheVariablesValue) {
    struct Case {
        const char* query;
        std::vector<Value> want;
    };
    const Case kCases[] = {
        {"WITH 1 AS x, 2 AS y RETURN x AS y", {1}},
        {"WITH 1 AS x, 2 AS y RETURN y AS x", {2}},
        {"WITH 1 AS x, 2 AS y RETURN x", {1}},
        {"WITH 1 AS x RETURN x AS z", {1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        Result<Rows> rows = run(c.query);
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        ASSERT_EQ(rows->size(), 1u);
        ASSERT_EQ(rows->front().size(), 1u);
        EXPECT_EQ(rows->front().fields().front().second, c.want.front());
    }
}

// A column the operators below computed is read back: an aggregate by its default name, or by the alias it was
// stored under; anything else under a foreign alias is evaluated.
TEST_F(ProjectTest, ComputedColumnsAreReadBack) {
    struct Case {
        const char* name;
        const char* input_column;
        ast::ReturnItem (*build)();
        const char* output_column;
        Value want;
    };
    const Case kCases[] = {
        {"aggregate under its alias", "c", [] { return item(count_of("n"), "c"); }, "c", Value(7)},
        {"aggregate by its default name", "count(n)", [] { return item(count_of("n")); }, "count(n)", Value(7)},
        {"property under another's name", "c", [] { return item(property("n", "age"), "c"); }, "c", Value()},
        {"property column by its name", "n.age", [] { return item(property("n", "age")); }, "n.age", Value(7)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<ast::ReturnItem> items;
        items.push_back(c.build());
        const ir::OpPtr plan = project(seven_as(c.input_column), std::move(items), true);
        Result<Rows> rows = run_plan(*plan);
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(names_of(rows->front()), std::vector<std::string>{c.output_column});
        EXPECT_EQ(*rows->front().get(c.output_column), c.want);
    }
}

TEST_F(ProjectTest, DeletedEntitiesAndEmptyProjections) {
    for (bool is_return : {true, false}) {
        SCOPED_TRACE(is_return ? "RETURN" : "WITH");
        // Person rows marked deleted, as a deletion earlier in the statement leaves them.
        const ir::OpPtr deleted = make(ir::CrossProduct{
            make(ir::Scan{"Person", "n"}),
            make(ir::Unwind{make(ir::SingleRow{}), list_of(literal(ast::LiteralValue{ast::LiteralValue::Bool{true}})),
                            "n.__deleted"}),
            false});
        std::vector<ast::ReturnItem> items;
        items.push_back(item(property("n", "name")));
        const ir::OpPtr plan = project(deleted->clone(), std::move(items), is_return);
        EXPECT_EQ(error_text(run_plan(*plan)),
                  "EntityNotFound(Other) at runtime: DeletedEntityAccess: cannot access property `name` on deleted "
                  "entity `n`");

        const ir::OpPtr empty = project(make(ir::Scan{"Person", "n"}), {}, is_return);
        Result<Rows> rows = run_plan(*empty);
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        ASSERT_EQ(rows->size(), 2u);
        for (const quillmere::testing::Row& row : *rows) EXPECT_TRUE(row.empty());
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
