// Multi-clause planning: the plan of each clause kind over the plan so far, the records of bound names that
// later clauses are checked against, the errors, and the EXPLAIN text of whole sequences.
#include "cypher/planner/multi_clause.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cypher/planner/cost.h"
#include "cypher/planner/statement.h"
#include "pattern_support.h"
#include "statement_support.h"
#include "tail_support.h"

namespace quillmere::cypher::planner {
namespace {

using testing::expr_text;
using testing::parse_statement;
using testing::PlannerTest;

// A query error as the user sees it, any other error by its message.
std::string shown(const types::GraphError& error) {
    const types::QueryError* query = error.query_error();
    return query != nullptr ? query->display() : error.message();
}

std::string pattern_text(const ast::Pattern& pattern) {
    std::string text = pattern.path_variable ? *pattern.path_variable + " = " : "";
    for (const ast::PatternElement& element : pattern.elements) {
        if (const auto* node = element.get_if<ast::NodePattern>()) {
            text.append("(").append(node->variable.value_or(""));
            for (const std::string& label : node->labels) text += ":" + label;
            text += ")";
        } else {
            const auto& rel = element.get<ast::RelPattern>();
            text += "-[" + rel.variable.value_or("") + ":" + fmt::format("{}", fmt::join(rel.rel_types, "|"));
            if (rel.var_length) text += fmt::format("*{}..{}", rel.var_length->first, rel.var_length->second);
            text += "]-";
        }
    }
    return text;
}

std::vector<std::string> set_item_texts(const std::vector<ast::SetItem>& items) {
    std::vector<std::string> texts;
    for (const ast::SetItem& item : items) {
        if (const auto* x = item.get_if<ast::Assignment>()) {
            texts.push_back(x->variable + "." + x->property + " = " + expr_text(x->value));
        } else if (const auto* x = item.get_if<ast::SetItem::Label>()) {
            texts.push_back(x->variable + ":" + fmt::format("{}", fmt::join(x->labels, ":")));
        } else if (const auto* x = item.get_if<ast::SetItem::MapOverwrite>()) {
            texts.push_back(x->variable + " = " + expr_text(x->value));
        } else {
            const auto& merge = item.get<ast::SetItem::MapMerge>();
            texts.push_back(merge.variable + " += " + expr_text(merge.value));
        }
    }
    return texts;
}

// The line of one operator: the write operators and Call with every field the planner sets, Create with its
// create operators in brackets, every other kind as the statement tests print it.
std::string op_line(const ir::LogicalOp& op) {
    if (const auto* x = op.get_if<ir::SetProperty>()) {
        std::vector<std::string> items;
        for (const ast::Assignment& a : x->items) items.push_back(a.variable + "." + a.property + " = " + expr_text(a.value));
        return fmt::format("SetProperty {}", fmt::join(items, ", "));
    }
    if (const auto* x = op.get_if<ir::SetLabel>()) {
        return fmt::format("SetLabel {}:{}", x->variable, fmt::join(x->labels, ":"));
    }
    if (const auto* x = op.get_if<ir::SetProperties>()) {
        return fmt::format("SetProperties {} {} {}", x->variable, x->merge ? "+=" : "=", expr_text(x->value));
    }
    if (const auto* x = op.get_if<ir::Remove>()) {
        std::vector<std::string> items;
        for (const ast::RemoveItem& item : x->items) {
            if (const auto* p = item.get_if<ast::RemoveItem::Property>()) {
                items.push_back(p->variable + "." + p->property);
            } else {
                const auto& l = item.get<ast::RemoveItem::Label>();
                items.push_back(l.variable + ":" + fmt::format("{}", fmt::join(l.labels, ":")));
            }
        }
        return fmt::format("Remove {}", fmt::join(items, ", "));
    }
    if (const auto* x = op.get_if<ir::Delete>()) {
        std::vector<std::string> exprs;
        for (const ast::Expr& e : x->exprs) exprs.push_back(expr_text(e));
        return fmt::format("{}Delete {}", x->detach ? "DETACH " : "", fmt::join(exprs, ", "));
    }
    if (const auto* x = op.get_if<ir::Merge>()) {
        return fmt::format("Merge {} create [{}] match [{}]", pattern_text(x->pattern),
                           fmt::join(set_item_texts(x->on_create), ", "), fmt::join(set_item_texts(x->on_match), ", "));
    }
    if (const auto* x = op.get_if<ir::Call>()) {
        std::vector<std::string> args;
        for (const ast::Expr& e : x->args) args.push_back(expr_text(e));
        std::vector<std::string> yields;
        for (const auto& [column, alias] : x->yield_items) yields.push_back(alias ? column + " AS " + *alias : column);
        return fmt::format("Call {}({}) yield [{}]{}", x->procedure, fmt::join(args, ", "), fmt::join(yields, ", "),
                           x->yield_star ? " *" : "");
    }
    if (const auto* x = op.get_if<ir::Create>()) {
        std::vector<std::string> ops;
        for (const ir::OpPtr& created : x->ops) ops.push_back(testing::statement_plan_text(*created));
        return fmt::format("Create [{}]", fmt::join(ops, "; "));
    }
    std::string text = testing::statement_plan_text(op);
    return text.substr(0, text.find('\n'));
}

// One line per operator, inputs two spaces deeper.
std::string dump(const ir::LogicalOp& plan) { return testing::indented_plan_text(plan, op_line); }

class MultiClausePlanning : public PlannerTest {
  protected:
    // Plans `query` through the statement dispatch; the text must parse to a clause sequence, so a case that the
    // grammar takes for another statement form fails here instead of testing that form.
    Result<ir::OpPtr> plan(const std::string& query) {
        ast::Statement statement = parse_statement(query);
        if (!statement.is<ast::MultiClauseStatement>()) {
            ADD_FAILURE() << "not a clause sequence: " << query;
        }
        return plan(std::move(statement));
    }
    Result<ir::OpPtr> plan(ast::Statement statement) {
        statement_ = std::move(statement);
        return statement::plan_inner(conn(), *statement_, false);
    }

