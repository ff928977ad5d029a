// The statement dispatch and EXPLAIN, the spans of a built statement, how CALL tells an argument list from
// none, the errors of the statement builders (from texts and from parse trees no query yields), and repeated
// ON CREATE / ON MATCH parts.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cypher/parser/builder_support.h"

namespace quillmere::cypher::parser::testing {
namespace {

// Checks the statement builder by handing it input in three ways and comparing what comes back.
// Query text goes through build; build_renamed parses a text from a chosen rule and gives a node
// another rule's name before building; build_dump takes a query together with an indented listing
// of its tree, which reaches builder branches that query text can't. Successful results are
// compared as values or as compact_debug renderings, failures through describe, whose text puts
// kind, code and phase ahead of the message. Each test makes its own statements and shares no
// state with the others, so their order doesn't matter.
TEST(Dispatch, RoadExampleKeepsTheSpansOfItsExpressions) {
    Result<ast::Statement> got = build("MATCH (n:Person) WHERE n.age > $min RETURN n.name AS name");
    ASSERT_TRUE(got.ok()) << describe(got.error());
    const auto& match = got->get<ast::MatchStatement>();
    ASSERT_TRUE(match.where_clause.has_value());
    const ast::Expr& where = *match.where_clause;
    const auto& gt = where.kind.get<ast::ExprKind::BinaryOp>();
    EXPECT_EQ(gt.op, ast::BinOp::Gt);
    // "MATCH (n:Person) " fills bytes 0 to 16 and "WHERE " bytes 17 to 22, so n.age starts at 23.
    // The end, 28, is exclusive, and column 24 is the same start counted from one.
    EXPECT_EQ(gt.left->span, (Span{23, 28, 1, 24}));
    EXPECT_EQ(gt.right->span, (Span{31, 35, 1, 32}));
    // The comparison has no text of its own beyond its operands: it starts where the left one
    // starts, 23, and ends where the right one ends, 35.
    EXPECT_EQ(where.span, (Span{23, 35, 1, 24}));
    // The rendering shows no spans, so a wrong one would go unnoticed here; that is why they are
    // compared separately above.
    EXPECT_EQ(compact_debug(*got),
              R"~(Match(MatchStatement { patterns: [Pattern { elements: [Node(NodePattern { variable: Some("n"), )~"
              R"~(labels: ["Person"], properties: {} })], path_variable: None, shortest_path_mode: None }], )~"
              R"~(optional_patterns: [], where_clause: Some(BinaryOp { left: Property("n", "age"), op: Gt, )~"
              R"~(right: Parameter("min") }), intermediate_clauses: [], return_clause: ReturnClause { )~"
              R"~(items: [ReturnItem { expr: Property("n", "name"), alias: Some("name") }], distinct: false }, )~"
              R"~(order_by: [], skip: None, limit: None }))~");
}

// The prefix moves the whole statement eight bytes to the right, so the inner statement can equal
// the plain one only if that shift doesn't show in the comparison.
TEST(Dispatch, ExplainWrapsExactlyTheStatementWithoutIt) {
    struct ExplainCase {
        std::string_view plain;
        std::string_view kind;  // variant name of the inner statement
    };
    // The variant doesn't follow from the first keyword alone: a leading WITH still builds a
    // Match, while a MATCH whose SET is followed by WITH becomes a MultiClause.
    const ExplainCase cases[] = {
        {"MATCH (n) RETURN n", "Match"},
        {"WITH 1 AS x RETURN x", "Match"},
        {"UNWIND [1, 2] AS x RETURN x", "Unwind"},
        {"MATCH (a) SET a.x = 1 WITH a RETURN a", "MultiClause"},
        {"MATCH (n) WHERE n.x = $p RETURN n ORDER BY n.y SKIP 1 LIMIT 2", "Match"},
    };
    for (const ExplainCase& c : cases) {
        SCOPED_TRACE(c.plain);
        Result<ast::Statement> plain = build(c.plain);
        Result<ast::Statement> explained = build("EXPLAIN " + std::string(c.plain));
        // Both results are dereferenced below, so a failed build has to end the test here.
        ASSERT_TRUE(plain.ok() && explained.ok());
        const auto* explain = explained->get_if<ast::Statement::Explain>();
        ASSERT_NE(explain, nullptr);
        EXPECT_EQ(*explain->statement, *plain);
        // index() selects the entry of kVariants, so the names in that table must stand in the
        // order of the variant's alternatives.
        EXPECT_EQ(ast::Statement::kVariants[explain->statement->index()].name, c.kind);
    }
    // An error inside comes back exactly as without EXPLAIN.
    Result<ast::Statement> plain = build("MATCH ()-[*99999999999]->() RETURN 1");
    // The oversized hop count stands eight bytes further on in this text, and the two errors must
    // still compare equal.
    Result<ast::Statement> explained = build("EXPLAIN MATCH ()-[*99999999999]->() RETURN 1");
    ASSERT_FALSE(plain.ok());
    ASSERT_FALSE(explained.ok());
    EXPECT_EQ(explained.error(), plain.error());
}

// A CALL passes its arguments implicitly exactly when no "(" follows the procedure name. A "(" elsewhere (a
// later clause, the RETURN tail, a string, a comment) and the letters of "yield" in the name change nothing.
TEST(Dispatch, ImplicitArgumentsFollowTheProcedureNameOnly) {
    struct CallCase {
        std::string_view query;
        bool implicit_args;
    };
    // Neighbouring rows differ in where the parenthesis stands. In "// no (args)" it belongs to
    // the comment, so the call stays implicit; in "// comment\n ('x')" the comment ends first and
    // a real argument list follows, so it is explicit.
    const CallCase statements[] = {
        {"CALL db.indexes()", false},
        {"CALL db.indexes", true},
        {"CALL db.indexes YIELD label", true},
        {"CALL db.indexes() YIELD label", false},
        {"call db.indexes yield label", true},
        {"CALL db.indexes YIELD label RETURN count(label)", true},
        {"CALL db.indexes RETURN count(*)", true},
        {"CALL my.yielder()", false},
        {"CALL my.yieldAll ( )", false},
        {"CALL db.indexes // no (args)\n YIELD label", true},
        {"CALL db.indexes // comment\n ('x')", false},
        {"CALL fts.search('Person', 'name', 'x(') YIELD node RETURN node", false},
    };
    for (const CallCase& c : statements) {
        SCOPED_TRACE(c.query);
        Result<ast::Statement> got = build(c.query);
        ASSERT_TRUE(got.ok()) << describe(got.error());
        const auto* call = got->get_if<ast::Statement::Call>();
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->implicit_args, c.implicit_args);
    }
    // With a MATCH before or after it, the CALL is built as one clause of a MultiClauseStatement
    // instead of a Statement::Call, so the flag is read from another type and needs its own rows.
    const CallCase clauses[] = {
        {"CALL db.indexes MATCH (n) RETURN count(n)", true},
        {"CALL db.indexes() MATCH (n) RETURN n", false},
        {"CALL my.yieldAll() MATCH (n) RETURN n", false},
        {"MATCH (n) CALL db.indexes YIELD label WITH label RETURN count(label)", true},
        {"CALL db.indexes // (\n MATCH (n) RETURN n", true},
    };
    for (const CallCase& c : clauses) {
        SCOPED_TRACE(c.query);
        Result<ast::Statement> got = build(c.query);
        ASSERT_TRUE(got.ok()) << describe(got.error());
        const auto* multi = got->get_if<ast::MultiClauseStatement>();
        ASSERT_NE(multi, nullptr);
        const ast::Clause::Call* call = nullptr;
        // The CALL isn't always the first clause, since one text opens with MATCH, so it is looked
        // up by type. Each text has a single CALL, which makes the result unambiguous.
        for (const ast::Clause& clause : multi->clauses) {
            if (clause.get_if<ast::Clause::Call>() != nullptr) call = clause.get_if<ast::Clause::Call>();
        }
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->implicit_args, c.implicit_args);
    }
}

