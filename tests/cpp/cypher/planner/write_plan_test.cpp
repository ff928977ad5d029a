// Planning of DELETE, SET, REMOVE, MERGE and MATCH ... MERGE statements: operator order, the read part under the
// write operators, the checks and their order, and the EXPLAIN of typical statements.
#include "common/result_rows.h"
#include "cypher/planner/write_plan.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cypher/parser/build_context.h"
#include "cypher/parser/grammar.h"
#include "cypher/parser/statement.h"
#include "cypher/planner/cost.h"
#include "cypher/planner/statement.h"
#include "pattern_support.h"
#include "statement_support.h"

namespace quillmere::cypher::planner {

using quillmere::testing::copied_rows;
namespace {

using parser::Rule;
using quillmere::testing::expect_error;
using quillmere::testing::take;

// The statement that the grammar rule `start` makes of the whole `query`. The statement dispatch of the parser
// sends some of these texts to the clause-sequence form; starting from the rule gives each form its own tree.
ast::Statement build_from(Rule start, std::string_view query) {
    parser::GrammarOutcome outcome = parser::parse_rule(start, query);
    auto* success = std::get_if<parser::ParseSuccess>(&outcome);
    if (success == nullptr || success->end != query.size()) {
        throw std::runtime_error("the grammar refuses " + std::string(query));
    }
    parser::BuildContext ctx(query, &parser::statement::parse_pattern_expr);
    Result<ast::Statement> built = parser::statement::parse_single_stmt(ctx, success->root());
    if (!built.ok()) throw std::runtime_error("building failed: " + built.error().message());
    return std::move(built).value();
}

std::string assignment_text(const ast::Assignment& a) {
    return a.variable + "." + a.property + " = " + testing::expr_text(a.value);
}

std::string remove_item_text(const ast::RemoveItem& item) {
    if (const auto* x = item.get_if<ast::RemoveItem::Property>()) return x->variable + "." + x->property;
    const auto& label = item.get<ast::RemoveItem::Label>();
    return label.variable + ":" + fmt::format("{}", fmt::join(label.labels, ":"));
}

// The line of one operator, with the fields the write planners set; every other kind as the statement tests
// print it.
std::string line_of(const ir::LogicalOp& op) {
    if (const auto* x = op.get_if<ir::SetProperty>()) {
        std::vector<std::string> items;
        for (const ast::Assignment& a : x->items) items.push_back(assignment_text(a));
        return fmt::format("SetProperty [{}]", fmt::join(items, ", "));
    }
    if (const auto* x = op.get_if<ir::SetLabel>()) {
        return fmt::format("SetLabel {}:{}", x->variable, fmt::join(x->labels, ":"));
    }
    if (const auto* x = op.get_if<ir::SetProperties>()) {
        std::string value = testing::expr_text(x->value);
        if (const auto* map = x->value.kind.get_if<ast::ExprKind::MapLiteral>()) {
            std::vector<std::string> entries;
            for (const auto& [key, entry] : map->entries) entries.push_back(key + ": " + testing::expr_text(entry));
            value = fmt::format("{{{}}}", fmt::join(entries, ", "));
        }
        return fmt::format("SetProperties {} {} {}", x->variable, x->merge ? "+=" : "=", value);
    }
    if (const auto* x = op.get_if<ir::Remove>()) {
        std::vector<std::string> items;
        for (const ast::RemoveItem& item : x->items) items.push_back(remove_item_text(item));
        return fmt::format("Remove [{}]", fmt::join(items, ", "));
    }
    if (const auto* x = op.get_if<ir::Delete>()) {
        std::vector<std::string> exprs;
        for (const ast::Expr& e : x->exprs) exprs.push_back(testing::expr_text(e));
        return fmt::format("{}Delete [{}]", x->detach ? "DETACH " : "", fmt::join(exprs, ", "));
    }
    if (const auto* x = op.get_if<ir::Merge>()) {
        return fmt::format("Merge {} elements, on create {}, on match {}", x->pattern.elements.size(),
                           x->on_create.size(), x->on_match.size());
    }
    std::string text = testing::statement_plan_text(op);
    return text.substr(0, text.find('\n'));
}

std::string write_plan_text(const ir::LogicalOp& plan) { return testing::indented_plan_text(plan, line_of); }

struct ErrorCase {
    Rule start;
    std::string_view query;
    std::string_view error;  // display text; empty when the statement plans
};

class WritePlanning : public testing::PlannerTest {
  protected:
    // Plans each case from its start rule: it plans, or fails with exactly its display text.
    void expect_outcomes(std::span<const ErrorCase> cases) {
        for (const ErrorCase& c : cases) {
            SCOPED_TRACE(c.query);
            Result<ir::OpPtr> planned = plan(c.start, c.query);
            if (c.error.empty()) {
                EXPECT_TRUE(planned.ok()) << planned.error().message();
            } else {
                expect_error(planned, types::ErrorKind::Query, c.error);
            }
        }
    }

