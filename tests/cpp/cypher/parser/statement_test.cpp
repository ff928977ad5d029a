// Statements built from query texts, one table per statement family: the expected trees are the debug texts
// without expression spans. A family's rule is named where the text alone would go to an earlier form of
// single_stmt (for example MATCH ... CREATE, which the multi-clause form takes).
#include <string_view>

#include <gtest/gtest.h>

#include "cypher/parser/builder_support.h"

namespace quillmere::cypher::parser::testing {
namespace {

// Turns query texts into statement trees and compares each tree, printed as one line of debug
// text, with an expected string. Each test fills a local table of rows and hands the whole array
// to a shared loop, which builds, checks for success and compares, row by row. A row whose tree
// differs is reported and the loop goes on, while a row that fails to build ends its table. No
// result is carried from one row to the next, so the order of rows only decides what gets reported
// before such an early end.
struct Case {
    // Picks the entry point, and with it the shape of the tree that similar text gives. "CREATE
    // (a) CREATE (b)" started at Rule::statement becomes a MultiClause with two Create clauses,
    // while "CREATE (a) CREATE (b), (c) RETURN a, b" started at Rule::create_stmt becomes a single
    // Create with three patterns. Changing this value in a row therefore usually means rewriting
    // its expected text as well. The rows are filled by position, so this field has to stay first.
    Rule start;  // Rule::statement: the whole text through the parse driver; otherwise that grammar rule
    // Goes to the builder exactly as written and doubles as the label in failure messages. The
    // view points at a string literal, which lives for the whole program, so no copy is needed; a
    // view of a temporary string would dangle. Where a long query is split over two literals they
    // are joined with nothing in between, which is why the first piece ends in a blank, as in
    // "SKIP 1 " followed by "LIMIT 2". Query and expected text have the same type, so swapping
    // them in a row still compiles.
    std::string_view query;
    // Compared as a whole, so blanks, field order and empty fields such as "skip: None" all count,
    // and a field added to a node's debug text changes each row that contains that node. The raw
    // strings need the ~ delimiter because the text itself can hold a parenthesis followed by a
    // quote, as in Some("count(*)"), which would end a plain raw string early. The pieces are
    // joined without a separator, so a blank at a break has to stand inside one of them.
    std::string_view want;
};

// Walks the half-open range from first up to but not including last; an empty range passes without
// checking anything. The return type has to stay void, because the fatal assertion in the loop
// leaves the function with a plain return. That return ends only this function and not the calling
// test, which would carry on with whatever follows the call.
void expect_trees(const Case* first, const Case* last) {
    // Both pointers must belong to the same array, with last reachable from first by stepping
    // forward, since the loop stops only when the two are equal. For a table of three rows, last
    // is first + 3 and the body runs for offsets 0, 1 and 2; last itself is never read.
    for (const Case* c = first; c != last; ++c) {
        // The assertions below sit on the same source lines for every row, so without this trace a
        // failure would not say which query caused it. The trace lives until the end of the loop
        // body, so each message carries the query of its own row and not those of earlier ones. It
        // has to come before the build, so that a failure raised during parsing is labelled too.
        SCOPED_TRACE(c->query);
        // The two calls differ in who picks the grammar rule. The first takes only the text and
        // goes through the full choice between statement forms; the second is told the rule and so
        // reaches forms that the full choice would pass over. For example, UNWIND ... CREATE gives
        // MultiClause by the first way and Unwind with a Create body by the second. Both results
        // have to fit the one Result type, as they are the two arms of a single conditional
        // expression.
        Result<ast::Statement> got = c->start == Rule::statement ? build(c->query) : build_rule(c->start, c->query);
        // Fatal on purpose of the next line, which dereferences the result and needs a value to be
        // there. A row that fails to build therefore stops the table, and later rows are not run
        // until it builds again. The error is read only on the failing path, because the streamed
        // message is evaluated only when the assertion does not hold; on success there is no error
        // to ask for.
        ASSERT_TRUE(got.ok()) << describe(got.error());
        // Non-fatal, so a single run lists every differing tree up to the end of the table or the
        // first failed build. Comparing text checks the node kind, nesting, order and default
        // values in one go. Leaving out the spans keeps rows independent of character offsets, but
        // a function call still shows its source text: count(*) appears as original_text:
        // Some("count(*)"), so respelling a call inside a query may change the expected text too.
        EXPECT_EQ(compact_debug(*got), c->want);
    }
}

// Takes the array by reference, which keeps its length in the type and lets N be deduced, so rows
// can be added or removed without touching a count. A pointer to the first row would not match
// this overload, as its length is already lost. Standard C++ has no arrays of length zero, so a
// table passed this way holds at least one row and cannot pass by being empty.
template <std::size_t N>
void expect_trees(const Case (&cases)[N]) {
    // With two arguments this resolves to the pointer overload above, not to the template itself,
    // so there is no recursion. The array decays to a pointer to row 0, and cases + N is one past
    // the last row, the end that the loop expects. Keeping the loop outside the template means it
    // is compiled once and not again for each table length.
    expect_trees(cases, cases + N);
}

// Covers MATCH, WITH, RETURN and UNWIND as the leading clause. A text that starts with WITH still
// becomes a Match statement: its patterns are empty and the WITH is the first entry of
// intermediate_clauses, so code reading a Match must not assume that a pattern exists. A second
// plain MATCH also goes to intermediate_clauses, whereas an OPTIONAL MATCH directly after the
// first goes to optional_patterns. The RETURN of a Match is a plain field here, not an optional
// one.
TEST(Statements, ReadingForms) {
    // Where a WHERE lands depends on the clause just before it. In "MATCH (a) WHERE a.x = 1
    // OPTIONAL MATCH (b) ..." the condition sits on the statement and both optional entries have
    // None; in "MATCH (a) OPTIONAL MATCH (a)-->(b) WHERE b.y = 2 ..." it sits on the optional
    // entry and the statement has None. In a WITH, the WHERE follows ORDER BY, SKIP and LIMIT and
    // all four stay inside that WithClause, leaving the tail of the statement empty.
    const Case cases[] = {
        {Rule::statement, "MATCH (a) WHERE a.x = 1 RETURN a",
         R"~(Match(MatchStatement { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: Some(BinaryOp { left: Property("a", "x"), op: Eq, )~"
         R"~(right: Literal(I64(1)) }), intermediate_clauses: [], )~"
         R"~(return_clause: ReturnClause { items: [ReturnItem { expr: Variable("a"), alias: None }], )~"
         R"~(distinct: false }, order_by: [], skip: None, limit: None }))~"},
        {Rule::statement, "MATCH (a) MATCH (b) RETURN a, b",
         R"~(Match(MatchStatement { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: None, )~"
         R"~(intermediate_clauses: [Match(IntermediateMatch { patterns: [Pattern { elements: [Node(NodePattern { )~"
         R"~(variable: Some("b"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: None })], )~"
         R"~(return_clause: ReturnClause { items: [ReturnItem { expr: Variable("a"), alias: None }, )~"
         R"~(ReturnItem { expr: Variable("b"), alias: None }], distinct: false }, order_by: [], skip: None, )~"
         R"~(limit: None }))~"},
        {Rule::statement, "MATCH (a) OPTIONAL MATCH (a)-->(b) WHERE b.y = 2 RETURN b",
         R"~(Match(MatchStatement { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [OptionalMatch { patterns: [Pattern { elements: [Node(NodePattern { )~"
         R"~(variable: Some("a"), )~"
         R"~(labels: [], properties: {} }), Relationship(RelPattern { variable: None, rel_types: [], )~"
         R"~(properties: {}, direction: Outgoing, var_length: None }), Node(NodePattern { variable: Some("b"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(where_clause: Some(BinaryOp { left: Property("b", "y"), op: Eq, right: Literal(I64(2)) }) }], )~"
         R"~(where_clause: None, intermediate_clauses: [], )~"
         R"~(return_clause: ReturnClause { items: [ReturnItem { expr: Variable("b"), alias: None }], )~"
         R"~(distinct: false }, order_by: [], skip: None, limit: None }))~"},
        {Rule::statement, "MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (b) OPTIONAL MATCH (c) RETURN a",
         R"~(Match(MatchStatement { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [OptionalMatch { patterns: [Pattern { elements: [Node(NodePattern { )~"
         R"~(variable: Some("b"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(where_clause: None }, )~"
         R"~(OptionalMatch { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("c"), labels: [], )~"
         R"~(properties: {} })], path_variable: None, shortest_path_mode: None }], where_clause: None }], )~"
         R"~(where_clause: Some(BinaryOp { left: Property("a", "x"), op: Eq, right: Literal(I64(1)) }), )~"
         R"~(intermediate_clauses: [], return_clause: ReturnClause { items: [ReturnItem { expr: Variable("a"), )~"
         R"~(alias: None }], distinct: false }, order_by: [], skip: None, limit: None }))~"},
        {Rule::statement, "MATCH (a) WITH a MATCH (b) UNWIND [1, 2] AS x RETURN b, x ORDER BY a.x DESC SKIP 1 LIMIT 2",
         R"~(Match(MatchStatement { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: None, )~"
         R"~(intermediate_clauses: [With(WithClause { items: [ReturnItem { expr: Variable("a"), alias: None }], )~"
         R"~(distinct: false, order_by: [], skip: None, limit: None, where_clause: None }), )~"
         R"~(Match(IntermediateMatch { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("b"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: None }), Unwind(UnwindClause { expr: List([Literal(I64(1)), )~"
         R"~(Literal(I64(2))]), alias: "x" })], )~"
         R"~(return_clause: ReturnClause { items: [ReturnItem { expr: Variable("b"), alias: None }, )~"
         R"~(ReturnItem { expr: Variable("x"), alias: None }], distinct: false }, )~"
         R"~(order_by: [SortItem { expr: Property("a", "x"), descending: true }], skip: Some(Literal(I64(1))), )~"
         R"~(limit: Some(Literal(I64(2))) }))~"},
        {Rule::statement, "WITH 1 AS x RETURN x",
         R"~(Match(MatchStatement { patterns: [], optional_patterns: [], where_clause: None, )~"
         R"~(intermediate_clauses: [With(WithClause { items: [ReturnItem { expr: Literal(I64(1)), )~"
         R"~(alias: Some("x") }], distinct: false, order_by: [], skip: None, limit: None, )~"
         R"~(where_clause: None })], return_clause: ReturnClause { items: [ReturnItem { expr: Variable("x"), )~"
         R"~(alias: None }], distinct: false }, order_by: [], skip: None, limit: None }))~"},
        {Rule::statement, "WITH 1 AS x MATCH (n) WHERE n.v = x RETURN n",
         R"~(Match(MatchStatement { patterns: [], optional_patterns: [], where_clause: None, )~"
         R"~(intermediate_clauses: [With(WithClause { items: [ReturnItem { expr: Literal(I64(1)), )~"
         R"~(alias: Some("x") }], distinct: false, order_by: [], skip: None, limit: None, where_clause: None }), )~"
         R"~(Match(IntermediateMatch { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("n"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: Some(BinaryOp { left: Property("n", "v"), op: Eq, )~"
         R"~(right: Variable("x") }) })], )~"
         R"~(return_clause: ReturnClause { items: [ReturnItem { expr: Variable("n"), alias: None }], )~"
         R"~(distinct: false }, order_by: [], skip: None, limit: None }))~"},
        {Rule::statement, "WITH 1 AS x WITH x + 1 AS y UNWIND [y] AS z RETURN z",
         R"~(Match(MatchStatement { patterns: [], optional_patterns: [], where_clause: None, )~"
         R"~(intermediate_clauses: [With(WithClause { items: [ReturnItem { expr: Literal(I64(1)), )~"
         R"~(alias: Some("x") }], distinct: false, order_by: [], skip: None, limit: None, where_clause: None }), )~"
         R"~(With(WithClause { items: [ReturnItem { expr: BinaryOp { left: Variable("x"), op: Add, )~"
         R"~(right: Literal(I64(1)) }, alias: Some("y") }], distinct: false, order_by: [], skip: None, )~"
         R"~(limit: None, where_clause: None }), Unwind(UnwindClause { expr: List([Variable("y")]), )~"
         R"~(alias: "z" })], return_clause: ReturnClause { items: [ReturnItem { expr: Variable("z"), )~"
         R"~(alias: None }], distinct: false }, order_by: [], skip: None, limit: None }))~"},
        {Rule::statement, "WITH DISTINCT a ORDER BY a.x SKIP 2 LIMIT 3 WHERE a.y > 0 RETURN a",
         R"~(Match(MatchStatement { patterns: [], optional_patterns: [], where_clause: None, )~"
         R"~(intermediate_clauses: [With(WithClause { items: [ReturnItem { expr: Variable("a"), alias: None }], )~"
         R"~(distinct: true, order_by: [SortItem { expr: Property("a", "x"), descending: false }], )~"
         R"~(skip: Some(Literal(I64(2))), limit: Some(Literal(I64(3))), )~"
         R"~(where_clause: Some(BinaryOp { left: Property("a", "y"), op: Gt, right: Literal(I64(0)) }) })], )~"
         R"~(return_clause: ReturnClause { items: [ReturnItem { expr: Variable("a"), alias: None }], )~"
         R"~(distinct: false }, order_by: [], skip: None, limit: None }))~"},
        {Rule::statement, "RETURN DISTINCT 1 AS a ORDER BY a DESC SKIP 2 LIMIT 3",
         R"~(Return(ReturnStatement { return_clause: ReturnClause { items: [ReturnItem { expr: Literal(I64(1)), )~"
         R"~(alias: Some("a") }], distinct: true }, order_by: [SortItem { expr: Variable("a"), )~"
         R"~(descending: true }], skip: Some(Literal(I64(2))), limit: Some(Literal(I64(3))) }))~"},
        {Rule::statement, "RETURN *",
         R"~(Return(ReturnStatement { return_clause: ReturnClause { items: [ReturnItem { expr: Star, )~"
         R"~(alias: None }], distinct: false }, order_by: [], skip: None, limit: None }))~"},
        {Rule::statement, "RETURN a AS `my col` ORDER BY a DESC, b, c ascending, d Descending SKIP -1 LIMIT $n",
         R"~(Return(ReturnStatement { return_clause: ReturnClause { items: [ReturnItem { expr: Variable("a"), )~"
         R"~(alias: Some("my col") }], distinct: false }, order_by: [SortItem { expr: Variable("a"), )~"
         R"~(descending: true }, SortItem { expr: Variable("b"), descending: false }, )~"
         R"~(SortItem { expr: Variable("c"), descending: false }, SortItem { expr: Variable("d"), )~"
         R"~(descending: true }], skip: Some(Literal(I64(-1))), limit: Some(Parameter("n")) }))~"},
        {Rule::statement, "UNWIND [1, 2, 3] AS `my x` WHERE `my x` > 1 RETURN `my x`",
         R"~(Unwind(UnwindStatement { expr: List([Literal(I64(1)), Literal(I64(2)), Literal(I64(3))]), )~"
         R"~(alias: "my x", body: Return { where_clause: Some(BinaryOp { left: Variable("my x"), op: Gt, )~"
         R"~(right: Literal(I64(1)) }), intermediate_clauses: [], )~"
         R"~(return_clause: ReturnClause { items: [ReturnItem { expr: Variable("my x"), alias: None }], )~"
         R"~(distinct: false }, order_by: [], skip: None, limit: None } }))~"},
        {Rule::unwind_stmt, "UNWIND [1, 2] AS x CREATE (n {v: x})",
         R"~(Unwind(UnwindStatement { expr: List([Literal(I64(1)), Literal(I64(2))]), alias: "x", )~"
         R"~(body: Create { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("n"), labels: [], )~"
         R"~(properties: {"v": Variable("x")} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(intermediate_clauses: [], return_clause: None, order_by: [], skip: None, limit: None } }))~"},
        {Rule::unwind_stmt, "UNWIND [1, 2] AS x CREATE (a), (b) RETURN x ORDER BY x LIMIT 1",
         R"~(Unwind(UnwindStatement { expr: List([Literal(I64(1)), Literal(I64(2))]), alias: "x", )~"
         R"~(body: Create { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("a"), labels: [], )~"
         R"~(properties: {} })], path_variable: None, shortest_path_mode: None }, )~"
         R"~(Pattern { elements: [Node(NodePattern { variable: Some("b"), labels: [], properties: {} })], )~"
         R"~(path_variable: None, shortest_path_mode: None }], intermediate_clauses: [], )~"
         R"~(return_clause: Some(ReturnClause { items: [ReturnItem { expr: Variable("x"), alias: None }], )~"
         R"~(distinct: false }), order_by: [SortItem { expr: Variable("x"), descending: false }], skip: None, )~"
         R"~(limit: Some(Literal(I64(1))) } }))~"},
        {Rule::unwind_stmt, "UNWIND [1, 2] AS x CREATE (n) WITH n MATCH (m) RETURN n, m",
         R"~(Unwind(UnwindStatement { expr: List([Literal(I64(1)), Literal(I64(2))]), alias: "x", )~"
         R"~(body: Create { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("n"), labels: [], )~"
         R"~(properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(intermediate_clauses: [With(WithClause { items: [ReturnItem { expr: Variable("n"), alias: None }], )~"
         R"~(distinct: false, order_by: [], skip: None, limit: None, where_clause: None }), )~"
         R"~(Match(IntermediateMatch { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("m"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: None })], )~"
         R"~(return_clause: Some(ReturnClause { items: [ReturnItem { expr: Variable("n"), alias: None }, )~"
         R"~(ReturnItem { expr: Variable("m"), alias: None }], distinct: false }), order_by: [], skip: None, )~"
         R"~(limit: None } }))~"},
    };
    // Some values in these rows show what the builder passes through. Sort keys "a DESC, b, c
    // ascending, d Descending" give descending true, false, false, true, so a bare key sorts
    // upwards and the keyword's case does not matter. SKIP -1 arrives as the literal I64(-1), so a
    // negative count is not refused while the tree is built. Back-quotes are dropped from names,
    // but the blank in "my col" stays. The WHERE after an UNWIND is stored in its Return body, not
    // beside the list.
    expect_trees(cases);
}

// Covers statements that change data, where RETURN may be absent: return_clause is None or Some,
// unlike the plain field of a Match. Clauses of one kind may be folded together when the rule is
// named: starting at create_stmt, "CREATE (a) CREATE (b), (c)" yields the patterns a, b, c in one
// list, in text order, and the border between the two CREATE clauses is lost. MERGE is different
// in that it holds a single pattern and not a list.
TEST(Statements, WritingForms) {
    // MERGE actions are sorted by kind, not kept in text order. "ON MATCH SET n.m = 1 ON CREATE
    // SET n.a = 1, n.b = 2" gives on_create the entries a and b, and on_match the entry m,
    // although ON MATCH was written first. Inside each list the assignments keep their order. A
    // MERGE without actions has two empty lists, so a reader of the tree needs no separate test
    // for their presence.
    const Case cases[] = {
        {Rule::statement, "CREATE (a:Person {name: 'x'})",
         R"~(Create(CreateStatement { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: ["Person"], properties: {"name": Literal(String("x"))} })], path_variable: None, )~"
         R"~(shortest_path_mode: None }], return_clause: None, order_by: [], skip: None, limit: None }))~"},
        {Rule::statement, "CREATE (a), (b)-[:KNOWS]->(c) RETURN a ORDER BY a.x DESC SKIP 1 LIMIT 2",
         R"~(Create(CreateStatement { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }, )~"
         R"~(Pattern { elements: [Node(NodePattern { variable: Some("b"), labels: [], properties: {} }), )~"
         R"~(Relationship(RelPattern { variable: None, rel_types: ["KNOWS"], properties: {}, )~"
         R"~(direction: Outgoing, var_length: None }), Node(NodePattern { variable: Some("c"), labels: [], )~"
         R"~(properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(return_clause: Some(ReturnClause { items: [ReturnItem { expr: Variable("a"), alias: None }], )~"
         R"~(distinct: false }), order_by: [SortItem { expr: Property("a", "x"), descending: true }], )~"
         R"~(skip: Some(Literal(I64(1))), limit: Some(Literal(I64(2))) }))~"},
        {Rule::create_stmt, "CREATE (a) CREATE (b), (c) RETURN a, b",
         R"~(Create(CreateStatement { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }, )~"
         R"~(Pattern { elements: [Node(NodePattern { variable: Some("b"), labels: [], properties: {} })], )~"
         R"~(path_variable: None, shortest_path_mode: None }, )~"
         R"~(Pattern { elements: [Node(NodePattern { variable: Some("c"), labels: [], properties: {} })], )~"
         R"~(path_variable: None, shortest_path_mode: None }], )~"
         R"~(return_clause: Some(ReturnClause { items: [ReturnItem { expr: Variable("a"), alias: None }, )~"
         R"~(ReturnItem { expr: Variable("b"), alias: None }], distinct: false }), order_by: [], skip: None, )~"
         R"~(limit: None }))~"},
        {Rule::match_create_stmt,
         "MATCH p = (a)-->(b), (c) WHERE a.name = 'x' CREATE (a)-[:KNOWS]->(d), (e) RETURN d ORDER BY d.x SKIP 1 "
         "LIMIT 2",
         R"~(MatchCreate(MatchCreateStatement { patterns: [Pattern { elements: [Node(NodePattern { )~"
         R"~(variable: Some("a"), )~"
         R"~(labels: [], properties: {} }), Relationship(RelPattern { variable: None, rel_types: [], )~"
         R"~(properties: {}, direction: Outgoing, var_length: None }), Node(NodePattern { variable: Some("b"), )~"
         R"~(labels: [], properties: {} })], path_variable: Some("p"), shortest_path_mode: None }, )~"
         R"~(Pattern { elements: [Node(NodePattern { variable: Some("c"), labels: [], properties: {} })], )~"
         R"~(path_variable: None, shortest_path_mode: None }], where_clause: Some(BinaryOp { left: Property("a", )~"
         R"~("name"), op: Eq, right: Literal(String("x")) }), )~"
         R"~(create_patterns: [Pattern { elements: [Node(NodePattern { variable: Some("a"), labels: [], )~"
         R"~(properties: {} }), Relationship(RelPattern { variable: None, rel_types: ["KNOWS"], properties: {}, )~"
         R"~(direction: Outgoing, var_length: None }), Node(NodePattern { variable: Some("d"), labels: [], )~"
         R"~(properties: {} })], path_variable: None, shortest_path_mode: None }, )~"
         R"~(Pattern { elements: [Node(NodePattern { variable: Some("e"), labels: [], properties: {} })], )~"
         R"~(path_variable: None, shortest_path_mode: None }], )~"
         R"~(return_clause: Some(ReturnClause { items: [ReturnItem { expr: Variable("d"), alias: None }], )~"
         R"~(distinct: false }), order_by: [SortItem { expr: Property("d", "x"), descending: false }], )~"
         R"~(skip: Some(Literal(I64(1))), limit: Some(Literal(I64(2))) }))~"},
        {Rule::statement, "MERGE (n:L {id: 1})",
         R"~(Merge(MergeStatement { pattern: Pattern { elements: [Node(NodePattern { variable: Some("n"), )~"
         R"~(labels: ["L"], properties: {"id": Literal(I64(1))} })], path_variable: None, )~"
         R"~(shortest_path_mode: None }, on_create: [], on_match: [], return_clause: None, order_by: [], )~"
         R"~(skip: None, limit: None }))~"},
        {Rule::statement, "MERGE (n) ON MATCH SET n.m = 1 ON CREATE SET n.a = 1, n.b = 2 RETURN n",
         R"~(Merge(MergeStatement { pattern: Pattern { elements: [Node(NodePattern { variable: Some("n"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }, )~"
         R"~(on_create: [Property(Assignment { variable: "n", property: "a", value: Literal(I64(1)) }), )~"
         R"~(Property(Assignment { variable: "n", property: "b", value: Literal(I64(2)) })], )~"
         R"~(on_match: [Property(Assignment { variable: "n", property: "m", value: Literal(I64(1)) })], )~"
         R"~(return_clause: Some(ReturnClause { items: [ReturnItem { expr: Variable("n"), alias: None }], )~"
         R"~(distinct: false }), order_by: [], skip: None, limit: None }))~"},
        {Rule::match_merge_stmt, "MATCH (a), (b) WHERE a.x = 1 MERGE (a)-[:R]->(b) ON CREATE SET a.c = 1 RETURN a",
         R"~(MatchMerge(MatchMergeStatement { patterns: [Pattern { elements: [Node(NodePattern { )~"
         R"~(variable: Some("a"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }, )~"
         R"~(Pattern { elements: [Node(NodePattern { variable: Some("b"), labels: [], properties: {} })], )~"
         R"~(path_variable: None, shortest_path_mode: None }], where_clause: Some(BinaryOp { left: Property("a", )~"
         R"~("x"), op: Eq, right: Literal(I64(1)) }), )~"
         R"~(merge_pattern: Pattern { elements: [Node(NodePattern { variable: Some("a"), labels: [], )~"
         R"~(properties: {} }), Relationship(RelPattern { variable: None, rel_types: ["R"], properties: {}, )~"
         R"~(direction: Outgoing, var_length: None }), Node(NodePattern { variable: Some("b"), labels: [], )~"
         R"~(properties: {} })], path_variable: None, shortest_path_mode: None }, )~"
         R"~(on_create: [Property(Assignment { variable: "a", property: "c", value: Literal(I64(1)) })], )~"
         R"~(on_match: [], return_clause: Some(ReturnClause { items: [ReturnItem { expr: Variable("a"), )~"
         R"~(alias: None }], distinct: false }), order_by: [], skip: None, limit: None }))~"},
        {Rule::statement, "MATCH (n) DELETE n",
         R"~(Delete(DeleteStatement { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("n"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: None, detach: false, exprs: [Variable("n")], )~"
         R"~(return_clause: None, order_by: [], skip: None, limit: None }))~"},
        {Rule::statement,
         "MATCH (n) OPTIONAL MATCH (n)-->(m) OPTIONAL MATCH (o) WHERE n.x = 1 DETACH DELETE n, m, o RETURN count(*) "
         "ORDER BY 1 SKIP 1 LIMIT 1",
         R"~(Delete(DeleteStatement { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("n"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [OptionalMatch { patterns: [Pattern { elements: [Node(NodePattern { )~"
         R"~(variable: Some("n"), )~"
         R"~(labels: [], properties: {} }), Relationship(RelPattern { variable: None, rel_types: [], )~"
         R"~(properties: {}, direction: Outgoing, var_length: None }), Node(NodePattern { variable: Some("m"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(where_clause: None }, )~"
         R"~(OptionalMatch { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("o"), labels: [], )~"
         R"~(properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(where_clause: Some(BinaryOp { left: Property("n", "x"), op: Eq, right: Literal(I64(1)) }) }], )~"
         R"~(where_clause: None, detach: true, exprs: [Variable("n"), Variable("m"), Variable("o")], )~"
         R"~(return_clause: Some(ReturnClause { items: [ReturnItem { expr: FunctionCall { name: "count", )~"
         R"~(args: [Star], distinct: false, original_text: Some("count(*)") }, alias: None }], )~"
         R"~(distinct: false }), order_by: [SortItem { expr: Literal(I64(1)), descending: false }], )~"
         R"~(skip: Some(Literal(I64(1))), limit: Some(Literal(I64(1))) }))~"},
        {Rule::statement, "OPTIONAL MATCH (n) DELETE n",
         R"~(Delete(DeleteStatement { patterns: [], )~"
         R"~(optional_patterns: [OptionalMatch { patterns: [Pattern { elements: [Node(NodePattern { )~"
         R"~(variable: Some("n"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(where_clause: None }], where_clause: None, detach: false, exprs: [Variable("n")], )~"
         R"~(return_clause: None, order_by: [], skip: None, limit: None }))~"},
        {Rule::statement, "MATCH (n) WHERE n.a = 1 SET n.`age` = 1, n:A:B, `n` = {a: 1}, n += $m, (`n`).b = 2 RETURN n",
         R"~(Set(SetStatement { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("n"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: Some(BinaryOp { left: Property("n", "a"), op: Eq, )~"
         R"~(right: Literal(I64(1)) }), items: [Property(Assignment { variable: "n", property: "age", )~"
         R"~(value: Literal(I64(1)) }), Label { variable: "n", labels: ["A", "B"] }, )~"
         R"~(MapOverwrite { variable: "n", value: MapLiteral([("a", Literal(I64(1)))]) }, )~"
         R"~(MapMerge { variable: "n", value: Parameter("m") }, Property(Assignment { variable: "n", )~"
         R"~(property: "b", value: Literal(I64(2)) })], intermediate_clauses: [], )~"
         R"~(return_clause: Some(ReturnClause { items: [ReturnItem { expr: Variable("n"), alias: None }], )~"
         R"~(distinct: false }), order_by: [], skip: None, limit: None }))~"},
        {Rule::statement, "OPTIONAL MATCH (n) SET n.x = 1",
         R"~(Set(SetStatement { patterns: [], )~"
         R"~(optional_patterns: [OptionalMatch { patterns: [Pattern { elements: [Node(NodePattern { )~"
         R"~(variable: Some("n"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(where_clause: None }], where_clause: None, items: [Property(Assignment { variable: "n", )~"
         R"~(property: "x", value: Literal(I64(1)) })], intermediate_clauses: [], return_clause: None, )~"
         R"~(order_by: [], skip: None, limit: None }))~"},
        {Rule::set_stmt, "MATCH (n) SET n.x = 1 WITH n MATCH (m) WITH m RETURN m",
         R"~(Set(SetStatement { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("n"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: None, items: [Property(Assignment { variable: "n", )~"
         R"~(property: "x", value: Literal(I64(1)) })], )~"
         R"~(intermediate_clauses: [With(WithClause { items: [ReturnItem { expr: Variable("n"), alias: None }], )~"
         R"~(distinct: false, order_by: [], skip: None, limit: None, where_clause: None }), )~"
         R"~(Match(IntermediateMatch { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("m"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: None }), )~"
         R"~(With(WithClause { items: [ReturnItem { expr: Variable("m"), alias: None }], distinct: false, )~"
         R"~(order_by: [], skip: None, limit: None, where_clause: None })], )~"
         R"~(return_clause: Some(ReturnClause { items: [ReturnItem { expr: Variable("m"), alias: None }], )~"
         R"~(distinct: false }), order_by: [], skip: None, limit: None }))~"},
        {Rule::statement, "MATCH (n) REMOVE n.`age`, `n`:A:B RETURN n ORDER BY n.x SKIP 1 LIMIT 2",
         R"~(Remove(RemoveStatement { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("n"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: None, items: [Property { variable: "n", property: "age" }, )~"
         R"~(Label { variable: "n", labels: ["A", "B"] }], )~"
         R"~(return_clause: Some(ReturnClause { items: [ReturnItem { expr: Variable("n"), alias: None }], )~"
         R"~(distinct: false }), order_by: [SortItem { expr: Property("n", "x"), descending: false }], )~"
         R"~(skip: Some(Literal(I64(1))), limit: Some(Literal(I64(2))) }))~"},
        {Rule::statement, "OPTIONAL MATCH (n) REMOVE n.x",
         R"~(Remove(RemoveStatement { patterns: [], )~"
         R"~(optional_patterns: [OptionalMatch { patterns: [Pattern { elements: [Node(NodePattern { )~"
         R"~(variable: Some("n"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(where_clause: None }], where_clause: None, items: [Property { variable: "n", property: "x" }], )~"
         R"~(return_clause: None, order_by: [], skip: None, limit: None }))~"},
    };
    // DELETE, SET and REMOVE may start with OPTIONAL MATCH, which leaves patterns empty and fills
    // optional_patterns alone. A WHERE after the last OPTIONAL MATCH belongs to that entry even if
    // it names only an earlier variable: n.x = 1 ends up with the pattern for o, not on the
    // statement. SET items differ by operator: "n = {a: 1}" is MapOverwrite, "n += $m" is
    // MapMerge, and "n:A:B" is one Label item with two labels. Back-quotes or parentheses around n
    // change nothing in the tree.
    expect_trees(cases);
}

// Covers texts that mix clauses freely and end up as one flat list in source order. Nothing is
// folded here, so two CREATE clauses stay two entries, while the commas within one CREATE still
// give several patterns in one entry. The same kind of text can have another shape when its rule
// is named: "MATCH (n) SET n.x = 1 WITH n ..." is a Match, Set, With list here, but under set_stmt
// the MATCH and SET fill fields of one Set statement.
TEST(Statements, MultiClauseChains) {
    // RETURN, ORDER BY, SKIP and LIMIT after the last clause belong to the whole chain and not to
    // its last entry. In the first row LIMIT 3 becomes the limit of the MultiClause, while the
    // WITH in the middle keeps limit: None. A chain may also end without RETURN, in which case
    // return_clause is None. A MATCH is printed here as Match { ... } with its own fields, not as
    // the Match(IntermediateMatch { ... }) found in intermediate_clauses, so expected text cannot
    // be copied between the two.
    const Case cases[] = {
        {Rule::statement, "UNWIND [1, 2] AS x CREATE (n {v: x}) WITH n MATCH (m) RETURN n, m LIMIT 3",
         R"~(MultiClause(MultiClauseStatement { clauses: [Unwind(UnwindClause { expr: List([Literal(I64(1)), )~"
         R"~(Literal(I64(2))]), alias: "x" }), )~"
         R"~(Create { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("n"), labels: [], )~"
         R"~(properties: {"v": Variable("x")} })], path_variable: None, shortest_path_mode: None }] }, )~"
         R"~(With(WithClause { items: [ReturnItem { expr: Variable("n"), alias: None }], distinct: false, )~"
         R"~(order_by: [], skip: None, limit: None, where_clause: None }), )~"
         R"~(Match { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("m"), labels: [], )~"
         R"~(properties: {} })], path_variable: None, shortest_path_mode: None }], optional_patterns: [], )~"
         R"~(where_clause: None }], return_clause: Some(ReturnClause { items: [ReturnItem { expr: Variable("n"), )~"
         R"~(alias: None }, ReturnItem { expr: Variable("m"), alias: None }], distinct: false }), order_by: [], )~"
         R"~(skip: None, limit: Some(Literal(I64(3))) }))~"},
        {Rule::statement, "CREATE (a) CREATE (b)",
         R"~(MultiClause(MultiClauseStatement { clauses: [Create { patterns: [Pattern { )~"
         R"~(elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }] }, )~"
         R"~(Create { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("b"), labels: [], )~"
         R"~(properties: {} })], path_variable: None, shortest_path_mode: None }] }], return_clause: None, )~"
         R"~(order_by: [], skip: None, limit: None }))~"},
        {Rule::statement, "MATCH (n) SET n.x = 1 WITH n RETURN n",
         R"~(MultiClause(MultiClauseStatement { clauses: [Match { patterns: [Pattern { )~"
         R"~(elements: [Node(NodePattern { variable: Some("n"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
         R"~(optional_patterns: [], where_clause: None }, Set { items: [Property(Assignment { variable: "n", )~"
         R"~(property: "x", value: Literal(I64(1)) })] }, )~"
         R"~(With(WithClause { items: [ReturnItem { expr: Variable("n"), alias: None }], distinct: false, )~"
         R"~(order_by: [], skip: None, limit: None, where_clause: None })], )~"
         R"~(return_clause: Some(ReturnClause { items: [ReturnItem { expr: Variable("n"), alias: None }], )~"
         R"~(distinct: false }), order_by: [], skip: None, limit: None }))~"},
        {Rule::statement, "MERGE (n:L {id: 1}) ON MATCH SET n.m = 1 ON CREATE SET n.c = 1 CREATE (a), (b)-[:R]->(c)",
         R"~(MultiClause(MultiClauseStatement { clauses: [Merge { pattern: Pattern { elements: [Node(NodePattern { )~"
         R"~(variable: Some("n"), )~"
         R"~(labels: ["L"], properties: {"id": Literal(I64(1))} })], path_variable: None, )~"
         R"~(shortest_path_mode: None }, on_create: [Property(Assignment { variable: "n", property: "c", )~"
         R"~(value: Literal(I64(1)) })], on_match: [Property(Assignment { variable: "n", property: "m", )~"
         R"~(value: Literal(I64(1)) })] }, )~"
         R"~(Create { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("a"), labels: [], )~"
         R"~(properties: {} })], path_variable: None, shortest_path_mode: None }, )~"
         R"~(Pattern { elements: [Node(NodePattern { variable: Some("b"), labels: [], properties: {} }), )~"
         R"~(Relationship(RelPattern { variable: None, rel_types: ["R"], properties: {}, direction: Outgoing, )~"
         R"~(var_length: None }), Node(NodePattern { variable: Some("c"), labels: [], properties: {} })], )~"
         R"~(path_variable: None, shortest_path_mode: None }] }], return_clause: None, order_by: [], skip: None, )~"
         R"~(limit: None }))~"},
        {Rule::statement, "MATCH (a), (b) DETACH DELETE a, b WITH a REMOVE a.`x`, a:L DELETE a",
         R"~(MultiClause(MultiClauseStatement { clauses: [Match { patterns: [Pattern { )~"
         R"~(elements: [Node(NodePattern { variable: Some("a"), )~"
         R"~(labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }, )~"
         R"~(Pattern { elements: [Node(NodePattern { variable: Some("b"), labels: [], properties: {} })], )~"
         R"~(path_variable: None, shortest_path_mode: None }], optional_patterns: [], where_clause: None }, )~"
         R"~(Delete { exprs: [Variable("a"), Variable("b")], detach: true }, )~"
         R"~(With(WithClause { items: [ReturnItem { expr: Variable("a"), alias: None }], distinct: false, )~"
         R"~(order_by: [], skip: None, limit: None, where_clause: None }), )~"
         R"~(Remove { items: [Property { variable: "a", property: "x" }, Label { variable: "a", )~"
         R"~(labels: ["L"] }] }, Delete { exprs: [Variable("a")], detach: false }], return_clause: None, )~"
         R"~(order_by: [], skip: None, limit: None }))~"},
        {Rule::statement, "CALL db.indexes() YIELD * MATCH (n) RETURN n ORDER BY n SKIP 1 LIMIT 2",
         R"~(MultiClause(MultiClauseStatement { clauses: [Call { procedure_name: "db.indexes", args: [], )~"
         R"~(implicit_args: false, yield_items: None, yield_star: true }, )~"
         R"~(Match { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("n"), labels: [], )~"
         R"~(properties: {} })], path_variable: None, shortest_path_mode: None }], optional_patterns: [], )~"
         R"~(where_clause: None }], return_clause: Some(ReturnClause { items: [ReturnItem { expr: Variable("n"), )~"
         R"~(alias: None }], distinct: false }), order_by: [SortItem { expr: Variable("n"), )~"
         R"~(descending: false }], skip: Some(Literal(I64(1))), limit: Some(Literal(I64(2))) }))~"},
        {Rule::statement, "CALL db.indexes YIELD `label` AS `my l`, type MATCH (n) RETURN n",
         R"~(MultiClause(MultiClauseStatement { clauses: [Call { procedure_name: "db.indexes", args: [], )~"
         R"~(implicit_args: true, yield_items: Some([("label", Some("my l")), ("type", None)]), )~"
         R"~(yield_star: false }, )~"
         R"~(Match { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("n"), labels: [], )~"
         R"~(properties: {} })], path_variable: None, shortest_path_mode: None }], optional_patterns: [], )~"
         R"~(where_clause: None }], return_clause: Some(ReturnClause { items: [ReturnItem { expr: Variable("n"), )~"
         R"~(alias: None }], distinct: false }), order_by: [], skip: None, limit: None }))~"},
    };
    // Settings stay with their own clause. In "DETACH DELETE a, b WITH a REMOVE a.x, a:L DELETE a"
    // the first Delete has detach: true and the last has detach: false, so the word does not carry
    // over. A CALL joins a chain once another clause such as MATCH follows it; YIELD * then sets
    // yield_star and leaves yield_items as None, whereas named columns fill yield_items as pairs
    // of name and optional alias.
    expect_trees(cases);
}

// Covers a CALL that stands alone, with at most YIELD and a RETURN tail, and the index commands.
// Leaving out the parentheses is recorded and not treated as an empty call: "CALL db.indexes" and
// "CALL db.indexes()" both have args: [], but only the first sets implicit_args. YIELD and RETURN
// are independent of each other, so "CALL db.indexes RETURN count(*)" builds with yield_items:
// None. An absent YIELD and a YIELD * also share that None, and only yield_star tells them apart.
TEST(Statements, CallAndIndexForms) {
    // These trees print as Call { ... } or CreateIndex { ... } with no wrapped inner type, so
    // their text ends in a brace and the one parenthesis after it belongs to the raw string's
    // closing mark. In the other tables the text ends in a brace and a parenthesis, and two of
    // them stand before the ~. Keywords match in any case, but names are kept as typed: "call
    // Db.Indexes()" gives "Db.Indexes", and :person stays lower case.
    const Case cases[] = {
        {Rule::statement, "CALL db.indexes()",
         R"~(Call { procedure_name: "db.indexes", args: [], implicit_args: false, yield_items: None, )~"
         R"~(yield_star: false, return_clause: None, order_by: [], skip: None, limit: None })~"},
        {Rule::statement, "CALL db.indexes",
         R"~(Call { procedure_name: "db.indexes", args: [], implicit_args: true, yield_items: None, )~"
         R"~(yield_star: false, return_clause: None, order_by: [], skip: None, limit: None })~"},
        {Rule::statement, "CALL db.indexes YIELD label",
         R"~(Call { procedure_name: "db.indexes", args: [], implicit_args: true, yield_items: Some([("label", )~"
         R"~(None)]), yield_star: false, return_clause: None, order_by: [], skip: None, limit: None })~"},
        {Rule::statement, "CALL db.indexes() YIELD *",
         R"~(Call { procedure_name: "db.indexes", args: [], implicit_args: false, yield_items: None, )~"
         R"~(yield_star: true, return_clause: None, order_by: [], skip: None, limit: None })~"},
        {Rule::statement, "CALL fts.search('Person', 'name', 'x') YIELD node RETURN node",
         R"~(Call { procedure_name: "fts.search", args: [Literal(String("Person")), Literal(String("name")), )~"
         R"~(Literal(String("x"))], implicit_args: false, yield_items: Some([("node", None)]), )~"
         R"~(yield_star: false, return_clause: Some(ReturnClause { items: [ReturnItem { expr: Variable("node"), )~"
         R"~(alias: None }], distinct: false }), order_by: [], skip: None, limit: None })~"},
        {Rule::statement, "call Db.Indexes()",
         R"~(Call { procedure_name: "Db.Indexes", args: [], implicit_args: false, yield_items: None, )~"
         R"~(yield_star: false, return_clause: None, order_by: [], skip: None, limit: None })~"},
        {Rule::statement, "CALL db.indexes YIELD label RETURN count(label) ORDER BY 1 SKIP 1 LIMIT 2",
         R"~(Call { procedure_name: "db.indexes", args: [], implicit_args: true, yield_items: Some([("label", )~"
         R"~(None)]), yield_star: false, )~"
         R"~(return_clause: Some(ReturnClause { items: [ReturnItem { expr: FunctionCall { name: "count", )~"
         R"~(args: [Variable("label")], distinct: false, original_text: Some("count(label)") }, alias: None }], )~"
         R"~(distinct: false }), order_by: [SortItem { expr: Literal(I64(1)), descending: false }], )~"
         R"~(skip: Some(Literal(I64(1))), limit: Some(Literal(I64(2))) })~"},
        {Rule::statement, "CALL db.indexes RETURN count(*)",
         R"~(Call { procedure_name: "db.indexes", args: [], implicit_args: true, yield_items: None, )~"
         R"~(yield_star: false, )~"
         R"~(return_clause: Some(ReturnClause { items: [ReturnItem { expr: FunctionCall { name: "count", )~"
         R"~(args: [Star], distinct: false, original_text: Some("count(*)") }, alias: None }], )~"
         R"~(distinct: false }), order_by: [], skip: None, limit: None })~"},
        {Rule::statement, "CALL my.yielder()",
         R"~(Call { procedure_name: "my.yielder", args: [], implicit_args: false, yield_items: None, )~"
         R"~(yield_star: false, return_clause: None, order_by: [], skip: None, limit: None })~"},
        {Rule::statement, "CALL db.indexes YIELD `label` AS `my l` RETURN `my l`",
         R"~(Call { procedure_name: "db.indexes", args: [], implicit_args: true, yield_items: Some([("label", )~"
         R"~(Some("my l"))]), yield_star: false, )~"
         R"~(return_clause: Some(ReturnClause { items: [ReturnItem { expr: Variable("my l"), alias: None }], )~"
         R"~(distinct: false }), order_by: [], skip: None, limit: None })~"},
        {Rule::statement, "CREATE INDEX ON :Person(name)",
         R"~(CreateIndex { label: "Person", properties: ["name"] })~"},
        {Rule::statement, "create index on :Person(first, last)",
         R"~(CreateIndex { label: "Person", properties: ["first", "last"] })~"},
        {Rule::statement, "DROP INDEX ON :person(name)",
         R"~(DropIndex { label: "person", properties: ["name"] })~"},
        {Rule::statement, "CREATE INDEX ON :Person(`my prop`, name, name)",
         R"~(CreateIndex { label: "Person", properties: ["my prop", "name", "name"] })~"},
    };
    // The builder records what was written and leaves its meaning open. An index on (`my prop`,
    // name, name) keeps all three entries, in order and with the duplicate, so any check for
    // repeated properties has to come after this stage. ORDER BY 1 stays the literal I64(1) and is
    // not replaced by the first returned column. In "CALL my.yielder()" the name is read whole, so
    // its first letters are not mistaken for the YIELD keyword.
    expect_trees(cases);
}

}  // namespace
}  // namespace quillmere::cypher::parser::testing