// SKIP and LIMIT behind the RETURN of a CALL land in fields of the Call itself. They are kept as
// expressions, so a parameter such as $n is as good as a number.
TEST(Dispatch, CallSkipAndLimitAreHeldOnTheirOwn) {
    Result<ast::Statement> got = build("CALL db.indexes() YIELD label RETURN label SKIP 1 LIMIT $n");
    ASSERT_TRUE(got.ok()) << describe(got.error());
    const auto& call = got->get<ast::Statement::Call>();
    ASSERT_TRUE(call.skip.has_value() && call.limit.has_value());
    // The first star opens the optional, the second the holder of the expression inside it.
    EXPECT_EQ(compact_debug(**call.skip), "Literal(I64(1))");
    EXPECT_EQ(compact_debug(**call.limit), "Parameter(\"n\")");
}

// Used by two tests with different meanings. In the first, query is query text and error the full
// description, empty when the text must build; in the second, query is a tree listing and error
// lacks the common prefix.
struct ErrorCase {
    std::string_view query;
    std::string_view error;
};

TEST(Dispatch, TextsThatBuildersRefuse) {
    // Parentheses around a target are looked through: (n) comes down to the variable n and passes,
    // while a property, a call or a number inside them is refused. The passing row also reads
    // (n.a).b in its RETURN, because the restriction holds for SET targets and not for
    // expressions.
    const ErrorCase cases[] = {
        {"MATCH (n) SET (n.a).b = 1", "SyntaxError/Other/parse: SET target expression must be a variable"},
        {"MATCH (n) SET (count(n)).b = 1", "SyntaxError/Other/parse: SET target expression must be a variable"},
        {"MATCH (n) SET (1).b = 1", "SyntaxError/Other/parse: SET target expression must be a variable"},
        {"MATCH (n) SET (n).b = 1 WITH n RETURN (n.a).b", ""},  // a bare variable in parentheses is fine
        {"MATCH (n) WHERE EXISTS { MATCH (n)-->(m) SET m.x = 1 } RETURN n",
         "SyntaxError/InvalidClauseComposition/parse: InvalidClauseComposition: EXISTS subquery cannot contain "
         "updating clauses"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.query);
        Result<ast::Statement> got = build(c.query);
        if (c.error.empty()) {
            EXPECT_TRUE(got.ok()) << describe(got.error());
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(describe(got.error()), c.error);
        }
    }
}

