/*
 * Runs one grammar rule over a text and turns the outcome into a string that a test can compare
 * with a literal. Both dump functions go through render, which parses and then either prints the
 * full tree or calls write for the shortened one; when the parse gives no tree, it returns the
 * outcome summary instead, so a failure shows up in the compared text. The corpus is separate from
 * this path: a fixed list of queries, built once and shared by its callers.
 */
#include "cypher/parser/grammar_support.h"

#include <vector>

#include <fmt/format.h>

#include "types/internal_error.h"

namespace quillmere::cypher::parser::grammar_test {
namespace {

// The eleven links between expr and the operand itself. A rule added to that chain has to be
// listed here too, or compact dumps will start printing it.
bool is_ladder(Rule rule) {
    switch (rule) {
        case Rule::xor_term:
        case Rule::bool_term:
        case Rule::bool_factor:
        case Rule::bool_primary:
        case Rule::cmp_or_value:
        case Rule::predicate_expr:
        case Rule::cmp_primary:
        case Rule::add_expr:
        case Rule::mul_expr:
        case Rule::exp_expr:
        case Rule::atom_expr: return true;
        default: return false;
    }
}

void write(ParseNode node, std::size_t depth, bool is_compact, std::string& out) {
    // Only a link with exactly one child is dropped. In "a - b" the add_expr has three children
    // and stays, since it carries the operator, while the links around it vanish.
    if (is_compact && is_ladder(node.rule()) && node.child_count() == 1) {
        // The child takes the link's depth, so dropping links leaves no gap in the indent. It
        // keeps its own offsets, which can be narrower: for "a OR b" an xor_term 0..2 gives way to
        // variable 0..1.
        write(*node.children().begin(), depth, is_compact, out);
        return;
    }
    out.append(depth * 2, ' ');
    // Each node's line ends in a line break, the last one included, so expected dumps must end in
    // one too.
    fmt::format_to(std::back_inserter(out), "{} {}..{}\n", node.rule(), node.start(), node.end());
    for (ParseNode child : node.children()) write(child, depth + 1, is_compact, out);
}

// The memoize flag goes straight into the parse options, so a caller can dump the same text with
// and without it and compare the two.
std::string render(Rule start, std::string_view text, bool memoize, bool is_compact) {
    GrammarOutcome outcome = parse_rule(start, text, ParseOptions{memoize, nullptr});
    const auto* success = std::get_if<ParseSuccess>(&outcome);
    // Covers both a syntax failure and nesting that is too deep; neither holds a tree to print.
    if (success == nullptr) return outcome_summary(outcome);
    if (!is_compact) return dump_tree(success->tree);
    std::string out;
    write(success->root(), 0, true, out);
    return out;
}

}  // namespace

std::string full_dump(Rule start, std::string_view text, bool memoize) { return render(start, text, memoize, false); }

// Memoization is fixed to on here; only full_dump lets the caller choose.
std::string compact_dump(Rule start, std::string_view text) { return render(start, text, true, true); }

std::string outcome_summary(const GrammarOutcome& outcome) {
    if (const auto* success = std::get_if<ParseSuccess>(&outcome)) return fmt::format("ok {}", success->end);
    if (const auto* deep = std::get_if<NestingTooDeep>(&outcome))
        return fmt::format("too deep {} {}/{}", deep->offset, deep->depth, deep->limit);
    // Reached once the other two outcomes are ruled out; std::get throws if the outcome holds
    // anything but a SyntaxFailure.
    const auto& failure = std::get<SyntaxFailure>(outcome);
    std::string text = fmt::format("fail {} [{}]", failure.offset, fmt::join(failure.expected, ", "));
    // Left out when empty, so a plain failure reads "fail 7 [node_pattern]" with nothing after the
    // bracket.
    if (!failure.unexpected.empty()) text += fmt::format(" unexpected [{}]", fmt::join(failure.unexpected, ", "));
    return text;
}

const std::vector<std::string>& corpus() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and no other static has to be set up before it.
    static const std::vector<std::string> queries = {
        "MATCH (n:Person) WHERE n.age > $min RETURN n.name AS name",
        "MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (a)-->(b) WHERE b.y = 2 RETURN a, b",
        "OPTIONAL MATCH (n) RETURN n",
        "MATCH (a) UNWIND a.xs AS x MATCH (b) RETURN b",
        "WITH x ORDER BY x SKIP 1 LIMIT 2 WHERE x > 0 RETURN x",
        "WITH DISTINCT a, b AS c MATCH (n) WITH n UNWIND [1, 2] AS k RETURN k ORDER BY k DESC SKIP 1 LIMIT 10",
        "UNWIND [1, 2] AS x WHERE x > 1 RETURN x",
        "UNWIND [1] AS x WITH x MATCH (n) RETURN n",
        "UNWIND $rows AS r CREATE (n:Item) SET n = r",
        "UNWIND $rows AS r MERGE (n {id: r.id}) SET n += r",
        "CREATE (a) CREATE (b)-[:R]->(c) RETURN a",
        "CREATE (a:L {k: 1}), (b)",
        "CREATE (a)<-[:R]-(b)",
        "CREATE (n) RETURN n ORDER BY n.x SKIP 1 LIMIT 2",
        "MATCH (a) CREATE (b) RETURN b",
        "MERGE (n:L {k: 1}) ON MATCH SET n.seen = true ON CREATE SET n.made = 1",
        "MERGE p = (a)-[:R]->(b) RETURN p",
        "MERGE (a) ON CREATE SET a.x = 1 WITH a MATCH (b) RETURN b",
        "MATCH (n) DETACH DELETE n",
        "MATCH (n) DELETE n, m RETURN count(*)",
        "OPTIONAL MATCH (n) DELETE n",
        "MATCH (n) OPTIONAL MATCH (n)-[r]->() WHERE r.w > 1 DELETE r",
        "MATCH (a) MATCH (b) DELETE a",
        "MATCH (n) SET n.age = 30, n:Person:Staff, n += {a: 1}, n = {b: 2}",
        "MATCH (n) SET (n).x = 1 RETURN n",
        "MATCH (n) SET n.x = 1 WITH n RETURN n",
        "MATCH (a) OPTIONAL MATCH (b) WHERE a.x = 1 SET b.y = 2",
        "MATCH (n) REMOVE n.x, n:A:B",
        "MATCH (n) SET n.v = 1 CALL a.b() YIELD x RETURN x",
        "CALL db.counts",
        "CALL db.counts() YIELD a AS b, c RETURN b",
        "CALL db.indexes() YIELD * MATCH (n) RETURN n",
        "MATCH (n) CALL db.counts(1, 'x') YIELD x RETURN x",
        "CALL a.b() CALL c.d()",
        "CREATE INDEX ON :Person(name)",
        "DROP INDEX ON :Person(name, age)",
        "EXPLAIN MATCH (n) RETURN n",
        "RETURN 1 AS x UNION ALL RETURN 2 AS x",
        "RETURN 1;",
        "MATCH p = shortestPath((a)-[*]-(b)) RETURN p",
        "MATCH p=ALLSHORTESTPATHS ((a)-[*]-(b)) RETURN p",
        "MATCH ( n : Person { name : 'x' } ) RETURN n",
        "MATCH (a)<-[r:KNOWS|:LIKES*1..3 {w: 1}]->(b), (c)-[]-(d), (e)<--(f), (g)<-->(h), (i)--(j) RETURN a",
        "MATCH (a)-[*]->(b)-[*2]->(c)-[*1..]->(d)-[*..3]->(e)-[*..]->(f)-[r:T {a: 1} *2 {b: 2}]-(g) RETURN a",
        "MATCH (n {`my key`: 1, match: 2}) RETURN n",
        "RETURN a OR b XOR c AND NOT d = e",
        "RETURN NOT NOT a, 1 < x <= 10, a <> b, a >= b",
        "RETURN a IS NULL, a IS NOT NULL, a IN [1, 2], a STARTS WITH 'x', a ENDS WITH \"y\", a CONTAINS b, a =~ 'r'",
        "RETURN EXISTS { (a)-->(b) WHERE a.x = 1 }, EXISTS { MATCH (a) WITH a MATCH (a)-->(b) WHERE b.x = 1 RETURN b ORDER BY b.x SKIP 1 LIMIT 2 }",
        "RETURN EXISTS { MATCH (a) SET a.x = 1 UNWIND [1] AS u CREATE (z) MERGE (y) REMOVE a.q DELETE z }",
        "RETURN CASE x WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END, CASE WHEN a THEN 1 END + 1",
        "RETURN -x ^ 2, -2 ^ 2, a ^ b ^ c, a - b - c, 2 * -3, 7 / 2 % 3, - 5",
        "RETURN n.name.first, n.list[0][1], list[1..3], list[2..], list[..2], (a + b) * c, $name, $ name, $1, 2 * *",
        "RETURN n:Person, count(*), count(DISTINCT n.x), count(distinctValue), f(), sum(x), summary(x), stDevP(x)",
        "RETURN date.truncate('day', d), datetime.fromEpochMillis(0), toUpper(\"x\")",
        "RETURN any(x IN list WHERE x > 1), ALL (x IN list WHERE x > 1), none(x IN l WHERE x), single(x IN l WHERE x)",
        "RETURN [x IN list], [x IN list WHERE x > 1], [x IN list | x * 2], [x IN list WHERE x > 1 | x * 2]",
        "RETURN [p = (a)-->(b) | p], [(a)-->(b) WHERE b.age > 30 | b.name], [(n)], [x = 1]",
        "RETURN [], [1, 2, 3], [[1], [2]], {}, {a: 1, b: {c: 2}}, {`k`: 1}",
        "RETURN 1.5, .5, -.5, 1e5, 1E-5, 1.5e+10, -2.0, 15, -15, 0x1F, 0XFF, -0x10, 0o17, 0O7, 007",
        "RETURN 'a\\'b', \"q\\\"\", '', \"\", true, FALSE, null, NuLl",
        "MATCH (a) WHERE (a)-->(b) AND (a)--(c) RETURN (a)-->(b) AS linked",
        "RETURN n  // note\n, m",
        "RETURN x ORDER BY a, b DESC, c ASC",
    };
    return queries;
}

std::string outcome_summary(Rule start, std::string_view text, bool memoize) {
    // The temporary outcome lives until the inner call returns, and the summary is a string of its
    // own, so nothing refers to the tree afterwards.
    return outcome_summary(parse_rule(start, text, ParseOptions{memoize, nullptr}));
}

}  // namespace quillmere::cypher::parser::grammar_test
