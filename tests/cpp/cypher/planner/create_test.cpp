// CREATE planning: the create operators of patterns, Create and MATCH ... CREATE statements, and their errors.
#include "cypher/planner/create.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/planner/statement.h"
#include "pattern_support.h"
#include "statement_support.h"
#include "tail_support.h"

namespace quillmere::cypher::planner {
namespace {

using testing::parse_statement;
using testing::PlannerTest;
using testing::statement_plan_text;

// `MATCH <match> CREATE <create> <tail>` as a MatchCreate statement (the grammar reads this text as a clause
// sequence); `match` may end in a WHERE.
ast::Statement match_create(const std::string& match, const std::string& create, const std::string& tail = "") {
    ast::MatchStatement read = testing::parse_match("MATCH " + match + " RETURN 1");
    ast::Statement write = parse_statement("CREATE " + create + tail);
    auto& created = write.get<ast::CreateStatement>();
    return ast::Statement(ast::MatchCreateStatement{std::move(read.patterns), std::move(read.where_clause),
                                                    std::move(created.patterns), std::move(created.return_clause),
                                                    std::move(created.order_by), std::move(created.skip),
                                                    std::move(created.limit)});
}

class CreatePlanning : public PlannerTest {
  protected:
    Result<ir::OpPtr> plan(const std::string& query) { return plan(parse_statement(query)); }
    Result<ir::OpPtr> plan(ast::Statement statement) {
        statement_ = std::move(statement);
        return statement::plan_inner(conn(), *statement_, false);
    }