// The second text has two faults, a target that isn't a variable and a number too large for 64
// bits. Getting the number's error means the value is built before the target is checked; swapping
// those steps would change which error a user sees.
TEST(Dispatch, AFailingValueWinsOverABadSetTarget) {
    Result<ast::Statement> value_alone = build("RETURN 99999999999999999999");
    Result<ast::Statement> both_bad = build("MATCH (n) SET (n.a).b = 99999999999999999999");
    ASSERT_FALSE(value_alone.ok());
    ASSERT_FALSE(both_bad.ok());
    // The number starts at byte 7 in one text and at byte 24 in the other, yet the errors must be
    // equal.
    EXPECT_EQ(both_bad.error(), value_alone.error());
}

// The text is parsed from start, then a node named from at the given depth is renamed to to. Depth
// counts from the top node, so 1 means its direct child. The error is written without the prefix
// that the test adds.
struct TreeCase {
    Rule start;
    std::string_view query;
    int depth;
    std::string_view from;
    std::string_view to;
    std::string_view error;
};

// Parse trees that no query yields: a node of one rule given another rule.
TEST(Dispatch, MalformedTreesAreRefusedWithTheirOwnErrors) {
    // Depth decides which node is hit. In the UNWIND rows, depth 1 takes away the body as a whole
    // and depth 2 only the RETURN within it, with a different message for each. In the last row
    // the quantifier's WHERE lies at depth 17, beneath the nested expression rules, so the outer
    // WHERE keeps its name.
    const TreeCase cases[] = {
        {Rule::explain_stmt, "EXPLAIN MATCH (n) RETURN n", 1, "match_stmt", "return_stmt",
         "EXPLAIN not supported for return_stmt"},
        {Rule::explain_stmt, "EXPLAIN MATCH (n) RETURN n", 1, "match_stmt", "explain_stmt",
         "EXPLAIN not supported for explain_stmt"},
        {Rule::return_stmt, "RETURN 1 ORDER BY 1 LIMIT 2", 1, "return_clause", "alias", "missing RETURN clause"},
        {Rule::match_stmt, "MATCH (n) RETURN n", 1, "return_clause", "alias", "missing RETURN clause"},
        {Rule::with_stmt, "WITH 1 AS x RETURN x", 1, "return_clause", "alias", "missing RETURN clause"},
        {Rule::merge_stmt, "MERGE (n) ON CREATE SET n.a = 1", 1, "pattern_item", "alias", "missing MERGE pattern"},
        {Rule::match_merge_stmt, "MATCH (a) MERGE (n) ON MATCH SET n.a = 1", 1, "pattern_item", "alias",
         "missing MERGE pattern"},
        {Rule::unwind_stmt, "UNWIND [1] AS x RETURN x", 1, "expr", "alias", "missing UNWIND expression"},
        {Rule::unwind_stmt, "UNWIND [1] AS x RETURN x", 1, "ident", "alias", "missing UNWIND alias"},
        {Rule::unwind_stmt, "UNWIND [1] AS x RETURN x", 1, "unwind_return", "alias", "missing UNWIND body"},
        {Rule::unwind_stmt, "UNWIND [1] AS x RETURN x", 2, "return_clause", "alias",
         "missing RETURN clause in UNWIND"},
        {Rule::set_stmt, "MATCH p = (n) SET n = 1", 3, "path_pattern", "alias", "unexpected pattern item: alias"},
        {Rule::set_stmt, "MATCH p = (n) SET n = 1", 4, "pattern", "alias", "missing pattern in path assignment"},
        {Rule::set_stmt, "MATCH p = (n) SET n = 1", 3, "set_map", "alias", "unexpected set item: alias"},
        {Rule::remove_stmt, "MATCH (n) REMOVE n.x", 3, "remove_property", "alias", "unexpected remove item: alias"},
        {Rule::match_stmt, "MATCH (n) WHERE all(x IN [1] WHERE x > 0) RETURN n", 17, "where_clause", "alias",
         "missing WHERE predicate in quantifier"},
    };
    for (const TreeCase& c : cases) {
        // Several rows share one query, so the trace also names the swap.
        SCOPED_TRACE(std::string(c.query) + " with " + std::string(c.from) + " as " + std::string(c.to));
        Result<ast::Statement> got = build_renamed(c.start, c.query, c.depth, c.from, c.to);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(describe(got.error()), "SyntaxError/Other/parse: " + std::string(c.error));
    }
}

