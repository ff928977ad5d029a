// The expression forms that hold patterns or statements: quantifiers, list and pattern comprehensions, both
// EXISTS forms and pattern predicates, built inside RETURN items and WHERE conditions.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cypher/parser/builder_support.h"

namespace quillmere::cypher::parser::testing {
namespace {

// Builds Cypher queries from text and compares the resulting tree, or the error, with a
// written-out expectation. The main table puts expressions after RETURN, takes the return clause
// out of the built statement and compares its compact debug text as a whole. The tests after it
// cover the source spans of these expressions, the refusal of updating clauses inside EXISTS, and
// the messages for trees in which an expected child cannot be found. Each test holds its own
// cases, and a result is checked with ok() before its value or error is read.
struct FormCase {
    std::string_view items;  // written after RETURN
    std::string_view want;   // compact debug text of the RETURN clause
};

// An EXISTS body that starts with a pattern becomes Exists, which holds the patterns and an
// optional condition. A body that starts with MATCH becomes ExistsSubquery, which wraps a complete
// MatchStatement. If such a body ends without RETURN, the builder supplies one item, the literal
// true with the alias __exists, so the inner statement still has a return clause. The row with
// `RETURN b` shows that a written RETURN is kept instead.
TEST(PatternForms, BuildInsideReturnItems) {
    // The expected texts are adjacent raw literals, joined without a gap, so the line breaks here
    // add nothing to them. The ~ delimiter is needed because a debug text can itself hold a
    // parenthesis followed by a quote, as in Some("range(1, 3)"), which would end a plain raw
    // literal. A WHERE belongs to the clause just before it: in `match (a) WITH a MATCH (a)-->(c)
    // WHERE c.y = 2` the condition lands on the IntermediateMatch and the outer where_clause stays
    // None, while after `WITH c` it lands on the WithClause.
    const FormCase cases[] = {
        {"all(x IN [1, 2, 3] WHERE x > 0)",
         R"~(ReturnClause { items: [ReturnItem { expr: Quantifier { kind: All, variable: "x", )~"
         R"~(list_expr: List([Literal(I64(1)), Literal(I64(2)), Literal(I64(3))]), )~"
         R"~(predicate: BinaryOp { left: Variable("x"), op: Gt, right: Literal(I64(0)) } }, alias: None }], )~"
         R"~(distinct: false })~"},
        {"ANY(x IN xs WHERE x), Single(`my x` IN xs WHERE true), none(x IN xs WHERE false)",
         R"~(ReturnClause { items: [ReturnItem { expr: Quantifier { kind: Any, variable: "x", )~"
         R"~(list_expr: Variable("xs"), predicate: Variable("x") }, alias: None }, )~"
         R"~(ReturnItem { expr: Quantifier { kind: Single, variable: "my x", list_expr: Variable("xs"), )~"
         R"~(predicate: Literal(Bool(true)) }, alias: None }, ReturnItem { expr: Quantifier { kind: None, )~"
         R"~(variable: "x", list_expr: Variable("xs"), predicate: Literal(Bool(false)) }, alias: None }], )~"
         R"~(distinct: false })~"},
        {"[x IN range(1, 3)]",
         R"~(ReturnClause { items: [ReturnItem { expr: ListComprehension { variable: "x", )~"
         R"~(list_expr: FunctionCall { name: "range", args: [Literal(I64(1)), Literal(I64(3))], distinct: false, )~"
         R"~(original_text: Some("range(1, 3)") }, filter: None, map_expr: None }, alias: None }], )~"
         R"~(distinct: false })~"},
        {"[x IN xs WHERE x > 1 | x * 2], [`my x` IN xs | `my x`.name]",
         R"~(ReturnClause { items: [ReturnItem { expr: ListComprehension { variable: "x", )~"
         R"~(list_expr: Variable("xs"), filter: Some(BinaryOp { left: Variable("x"), op: Gt, )~"
         R"~(right: Literal(I64(1)) }), map_expr: Some(BinaryOp { left: Variable("x"), op: Mul, )~"
         R"~(right: Literal(I64(2)) }) }, alias: None }, )~"
         R"~(ReturnItem { expr: ListComprehension { variable: "my x", list_expr: Variable("xs"), filter: None, )~"
         R"~(map_expr: Some(Property("my x", "name")) }, alias: None }], distinct: false })~"},
        {"[p = (a)-[:KNOWS]->(b) WHERE b.age > 30 | b.name], [(a)-->(b) | b]",
         R"~(ReturnClause { items: [ReturnItem { expr: PatternComprehension { path_variable: Some("p"), )~"
         R"~(pattern: Pattern { elements: [Node(NodePattern { variable: Some("a"), labels: [], )~"
         R"~(properties: {} }), Relationship(RelPattern { variable: None, rel_types: ["KNOWS"], properties: {}, )~"
         R"~(direction: Outgoing, var_length: None }), Node(NodePattern { variable: Some("b"), labels: [], )~"
         R"~(properties: {} })], path_variable: None, shortest_path_mode: None }, )~"
         R"~(where_clause: Some(BinaryOp { left: Property("b", "age"), op: Gt, right: Literal(I64(30)) }), )~"
         R"~(map_expr: Property("b", "name") }, alias: None }, )~"
         R"~(ReturnItem { expr: PatternComprehension { path_variable: None, )~"
         R"~(pattern: Pattern { elements: [Node(NodePattern { variable: Some("a"), labels: [], )~"
         R"~(properties: {} }), Relationship(RelPattern { variable: None, rel_types: [], properties: {}, )~"
         R"~(direction: Outgoing, var_length: None }), Node(NodePattern { variable: Some("b"), labels: [], )~"
         R"~(properties: {} })], path_variable: None, shortest_path_mode: None }, where_clause: None, )~"
         R"~(map_expr: Variable("b") }, alias: None }], distinct: false })~"},
        {"EXISTS { (a)-[:KNOWS]->(b) }, exists { (a), (c) WHERE c.age > 30 }",
         R"~(ReturnClause { items: [ReturnItem { expr: Exists { patterns: [Pattern { elements: [Node(NodePattern { )~"
         R"~(variable: Some("a"), )~"
         R"~(labels: [], properties: {} }), Relationship(RelPattern { variable: None, rel_types: ["KNOWS"], )~"
         R"~(properties: {}, direction: Outgoing, var_length: None }), Node(NodePattern { variable: Some("b"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(where_clause: None }, alias: None }, )~"
         R"~(ReturnItem { expr: Exists { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }, )~"
         R"~(Pattern { elements: [Node(NodePattern { variable: Some("c"), labels: [], properties: {} })], )~"
         R"~(path_variable: None, shortest_path_mode: None }], where_clause: Some(BinaryOp { left: Property("c", )~"
         R"~("age"), op: Gt, right: Literal(I64(30)) }) }, alias: None }], distinct: false })~"},
        {"EXISTS { MATCH (a)-->(b) }",
         R"~(ReturnClause { items: [ReturnItem { expr: ExistsSubquery(Match(MatchStatement { patterns: [Pattern { )~"
         R"~(elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: [], properties: {} }), Relationship(RelPattern { variable: None, rel_types: [], )~"
         R"~(properties: {}, direction: Outgoing, var_length: None }), Node(NodePattern { variable: Some("b"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: None, intermediate_clauses: [], )~"
         R"~(return_clause: ReturnClause { items: [ReturnItem { expr: Literal(Bool(true)), )~"
         R"~(alias: Some("__exists") }], distinct: false }, order_by: [], skip: None, limit: None })), )~"
         R"~(alias: None }], distinct: false })~"},
        {"EXISTS { MATCH (a)-->(b) WHERE b.x = 1 RETURN b }",
         R"~(ReturnClause { items: [ReturnItem { expr: ExistsSubquery(Match(MatchStatement { patterns: [Pattern { )~"
         R"~(elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: [], properties: {} }), Relationship(RelPattern { variable: None, rel_types: [], )~"
         R"~(properties: {}, direction: Outgoing, var_length: None }), Node(NodePattern { variable: Some("b"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: Some(BinaryOp { left: Property("b", "x"), op: Eq, )~"
         R"~(right: Literal(I64(1)) }), intermediate_clauses: [], )~"
         R"~(return_clause: ReturnClause { items: [ReturnItem { expr: Variable("b"), alias: None }], )~"
         R"~(distinct: false }, order_by: [], skip: None, limit: None })), alias: None }], distinct: false })~"},
        {"exists { match (a) WITH a MATCH (a)-->(c) WHERE c.y = 2 }",
         R"~(ReturnClause { items: [ReturnItem { expr: ExistsSubquery(Match(MatchStatement { patterns: [Pattern { )~"
         R"~(elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: None, )~"
         R"~(intermediate_clauses: [With(WithClause { items: [ReturnItem { expr: Variable("a"), alias: None }], )~"
         R"~(distinct: false, order_by: [], skip: None, limit: None, where_clause: None }), )~"
         R"~(Match(IntermediateMatch { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: [], properties: {} }), Relationship(RelPattern { variable: None, rel_types: [], )~"
         R"~(properties: {}, direction: Outgoing, var_length: None }), Node(NodePattern { variable: Some("c"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: Some(BinaryOp { left: Property("c", "y"), op: Eq, )~"
         R"~(right: Literal(I64(2)) }) })], )~"
         R"~(return_clause: ReturnClause { items: [ReturnItem { expr: Literal(Bool(true)), )~"
         R"~(alias: Some("__exists") }], distinct: false }, order_by: [], skip: None, limit: None })), )~"
         R"~(alias: None }], distinct: false })~"},
        {"EXISTS { MATCH (a) WHERE a.x = 1 WITH a MATCH (a)-->(c) WITH c WHERE c.z = 3 }",
         R"~(ReturnClause { items: [ReturnItem { expr: ExistsSubquery(Match(MatchStatement { patterns: [Pattern { )~"
         R"~(elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: Some(BinaryOp { left: Property("a", "x"), op: Eq, )~"
         R"~(right: Literal(I64(1)) }), )~"
         R"~(intermediate_clauses: [With(WithClause { items: [ReturnItem { expr: Variable("a"), alias: None }], )~"
         R"~(distinct: false, order_by: [], skip: None, limit: None, where_clause: None }), )~"
         R"~(Match(IntermediateMatch { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: [], properties: {} }), Relationship(RelPattern { variable: None, rel_types: [], )~"
         R"~(properties: {}, direction: Outgoing, var_length: None }), Node(NodePattern { variable: Some("c"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: None }), )~"
         R"~(With(WithClause { items: [ReturnItem { expr: Variable("c"), alias: None }], distinct: false, )~"
         R"~(order_by: [], skip: None, limit: None, where_clause: Some(BinaryOp { left: Property("c", "z"), )~"
         R"~(op: Eq, right: Literal(I64(3)) }) })], )~"
         R"~(return_clause: ReturnClause { items: [ReturnItem { expr: Literal(Bool(true)), )~"
         R"~(alias: Some("__exists") }], distinct: false }, order_by: [], skip: None, limit: None })), )~"
         R"~(alias: None }], distinct: false })~"},
        {"EXISTS { MATCH (a) UNWIND a.tags AS t RETURN t ORDER BY t SKIP 1 LIMIT 2 }",
         R"~(ReturnClause { items: [ReturnItem { expr: ExistsSubquery(Match(MatchStatement { patterns: [Pattern { )~"
         R"~(elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: None, )~"
         R"~(intermediate_clauses: [Unwind(UnwindClause { expr: Property("a", "tags"), alias: "t" })], )~"
         R"~(return_clause: ReturnClause { items: [ReturnItem { expr: Variable("t"), alias: None }], )~"
         R"~(distinct: false }, order_by: [SortItem { expr: Variable("t"), descending: false }], )~"
         R"~(skip: Some(Literal(I64(1))), limit: Some(Literal(I64(2))) })), alias: None }], distinct: false })~"},
        {"(a)-[:R {w: $w}]->(b)",
         R"~(ReturnClause { items: [ReturnItem { expr: PatternPredicate(Pattern { elements: [Node(NodePattern { )~"
         R"~(variable: Some("a"), )~"
         R"~(labels: [], properties: {} }), Relationship(RelPattern { variable: None, rel_types: ["R"], )~"
         R"~(properties: {"w": Parameter("w")}, direction: Outgoing, var_length: None }), )~"
         R"~(Node(NodePattern { variable: Some("b"), labels: [], properties: {} })], path_variable: None, )~"
         R"~(shortest_path_mode: None }), alias: None }], distinct: false })~"},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.items);
        // A row may list several expressions separated by commas; they become several items of one
        // RETURN clause, so a single build covers them together.
        Result<ast::Statement> got = build("RETURN " + std::string(c.items));
        // A failed build has no statement to read, so this has to be a fatal check. It ends the
        // whole test at the first row that does not build, while a mere text mismatch below lets
        // the remaining rows run.
        ASSERT_TRUE(got.ok()) << describe(got.error());
        // Comparing the whole text also pins where a value is not stored. For `[p =
        // (a)-[:KNOWS]->(b) ...]` the name p sits on the PatternComprehension, and the
        // path_variable of its inner Pattern stays None.
        EXPECT_EQ(compact_debug(got->get<ast::ReturnStatement>().return_clause), c.want);
    }
}

// Each form carries the span of its own node; the default RETURN item of a subquery has no source text.
TEST(PatternForms, SpansOfTheForms) {
    // One sample for each kind of node, with both EXISTS forms. They are pure ASCII on a single
    // line, so byte counts and column counts agree and the expected span can be worked out from
    // the length alone.
    const std::string_view forms[] = {
        "all(x IN xs WHERE x)", "[x IN xs | x]", "[(a)-->(b) | b]", "EXISTS { (a)-->(b) }",
        "EXISTS { MATCH (a)-->(b) }", "(a)-->(b)",
    };
    for (std::string_view form : forms) {
        SCOPED_TRACE(form);
        // The leading `1, ` makes the form the second item, so its span cannot be mistaken for
        // that of the first item or of the whole statement.
        Result<ast::Statement> got = build("RETURN 1, " + std::string(form));
        ASSERT_TRUE(got.ok()) << describe(got.error());
        // This reference points into the statement held by got, so it must not be used after got
        // is gone.
        const ast::Expr& expr = got->get<ast::ReturnStatement>().return_clause.items.at(1).expr;
        // Offsets count from 0 and the end is exclusive, while line and column count from 1. The
        // prefix "RETURN 1, " has 10 bytes, so the form starts at offset 10, column 11;
        // `(a)-->(b)` has 9 bytes and gives Span{10, 19, 1, 11}.
        EXPECT_EQ(expr.span, (Span{10, 10 + form.size(), 1, 11}));
    }
    // Here the form stands on a later line inside WHERE, so the offset keeps running from the
    // start of the query while the column starts again with the line.
    Result<ast::Statement> got = build("MATCH (n)\nWHERE EXISTS { MATCH (n)-->(m) }\nRETURN n");
    ASSERT_TRUE(got.ok()) << describe(got.error());
    const ast::Expr& exists = *got->get<ast::MatchStatement>().where_clause;
    EXPECT_EQ(exists.span, (Span{16, 42, 2, 7}));
    const auto& inner = exists.kind.get<ast::ExprKind::ExistsSubquery>().statement->get<ast::MatchStatement>();
    // This subquery has no RETURN, so the item read here is the supplied `true AS __exists`. It
    // must keep an empty span instead of borrowing that of the EXISTS expression.
    EXPECT_EQ(inner.return_clause.items.at(0).expr.span, Span{});
}

// An update is refused wherever it stands among the clauses of the body, and whichever updating
// clause it is, with one shared message that does not name the clause.
TEST(PatternForms, UpdatingClausesAreRefusedInsideASubquery) {
    // The first five bodies end with the update. The last one hides DELETE behind a WITH and a
    // second MATCH and closes with a RETURN, so looking only at the opening or closing clause of
    // the body would not find it.
    const std::string_view bodies[] = {
        "MATCH (a) SET a.x = 1",
        "MATCH (a) CREATE (b)",
        "MATCH (a) MERGE (b)",
        "MATCH (a) REMOVE a.x",
        "MATCH (a) DETACH DELETE a",
        "MATCH (a) WITH a MATCH (b) DELETE b RETURN b",
    };
    for (std::string_view body : bodies) {
        SCOPED_TRACE(body);
        // The outer query only reads, so an update inside the braces is the sole ground for
        // refusal.
        Result<ast::Statement> got = build("MATCH (n) WHERE EXISTS { " + std::string(body) + " } RETURN n");
        ASSERT_FALSE(got.ok());
        // The described error reads kind, code and phase separated by slashes, then the message.
        // The code name appears a second time because the message itself begins with it.
        EXPECT_EQ(describe(got.error()),
                  "SyntaxError/InvalidClauseComposition/parse: InvalidClauseComposition: EXISTS subquery cannot "
                  "contain updating clauses");
    }
    // The first offending child decides: a failing clause before the update reports its own error.
    Result<ast::Statement> earlier =
        build("RETURN EXISTS { MATCH (a) UNWIND [99999999999999999999] AS x SET a.x = 1 }");
    // The literal has 20 digits and the largest signed 64-bit integer, 9223372036854775807, has
    // 19, so the number alone makes this query fail. Its error serves as the expected value for
    // the subquery above, which saves spelling out the wording here.
    Result<ast::Statement> alone = build("RETURN 99999999999999999999");
    ASSERT_FALSE(earlier.ok());
    ASSERT_FALSE(alone.ok());
    // Were the SET noticed before the UNWIND list is built, the subquery would report
    // InvalidClauseComposition and the two errors would differ.
    EXPECT_EQ(earlier.error(), alone.error());
}

// The query texts are well formed: `all(x IN xs WHERE x)` builds without error in the span test
// above. The refusals therefore depend on the rule name that build_renamed is told to replace, and
// they pin the message the builder gives when it looks for a child and finds none.
TEST(PatternForms, MalformedFormsAreRefused) {
    // The same query may appear in several rows, since each row takes away a different child of
    // the form.
    struct MalformedCase {
        std::string_view query;
        int depth;
        // Name of the rule to be replaced, written as text and not as a Rule value.
        std::string_view from;
        // Only the message; the check below puts the kind, code and phase in front of it.
        std::string_view error;
    };
    // The two EXISTS forms have separate messages for a lost pattern list, and only the one for
    // the statement form mentions MATCH. For both comprehensions and for the quantifier the
    // message names the missing part as well as the form it belongs to.
    const MalformedCase cases[] = {
        {"RETURN all(x IN xs WHERE x)", 17, "quantifier_name", "missing quantifier name"},
        {"RETURN all(x IN xs WHERE x)", 17, "ident", "missing variable in quantifier"},
        {"RETURN all(x IN xs WHERE x)", 17, "expr", "missing list expression in quantifier"},
        {"RETURN [x IN xs]", 17, "ident", "missing variable in list comprehension"},
        {"RETURN [x IN xs]", 17, "expr", "missing list expression in list comprehension"},
        {"RETURN [(a)-->(b) | b]", 17, "pattern", "missing pattern in pattern comprehension"},
        {"RETURN [(a)-->(b) | b]", 17, "expr", "missing map expression in pattern comprehension"},
        {"RETURN EXISTS { (a)-->(b) }", 13, "pattern_list", "EXISTS subquery requires at least one pattern"},
        {"RETURN EXISTS { MATCH (a) }", 13, "pattern_list",
         "EXISTS subquery requires at least one MATCH pattern"},
    };
    for (const MalformedCase& c : cases) {
        // Several rows share their query text, so the trace adds the replaced rule to tell them
        // apart.
        SCOPED_TRACE(std::string(c.query) + " without " + std::string(c.from));
        // The replacement name is "alias" in every row, a rule that none of these forms looks for
        // in that place, so the wanted child counts as missing.
        Result<ast::Statement> got = build_renamed(Rule::return_stmt, c.query, c.depth, c.from, "alias");
        ASSERT_FALSE(got.ok());
        // These refusals carry the general code Other, unlike the updating clauses above, which
        // have a code of their own.
        EXPECT_EQ(describe(got.error()), "SyntaxError/Other/parse: " + std::string(c.error));
    }
}

}  // namespace
}  // namespace quillmere::cypher::parser::testing
