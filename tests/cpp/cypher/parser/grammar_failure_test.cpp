// Failure records of whole queries: the farthest offset at which a rule call started and failed, and the rules
// expected there, sorted by rule order without repeats. Literal mismatches never move the offset.
#include <gtest/gtest.h>

#include "cypher/parser/grammar_support.h"

namespace quillmere::cypher::parser {
namespace {

// Pins what the grammar reports for texts it refuses. The first table pairs a query with its exact
// record, which the first test gets by parsing from Rule::statement and turning the outcome into
// one line of text. The second test runs a list of near misses through parse_grammar and asks only
// for a SyntaxFailure with nothing in its unexpected list. The two tables share no state, so a row
// can be added to either alone.
struct Case {
    std::string_view query;
    // Offsets count bytes from the start of the query, skipped text included: two blanks and a
    // comment of 17 characters give 19.
    std::string_view want;
};

// The recorded offset need not be where the match stopped. In "RETURN trueValue" the literal true
// ends at 11, yet one alternative read the whole name and tried label_spec at 7 + 9 = 16. "RETURN
// a == b" gives 10 because the first equals sign, at 9, is taken as the operator and the second
// cannot start an operand. Form feed and no-break space are not skipped as blanks, hence offset 6,
// right after RETURN. The no-break space literal is split in two so that the digit 1 does not join
// the hex escape.
const Case kCases[] = {
    {"", "fail 0 [single_stmt]"},
    {"  // only a comment", "fail 19 [single_stmt]"},
    {"RETURN 1;;", "fail 9 [EOI]"},
    {"RETURN 1; RETURN 2", "fail 10 [EOI]"},
    {"RETURN 1 +", "fail 10 [atom_expr]"},
    {"CALL counts()", "fail 5 [procedure_name]"},
    {"CALL db . counts()", "fail 5 [procedure_name]"},
    {"MATCH (n {}) RETURN n", "fail 10 [property_key]"},
    {"MATCH (a)-[*-1]->(b) RETURN a", "fail 12 [property_map, integer]"},
    {"RETURN a IS NOT NULLx", "fail 16 [null_kw]"},
    {"EXPLAIN RETURN 1",
     "fail 8 [multi_clause_stmt, call_stmt, with_clause, optional_match_clause, unwind_stmt, match_create_stmt]"},
    {"MATCH (n) RETURN n FOO",
     "fail 19 [EOI, union_op, label_spec, alias, order_by_clause, skip_clause, limit_clause, string_pred_op, is_kw, "
     "in_kw, or_op, xor_op, and_op, comp_op, exp_op, add_op, mul_op, dot_access, subscript]"},
    {"CREATE INDEX ON :Person", "fail 7 [node_pattern]"},
    {"CREATE INDEX ON :Person()", "fail 24 [ident]"},
    {"SET n.x = 1", "fail 0 [single_stmt]"},
    {"DELETE n", "fail 0 [single_stmt]"},
    {"MATCH (n:A|B) RETURN n", "fail 10 [property_map]"},
    {"MATCH (n {a: 1,}) RETURN n", "fail 15 [property_key]"},
    {"MATCH shortestPath((a)-[*]-(b)) RETURN a", "fail 6 [pattern_item]"},
    {"MATCH (a), RETURN a", "fail 11 [pattern_item]"},
    {"MATCH (a)--> RETURN a", "fail 13 [node_pattern]"},
    {"MATCH (a)-[:A:B]->(b) RETURN a", "fail 13 [var_length, property_map]"},
    {"MATCH (a)-[r:]->(b) RETURN a", "fail 13 [symbolic_name]"},
    {"MATCH (a)-[*0x2]->(b) RETURN a", "fail 13 [property_map]"},
    {"MATCH (a)-[*2 :T]->(b) RETURN a", "fail 14 [property_map]"},
    {"RETURN a == b", "fail 10 [cmp_primary]"},
    {"RETURN a < = b", "fail 11 [cmp_primary]"},
    {"RETURN a IN b IN c",
     "fail 14 [EOI, union_op, label_spec, alias, order_by_clause, skip_clause, limit_clause, or_op, xor_op, and_op, "
     "comp_op, exp_op, add_op, mul_op, dot_access, subscript]"},
    {"RETURN EXISTS { }", "fail 16 [pattern_item]"},
    {"RETURN CASE END", "fail 12 [bool_factor, case_when_clause]"},
    {"RETURN list[..]", "fail 14 [bool_factor]"},
    {"RETURN $`x`", "fail 8 [param_name]"},
    {"RETURN count(*, x)", "fail 7 [distinct_keyword, bool_factor]"},
    {"RETURN f(a,)", "fail 11 [bool_factor]"},
    {"RETURN [1, 2,]", "fail 13 [bool_factor]"},
    {"RETURN {'a': 1}", "fail 8 [map_key]"},
    {"RETURN {a: 1,}", "fail 13 [map_key]"},
    {"RETURN nullable", "fail 15 [label_spec]"},
    {"RETURN trueValue", "fail 16 [label_spec]"},
    {"RETURN ``", "fail 7 [distinct_keyword, bool_factor]"},
    {"RETURN /* c */ 1", "fail 7 [distinct_keyword, bool_factor]"},
    {"RETURN\f1", "fail 6 [distinct_keyword, bool_factor]"},
    {"RETURN\xC2\xA0" "1", "fail 6 [distinct_keyword, bool_factor]"},
    {"MATCH (n) RETURN n.x AS", "fail 23 [backtick_ident, symbolic_name]"},
    {"RETURN distinct", "fail 15 [bool_factor]"},
    {"MATCH (n) SET n.x = 1,", "fail 22 [set_item]"},
};

TEST(GrammarFailures, FarthestOffsetAndExpectedRules) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        // An EXPECT, so one wrong row does not hide the rows after it.
        EXPECT_EQ(grammar_test::outcome_summary(Rule::statement, c.query), c.want);
    }
}