// A listing line gives a rule and its byte range, and two more spaces of indentation make a child.
// With no child an index statement lacks its label; with symbolic_name 17..18, the P of the query,
// the label is found and the missing property is reported next.
TEST(Dispatch, HandWrittenTreesWithoutTheirChildren) {
    const ErrorCase cases[] = {
        {"union_op 0..5\n", "unexpected rule: union_op"},
        {"explain_stmt 0..7\n", "EXPLAIN requires a statement"},
        {"create_index_stmt 0..21\n", "CREATE INDEX missing label"},
        {"create_index_stmt 0..21\n  symbolic_name 17..18\n", "CREATE INDEX requires at least one property"},
        {"drop_index_stmt 0..21\n", "DROP INDEX missing label"},
        {"drop_index_stmt 0..21\n  symbolic_name 17..18\n", "DROP INDEX requires at least one property"},
    };
    // Offsets past the five bytes of "UNION" or the seven of "EXPLAIN" are never read.
    const std::string_view query = "CREATE INDEX ON :P(a)";
    // The DROP INDEX rows run over the CREATE INDEX text as well: the rule named in the listing
    // chooses the builder, not the words of the query.
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.query);
        Result<ast::Statement> got = build_dump(query, c.query);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(describe(got.error()), "SyntaxError/Other/parse: " + std::string(c.error));
    }
}

// The dump of `query` from `start` with the top node's child `drop` (and its subtree) removed and the child
// `lift` replaced by its own children.
std::string reshaped(Rule start, std::string_view query, std::string_view drop, std::string_view lift) {
    std::string dump = dump_of(start, query);
    std::string out;
    // The mode is set at a child of the top node and holds for the deeper lines below it until the
    // next such child.
    enum class Mode { Keep, Drop, Lift } mode = Mode::Keep;
    std::size_t line_start = 0;
    while (line_start < dump.size()) {
        // Each line has to end in a newline, the last one too, because the next line is taken to
        // start one past it.
        std::size_t line_end = dump.find('\n', line_start);
        std::string line = dump.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        // Exactly two leading spaces mark a direct child; a deeper line has a third space at index
        // 2 and leaves the mode as it is.
        if (line.starts_with("  ") && line[2] != ' ') {  // a child of the top node
            std::string name = line.substr(2, line.find(' ', 2) - 2);
            mode = name == drop ? Mode::Drop : name == lift ? Mode::Lift : Mode::Keep;
            // Drop and Lift both leave out the child's own line; they differ only in what happens
            // to its subtree.
            if (mode != Mode::Keep) continue;
        }
        if (mode == Mode::Drop) continue;
        // Taking two spaces off each line under a lifted child moves its whole subtree up one
        // level, so its children become direct children of the top node.
        out += (mode == Mode::Lift ? line.substr(2) : line) + "\n";
    }
    return out;
}