    std::string explain(const ir::LogicalOp& plan) {
        std::vector<std::string> lines;
        cost::format_plan_tree(conn(), plan, 0, lines);
        return fmt::format("{}", fmt::join(lines, "\n"));
    }

    struct ShapeCase {
        std::string query;
        std::string want;
    };
    void expect_shapes(const std::vector<ShapeCase>& cases) {
        for (const ShapeCase& c : cases) {
            SCOPED_TRACE(c.query);
            Result<ir::OpPtr> got = plan(c.query);
            ASSERT_TRUE(got.ok()) << shown(got.error());
            EXPECT_EQ(dump(*got.value()), c.want);
        }
    }

    struct ErrorCase {
        std::string query;
        std::string display;
    };
    void expect_errors(const std::vector<ErrorCase>& cases) {
        for (const ErrorCase& c : cases) {
            SCOPED_TRACE(c.query);
            Result<ir::OpPtr> got = plan(c.query);
            ASSERT_FALSE(got.ok()) << dump(*got.value());
            EXPECT_EQ(shown(got.error()), c.display);
        }
    }

  private:
    std::optional<ast::Statement> statement_;
};

const std::string kScalar = "SyntaxError(VariableTypeConflict) at parse: variable `x` already defined as a scalar value";

// MATCH clauses: a later MATCH always joins correlated, even without a shared name; OPTIONAL MATCH groups nest
// left-deep with their own WHERE on the join, over the MATCH's rows that the clause's WHERE has filtered.
TEST_F(MultiClausePlanning, MatchClauses) {
    expect_shapes({
        {"MATCH (a:A) SET a.x = 1 WITH a MATCH (b:B) RETURN b",
         "Project return b\n"
         "  CorrelatedJoin\n"
         "    Project a\n"
         "      SetProperty a.x = 1\n"
         "        Eager\n"
         "          Scan :A AS a\n"
         "    Scan :B AS b"},
        {"MATCH (a) CREATE (c) WITH a MATCH (a)-[r:R]->(b) WHERE b.k = 1 OPTIONAL MATCH (b)-[s:S]->(c) "
         "WHERE c.v = 2 OPTIONAL MATCH (a)-[t:T]->(d) RETURN d",
         "Project return d\n"
         "  LeftOuterJoin optional [t, d]\n"
         "    LeftOuterJoin optional [s, c] on (c.v = 2)\n"
         "      CorrelatedJoin\n"
         "        Project a\n"
         "          Create [CreateNode c]\n"
         "            Eager\n"
         "              Scan : AS a\n"
         "        Filter (b.k = 1)\n"
         "          Expand (a)-[r:R]-(b) Outgoing\n"
         "            Scan : AS a\n"
         "      Expand (b)-[s:S]-(c) Outgoing\n"
         "        Scan : AS b\n"
         "    Expand (a)-[t:T]-(d) Outgoing\n"
         "      Scan : AS a"},
        // A Match clause of OPTIONAL MATCH groups only joins them onto the plan so far.
        {"MATCH (a) SET a.x = 1 WITH a OPTIONAL MATCH (a)-[r:R]->(b) RETURN b",
         "Project return b\n"
         "  LeftOuterJoin optional [r, b]\n"
         "    Project a\n"
         "      SetProperty a.x = 1\n"
         "        Eager\n"
         "          Scan : AS a\n"
         "    Expand (a)-[r:R]-(b) Outgoing\n"
         "      Scan : AS a"},
        {"OPTIONAL MATCH (a:A) SET a.x = 1 WITH a RETURN a",
         "Project return a\n"
         "  Project a\n"
         "    SetProperty a.x = 1\n"
         "      Eager\n"
         "        LeftOuterJoin optional [a]\n"
         "          SingleRow\n"
         "          Scan :A AS a"},
    });
}

// CREATE: a first clause plans to a Create over the single row; a later CREATE over that one row adds its
// operators to it, while after any other clause it is a Create of its own over that clause; the anonymous names of
// all CREATE clauses form one sequence.
TEST_F(MultiClausePlanning, CreateClauses) {
    expect_shapes({
        {"CREATE (a) CREATE (b) RETURN a, b",
         "Project return a, b\n  Create [CreateNode a; CreateNode b]\n    SingleRow"},
        {"CREATE (a), (b) CREATE ()-[:R]->()",
         "Create [CreateNode a; CreateNode b; CreateNode __anon_1; CreateNode __anon_2; "
         "CreateEdge (__anon_1)-[:R]->(__anon_2)]\n  SingleRow"},
        {"CREATE () CREATE () CREATE (:L)",
         "Create [CreateNode __anon_1; CreateNode __anon_2; CreateNode __anon_3 :L]\n  SingleRow"},
        // A node the earlier clause made is reused by name, not made again.
        {"CREATE (a) CREATE (a)-[:R]->(b)",
         "Create [CreateNode a; CreateNode b; CreateEdge (a)-[:R]->(b)]\n  SingleRow"},
        // Over a clause that reads, each CREATE runs per record, after the one below has run for all of them.
        {"UNWIND [1, 2] AS x CREATE (a) CREATE (b)",
         "Create [CreateNode b]\n  Create [CreateNode a]\n    Unwind [1, 2] AS x\n      SingleRow"},
        {"CREATE (a) WITH a CREATE (b)",
         "Create [CreateNode b]\n  Project a\n    Create [CreateNode a]\n      SingleRow"},
        // Nodes inside a longer pattern may name bound nodes: they are reused.
        {"MATCH (a), (b) WITH a, b CREATE (a)-[:R]->(b)",
         "Create [CreateNode a; CreateNode b; CreateEdge (a)-[:R]->(b)]\n  Project a, b\n    CrossProduct unique\n"
         "      Scan : AS a\n      Scan : AS b"},
    });
}

// However long a chain of CREATE clauses at a statement's start, it plans as one sequence two operators tall: a
// Create per clause would stand one clause taller each, up to the plan's height cap.
TEST_F(MultiClausePlanning, CreateChainPlansAsOneSequence) {
    // A node per clause pair, each tied to the one before by a clause of its own: more clauses than the cap.
    constexpr int kNodes = static_cast<int>(ir::kMaxPlanDepth);
    std::string query = "CREATE (n0:M {i: 0})";
    for (int at = 1; at < kNodes; ++at) {
        const std::string name = "n" + std::to_string(at);
        query += " CREATE (" + name + ":M {i: " + std::to_string(at) + "})";
        query += " CREATE (n" + std::to_string(at - 1) + ")-[:R]->(" + name + ")";
    }
    query += " RETURN n" + std::to_string(kNodes - 1) + " AS last";
    Result<ir::OpPtr> got = plan(query);
    ASSERT_TRUE(got.ok()) << shown(got.error());
    EXPECT_EQ(got.value()->height(), 3u);
    const ir::LogicalOp& below = *got.value()->inputs().front();
    ASSERT_EQ(below.kind(), ir::OpKind::Create);
    // Each node once, and each relationship: the nodes the relationship clauses name are the ones made before.
    EXPECT_EQ(below.get_if<ir::Create>()->ops.size(), std::size_t{2 * kNodes - 1});
}

// SET items wrap the plan in written order, the first innermost, a run of assignments in one operator that takes
// them in order, so the last assignment of a key wins; SET, REMOVE and DELETE stand over whatever clause came
// before, not only a MATCH.
TEST_F(MultiClausePlanning, WriteClauses) {
    expect_shapes({
        {"MATCH (n) SET n.a = 1, n.a = 2, n:X:Y, n = $p, n += $m WITH n RETURN n",
         "Project return n\n"
         "  Project n\n"
         "    SetProperties n += $m\n"
         "      SetProperties n = $p\n"
         "        SetLabel n:X:Y\n"
         "          SetProperty n.a = 1, n.a = 2\n"
         "            Eager\n"
         "              Scan : AS n"},
        {"CREATE (n) SET n.a = 1", "SetProperty n.a = 1\n  Create [CreateNode n]\n    SingleRow"},
        {"UNWIND [1] AS x MATCH (n) REMOVE n.a, n:L:M", "Remove n.a, n:L:M\n"
                                                        "  Eager\n"
                                                        "    CorrelatedJoin\n"
                                                        "      Unwind [1] AS x\n"
                                                        "        SingleRow\n"
                                                        "      Scan : AS n"},
        {"MERGE (n:L) DETACH DELETE n", "DETACH Delete n\n  Merge (n:L) create [] match []\n    SingleRow"},
        {"WITH 1 AS x MATCH (n) DELETE n WITH x RETURN x",
         "Project return x\n"
         "  Project x\n"
         "    Delete n\n"
         "      Eager\n"
         "        CorrelatedJoin\n"
         "          Project 1 AS x\n"
         "            SingleRow\n"
         "          Scan : AS n"},
    });
}

// MERGE: first, over the single row; after a clause, over that clause; either way carrying the pattern with its
// path name and both action lists.
TEST_F(MultiClausePlanning, MergeClauses) {
    expect_shapes({
        {"MERGE (a:L {k: 1}) ON CREATE SET a.c = 1 ON MATCH SET a.m = 2 CREATE (b)",
         "Create [CreateNode b]\n  Merge (a:L) create [a.c = 1] match [a.m = 2]\n    SingleRow"},
        {"MATCH (a) MERGE p = (a)-[r:R]->(b) ON MATCH SET r.w = 1 RETURN p",
         "Project return p\n  Merge p = (a)-[r:R]-(b) create [] match [r.w = 1]\n    Scan : AS a"},
    });
    expect_errors({
        {"MATCH (a) MERGE (a)-[:R*1..3]->(b)",
         "SyntaxError(CreatingVarLength) at parse: variable-length relationships are not allowed in MERGE"},
        {"MATCH (n) MERGE (n)", "SyntaxError(VariableAlreadyBound) at parse: variable `n` already bound"},
    });
}

// The names a WITH binds: its aliases and a variable's name; an unaliased property binds none, and the WITH
// ends in a projection of its names, dropping that property's column; `*` keeps the scope. Each kind of item is
// seen by a later clause that checks against the scope.
TEST_F(MultiClausePlanning, WithScope) {
    expect_shapes({
        {"MATCH (a) SET a.x = 1 WITH a.name, a AS b CREATE (a) RETURN b",
         "Project return b\n"
         "  Create [CreateNode a]\n"
         "    Project b\n"
         "      Project a.name, a AS b\n"
         "        SetProperty a.x = 1\n"
         "          Eager\n"
         "            Scan : AS a"},
        {"MATCH (a) SET a.x = 1 WITH a.name, a RETURN a",
         "Project return a\n"
         "  Project a.name, a\n"
         "    SetProperty a.x = 1\n"
         "      Eager\n"
         "        Scan : AS a"},
        {"MATCH (a) SET a.x = 1 WITH * RETURN a",
         "Project return a\n"
         "  Project *\n"
         "    SetProperty a.x = 1\n"
         "      Eager\n"
         "        Scan : AS a"},
        {"MATCH (a) SET a.x = 1 WITH a.x AS z, * RETURN z, a",
         "Project return z, a\n"
         "  Project a.x AS z, *\n"
         "    SetProperty a.x = 1\n"
         "      Eager\n"
         "        Scan : AS a"},
        // The ORDER BY check sees the names bound before the WITH, its aliases and its column names.
        {"MATCH (n), (m) SET n.x = 1 WITH n ORDER BY m.x RETURN n",
         "Project return n\n"
         "  Project n\n"
         "    Sort m.x\n"
         "      SetProperty n.x = 1\n"
         "        Eager\n"
         "          CrossProduct unique\n"
         "            Scan : AS n\n"
         "            Scan : AS m"},
        {"MATCH (n) SET n.x = 1 WITH n.x AS v ORDER BY v RETURN v",
         "Project return v\n"
         "  Project n.x AS v\n"
         "    Sort n.x\n"
         "      SetProperty n.x = 1\n"
         "        Eager\n"
         "          Scan : AS n"},
    });
    expect_errors({
        // After the WITH neither `a.name` nor `a` is bound.
        {"MATCH (a) SET a.x = 1 WITH a.name RETURN a", "SyntaxError(UndefinedVariable) at line 1:42: a"},
        {"MATCH (a) SET a.x = 1 WITH a.name RETURN `a.name`", "SyntaxError(UndefinedVariable) at line 1:42: a.name"},
        {"MATCH (a) SET a.x = 1 WITH a.name AS k REMOVE a.y", "SyntaxError(UndefinedVariable) at parse: a"},
        {"MATCH (n) SET n.x = 1 WITH n ORDER BY k RETURN n",
         "SyntaxError(UndefinedVariable) at parse: ORDER BY references a variable not in scope"},
        // An unaliased computed item binds no name; WITH planning refuses it before the scope is rebuilt.
        {"MATCH (n) SET n.x = 1 WITH n.x + 1 RETURN 1",
         "SyntaxError(NoExpressionAlias) at parse: expression in WITH must be aliased (use AS)"},
    });
}

// What a WITH item may hold decides whether a later MATCH may use its name as a node or relationship: plain
// values (literals, properties of a node or relationship, operators, list and map literals) may not; anything
// else may, a property of a map among them (checked when it runs); UNWIND records nothing and `WITH *` forgets
// what was recorded.
TEST_F(MultiClausePlanning, ValueKinds) {
    const std::vector<ErrorCase> refused = {
        {"WITH 1 AS x MATCH (x) CREATE (y)", kScalar},
        {"MATCH (n) WITH n.v AS x MATCH (x) CREATE (y)", kScalar},
        {"WITH 1 + 2 AS x MATCH (x) CREATE (y)", kScalar},
        {"WITH [1] AS x MATCH (x) CREATE (y)", kScalar},
        {"WITH {a: 1} AS x MATCH (x) CREATE (y)", kScalar},
        {"WITH 1 AS x MATCH ()-[x]->() CREATE (y)", kScalar},
        // A path name is refused for any recorded name, entity or not.
        {"MATCH (n) WITH n AS p MATCH p = (a)-->(b) CREATE (y)",
         "SyntaxError(VariableAlreadyBound) at parse: variable `p` already bound"},
    };
    expect_errors(refused);
    for (const std::string query : {"MATCH (n) WITH n AS x MATCH (x)-->(y) CREATE (z)",
                                    "WITH $p AS x MATCH (x) CREATE (y)",
                                    "WITH head([1]) AS x MATCH (x) CREATE (y)",
                                    "UNWIND [1] AS x MATCH (x) CREATE (y)",
                                    "WITH 1 AS x WITH * MATCH (x) CREATE (y)",
                                    "MATCH (n) WITH {a: n} AS m WITH m.a AS x MATCH (x)-->(y) CREATE (z)",
                                    "UNWIND $rows AS row WITH row.n AS x MATCH (x) CREATE (y)",
                                    "MATCH (a)-[r]->(b) SET a.x = 1 WITH a AS r MATCH (r)-->() RETURN count(*)"}) {
        SCOPED_TRACE(query);
        Result<ir::OpPtr> got = plan(query);
        EXPECT_TRUE(got.ok()) << shown(got.error());
    }
}

TEST_F(MultiClausePlanning, CreateRebinding) {
    expect_errors({
        {"MATCH (n) CREATE (n)", "SyntaxError(VariableAlreadyBound) at parse: variable `n` already bound"},
        {"CREATE (a) CREATE (a)", "SyntaxError(VariableAlreadyBound) at parse: variable `a` already bound"},
        {"MATCH (a)-[r]->(b) CREATE (a)-[r:R]->(b)",
         "SyntaxError(VariableAlreadyBound) at parse: variable `r` already bound"},
        {"CREATE (a)-[r:R]->(b) CREATE (c)-[r:R]->(d)",
         "SyntaxError(VariableAlreadyBound) at parse: variable `r` already bound"},
        // A bound node in a longer pattern is reused, but not given labels it would silently lose.
        {"MATCH (a) CREATE (a:L)-[:R]->(b)",
         "SyntaxError(VariableAlreadyBound) at parse: variable `a` already bound"},
    });
}

// A statement that writes is checked as a reading statement is: its later MATCH's WHERE, its WITH and RETURN items,
// its RETURN's ORDER BY and the names its RETURN reads; each of these would otherwise run as written and give
// nulls or a wrong order.
TEST_F(MultiClausePlanning, ChecksOfReadingStatements) {
    expect_errors({
        {"MATCH (a) SET a.x = 1 WITH a MATCH p = (a)-->(b) WHERE p.k = 1 RETURN b",
         "TypeError(InvalidArgumentType) at semantic analysis: property access on a path is not allowed"},
        {"MATCH p = (a)-->(b) MATCH (c) SET c.x = 1 RETURN p.k",
         "TypeError(InvalidArgumentType) at semantic analysis: property access on a path is not allowed"},
        {"MATCH (n) SET n.x = 1 WITH n RETURN [x IN [1] | count(x)] AS l",
         "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in list comprehension"},
        {"MATCH (n) SET n.x = 1 WITH n RETURN DISTINCT n.x ORDER BY n.y",
         "SyntaxError(UndefinedVariable) at parse: ORDER BY references a variable not in RETURN DISTINCT"},
        {"MATCH (n) SET n.x = 1 WITH n RETURN n ORDER BY count(*)",
         "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in ORDER BY when there is "
         "no aggregation in the preceding WITH/RETURN"},
        {"MATCH (a) SET a.x = 1 WITH a, exists((a)-->()) AS e, (a)-->() AS p RETURN e",
         "SyntaxError(UnexpectedSyntax) at parse: pattern expressions are not allowed here"},
        {"UNWIND [1] AS p MATCH p = (a)-->(b) CREATE (c)",
         "SyntaxError(VariableAlreadyBound) at parse: variable `p` already bound"},
        {"MATCH () CREATE () RETURN n", "SyntaxError(UndefinedVariable) at line 1:27: n"},
    });
}

// REMOVE checks each item's variable against the scope: an unbound one would remove nothing and succeed.
TEST_F(MultiClausePlanning, RemoveNeedsBoundVariables) {
    expect_errors({
        {"MATCH (n) WITH n REMOVE m.x", "SyntaxError(UndefinedVariable) at parse: m"},
        {"MATCH (n) WITH n REMOVE n.x, m:L", "SyntaxError(UndefinedVariable) at parse: m"},
        {"MATCH (n) WITH n AS k REMOVE n:L", "SyntaxError(UndefinedVariable) at parse: n"},
    });
}

TEST_F(MultiClausePlanning, CallClauses) {
    expect_shapes({
        {"MATCH (n) CALL db.labels() YIELD label AS l, x RETURN l",
         "Project return l\n  Call db.labels() yield [label AS l, x]\n    Scan : AS n"},
        {"CALL db.labels() YIELD * MATCH (n) RETURN n",
         "Project return n\n  CorrelatedJoin\n    Call db.labels() yield [] *\n      SingleRow\n    Scan : AS n"},
        {"MATCH (n) CALL db.p(n.x) RETURN n", "Project return n\n  Call db.p(n.x) yield []\n    Scan : AS n"},
    });
    const std::string kDeclared = "SyntaxError(VariableAlreadyBound) at parse: variable `{}` already declared";
    const std::string kImplicit =
        "SyntaxError(InvalidArgumentPassingMode) at parse: implicit argument passing is not allowed with YIELD";
    expect_errors({
        {"WITH 1 AS x CALL db.p() YIELD x RETURN x", fmt::format(fmt::runtime(kDeclared), "x")},
        {"MATCH (n) CALL db.p() YIELD a, a RETURN a", fmt::format(fmt::runtime(kDeclared), "a")},
        {"MATCH (n) CALL db.p() YIELD a AS b, c AS b RETURN b", fmt::format(fmt::runtime(kDeclared), "b")},
        {"MATCH (n) CALL db.p() YIELD a AS b, b RETURN b", fmt::format(fmt::runtime(kDeclared), "b")},
        {"MATCH (n) CALL db.p YIELD * RETURN n", kImplicit},
        {"MATCH (n) CALL db.p YIELD a RETURN a", kImplicit},
        // The repeated name is reported before the argument form.
        {"MATCH (n) CALL db.p YIELD n RETURN n", fmt::format(fmt::runtime(kDeclared), "n")},
        {"MATCH (n) CALL db.p(count(n)) RETURN n",
         "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in CALL arguments"},
    });
    // Without YIELD the implicit form passes.
    Result<ir::OpPtr> got = plan("MATCH (n) CALL db.p RETURN n");
    ASSERT_TRUE(got.ok()) << shown(got.error());
    EXPECT_EQ(dump(*got.value()), "Project return n\n  Call db.p() yield []\n    Scan : AS n");
}

// A statement that binds no name skips the RETURN check; an empty sequence plans to SingleRow.
TEST_F(MultiClausePlanning, SequenceEnds) {
    ast::MultiClauseStatement empty;
    Result<ir::OpPtr> got = plan(ast::Statement(std::move(empty)));
    ASSERT_TRUE(got.ok()) << shown(got.error());
    EXPECT_EQ(dump(*got.value()), "SingleRow");

    // YIELD * binds columns the planner cannot name, so RETURN may use them unchecked.
    got = plan("CALL db.labels() YIELD * CALL db.q() RETURN label");
    ASSERT_TRUE(got.ok()) << shown(got.error());
    EXPECT_EQ(dump(*got.value()), "Project return label\n  Call db.q() yield []\n    Call db.labels() yield [] *\n"
                                  "      SingleRow");
    // Once a name is bound the check runs.
    got = plan("CALL db.labels() YIELD * WITH 1 AS x CALL db.q() RETURN label");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(shown(got.error()), "SyntaxError(UndefinedVariable) at line 1:57: label");
}

// SET, REMOVE and DELETE need an earlier clause; the grammar never writes them first, so the sequences are built
// by hand. Their item checks run first.
TEST_F(MultiClausePlanning, WriteClauseFirst) {
    struct Case {
        ast::Clause clause;
        std::string display;
    };
    ast::Statement delete_items = parse_statement("MATCH (n) DELETE n WITH n RETURN n");
    ast::Clause delete_n = delete_items.get<ast::MultiClauseStatement>().clauses.at(1).clone();
    std::vector<Case> cases;
    cases.push_back({ast::Clause(ast::Clause::Set{}), "SemanticError(Other) at semantic analysis: SET requires preceding MATCH"});
    cases.push_back({ast::Clause(ast::Clause::Remove{}),
                     "SemanticError(Other) at semantic analysis: REMOVE requires preceding MATCH"});
    cases.push_back({ast::Clause(ast::Clause::Delete{}),
                     "SemanticError(Other) at semantic analysis: DELETE requires preceding MATCH"});
    cases.push_back({std::move(delete_n), "SyntaxError(UndefinedVariable) at parse: n"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.display);
        ast::MultiClauseStatement stmt;
        stmt.clauses.push_back(std::move(c.clause));
        Result<ir::OpPtr> got = plan(ast::Statement(std::move(stmt)));
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(shown(got.error()), c.display);
    }
}

// EXPLAIN of whole sequences, estimates included.
TEST_F(MultiClausePlanning, ExplainText) {
    add_nodes({"L"}, 4);
    struct Case {
        std::string query;
        std::string want;
    };
    const Case kCases[] = {
        {"MATCH (n:L) WHERE n.x > 1 SET n.y = 2, n:Tag, n += $m WITH n RETURN n",
         "Project (est. 1 rows)\n"
         "  Project (est. 1 rows)\n"
         "    SetProperties n += (est. 1 rows)\n"
         "      SetLabel n:Tag (est. 1 rows)\n"
         "        SetProperty (est. 1 rows)\n"
         "          Eager (est. 1 rows)\n"
         "            Filter (est. 1 rows)\n"
         "              Scan :L AS n (est. 4 rows)"},
        {"MATCH (a:L) WITH a MERGE (a)-[:R]->(b)",
         "Merge (est. 1 rows)\n  Project (est. 4 rows)\n    Scan :L AS a (est. 4 rows)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        Result<ir::OpPtr> got = plan(c.query);
        ASSERT_TRUE(got.ok()) << shown(got.error());
        EXPECT_EQ(explain(*got.value()), c.want);
    }
}

// MATCH ... MERGE written as text is a clause sequence. Its WHERE is a plain Filter: EXPLAIN hints at a missing
// index, and an index that would fit does not turn the Filter into a lookup.
TEST_F(MultiClausePlanning, MatchMergeFiltersByItsWhereOrSeeksWithAnIndex) {
    const std::string query = "MATCH (a:L) WHERE a.k = 1 MERGE (a)-[:R]->(b)";
    Result<ir::OpPtr> got = plan(query);
    ASSERT_TRUE(got.ok()) << shown(got.error());
    EXPECT_EQ(explain(*got.value()),
              "Merge (est. 1 rows)\n"
              "  Filter (est. 300 rows)\n"
              "    (hint: no index on :L(k); consider `db.execute(\"CREATE INDEX ON :L(k)\")` to "
              "turn this Scan+Filter into an IndexLookup)\n"
              "    Scan :L AS a (est. 1000 rows)");
    add_index("L", {"k"});
    got = plan(query);
    ASSERT_TRUE(got.ok()) << shown(got.error());
    EXPECT_EQ(explain(*got.value()),
              "Merge (est. 1 rows)\n"
              "  IndexLookup :L.(k = I64(1)) AS a (est. 1 rows)");
}

}  // namespace
}  // namespace quillmere::cypher::planner
