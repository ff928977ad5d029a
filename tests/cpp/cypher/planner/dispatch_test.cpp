// The planner entry and the statement dispatch: RETURN alone, UNWIND, UNION, the index statements, EXPLAIN, and
// the rewrites the entry runs over every plan.
#include "cypher/planner/mod.h"

#include <optional>
#include <string>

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

// EXPLAIN around `statement`; the grammar wraps only some kinds, and never twice.
ast::Statement explain(ast::Statement statement) {
    return ast::Statement(ast::Statement::Explain{ast::Box<ast::Statement>(std::move(statement))});
}

// `UNWIND <expr> AS <alias> CREATE <patterns> [RETURN <items>]`, which the grammar reads as a clause sequence.
ast::Statement unwind_create(const std::string& unwind, const std::string& create, const std::string& tail) {
    ast::Statement head = parse_statement(unwind + " RETURN 1");
    ast::Statement body = parse_statement("CREATE " + create + tail);
    auto& created = body.get<ast::CreateStatement>();
    auto& statement = head.get<ast::UnwindStatement>();
    statement.body = ast::UnwindBody(ast::UnwindBody::Create{std::move(created.patterns), {},
                                                            std::move(created.return_clause), {}, std::nullopt,
                                                            std::nullopt});
    return head;
}

class Dispatch : public PlannerTest {
  protected:
    Result<ir::OpPtr> plan(const std::string& query, const types::PropertyMap* params = nullptr) {
        return plan(parse_statement(query), params);
    }
    Result<ir::OpPtr> plan(ast::Statement statement, const types::PropertyMap* params = nullptr) {
        statement_ = std::move(statement);
        return plan_with_procedures(conn(), *statement_, procedures_, params);
    }

  private:
    procedure::ProcedureRegistry procedures_;
    std::optional<ast::Statement> statement_;
};