  private:
    std::optional<ast::Statement> statement_;
};

TEST_F(CreatePlanning, Shapes) {
    struct Case {
        std::string query;
        std::string want;
    };
    const Case kCases[] = {
        {"CREATE (n:P {name: $name})", "Create\n  ops:\n    CreateNode n :P {name: $name}\n  SingleRow"},
        {"CREATE ()", "Create\n  ops:\n    CreateNode __anon_1\n  SingleRow"},
        {"CREATE (), ()", "Create\n  ops:\n    CreateNode __anon_1\n    CreateNode __anon_2\n  SingleRow"},
        {"CREATE (a)-[:R]->(b)", "Create\n  ops:\n    CreateNode a\n    CreateNode b\n    CreateEdge (a)-[:R]->(b)\n  SingleRow"},
        {"CREATE (a)<-[:R]-(b)", "Create\n  ops:\n    CreateNode a\n    CreateNode b\n    CreateEdge (b)-[:R]->(a)\n  SingleRow"},
        {"CREATE (a:P)-[:KNOWS {since: 1}]->(:P)",
         "Create\n  ops:\n    CreateNode a :P\n    CreateNode __anon_1 :P\n    CreateEdge (a)-[:KNOWS {since: 1}]->(__anon_1)\n  SingleRow"},
        // A reused node, written bare, builds nothing more; its CreateEdge names the node created before.
        {"CREATE (a {x: 1})-[:R]->(a)", "Create\n  ops:\n    CreateNode a {x: 1}\n    CreateEdge (a)-[:R]->(a)\n  SingleRow"},
        {"CREATE (a), (a)", "Create\n  ops:\n    CreateNode a\n  SingleRow"},
        {"CREATE (a)-[r:R]->(b), (c)-[r:R]->(d)",
         "Create\n  ops:\n    CreateNode a\n    CreateNode b\n    CreateEdge (a)-[r:R]->(b)\n    CreateNode c\n"
         "    CreateNode d\n    CreateEdge (c)-[r:R]->(d)\n  SingleRow"},
        // One anonymous counter for the whole statement.
        {"CREATE ()-[:R]->(), ()", "Create\n  ops:\n    CreateNode __anon_1\n    CreateNode __anon_2\n"
                                   "    CreateEdge (__anon_1)-[:R]->(__anon_2)\n    CreateNode __anon_3\n  SingleRow"},
        {"CREATE (a:P {k: 1}) RETURN a", "Project return a\n  Create\n    ops:\n      CreateNode a :P {k: 1}\n    SingleRow"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        Result<ir::OpPtr> got = plan(c.query);
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(statement_plan_text(*got.value()), c.want);
    }
}

// MATCH ... CREATE: the WHERE is a plain Filter over the MATCH plan, a bare MATCH variable in CREATE gets a
// CreateNode (the executor uses the matched node), the created names and the counter are the statement's own.
TEST_F(CreatePlanning, MatchCreateShapes) {
    struct Case {
        std::string match;
        std::string create;
        std::string tail;
        std::string want;
    };
    const Case kCases[] = {
        {"(a), (b) WHERE a.id = 1 AND b.id = 2", "(a)-[:R]->(b)", " RETURN a",
         "Project return a\n  Create\n    ops:\n      CreateNode a\n      CreateNode b\n"
         "      CreateEdge (a)-[:R]->(b)\n    CrossProduct unique\n      Filter (a.id = 1)\n        Scan : AS a\n"
         "      Filter (b.id = 2)\n"
         "        Scan : AS b"},
        {"(a)", "(a)-[:R]->(), (a)-[:S]->()", "",
         "Create\n"
         "  ops:\n"
         "    CreateNode a\n"
         "    CreateNode __anon_1\n"
         "    CreateEdge (a)-[:R]->(__anon_1)\n"
         "    CreateNode __anon_2\n"
         "    CreateEdge (a)-[:S]->(__anon_2)\n"
         "  Eager\n"
         "    Scan : AS a"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.match + " / " + c.create);
        Result<ir::OpPtr> got = plan(match_create(c.match, c.create, c.tail));
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(statement_plan_text(*got.value()), c.want);
    }
}

// A node a statement already binds (created earlier, or matched) cannot be given labels or properties again:
// they would be dropped without a word. Written bare it is reused.
TEST_F(CreatePlanning, Errors) {
    struct Case {
        std::string query;
        std::string display;
    };
    const std::string kBound = "SyntaxError(VariableAlreadyBound) at parse: variable `a` already bound";
    const Case kCases[] = {
        {"CREATE (a:L)-[:R]->(a:L)", kBound},
        {"CREATE (a:L), (a:M)", kBound},
        {"CREATE (a {x: 1})-[:R]->(a {y: 2})", kBound},
        {"CREATE (a), (a {y: 2})", kBound},
        {"CREATE (a)-[:R*1..2]->(b)",
         "SyntaxError(CreatingVarLength) at parse: variable-length relationships are not allowed in CREATE"},
        // The hop range is checked before the target, so a bound target does not hide it.
        {"CREATE (a:L)-[:R*2]->(a:L)",
         "SyntaxError(CreatingVarLength) at parse: variable-length relationships are not allowed in CREATE"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        Result<ir::OpPtr> got = plan(c.query);
        ASSERT_FALSE(got.ok());
        ASSERT_TRUE(got.error().query_error() != nullptr);
        EXPECT_EQ(got.error().query_error()->display(), c.display);
    }
    // A MATCH variable counts as bound too.
    struct MatchCase {
        std::string match;
        std::string create;
        std::string display;
    };
    const MatchCase kMatchCases[] = {
        {"(a)", "(a:L)", kBound},
        {"(a)", "(b)-[:R]->(a {k: 1})", kBound},
        {"(a)-[r]->(b)", "(b), (b:M)", "SyntaxError(VariableAlreadyBound) at parse: variable `b` already bound"},
    };
    for (const MatchCase& c : kMatchCases) {
        SCOPED_TRACE(c.match + " / " + c.create);
        Result<ir::OpPtr> got = plan(match_create(c.match, c.create));
        ASSERT_FALSE(got.ok());
        ASSERT_TRUE(got.error().query_error() != nullptr);
        EXPECT_EQ(got.error().query_error()->display(), c.display);
    }
}

// The two shapes the tree builder never makes, on hand-built elements.
TEST(CreatePattern, MalformedElements) {
    auto node = [](std::string name) { return ast::PatternElement(ast::NodePattern{std::move(name), {}, {}}); };
    auto rel = [] { return ast::PatternElement(ast::RelPattern{std::nullopt, {"R"}, {}, ast::RelDirection::Outgoing, {}}); };
    struct Case {
        std::string name;
        std::vector<ast::PatternElement> elements;
        std::string display;
    };
    std::vector<Case> cases;
    cases.push_back({"ends with a relationship", {}, "SemanticError(Other) at semantic analysis: relationship must be followed by a node"});
    cases.back().elements.push_back(node("a"));
    cases.back().elements.push_back(rel());
    cases.push_back({"two relationships", {}, "SemanticError(Other) at semantic analysis: relationship must be followed by a node"});
    cases.back().elements.push_back(node("a"));
    cases.back().elements.push_back(rel());
    cases.back().elements.push_back(rel());
    cases.back().elements.push_back(node("b"));
    cases.push_back({"starts with a relationship", {}, "SemanticError(Other) at semantic analysis: edge without source node"});
    cases.back().elements.push_back(rel());
    cases.back().elements.push_back(node("b"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        validation::Scope created;
        std::uint64_t counter = 0;
        Result<std::vector<ir::OpPtr>> got = pattern::plan_create_pattern_with_counter(c.elements, created, counter);
        ASSERT_FALSE(got.ok());
        ASSERT_TRUE(got.error().query_error() != nullptr);
        EXPECT_EQ(got.error().query_error()->display(), c.display);
    }
    validation::Scope created;
    std::uint64_t counter = 0;
    Result<std::vector<ir::OpPtr>> empty = pattern::plan_create_pattern_with_counter({}, created, counter);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().empty());
}

}  // namespace
}  // namespace quillmere::cypher::planner