// SET takes its patterns and WHERE only from before its items; REMOVE takes them wherever they stand.
TEST(Dispatch, SetTakesItsMatchPartOnlyBeforeTheItems) {
    const std::string_view query = "MATCH (n) SET n.x = 1 WITH n MATCH (m) WHERE m.y = 2 RETURN m";
    // Without the WITH and with match_part opened up, the pattern of m and its WHERE stand
    // directly under the top node, after the SET items.
    std::string dump = reshaped(Rule::set_stmt, query, "with_clause", "match_part");
    Result<ast::Statement> set = build_dump(query, dump);
    ASSERT_TRUE(set.ok()) << describe(set.error());
    const auto& set_body = set->get<ast::SetStatement>();
    ASSERT_EQ(set_body.patterns.size(), 1U);
    EXPECT_EQ(compact_debug(set_body.patterns[0].elements.at(0)),
              R"(Node(NodePattern { variable: Some("n"), labels: [], properties: {} }))");
    EXPECT_FALSE(set_body.where_clause.has_value());
    // Empty because reshaped took the with_clause out of the tree.
    EXPECT_TRUE(set_body.intermediate_clauses.empty());

    // Only the top rule's name, the part before the first space, is exchanged, so both builders
    // see the same children in the same order.
    Result<ast::Statement> remove = build_dump(query, "remove_stmt" + dump.substr(dump.find(' ')));
    ASSERT_TRUE(remove.ok()) << describe(remove.error());
    const auto& remove_body = remove->get<ast::RemoveStatement>();
    // The tree holds the patterns of n and of m; one is left, the later, so a later set of
    // patterns replaces an earlier one and isn't added to it.
    ASSERT_EQ(remove_body.patterns.size(), 1U);
    EXPECT_EQ(compact_debug(remove_body.patterns[0].elements.at(0)),
              R"(Node(NodePattern { variable: Some("m"), labels: [], properties: {} }))");
    ASSERT_TRUE(remove_body.where_clause.has_value());
    EXPECT_EQ(compact_debug(*remove_body.where_clause),
              R"(BinaryOp { left: Property("m", "y"), op: Eq, right: Literal(I64(2)) })");
    // The tree has SET items only, and those aren't taken for REMOVE items.
    EXPECT_TRUE(remove_body.items.empty());
}

// The semicolon after each item makes a second kept item visible in the comparison, and an empty
// list gives an empty string.
std::string set_items(const std::vector<ast::SetItem>& items) {
    std::string out;
    for (const ast::SetItem& item : items) out += compact_debug(item) + ";";
    return out;
}

// Only the items of the last ON CREATE SET part and of the last ON MATCH SET part are kept.
TEST(Dispatch, RepeatedOnCreateOrOnMatchKeepsTheLastPart) {
    const std::string_view merge = "MERGE (n) ON CREATE SET n.a = 1 ON MATCH SET n.b = 2";
    const std::string_view match_merge = "MATCH (m) MERGE (n) ON MATCH SET n.a = 1 ON CREATE SET n.b = 2";
    // In all three trees below, the part written second assigns n.b = 2, so this is what must
    // survive and n.a = 1 must be gone.
    const std::string kB = R"(Property(Assignment { variable: "n", property: "b", value: Literal(I64(2)) });)";

    // The renaming turns the ON MATCH part into a second ON CREATE part, leaving a = 1 followed by
    // b = 2.
    Result<ast::Statement> two_creates =
        build_renamed(Rule::merge_stmt, merge, 1, "on_match_clause", "on_create_clause");
    ASSERT_TRUE(two_creates.ok()) << describe(two_creates.error());
    EXPECT_EQ(set_items(two_creates->get<ast::MergeStatement>().on_create), kB);
    // No ON MATCH part is left in the tree, so nothing may end up here.
    EXPECT_TRUE(two_creates->get<ast::MergeStatement>().on_match.empty());

    Result<ast::Statement> two_matches =
        build_renamed(Rule::match_merge_stmt, match_merge, 1, "on_create_clause", "on_match_clause");
    ASSERT_TRUE(two_matches.ok()) << describe(two_matches.error());
    EXPECT_EQ(set_items(two_matches->get<ast::MatchMergeStatement>().on_match), kB);
    EXPECT_TRUE(two_matches->get<ast::MatchMergeStatement>().on_create.empty());

    // Depth 2 instead of 1, since within a chain the MERGE clause is itself a child of the top
    // node.
    Result<ast::Statement> in_chain = build_renamed(
        Rule::multi_clause_stmt, std::string(merge) + " WITH n RETURN n", 2, "on_match_clause", "on_create_clause");
    ASSERT_TRUE(in_chain.ok()) << describe(in_chain.error());
    const auto& clause = in_chain->get<ast::MultiClauseStatement>().clauses.at(0).get<ast::Clause::Merge>();
    EXPECT_EQ(set_items(clause.on_create), kB);
    EXPECT_TRUE(clause.on_match.empty());
}

}  // namespace
}  // namespace quillmere::cypher::parser::testing