TEST_F(Dispatch, Shapes) {
    struct Case {
        std::string query;
        std::string want;
    };
    const Case kCases[] = {
        {"RETURN 1 + 2", "Project return (1 + 2)\n  SingleRow"},
        {"RETURN count(*) AS c ORDER BY c",
         "Project return count(*) AS c\n  Sort c\n    Aggregate keys [] aggs [c]\n      SingleRow"},
        {"RETURN 1 AS x SKIP 0 LIMIT 1", "Limit 1\n  Skip 0\n    Project return 1 AS x\n      SingleRow"},
        {"RETURN DISTINCT 1 AS x LIMIT 1 + 1", "Limit 2\n  Distinct\n    Project return 1 AS x\n      SingleRow"},
        // UNWIND ... RETURN sorts the rows the items are computed from, so a key the projection drops still orders.
        {"UNWIND [3, 1, 2] AS x RETURN x * 2 AS y ORDER BY x",
         "Project return (x * 2) AS y\n  Sort x\n    Unwind [3, 1, 2] AS x\n      SingleRow"},
        {"UNWIND [3, 1, 2] AS x RETURN x ORDER BY x DESC LIMIT 2",
         "Limit 2\n  Project return x\n    Sort x DESC\n      Unwind [3, 1, 2] AS x\n        SingleRow"},
        {"UNWIND [1, 2] AS x WHERE x > 1 RETURN DISTINCT x SKIP 1",
         "Skip 1\n  Distinct\n    Project return x\n      Filter (x > 1)\n        Unwind [1, 2] AS x\n          SingleRow"},
        {"UNWIND [1, 2] AS x WITH x AS y WHERE y > 1 RETURN y",
         "Project return x AS y\n  Filter (x > 1)\n    Unwind [1, 2] AS x\n      SingleRow"},
        {"UNWIND [1, 2] AS x UNWIND [3] AS y RETURN x, y",
         "Project return x, y\n  Unwind [3] AS y\n    Unwind [1, 2] AS x\n      SingleRow"},
        {"CREATE INDEX ON :Person(name)", "CreateIndex :Person(name)"},
        {"DROP INDEX ON :Person(name, age)", "DropIndex :Person(name,age)"},
        {"MATCH (a) RETURN a.x AS v UNION MATCH (b) RETURN b.y AS v",
         "Union\n  Project return a.x AS v\n    Scan : AS a\n  Project return b.y AS v\n    Scan : AS b"},
        {"RETURN 1 AS v UNION ALL RETURN 2 AS v",
         "Union all\n  Project return 1 AS v\n    SingleRow\n  Project return 2 AS v\n    SingleRow"},
        // Write statements without RETURN have no columns, so they agree.
        {"CREATE (a) UNION CREATE (b)", "Union\n  Create\n    ops:\n      CreateNode a\n    SingleRow\n  Create\n    ops:\n      CreateNode b\n    SingleRow"},
        {"EXPLAIN UNWIND [1] AS x RETURN x", "Project return x\n  Unwind [1] AS x\n    SingleRow"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        Result<ir::OpPtr> got = plan(c.query);
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(statement_plan_text(*got.value()), c.want);
    }
}

TEST_F(Dispatch, Errors) {
    struct Case {
        std::string query;
        std::string display;
    };
    const std::string kUnion = "SyntaxError(DifferentColumnsInUnion) at parse: all sub queries in a UNION must have "
                               "the same column names";
    const Case kCases[] = {
        {"MATCH (a) RETURN a.x AS v UNION MATCH (b) RETURN b.y AS w", kUnion},
        // Names are compared position by position, never sorted.
        {"RETURN 1 AS a, 2 AS b UNION RETURN 2 AS b, 1 AS a", kUnion},
        {"RETURN 1 AS a UNION RETURN 1 AS a, 2 AS b", kUnion},
        // Columns are compared before any branch is planned...
        {"RETURN 1 AS v UNION CREATE (a)-[:R*1..2]->(b) RETURN 1 AS w", kUnion},
        // ...and a branch that fails reports its own error.
        {"RETURN 1 AS v UNION CREATE (a)-[:R*1..2]->(b) RETURN 1 AS v",
         "SyntaxError(CreatingVarLength) at parse: variable-length relationships are not allowed in CREATE"},
        // Only the entry plans CALL; as a UNION branch it is an unknown procedure, whatever its name.
        {"CALL db.x() UNION CALL db.counts()",
         "ProcedureError(ProcedureNotFound) at semantic analysis: unknown procedure `db.x`"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        Result<ir::OpPtr> got = plan(c.query);
        ASSERT_FALSE(got.ok());
        ASSERT_TRUE(got.error().query_error() != nullptr) << got.error().message();
        EXPECT_EQ(got.error().query_error()->display(), c.display);
    }
}

// UNWIND ... CREATE: Create over the Unwind, the RETURN tail on top. A lone CREATE node named like the UNWIND
// variable is refused, as it is in the clause sequence the grammar reads the same text as.
TEST_F(Dispatch, UnwindCreate) {
    struct Case {
        std::string create;
        std::string tail;
        std::string want;   // the plan, when it plans
        std::string error;  // the display text, when it fails
    };
    const Case kCases[] = {
        {"(n:L)", "", "Create\n  ops:\n    CreateNode n :L\n  Unwind $rows AS r\n    SingleRow", ""},
        {"(r)", " RETURN r", "", "SyntaxError(VariableAlreadyBound) at parse: variable `r` already bound"},
        {"(), ()-[:T]->()", "",
         "Create\n  ops:\n    CreateNode __anon_1\n    CreateNode __anon_2\n    CreateNode __anon_3\n"
         "    CreateEdge (__anon_2)-[:T]->(__anon_3)\n  Unwind $rows AS r\n    SingleRow",
         ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.create);
        Result<ir::OpPtr> got = plan(unwind_create("UNWIND $rows AS r", c.create, c.tail));
        if (!c.error.empty()) {
            ASSERT_FALSE(got.ok());
            ASSERT_TRUE(got.error().query_error() != nullptr);
            EXPECT_EQ(got.error().query_error()->display(), c.error);
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(statement_plan_text(*got.value()), c.want);
    }
}

// EXPLAIN yields the plan of the statement it wraps (write statements included), however deeply wrapped, and a
// planning error inside it comes back unchanged.
TEST_F(Dispatch, ExplainIsLookedThrough) {
    Result<ir::OpPtr> explained = plan(explain(explain(parse_statement("MATCH (n:P)-[r:R*1..5]->(m) RETURN m LIMIT 3"))));
    Result<ir::OpPtr> plain = plan("MATCH (n:P)-[r:R*1..5]->(m) RETURN m LIMIT 3");
    ASSERT_TRUE(explained.ok());
    ASSERT_TRUE(plain.ok());
    EXPECT_TRUE(*explained.value() == *plain.value());

    Result<ir::OpPtr> write = plan(explain(parse_statement("CREATE (a), (b)")));
    ASSERT_TRUE(write.ok());
    EXPECT_EQ(statement_plan_text(*write.value()), "Create\n  ops:\n    CreateNode a\n    CreateNode b\n  SingleRow");

    Result<ir::OpPtr> refused = plan(explain(parse_statement("CREATE (a:L), (a:M)")));
    ASSERT_FALSE(refused.ok());
    ASSERT_TRUE(refused.error().query_error() != nullptr);
    EXPECT_EQ(refused.error().query_error()->display(),
              "SyntaxError(VariableAlreadyBound) at parse: variable `a` already bound");
}

// The scope of an UNWIND statement follows its clauses: a WITH replaces it by its items' names (`*` standing for
// every name before it), a further UNWIND and a MATCH add theirs. A later MATCH refuses a path name the scope
// holds.
TEST_F(Dispatch, UnwindScopeFollowsTheClauses) {
    struct Case {
        std::string query;
        bool bound;  // whether `p` is in scope at the last MATCH
    };
    const Case kCases[] = {
        {"UNWIND [1] AS x WITH x AS p MATCH p = (a)-->(b) RETURN a", true},
        {"UNWIND [1] AS p WITH 1 AS y MATCH p = (a)-->(b) RETURN a", false},
        {"UNWIND [1] AS x WITH x AS y UNWIND [2] AS p WITH y, p MATCH p = (a)-->(b) RETURN a", true},
        // WITH * keeps the names before it in force.
        {"UNWIND [1] AS x WITH x AS y MATCH (p)-->(c) WITH * MATCH p = (a)-->(b) RETURN a", true},
        {"UNWIND [1] AS p WITH *, 1 AS y MATCH p = (a)-->(b) RETURN a", true},
        {"UNWIND [1] AS x WITH x AS y MATCH (p)-->(c) WITH y MATCH p = (a)-->(b) RETURN a", false},
        {"UNWIND [1] AS x WITH x AS y MATCH (p)-->(c) WITH y, p MATCH p = (a)-->(b) RETURN a", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        Result<ir::OpPtr> got = plan(c.query);
        if (!c.bound) {
            EXPECT_TRUE(got.ok()) << got.error().message();
            continue;
        }
        ASSERT_FALSE(got.ok());
        ASSERT_TRUE(got.error().query_error() != nullptr);
        EXPECT_EQ(got.error().query_error()->display(),
                  "SyntaxError(VariableAlreadyBound) at parse: variable `p` already defined");
    }
}

// An EXISTS subquery's statement goes through the same dispatch; a CALL there is an unknown procedure too.
TEST_F(Dispatch, SubqueryStatements) {
    ast::Statement call = parse_statement("CALL db.labels()");
    Result<ir::OpPtr> refused = plan_subquery(conn(), call);
    ASSERT_FALSE(refused.ok());
    ASSERT_TRUE(refused.error().query_error() != nullptr);
    EXPECT_EQ(refused.error().query_error()->display(),
              "ProcedureError(ProcedureNotFound) at semantic analysis: unknown procedure `db.labels`");

    ast::Statement create = parse_statement("CREATE (a)-[:R]->(b)");
    Result<ir::OpPtr> planned = plan_subquery(conn(), create);
    ASSERT_TRUE(planned.ok());
    EXPECT_EQ(statement_plan_text(*planned.value()),
              "Create\n  ops:\n    CreateNode a\n    CreateNode b\n    CreateEdge (a)-[:R]->(b)\n  SingleRow");
}

// Both doors run the rewrites over what the dispatch builds: an id filter becomes an IdLookup there, not in
// plan_inner.
TEST_F(Dispatch, BothDoorsRunTheRewrites) {
    ast::Statement statement = parse_statement("MATCH (n) WHERE id(n) = 7 RETURN n");
    Result<ir::OpPtr> inner = statement::plan_inner(conn(), statement, false);
    ASSERT_TRUE(inner.ok());
    EXPECT_EQ(statement_plan_text(*inner.value()), "Project return n\n  Filter (id(n) = 7)\n    Scan : AS n");
    Result<ir::OpPtr> entry = plan_with_procedures(conn(), statement, procedure::ProcedureRegistry{}, nullptr);
    Result<ir::OpPtr> subquery = plan_subquery(conn(), statement);
    for (const Result<ir::OpPtr>* got : {&entry, &subquery}) {
        ASSERT_TRUE(got->ok());
        EXPECT_EQ(statement_plan_text(*got->value()), "Project return n\n  IdLookup n = 7");
    }
}

// LIMIT $n folds from the parameters given to the call, so each call plans its own count.
TEST_F(Dispatch, LimitParameterFoldsPerCall) {
    const types::PropertyMap three{{"n", types::Value(std::int64_t{3})}};
    const types::PropertyMap five{{"n", types::Value(std::int64_t{5})}};
    for (const auto& [params, want] : {std::pair{&three, "Limit 3"}, std::pair{&five, "Limit 5"}}) {
        Result<ir::OpPtr> got = plan("RETURN 1 AS x LIMIT $n", params);
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(statement_plan_text(*got.value()), std::string(want) + "\n  Project return 1 AS x\n    SingleRow");
    }
}

}  // namespace
}  // namespace quillmere::cypher::planner
