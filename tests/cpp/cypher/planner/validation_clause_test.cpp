// The clause checks on trees as the parser builds them: direct calls with a given scope, and the checks that
// planning already reaches through plan_with_procedures. Each case compares the error's display text exactly.
#include "cypher/planner/validation.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/planner/mod.h"
#include "common/deep_input_support.h"
#include "pattern_support.h"
#include "tail_support.h"

namespace quillmere::cypher::planner::validation {
namespace {

using testing::parse_expr;
using testing::parse_statement;

// The display text of a failed check, "" for success.
std::string outcome(const Result<void>& got) { return got.ok() ? "" : got.error().message(); }

const std::string kUndefined = "SyntaxError(UndefinedVariable) at parse: ";

struct Case {
    std::string text;  // the clause body the check reads
    Scope scope;
    std::string want;  // the error's display text, "" when the check passes
};

TEST(ValidateDeleteExprs, DeletableAndBound) {
    const std::string kNotDeletable =
        "SyntaxError(InvalidArgumentType) at parse: DELETE requires a node, relationship, or path";
    const Case kCases[] = {
        {"n", {"n"}, ""},
        {"1", {"n"}, kNotDeletable},
        {"a + b", {"a", "b"}, kNotDeletable},
        {"n:Person", {"n"}, "SyntaxError(InvalidDelete) at parse: cannot delete a label predicate expression"},
        {"m", {"n"}, kUndefined + "m"},
        // Subscripts are stripped down to the variable they index.
        {"list[0]", {}, kUndefined + "list"},
        {"list[0][1]", {}, kUndefined + "list"},
        {"list[0]", {"list"}, ""},
        {"n.prop", {"n"}, ""},
        {"x.prop", {"n"}, kUndefined + "x"},
        {"f(x)", {}, ""},
        // The expressions are checked in written order; the first fault is reported.
        {"n, m, 1", {"n"}, kUndefined + "m"},
        {"1, m", {}, kNotDeletable},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const ast::Statement statement = parse_statement("MATCH (n) DELETE " + c.text);
        EXPECT_EQ(outcome(validate_delete_exprs(statement.get<ast::DeleteStatement>().exprs, c.scope)), c.want);
    }
}

const std::string kPatternNotAllowed = "SyntaxError(UnexpectedSyntax) at parse: pattern expressions are not allowed here";

TEST(ValidateSetVariables, BoundVariablesAndNoPatternValues) {
    const Case kCases[] = {
        {"n.x = 1, n:L, n = {a: 1}, n += {b: 2}", {"n"}, ""},
        {"m.x = 1", {"n"}, kUndefined + "m"},
        {"m:L", {"n"}, kUndefined + "m"},
        {"m = {a: 1}", {"n"}, kUndefined + "m"},
        {"m += {a: 1}", {"n"}, kUndefined + "m"},
        {"n.x = 1, m:L", {"n"}, kUndefined + "m"},
        {"n.x = (n)-->()", {"n"}, kPatternNotAllowed},
        {"n.x = NOT (n)-->()", {"n"}, kPatternNotAllowed},
        // Only property assignments refuse pattern values.
        {"n += {a: (n)-->()}", {"n"}, ""},
        // Values may read only bound names; their variable check gives the name's position.
        {"n.x = other.y", {"n"}, "SyntaxError(UndefinedVariable) at line 1:21: other"},
        {"n += {a: other}", {"n"}, "SyntaxError(UndefinedVariable) at line 1:24: other"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const ast::Statement statement = parse_statement("MATCH (n) SET " + c.text);
        EXPECT_EQ(outcome(validate_set_variables(statement.get<ast::SetStatement>().items, c.scope)), c.want);
    }
}

const std::string kCreateTypeCount =
    "SyntaxError(NoSingleRelationshipType) at parse: a relationship must have exactly one type in CREATE";
const std::string kCreateUndirected =
    "SyntaxError(RequiresDirectedRelationship) at parse: only directed relationships are supported in CREATE";

TEST(ValidateCreatePatterns, RelationshipShape) {
    const Case kCases[] = {
        {"(a)-[:R]->(b), (c)<-[:S]-(a)", {}, ""},
        {"(a)-[:R]-(b)", {}, kCreateUndirected},
        {"(a)-[:R|S]->(b)", {}, kCreateTypeCount},
        {"(a)-[]->(b)", {}, kCreateTypeCount},
        // The type count is checked before the direction.
        {"(a)-[]-(b)", {}, kCreateTypeCount},
        // Every pattern is checked, not only the first.
        {"(a), (b)-[:R]->(c)-[:S]-(d)", {}, kCreateUndirected},
        // A name bound by an earlier element may be used in a later property value.
        {"(a {x: 1}), (b {y: a.x})", {}, ""},
        // ... beside the names bound before the clause.
        {"(a {x: s.k}), (b {y: a.x, z: s.k})-[:R {w: b.y}]->(c {v: s.k})", {"s"}, ""},
        {"(a {x: s.k}), (b {y: a.x, z: t.k})", {"s"},
         "SyntaxError(UndefinedVariable) at line 1:37: t\n  hint: did you mean `a`?"},
        // ... but not one bound only by a later element or pattern.
        {"(b {y: later.x}), (later)", {}, "SyntaxError(UndefinedVariable) at line 1:15: later"},
        {"(a)-[:R {w: later.x}]->(later)", {}, "SyntaxError(UndefinedVariable) at line 1:20: later"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const ast::Statement statement = parse_statement("CREATE " + c.text);
        EXPECT_EQ(outcome(validate_create_patterns(statement.get<ast::CreateStatement>().patterns, c.scope)),
                  c.want);
    }
}

TEST(ValidateMergePattern, ShapeAndActions) {
    const std::string kMergeTypeCount =
        "SyntaxError(NoSingleRelationshipType) at parse: a relationship must have exactly one type in MERGE";
    const Case kCases[] = {
        {"(a)-[:R]->(b) ON CREATE SET c.x = 1", {}, kUndefined + "c"},
        {"(a)-[:R]->(b) ON CREATE SET c.x = 1", {"c"}, ""},
        {"(a)-[r:R]->(b) ON MATCH SET b.y = a.y, r.w = 1", {}, ""},
        {"(a)-[:R]->(b) ON CREATE SET a.x = 1 ON MATCH SET z:L", {}, kUndefined + "z"},
        {"(a)-[:R]->(b) ON MATCH SET z += {k: 1}", {}, kUndefined + "z"},
        {"(a)-[:R|S]->(b)", {}, kMergeTypeCount},
        {"(a)-[]->(b)", {}, kMergeTypeCount},
        // MERGE has no direction rule, and its actions may assign a pattern value.
        {"(a)-[:R]-(b)", {}, ""},
        {"(a)-[:R]->(b) ON CREATE SET a.x = (a)-->()", {}, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const ast::Statement statement = parse_statement("MERGE " + c.text);
        const auto& merge = statement.get<ast::MergeStatement>();
        EXPECT_EQ(outcome(validate_merge_pattern(merge.pattern, c.scope, merge.on_create, merge.on_match)), c.want);
    }
}

TEST(ValidateMergeVariableRebinding, BoundNamesDeclaredAgain) {
    const auto bound = [](const std::string& name) {
        return "SyntaxError(VariableAlreadyBound) at parse: variable `" + name + "` already bound";
    };
    const Case kCases[] = {
        {"(n)", {"n"}, bound("n")},
        {"(n:L)", {"n"}, bound("n")},
        {"(n)", {"m"}, ""},
        // A bound end node without labels is reused.
        {"(a)-[:R]->(b)", {"a", "b"}, ""},
        {"(a:Person)-[:R]->(b)", {"a"}, bound("a")},
        {"(a)-[:R]->(b:L)", {"b"}, bound("b")},
        {"(a)-[r:R]->(b)", {"r"}, bound("r")},
        // Longer patterns are not checked here.
        {"(a:P)-[r:R]->(b)-[:S]->(c)", {"a", "r"}, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const ast::Statement statement = parse_statement("MERGE " + c.text);
        EXPECT_EQ(outcome(validate_merge_variable_rebinding(statement.get<ast::MergeStatement>().pattern, c.scope)),
                  c.want);
    }
}

TEST(RejectPatternPredicates, LooksThroughOperatorsCallsCaseListsAndSubscripts) {
    struct PredicateCase {
        std::string expr;
        bool refused;
    };
    const PredicateCase kCases[] = {
        {"(a)-->(b)", true},
        {"NOT (a)-->(b)", true},
        {"(a)-->(b) IS NULL", true},
        {"1 = 1 AND (a)-[:R]->()", true},
        {"coalesce(null, (a)-->(b))", true},
        {"CASE WHEN (a)-->(b) THEN 1 END", true},
        {"CASE WHEN true THEN 1 ELSE (a)-->(b) END", true},
        {"[1, (a)-->(b)]", true},
        {"[1, 2][(a)-->(b)]", true},
        // Maps and comprehensions are not looked into.
        {"{k: (a)-->(b)}", false},
        {"[x IN [1] WHERE (a)-->(b)]", false},
        {"a.x + 1", false},
    };
    for (const PredicateCase& c : kCases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(outcome(reject_pattern_predicates(parse_expr(c.expr))), c.refused ? kPatternNotAllowed : "");
    }
}

const std::string kSingleNode =
    "TypeError(InvalidArgumentType) at semantic analysis: a single node pattern is not a valid predicate";

// A pattern predicate of the one node `name`: the parser reads `(n)` as a parenthesised variable, so this tree
// is built by hand, optionally under NOT.
ast::Expr single_node_predicate(const std::string& name, bool negated) {
    ast::Pattern pattern;
    pattern.elements.emplace_back(ast::NodePattern{name, {}, {}});
    ast::Expr predicate(ast::ExprKind(ast::Box<ast::ExprKind::PatternPredicate>(
        ast::ExprKind::PatternPredicate{std::move(pattern)})));
    if (!negated) return predicate;
    return ast::Expr(ast::ExprKind(ast::ExprKind::Not{ast::Box<ast::Expr>(std::move(predicate))}));
}

TEST(ValidatePatternPredicateVars, SingleNode) {
    for (const bool negated : {false, true}) {
        SCOPED_TRACE(negated ? "NOT (n)" : "(n)");
        const ast::Expr predicate = single_node_predicate("n", negated);
        EXPECT_EQ(outcome(validate_pattern_predicate_vars(predicate, {"n"})), kSingleNode);
        EXPECT_EQ(outcome(validate_pattern_predicate_vars(predicate, {"m"})), kUndefined + "n");
    }
}

TEST(ValidatePatternPredicateVars, ElementVariablesBound) {
    const Case kCases[] = {
        {"(a)-[:KNOWS]->(b)", {"a"}, kUndefined + "b"},
        {"(a)-[:KNOWS]->(b)", {"b"}, kUndefined + "a"},
        {"(a)-[:KNOWS]->(b)", {"a", "b"}, ""},
        {"(a)-[r]->()", {"a"}, kUndefined + "r"},
        {"(a)-[r]->()", {"a", "r"}, ""},
        {"NOT (a)-->(:X)", {"a"}, ""},
        {"a.x = 1 AND (a)-->(b) IS NOT NULL", {"a"}, kUndefined + "b"},
        // Left before right: the first fault in written order.
        {"(a)-->(x) OR (y)-->(a)", {"a"}, kUndefined + "x"},
        {"(y)-->(a) OR (a)-->(x)", {"a"}, kUndefined + "y"},
        // Function arguments are not looked into.
        {"coalesce((a)-->(x))", {"a"}, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(outcome(validate_pattern_predicate_vars(parse_expr(c.text), c.scope)), c.want);
    }
}

// The walks hold their work on the heap: a predicate under as many NOTs as the tree builder allows, or inside
// as many nested lists, is checked on a small stack.
TEST(PatternPredicateWalks, DeepExpressionsOnASmallStack) {
    ast::Expr negated = parse_expr("(a)-->(x)");
    ast::Expr listed = parse_expr("(a)-->(x)");
    for (std::size_t depth = 0; depth < ast::kMaxExprDepth; ++depth) {
        negated = ast::Expr(ast::ExprKind(ast::ExprKind::Not{ast::Box<ast::Expr>(std::move(negated))}));
        std::vector<ast::Expr> items;
        items.push_back(std::move(listed));
        listed = ast::Expr(ast::ExprKind(ast::ExprKind::List{std::move(items)}));
    }
    test_support::run_with_stack(64 * 1024, [&] {
        EXPECT_EQ(outcome(validate_pattern_predicate_vars(negated, {"a"})), kUndefined + "x");
        EXPECT_EQ(outcome(reject_pattern_predicates(negated)), kPatternNotAllowed);
        EXPECT_EQ(outcome(reject_pattern_predicates(listed)), kPatternNotAllowed);
    });
}

class PlannedClauseChecks : public testing::PlannerTest {
  protected:
    // The display text of planning `query`, "" when it plans.
    std::string plan_error(const std::string& query) {
        const ast::Statement statement = parse_statement(query);
        Result<ir::OpPtr> got = plan_with_procedures(conn(), statement, procedure::ProcedureRegistry{}, nullptr);
        return got.ok() ? "" : got.error().message();
    }
};

TEST_F(PlannedClauseChecks, CreateAndPatternPredicates) {
    struct PlanCase {
        std::string query;
        std::string want;
    };
    const PlanCase kCases[] = {
        {"CREATE (a)-[:R]-(b)", kCreateUndirected},
        {"CREATE (a)-[:R|S]->(b)", kCreateTypeCount},
        {"CREATE (a)-[:R]->(b)", ""},
        {"MATCH (a) WHERE (a)-->(b) RETURN a", kUndefined + "b"},
        {"MATCH (a) WHERE (a) RETURN a", kSingleNode},
        {"MATCH (a), (b) WHERE (a)-->(b) RETURN a", ""},
        {"MATCH (a) RETURN (a)-->()", kPatternNotAllowed},
    };
    for (const PlanCase& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(plan_error(c.query), c.want);
    }
}

}  // namespace
}  // namespace quillmere::cypher::planner::validation