// Texts that are no query, each checked for failing; the exact records of several are above.
TEST(GrammarFailures, TextsThatAreNoQuery) {
    // Many rows differ little from text that parses: ORDER BY after WHERE, ISNULL as one word, a
    // second ELSE, a comma at the end, blanks inside a dotted function name. The C++ literal
    // 'ab\\' holds one backslash, which takes the closing quote with it, so the string is not
    // closed. `f`(1) fails because a name in backticks is not accepted as a function to call.
    const std::string_view queries[] = {
        "EXPLAIN CREATE (n)",
        "EXPLAIN MATCH (n) DELETE n",
        "EXPLAIN EXPLAIN MATCH (n) RETURN n",
        "MATCH (n)",
        "MATCH (n) WITH n",
        "WITH x WHERE x > 0 ORDER BY x RETURN x",
        "MATCH (n) REMOVE (n).x",
        "RETURN a != b",
        "RETURN a NOT IN b",
        "RETURN a ISNULL",
        "RETURN a IS NOTNULL",
        "RETURN a INX",
        "RETURN a IS TRUE",
        "RETURN a LIKE b",
        "RETURN EXISTS { MATCH (a) MATCH (b) }",
        "RETURN EXISTS { MATCH (a) OPTIONAL MATCH (b) }",
        "RETURN EXISTS { (a) } + 1",
        "RETURN CASE x END",
        "RETURN CASE WHEN a THEN 1 ELSE 2 ELSE 3 END",
        "RETURN CASE WHEN a THEN 1",
        "RETURN CASE whenDone WHEN 1 THEN 2 END",
        "RETURN any(x IN list)",
        "RETURN anything(x IN list WHERE x > 1)",
        "RETURN [x IN list | x WHERE x > 1]",
        "RETURN `a",
        "RETURN 1x",
        "RETURN café",
        "RETURN 'it''s'",
        "RETURN 'ab\\'",
        "RETURN shortestPath",
        "RETURN DESC",
        "WITH 1 AS x RETURN x, ",
        "MERGE (n) ON CREATE SET n.a = 1 ON CREATE SET n.b = 2",
        "MATCH (a) MATCH (b) DELETE a, ",
        "CREATE (n) RETURN n LIMIT 2 SKIP 1",
        "MATCH (p = (a)) RETURN p",
        "MATCH p = shortestPath(q = (a)) RETURN p",
        "MATCH p = shortestPath(shortestPath((a))) RETURN p",
        "RETURN date . truncate('day', d)",
        "RETURN `f`(1)",
        "MATCH (a)<- -(b) RETURN a",
        "RETURN a STARTS b",
    };
    for (std::string_view query : queries) {
        SCOPED_TRACE(query);
        GrammarOutcome outcome = parse_grammar(query);
        // std::get below throws when the variant holds something else, so this has to be an
        // ASSERT, which leaves the test at once.
        ASSERT_TRUE(std::holds_alternative<SyntaxFailure>(outcome)) << grammar_test::outcome_summary(outcome);
        EXPECT_TRUE(std::get<SyntaxFailure>(outcome).unexpected.empty());
    }
}

}  // namespace
}  // namespace quillmere::cypher::parser
