// Which statement form wins for a query, and what names, keywords and word boundaries the grammar accepts.
#include <gtest/gtest.h>

#include <string>

#include "cypher/parser/grammar_support.h"

namespace quillmere::cypher::parser {
namespace {

// The rule of each single statement's node, joined by "+" for a UNION chain; or the failure summary.
std::string forms(std::string_view query) {
    // success points into outcome, so outcome must stay alive while the tree is walked.
    GrammarOutcome outcome = parse_grammar(query);
    const auto* success = std::get_if<ParseSuccess>(&outcome);
    // A refused query returns its record here, which lets one table hold accepted and refused
    // texts in the same want column.
    if (success == nullptr) return grammar_test::outcome_summary(outcome);
    // A query without UNION has this node too, with one single_stmt below it, so single statements
    // and chains take the same path.
    ParseNode union_stmt = *success->root().children().begin();
    std::string text;
    for (ParseNode child : union_stmt.children()) {
        // Children of other rules are passed over, so the text holds one name for each member of
        // the chain.
        if (child.rule() != Rule::single_stmt) continue;
        if (!text.empty()) text += "+";
        // The first child of a single_stmt is the node of the form that matched. "RETURN 1 UNION
        // ALL RETURN 2" gives return_stmt twice; with EXPLAIN in front, only the first member
        // becomes explain_stmt.
        text += rule_name((*child.children().begin()).rule());
    }
    return text;
}

struct Case {
    std::string_view query;
    // Either form names joined by "+" or a whole failure record, as forms returns one or the
    // other.
    std::string_view want;
};

// Clause orders that openCypher accepts: reading clauses (MATCH, OPTIONAL MATCH, UNWIND, CALL) then updating
// clauses, parts chained by WITH, the query ending in RETURN or an updating clause. Each lands in a form.
TEST(GrammarForms, ClauseOrdersThatParse) {
    // Rows with the same opening clause part ways by what follows. UNWIND with reading clauses and
    // RETURN stays unwind_stmt, while UNWIND then SET, or CALL with YIELD then an update, lands in
    // multi_clause_stmt. One MATCH with WHERE and an OPTIONAL MATCH before SET, DELETE or REMOVE
    // still fits the narrower set_stmt, delete_stmt or remove_stmt.
    const Case cases[] = {
        {"UNWIND [1, 2] AS x MATCH (a:P {pid: x}) RETURN a.pid", "unwind_stmt"},
        {"UNWIND [1, 2] AS x OPTIONAL MATCH (a:P {pid: x})-[:K]->(b) RETURN x, b.pid", "unwind_stmt"},
        {"UNWIND [1] AS x WITH x MATCH (a) MATCH (b) RETURN b", "unwind_stmt"},
        {"UNWIND [1] AS x UNWIND [x] AS y MATCH (a) RETURN a", "unwind_stmt"},
        {"UNWIND [1] AS x MATCH (a) WITH a RETURN a", "unwind_stmt"},
        {"UNWIND [1] AS x RETURN x UNION UNWIND [2] AS x MATCH (a) RETURN x", "unwind_stmt+unwind_stmt"},
        {"MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (b) SET b.y = 2", "set_stmt"},
        {"MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (b) DETACH DELETE b", "delete_stmt"},
        {"MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (b) REMOVE b.y RETURN a", "remove_stmt"},
        {"UNWIND $xs AS n SET n.x = 1", "multi_clause_stmt"},
        {"WITH $n AS n DELETE n RETURN count(*)", "multi_clause_stmt"},
        {"UNWIND $xs AS n REMOVE n.x", "multi_clause_stmt"},
        {"CALL db.counts() YIELD name CREATE (:L {name: name})", "multi_clause_stmt"},
        {"CALL db.counts() YIELD name MERGE (l:L {name: name}) RETURN l", "multi_clause_stmt"},
        {"MATCH (n) CALL a.b() YIELD x SET n.v = x", "multi_clause_stmt"},
        {"MATCH (n) CALL db.counts() YIELD name DELETE n", "multi_clause_stmt"},
        {"CALL db.counts() YIELD name SET name.x = 1 WITH name RETURN name", "multi_clause_stmt"},
        {"CALL db.counts() YIELD name WITH name CREATE (m) WITH m MATCH (k) SET k.v = 1 RETURN k", "multi_clause_stmt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // forms looks at the tree only down to the statement form, so a passing row says nothing
        // about how the clauses inside were parsed.
        EXPECT_EQ(forms(c.query), c.want);
    }
}

// Orders that openCypher refuses: a reading clause straight after an updating one, a query ending in WITH or a
// reading clause, an updating clause first, a clause after RETURN.
TEST(GrammarForms, ClauseOrdersRefused) {
    // EOI in a record tells that the query could have ended there. After "UNWIND [1] AS x RETURN
    // x", offset 25, it is listed, since only the added MATCH is wrong; after "UNWIND [1] AS x
    // MATCH (n)", also 25, it is missing, since a reading clause cannot end a query. Offset 39 in
    // the first row is the M of MATCH: 28 bytes up to CREATE, 7 for "CREATE " and 4 for "(m) ".
    // Operators such as add_op appear where an expression came last and could go on, as after SET
    // n.v = 1.
    const Case cases[] = {
        {"CALL db.counts() YIELD name CREATE (m) MATCH (k) RETURN k",
         "fail 39 [EOI, union_op, multi_create_clause, multi_merge_clause, multi_set_clause, multi_remove_clause, "
         "with_clause, detach_keyword, rel_pattern, return_clause]"},
        {"CALL db.counts() YIELD name SET n.v = 1 UNWIND [1] AS x RETURN x",
         "fail 40 [EOI, union_op, multi_create_clause, multi_merge_clause, multi_set_clause, multi_remove_clause, "
         "with_clause, detach_keyword, return_clause, string_pred_op, is_kw, in_kw, or_op, xor_op, and_op, comp_op, "
         "exp_op, add_op, mul_op, dot_access, subscript]"},
        {"MATCH (n) CALL db.counts() YIELD name SET n.v = 1 WITH n",
         "fail 56 [multi_create_clause, multi_merge_clause, multi_unwind_clause, multi_call_clause, multi_set_clause, "
         "multi_remove_clause, with_clause, optional_match_clause, detach_keyword, label_spec, where_clause, "
         "return_clause, alias, order_by_clause, skip_clause, limit_clause, string_pred_op, is_kw, in_kw, or_op, "
         "xor_op, and_op, comp_op, exp_op, add_op, mul_op, dot_access, subscript]"},
        {"UNWIND [1] AS x MATCH (n)",
         "fail 25 [multi_create_clause, multi_merge_clause, multi_unwind_clause, multi_call_clause, multi_set_clause, "
         "multi_remove_clause, with_clause, optional_match_clause, unwind_clause, detach_keyword, rel_pattern, "
         "where_clause, return_clause]"},
        {"SET n.x = 1", "fail 0 [single_stmt]"},
        {"UNWIND [1] AS x RETURN x MATCH (n) RETURN n",
         "fail 25 [EOI, union_op, label_spec, alias, order_by_clause, skip_clause, limit_clause, string_pred_op, "
         "is_kw, in_kw, or_op, xor_op, and_op, comp_op, exp_op, add_op, mul_op, dot_access, subscript]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Records are compared whole, so a new rule or a changed rule order can alter these rows
        // even when the same queries are still refused.
        EXPECT_EQ(forms(c.query), c.want);
    }
}

// More than one form can match a text. match_create_stmt accepts "MATCH (a) CREATE (b)" when
// started by itself, yet as a whole query the text comes out as multi_clause_stmt. Trying the
// forms in another order can thus change the node without any query being refused, and these rows
// catch that.
TEST(GrammarForms, OrderOfStatementForms) {
    // Pairs of rows mark the borders. CREATE then RETURN is create_stmt, but a second CREATE makes
    // it multi_clause_stmt; one MATCH before DELETE is delete_stmt, two are multi_clause_stmt; SET
    // then RETURN is set_stmt, SET then WITH is multi_clause_stmt. CALL may leave out its
    // parentheses.
    const Case cases[] = {
        {"MATCH (a) CREATE (b)", "multi_clause_stmt"},
        {"MATCH (a) MERGE (b)", "multi_clause_stmt"},
        {"UNWIND $rows AS r CREATE (n)", "multi_clause_stmt"},
        {"CREATE (a) CREATE (b)", "multi_clause_stmt"},
        {"WITH 1 AS x CREATE (n)", "multi_clause_stmt"},
        {"MERGE (a) ON CREATE SET a.x = 1 WITH a MATCH (b) RETURN b", "multi_clause_stmt"},
        {"MATCH (a) MATCH (b) DELETE a", "multi_clause_stmt"},
        {"MATCH (n) SET n.x = 1 WITH n RETURN n", "multi_clause_stmt"},
        {"MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (b) SET b.y = 2 WITH b RETURN b", "multi_clause_stmt"},
        {"CALL db.indexes() YIELD * MATCH (n) RETURN n", "multi_clause_stmt"},
        {"CALL db.indexes() YIELD * WITH 1 AS x RETURN x", "multi_clause_stmt"},
        {"MATCH (n) CALL db.counts() YIELD x RETURN x", "multi_clause_stmt"},
        {"CALL a.b() CALL c.d()", "multi_clause_stmt"},
        {"MATCH (n) SET n.v = 1 CALL a.b() YIELD x RETURN x", "multi_clause_stmt"},
        {"MATCH (a) CREATE (b) RETURN b", "multi_clause_stmt"},
        {"MATCH (n) RETURN n", "match_stmt"},
        {"OPTIONAL MATCH (n) RETURN n", "match_stmt"},
        {"MATCH (a) UNWIND a.xs AS x MATCH (b) RETURN b", "match_stmt"},
        {"UNWIND [1, 2] AS x RETURN x", "unwind_stmt"},
        {"UNWIND [1] AS x WITH x MATCH (n) RETURN n", "unwind_stmt"},
        {"WITH 1 AS x RETURN x", "with_stmt"},
        {"MATCH (n) DELETE n", "delete_stmt"},
        {"MATCH (n) DETACH DELETE n RETURN count(*)", "delete_stmt"},
        {"MATCH (n) SET n.x = 1 RETURN n", "set_stmt"},
        {"MATCH (a) OPTIONAL MATCH (b) WHERE a.x = 1 SET b.y = 2", "set_stmt"},
        {"OPTIONAL MATCH (n) SET n.x = 1", "set_stmt"},
        {"MATCH (n) REMOVE n.x", "remove_stmt"},
        {"CREATE (a) RETURN a", "create_stmt"},
        {"CREATE (a)-[:R]-(b)", "create_stmt"},
        {"MERGE (a) ON CREATE SET a.x = 1 RETURN a", "merge_stmt"},
        {"CALL db.counts", "call_stmt"},
        {"CALL db.counts() YIELD *", "call_stmt"},
        {"CREATE INDEX ON :Person(name)", "create_index_stmt"},
        {"DROP INDEX ON :Person(name, age)", "drop_index_stmt"},
        {"EXPLAIN MATCH (n) RETURN n", "explain_stmt"},
        {"EXPLAIN MATCH (n) RETURN n UNION RETURN 1", "explain_stmt+return_stmt"},
        {"EXPLAIN CALL fts.search('Doc', 'bio', 'ramen') YIELD node RETURN count(*) AS c", "explain_stmt"},
        {"EXPLAIN CALL db.counts", "explain_stmt"},
        {"RETURN 1 AS x UNION ALL RETURN 2 AS x", "return_stmt+return_stmt"},
        {"RETURN 1 UNIONALL RETURN 2", "return_stmt+return_stmt"},
        {"RETURN 1", "return_stmt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(forms(c.query), c.want);
    }
}

// Clause keywords match without asking what follows, so RETURNn and SKIP1 parse. The word
// operators AND, OR and IS need a boundary, or names like android, orders and island would be cut
// in two. IN goes both ways: it runs into the name in [x INlist], but as an operator in "a INX" it
// is refused.
TEST(GrammarForms, KeywordsFoldAsciiOnlyAndMostRunIntoTheNextToken) {
    // Blanks, line breaks and comments may stand between the words of IS NOT NULL and ENDS WITH.
    // The row with ORDER BY right behind an expression checks that ORDER is not read as OR
    // followed by a name. Offsets are in bytes: "RETURN MATC" takes 11, so the two-byte letter
    // after it starts at 11.
    const Case cases[] = {
        {"match (n) return n", "match_stmt"},
        {"mAtCh (n) ReTuRn n", "match_stmt"},
        {"MATCH(n)RETURN n", "match_stmt"},
        {"EXPLAINMATCH (n) RETURN n", "explain_stmt"},
        {"CALLdb.counts()", "call_stmt"},
        {"OPTIONALMATCH (n) RETURN n", "match_stmt"},
        {"MATCH (n) DETACHDELETE n", "delete_stmt"},
        {"MERGE (n) ONCREATESET n.a = 1", "merge_stmt"},
        {"MATCH (n) SETn.x = 1", "set_stmt"},
        {"RETURNn ORDERBY n.x SKIP1 LIMIT1", "return_stmt"},
        {"RETURN a STARTSWITH b, a ENDS // c\n WITH b, a CONTAINSx", "return_stmt"},
        {"RETURN NOT(a), a AND(b), 'x'AND'y'", "return_stmt"},
        {"RETURN 1 //x", "return_stmt"},
        {"RETURN\t1\r\n// done\r\n", "return_stmt"},
        {"// lead\nRETURN 1 ; // trail", "return_stmt"},
        {"MATCH (n) RETURN n ORDER BY n", "match_stmt"},
        {"RETURN android, orders, nothing, xorshift, island, index", "return_stmt"},
        {"RETURN a IS\nNOT // c\nNULL", "return_stmt"},
        {"RETURN CASE whenX THEN 1 END, [x INlist], 2 * *", "return_stmt"},
        // The dotted capital I is no i: the name is MATC, and the parse stops at that letter.
        {"RETURN MATC\xC4\xB0",
         "fail 11 [EOI, union_op, label_spec, alias, order_by_clause, skip_clause, limit_clause, string_pred_op, is_kw, "
         "in_kw, or_op, xor_op, and_op, comp_op, exp_op, add_op, mul_op, dot_access, subscript]"},
        {"MATC\xC4\xB0 (n) RETURN n", "fail 0 [single_stmt]"},
        // The boundary test after OR looks at one ASCII character only: the operator matches before the e-acute.
        {"RETURN a OR\xC3\xA9", "fail 11 [bool_factor]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(forms(c.query), c.want);
    }
}

// Each rule is started directly, with no statement around it, so a match may stop before the end
// of the text and still count.
TEST(GrammarForms, NamesAndReservedWords) {
    // Carries a start rule, unlike Case, because rules judge the same word differently: match is
    // refused as an ident but accepted as a property_key and as a param_name.
    struct NameCase {
        Rule rule;
        std::string_view text;
        // After "ok" stands the number of bytes consumed, not of bytes given. stDevP as a
        // function_name gives 5, since the match ends before the P. The quoted name with the
        // accented letter gives 7: three plain letters, two bytes for the accented one and two
        // backticks.
        std::string_view want;
    };
    // A function name right before a parenthesis is refused as an ident, so "count(" fails while
    // "count (" gives ok 5 and count alone is a plain name. Reserved words are compared whole and
    // without regard to case: Null and mAtCh are refused, while matches, order_id and nodes2 pass.
    // asc and ASCENDING are accepted although desc and DESCENDING are not, and CALL is a usable
    // name; a change to the reserved words has to keep these differences.
    const NameCase cases[] = {
        {Rule::ident, "asc", "ok 3"},
        {Rule::ident, "ASCENDING", "ok 9"},
        {Rule::ident, "allShortestPaths", "ok 16"},
        {Rule::ident, "desc", "fail 0 [ident]"},
        {Rule::ident, "DESCENDING", "fail 0 [ident]"},
        {Rule::ident, "shortestPath", "fail 0 [ident]"},
        {Rule::ident, "mAtCh", "fail 0 [ident]"},
        {Rule::ident, "Null", "fail 0 [ident]"},
        {Rule::ident, "matches", "ok 7"},
        {Rule::ident, "order_id", "ok 8"},
        {Rule::ident, "nodes2", "ok 6"},
        {Rule::ident, "AS_OF", "ok 5"},
        {Rule::ident, "CALL", "ok 4"},
        {Rule::ident, "count", "ok 5"},
        {Rule::ident, "exists", "ok 6"},
        {Rule::ident, "count(", "fail 0 [ident]"},
        {Rule::ident, "count (", "ok 5"},
        {Rule::ident, "stDevP", "ok 6"},
        {Rule::ident, "` `", "ok 3"},
        {Rule::ident, "`a\nb`", "ok 5"},
        {Rule::ident, "`caf\xC3\xA9`", "ok 7"},
        {Rule::ident, "``", "fail 0 [ident]"},
        {Rule::ident, "`a", "fail 0 [ident]"},
        {Rule::ident, "1x", "fail 0 [ident]"},
        {Rule::symbolic_name, "WHERE", "ok 5"},
        {Rule::symbolic_name, "`a`", "fail 0 [symbolic_name]"},
        {Rule::function_name, "stDevP", "ok 5"},
        {Rule::function_name, "log10", "ok 5"},
        {Rule::function_name, "localdatetime", "ok 13"},
        {Rule::function_name, "COUNT", "ok 5"},
        {Rule::dotted_function_name, "datetime.fromEpochMillis", "ok 24"},
        {Rule::dotted_function_name, "date . truncate", "fail 0 [dotted_function_name]"},
        {Rule::quantifier_name, "anyone", "fail 0 [quantifier_name]"},
        {Rule::or_op, "ORDER", "fail 0 [or_op]"},
        {Rule::or_op, "or(", "ok 2"},
        {Rule::or_op, "OR\xC3\xA9", "ok 2"},
        {Rule::is_kw, "island", "fail 0 [is_kw]"},
        {Rule::null_kw, "NULLx", "fail 0 [null_kw]"},
        {Rule::bool_literal, "trueValue", "ok 4"},
        {Rule::null_literal, "nullable", "ok 4"},
        {Rule::map_key, "`k`", "ok 3"},
        {Rule::property_key, "match", "ok 5"},
        {Rule::property_key, "1a", "fail 0 [property_key]"},
        {Rule::param_name, "match", "ok 5"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.text);
        // No end of input is asked for here, so trueValue gives ok 4 as a bool_literal, although
        // the whole query "RETURN trueValue" is refused.
        EXPECT_EQ(grammar_test::outcome_summary(c.rule, c.text), c.want);
    }
}

// The limits tests use the same corpus and also need each of its queries to parse, so a text that
// must fail belongs in the tables and not there.
TEST(GrammarForms, CorpusParses) {
    for (const std::string& query : grammar_test::corpus()) {
        SCOPED_TRACE(query);
        // The size in the wanted text proves that the match reached the last byte; one that ended
        // early would print a smaller number.
        EXPECT_EQ(grammar_test::outcome_summary(Rule::statement, query), fmt::format("ok {}", query.size()));
    }
}

}  // namespace
}  // namespace quillmere::cypher::parser