    Result<ir::OpPtr> plan(Rule start, std::string_view query) {
        statement_ = build_from(start, query);
        return statement::plan_inner(conn(), *statement_, false);
    }

    std::string explain(Rule start, std::string_view query) {
        ir::OpPtr op = take(plan(start, query));
        std::vector<quillmere::testing::Row> rows = copied_rows(cost::format_explain(conn(), *op));
        if (rows.size() != 1 || rows[0].get("plan") == nullptr || rows[0].get("plan")->if_string() == nullptr) {
            ADD_FAILURE() << "EXPLAIN is not one text row";
            return "";
        }
        return *rows[0].get("plan")->if_string();
    }

    const ast::Statement& statement() const { return *statement_; }

  private:
    std::optional<ast::Statement> statement_;
};

struct ShapeCase {
    Rule start;
    std::string_view query;
    std::string_view want;
};

TEST_F(WritePlanning, ReadPartAndWriteOperators) {
    const ShapeCase kCases[] = {
        // Items apply in written order, a run of assignments in one operator, so the second assignment wins.
        {Rule::set_stmt, "MATCH (n) SET n.a = 1, n.a = 2", "SetProperty [n.a = 1, n.a = 2]\n"
                                                           "  Eager\n"
                                                           "    Scan : AS n"},
        {Rule::set_stmt, "MATCH (n:L) WHERE n.x > 1 SET n.y = 2, n:Tag:Hot, n += $m, n = {k: 1} RETURN n",
         "Project return n\n"
         "  SetProperties n = {k: 1}\n"
         "    SetProperties n += $m\n"
         "      SetLabel n:Tag:Hot\n"
         "        SetProperty [n.y = 2]\n"
         "          Eager\n"
         "            Filter (n.x > 1)\n"
         "              Scan :L AS n"},
        // Without MATCH patterns SET starts from a single row, DELETE and REMOVE from no row.
        {Rule::set_stmt, "OPTIONAL MATCH (n) SET n.a = 1",
         "SetProperty [n.a = 1]\n"
         "  Eager\n"
         "    LeftOuterJoin optional [n]\n"
         "      SingleRow\n"
         "      Scan : AS n"},
        {Rule::delete_stmt, "OPTIONAL MATCH (n) DELETE n",
         "Delete [n]\n"
         "  Eager\n"
         "    LeftOuterJoin optional [n]\n"
         "      SingleRow\n"
         "      Scan : AS n"},
        {Rule::remove_stmt, "OPTIONAL MATCH (n) REMOVE n.a",
         "Remove [n.a]\n"
         "  Eager\n"
         "    LeftOuterJoin optional [n]\n"
         "      SingleRow\n"
         "      Scan : AS n"},
        {Rule::delete_stmt, "MATCH (n:L) DETACH DELETE n", "DETACH Delete [n]\n"
                                                           "  Eager\n"
                                                           "    Scan :L AS n"},
        {Rule::delete_stmt, "MATCH (n) OPTIONAL MATCH (n)-[r]->(m) DELETE r",
         "Delete [r]\n"
         "  Eager\n"
         "    LeftOuterJoin optional [r, m]\n"
         "      Scan : AS n\n"
         "      Expand (n)-[r]-(m) Outgoing\n"
         "        Scan : AS n"},
        // The groups nest left-deep, the first innermost, each keeping its WHERE as the join predicate.
        {Rule::delete_stmt, "MATCH (a) OPTIONAL MATCH (a)-[r]->(b) WHERE b.x = 1 OPTIONAL MATCH (a)-[s]->(c) DELETE a",
         "Delete [a]\n"
         "  Eager\n"
         "    LeftOuterJoin optional [s, c]\n"
         "      LeftOuterJoin optional [r, b] on (b.x = 1)\n"
         "        Scan : AS a\n"
         "        Expand (a)-[r]-(b) Outgoing\n"
         "          Scan : AS a\n"
         "      Expand (a)-[s]-(c) Outgoing\n"
         "        Scan : AS a"},
        {Rule::delete_stmt, "MATCH (a) WHERE a.y = 2 DELETE a", "Delete [a]\n"
                                                                "  Eager\n"
                                                                "    Filter (a.y = 2)\n"
                                                                "      Scan : AS a"},
        {Rule::remove_stmt, "MATCH (n) REMOVE n.a, n:L:M", "Remove [n.a, n:L:M]\n"
                                                           "  Eager\n"
                                                           "    Scan : AS n"},
        {Rule::delete_stmt, "MATCH (n) DELETE n RETURN count(*)",
         "Project return count(*)\n"
         "  Aggregate keys [] aggs [count(*)]\n"
         "    Delete [n]\n"
         "      Eager\n"
         "        Scan : AS n"},
        {Rule::remove_stmt, "MATCH (n) REMOVE n.a RETURN n.b AS b ORDER BY b LIMIT 2",
         "Limit 2\n"
         "  Project return n.b AS b\n"
         "    Sort n.b\n"
         "      Remove [n.a]\n"
         "        Eager\n"
         "          Scan : AS n"},
    };
    for (const ShapeCase& c : kCases) {
        SCOPED_TRACE(c.query);
        Result<ir::OpPtr> got = plan(c.start, c.query);
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(write_plan_text(*got.value()), c.want);
    }
}

// The statement's WHERE is the MATCH's: it filters the MATCH's rows below every OPTIONAL MATCH group, in all
// three forms, so a row it removes never reaches a group's join.
TEST_F(WritePlanning, StatementWhereBelowOptionalGroups) {
    const std::string kRead =
        "\n"
        "  Eager\n"
        "    LeftOuterJoin optional [r, b] on (b.x = 1)\n"
        "      Filter (a.y = 2)\n"
        "        Scan : AS a\n"
        "      Expand (a)-[r]-(b) Outgoing\n"
        "        Scan : AS a";
    const ShapeCase kCases[] = {
        {Rule::delete_stmt, "MATCH (a) WHERE a.y = 2 OPTIONAL MATCH (a)-[r]->(b) WHERE b.x = 1 DELETE a",
         "Delete [a]"},
        {Rule::set_stmt, "MATCH (a) WHERE a.y = 2 OPTIONAL MATCH (a)-[r]->(b) WHERE b.x = 1 SET a.k = 1",
         "SetProperty [a.k = 1]"},
        {Rule::remove_stmt, "MATCH (a) WHERE a.y = 2 OPTIONAL MATCH (a)-[r]->(b) WHERE b.x = 1 REMOVE a.k",
         "Remove [a.k]"},
    };
    for (const ShapeCase& c : kCases) {
        SCOPED_TRACE(c.query);
        Result<ir::OpPtr> got = plan(c.start, c.query);
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(write_plan_text(*got.value()), std::string(c.want) + kRead);
    }
}

// The clauses after SET: the SET operators stay below a WITH, and a later MATCH is checked against the names in
// force after the WITH, as in every clause sequence.
TEST_F(WritePlanning, SetFollowedByClauses) {
    Result<ir::OpPtr> got = plan(Rule::set_stmt, "MATCH (n) SET n.a = 1 WITH n MATCH (n)-[r]->(m) RETURN m");
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(write_plan_text(*got.value()),
              "Project return m\n"
              "  CorrelatedJoin\n"
              "    Project n\n"
              "      SetProperty [n.a = 1]\n"
              "        Eager\n"
              "          Scan : AS n\n"
              "    Expand (n)-[r]-(m) Outgoing\n"
              "      Scan : AS n");

    struct Case {
        std::string_view query;
        std::string_view error;  // empty when the statement plans
    };
    const Case kCases[] = {
        // `p` is projected by the WITH: the later MATCH may not name a path so.
        {"MATCH (n) SET n.a = 1 WITH n AS p MATCH p = (a)-->(b) RETURN b",
         "SyntaxError(VariableAlreadyBound) at parse: variable `p` already defined"},
        // `p` is bound by the MATCH patterns and dropped by the WITH: the later MATCH binds it anew.
        {"MATCH p = (n)-->() SET n.a = 1 WITH n MATCH p = (a)-->(b) RETURN b", ""},
        // The names of a later MATCH join the names in force for the MATCH after it, until a WITH drops them.
        {"MATCH (n) SET n.a = 1 WITH n MATCH q = (n)-->(m) WITH m, q MATCH q = (m)-->(o) RETURN o",
         "SyntaxError(VariableAlreadyBound) at parse: variable `q` already defined"},
        {"MATCH (n) SET n.a = 1 WITH n MATCH q = (n)-->(m) WITH m MATCH q = (m)-->(o) RETURN o", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        Result<ir::OpPtr> planned = plan(Rule::set_stmt, c.query);
        if (c.error.empty()) {
            EXPECT_TRUE(planned.ok()) << planned.error().message();
        } else {
            expect_error(planned, types::ErrorKind::Query, c.error);
        }
    }
}

TEST_F(WritePlanning, ChecksAndTheirOrder) {
    const ErrorCase kCases[] = {
        // REMOVE items are checked against the names the patterns bind, OPTIONAL MATCH groups included.
        {Rule::remove_stmt, "MATCH (n) REMOVE m.x", "SyntaxError(UndefinedVariable) at parse: m"},
        {Rule::remove_stmt, "MATCH (n) REMOVE n.x, m:L", "SyntaxError(UndefinedVariable) at parse: m"},
        {Rule::remove_stmt, "MATCH (n) OPTIONAL MATCH (n)-->(m) REMOVE m.x, n:L", ""},
        {Rule::remove_stmt, "MATCH p = (n)-[r]->() REMOVE r.w, p.x", ""},
        {Rule::delete_stmt, "MATCH (n) DELETE 1",
         "SyntaxError(InvalidArgumentType) at parse: DELETE requires a node, relationship, or path"},
        {Rule::delete_stmt, "MATCH (n) OPTIONAL MATCH (n)-[r]->() DELETE r", ""},
        {Rule::set_stmt, "MATCH (n) SET m.x = 1", "SyntaxError(UndefinedVariable) at parse: m"},
        {Rule::set_stmt, "MATCH (n) SET n.x = m.y",
         "SyntaxError(UndefinedVariable) at line 1:21: m\n  hint: did you mean `n`?"},
        // The item checks run before the patterns are planned.
        {Rule::delete_stmt, "MATCH p = shortestPath((a)-[*2..3]->(b)) DELETE p",
         "SemanticError(Other) at semantic analysis: shortestPath minimum hop count must be 0 or 1"},
        {Rule::delete_stmt, "MATCH p = shortestPath((a)-[*2..3]->(b)) DELETE 1",
         "SyntaxError(InvalidArgumentType) at parse: DELETE requires a node, relationship, or path"},
        {Rule::set_stmt, "MATCH p = shortestPath((a)-[*2..3]->(b)) SET m.x = 1",
         "SyntaxError(UndefinedVariable) at parse: m"},
        {Rule::remove_stmt, "MATCH p = shortestPath((a)-[*2..3]->(b)) REMOVE m.x",
         "SyntaxError(UndefinedVariable) at parse: m"},
        {Rule::remove_stmt, "MATCH p = shortestPath((a)-[*2..3]->(b)) REMOVE a.x",
         "SemanticError(Other) at semantic analysis: shortestPath minimum hop count must be 0 or 1"},
    };
    expect_outcomes(kCases);
}

TEST_F(WritePlanning, MergeShapes) {
    const ShapeCase kCases[] = {
        {Rule::merge_stmt, "MERGE (n)", "Merge 1 elements, on create 0, on match 0\n  SingleRow"},
        {Rule::merge_stmt, "MERGE (n:L {k: 1}) ON CREATE SET n.created = true RETURN n",
         "Project return n\n  Merge 1 elements, on create 1, on match 0\n    SingleRow"},
        {Rule::merge_stmt, "MERGE (a)-[:R]-(b) ON MATCH SET a.x = 1, b.x = 2",
         "Merge 3 elements, on create 0, on match 2\n  SingleRow"},
        {Rule::merge_stmt, "MERGE (a)<-[:R]-(b)", "Merge 3 elements, on create 0, on match 0\n  SingleRow"},
        {Rule::match_merge_stmt, "MATCH (a:L) MERGE (a)-[:R]->(b:M)",
         "Merge 3 elements, on create 0, on match 0\n  Scan :L AS a"},
        {Rule::match_merge_stmt, "MATCH (a) WHERE a.k = 1 MERGE (a)-[:R]->(b) ON CREATE SET b.k = a.k RETURN b",
         "Project return b\n  Merge 3 elements, on create 1, on match 0\n    Filter (a.k = 1)\n      Scan : AS a"},
        // Only MERGE alone checks the shape: a longer pattern reaches the executor as written.
        {Rule::match_merge_stmt, "MATCH (a) MERGE (a)-[:R]->(b)-[:S]->(c)",
         "Merge 5 elements, on create 0, on match 0\n  Scan : AS a"},
    };
    for (const ShapeCase& c : kCases) {
        SCOPED_TRACE(c.query);
        Result<ir::OpPtr> got = plan(c.start, c.query);
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(write_plan_text(*got.value()), c.want);
    }
}

// The operator carries the pattern (path variable included) and both item lists as written.
TEST_F(WritePlanning, MergeCopiesPatternAndItems) {
    ir::OpPtr merge = take(plan(Rule::merge_stmt, "MERGE p = (a:L {k: 1})-[r:R {w: 2}]->(b) ON CREATE SET a.c = 1 "
                                                  "ON MATCH SET a:Seen, b += {m: 1}"));
    const auto& stmt = statement().get<ast::MergeStatement>();
    const auto* op = merge->get_if<ir::Merge>();
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->pattern, stmt.pattern);
    EXPECT_EQ(op->pattern.path_variable, std::optional<std::string>("p"));
    EXPECT_EQ(op->on_create, stmt.on_create);
    EXPECT_EQ(op->on_match, stmt.on_match);
    EXPECT_TRUE(op->merges_first_match);
    EXPECT_EQ(op->input->kind(), ir::OpKind::SingleRow);

    ir::OpPtr match_merge = take(plan(Rule::match_merge_stmt, "MATCH (a) MERGE q = (a)-[:R]->(b) ON MATCH SET b.x = 1"));
    const auto& mm_stmt = statement().get<ast::MatchMergeStatement>();
    const auto* mm = match_merge->get_if<ir::Merge>();
    ASSERT_NE(mm, nullptr);
    EXPECT_FALSE(mm->merges_first_match);
    EXPECT_EQ(mm->pattern, mm_stmt.merge_pattern);
    EXPECT_TRUE(mm->on_create.empty());
    EXPECT_EQ(mm->on_match, mm_stmt.on_match);
}

TEST_F(WritePlanning, MergeErrors) {
    const ErrorCase kCases[] = {
        {Rule::merge_stmt, "MERGE (a)-[:R*1..3]->(b)",
         "SyntaxError(CreatingVarLength) at parse: variable-length relationships are not allowed in MERGE"},
        {Rule::merge_stmt, "MERGE (a)-[:R]->(b)-[:S]->(c)",
         "SemanticError(Other) at semantic analysis: MERGE only supports single node or (node)-[rel]->(node) "
         "patterns"},
        // The pattern's own check runs before the shape check.
        {Rule::merge_stmt, "MERGE (a)-[:R|S]->(b)-[:S]->(c)",
         "SyntaxError(NoSingleRelationshipType) at parse: a relationship must have exactly one type in MERGE"},
        {Rule::merge_stmt, "MERGE (a)-[:R|S*]->(b)",
         "SyntaxError(NoSingleRelationshipType) at parse: a relationship must have exactly one type in MERGE"},
        {Rule::merge_stmt, "MERGE (a) ON CREATE SET b.x = 1", "SyntaxError(UndefinedVariable) at parse: b"},
        // MATCH ... MERGE refuses a hop range as MERGE alone does, after the rebinding check.
        {Rule::match_merge_stmt, "MATCH (a) MERGE (a)-[:R*]->(b)",
         "SyntaxError(CreatingVarLength) at parse: variable-length relationships are not allowed in MERGE"},
        {Rule::match_merge_stmt, "MATCH (a) MERGE (b)-[:R*2]->(c)-[:S]->(d)",
         "SyntaxError(CreatingVarLength) at parse: variable-length relationships are not allowed in MERGE"},
        {Rule::match_merge_stmt, "MATCH (a) MERGE (a)",
         "SyntaxError(VariableAlreadyBound) at parse: variable `a` already bound"},
        {Rule::match_merge_stmt, "MATCH (a) MERGE (a)-[:R|S]->(b)",
         "SyntaxError(NoSingleRelationshipType) at parse: a relationship must have exactly one type in MERGE"},
        {Rule::match_merge_stmt, "MATCH (a) MERGE (a)-[:R]->(b) ON CREATE SET c.x = 1",
         "SyntaxError(UndefinedVariable) at parse: c"},
    };
    expect_outcomes(kCases);
}

// Shapes no query text makes: the check looks at the kinds of the elements, not only at their number.
TEST(MergeShapeCheck, ElementKinds) {
    struct Case {
        std::string_view elements;  // N a node, R a single-hop relationship, V a relationship with a hop range
        std::string_view error;     // empty when the shape passes
    };
    const Case kCases[] = {
        {"N", ""},
        {"NRN", ""},
        {"R", "SemanticError(Other) at semantic analysis: MERGE pattern must start with a node"},
        {"V", "SemanticError(Other) at semantic analysis: MERGE pattern must start with a node"},
        {"RNR", "SemanticError(Other) at semantic analysis: MERGE relationship pattern must be (node)-[rel]->(node)"},
        {"NNN", "SemanticError(Other) at semantic analysis: MERGE relationship pattern must be (node)-[rel]->(node)"},
        {"NRR", "SemanticError(Other) at semantic analysis: MERGE relationship pattern must be (node)-[rel]->(node)"},
        {"NVN", "SyntaxError(CreatingVarLength) at parse: variable-length relationships are not allowed in MERGE"},
        {"", "SemanticError(Other) at semantic analysis: MERGE only supports single node or (node)-[rel]->(node) "
             "patterns"},
        {"NR", "SemanticError(Other) at semantic analysis: MERGE only supports single node or (node)-[rel]->(node) "
               "patterns"},
        {"NRNRN", "SemanticError(Other) at semantic analysis: MERGE only supports single node or "
                  "(node)-[rel]->(node) patterns"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.elements);
        ast::Pattern pattern;
        for (char kind : c.elements) {
            if (kind == 'N') {
                pattern.elements.emplace_back(ast::NodePattern{});
                continue;
            }
            ast::RelPattern rel;
            rel.rel_types = {"R"};
            if (kind == 'V') rel.var_length = std::pair<std::uint32_t, std::uint32_t>{1, 3};
            pattern.elements.emplace_back(std::move(rel));
        }
        Result<void> got = write::check_merge_shape(pattern);
        if (c.error.empty()) {
            EXPECT_TRUE(got.ok()) << got.error().message();
        } else {
            expect_error(got, types::ErrorKind::Query, c.error);
        }
    }
}

// The EXPLAIN of typical write statements on an empty database. WHERE in these forms is a plain Filter: an index
// that fits it does not turn it into a lookup.
TEST_F(WritePlanning, Explain) {
    EXPECT_EQ(explain(Rule::set_stmt, "MATCH (n:L) WHERE n.x > 1 SET n.y = 2, n:Tag, n += $m RETURN n"),
              "Project (est. 1 rows)\n"
              "  SetProperties n += (est. 1 rows)\n"
              "    SetLabel n:Tag (est. 1 rows)\n"
              "      SetProperty (est. 1 rows)\n"
              "        Eager (est. 300 rows)\n"
              "          Filter (est. 300 rows)\n"
              "            Scan :L AS n (est. 1000 rows)");
    EXPECT_EQ(explain(Rule::delete_stmt, "MATCH (n:L) DETACH DELETE n"),
              "DETACH Delete [Expr { kind: Variable(\"n\"), span: Span { start: 26, end: 27, line: 1, col: 27 } }] (est. 1 rows)\n"
              "  Eager (est. 1000 rows)\n"
              "    Scan :L AS n (est. 1000 rows)");
    const std::string_view kMatchMerge = "MATCH (a:L) WHERE a.k = 1 MERGE (a)-[:R]->(b)";
    EXPECT_EQ(explain(Rule::match_merge_stmt, kMatchMerge),
              "Merge (est. 1 rows)\n"
              "  Filter (est. 300 rows)\n"
              "    (hint: no index on :L(k); consider `db.execute(\"CREATE INDEX ON :L(k)\")` to "
              "turn this Scan+Filter into an IndexLookup)\n"
              "    Scan :L AS a (est. 1000 rows)");
    // With an index the WHERE equality seeks, as the inline property would.
    add_index("L", {"k"});
    EXPECT_EQ(explain(Rule::match_merge_stmt, kMatchMerge),
              "Merge (est. 1 rows)\n"
              "  IndexLookup :L.(k = I64(1)) AS a (est. 1 rows)");
}

}  // namespace
}  // namespace quillmere::cypher::planner
