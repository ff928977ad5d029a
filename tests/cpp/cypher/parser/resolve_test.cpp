// The parameter check: the first parameter reference, in walk order, that the supplied map lacks.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/parser/builder_support.h"
#include "cypher/parser/resolve.h"

namespace quillmere::cypher::parser::testing {
namespace {

// Each key gets the same value, 1, because these tests depend only on which names are present. A
// key listed twice simply overwrites itself.
types::PropertyMap params_of(const std::vector<std::string_view>& keys) {
    types::PropertyMap params;
    for (std::string_view key : keys) params.insert_or_assign(std::string(key), types::Value(1));
    return params;
}

// `keys` are the names supplied and `missing` is the one that must be reported, written without
// its dollar sign.
struct ParamCase {
    std::string_view query;
    std::vector<std::string_view> keys;
    std::string_view missing;  // empty: the check passes
};

// Where several parameters are missing, the expected name fixes the walk order. In `ORDER BY $o
// SKIP $s LIMIT $l` with only `o` supplied, both `s` and `l` are missing and `s` is reported.
// Names compare by exact case, so `name` does not satisfy `$Name`, and a supplied key that the
// query never uses is no error.
TEST(ParameterCheck, ReportsTheFirstMissingParameterInWalkOrder) {
    const ParamCase cases[] = {
        {"MATCH (n) RETURN n", {}, ""},
        {"MATCH (n {name: $name}) RETURN n", {}, "name"},
        {"MATCH (n {name: $name}) RETURN n", {"name", "unused"}, ""},
        // Property maps are walked in key order, so the same statement always reports the same name.
        {"MATCH (n {b: $b, a: $a}) RETURN n", {}, "a"},
        {"RETURN $Name", {"name"}, "Name"},
        {"RETURN $0", {"0"}, ""},
        {"RETURN $0", {"1"}, "0"},
        {"MATCH (n) WHERE n.a = $a RETURN $b", {}, "a"},
        {"RETURN $b SKIP $a", {}, "b"},
        {"RETURN 1 ORDER BY $o SKIP $s LIMIT $l", {"o"}, "s"},
        {"EXPLAIN MATCH (n) WHERE n.x = $p RETURN n", {}, "p"},
        {"RETURN $first UNION RETURN $second", {}, "first"},
        {"RETURN $first UNION ALL RETURN $second", {"first"}, "second"},
        {"MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WHERE m.x = $p } RETURN n", {}, "p"},
        {"MATCH (n) WHERE EXISTS { (n)-[{w: $w}]->(m) } RETURN n", {}, "w"},
        // A parameter used only in a pattern predicate is reported too.
        {"MATCH (a), (b) WHERE (a)-[:R {w: $w}]->(b) RETURN a", {}, "w"},
        {"MATCH (a), (b) WHERE NOT (a)-[:R {w: $w}]->(b) RETURN a", {"w"}, ""},
        {"MATCH (a), (b) WHERE a.x = 1 AND NOT (a)-[:R {w: $w}]->(b) RETURN a", {}, "w"},
        {"MATCH (a) RETURN (a)-->({k: $k}) AS linked", {}, "k"},
        {"RETURN CASE $c WHEN $w THEN $t ELSE $e END", {"c", "w", "t"}, "e"},
        {"RETURN [x IN $xs WHERE x > $min | x * $k]", {"xs", "min"}, "k"},
        {"RETURN [(a)-[{w: $w}]->(b) WHERE b.x > $x | $m]", {"w", "x"}, "m"},
        {"RETURN any(x IN $xs WHERE x = $v)", {"xs"}, "v"},
        {"RETURN {a: 1, b: $b}", {}, "b"},
        {"RETURN $l[$i..$j]", {"l", "i"}, "j"},
        {"RETURN $m.key, $l[$i]", {"m", "l"}, "i"},
        {"RETURN coalesce($a, $b)", {"a"}, "b"},
        {"RETURN $a IS NULL, NOT $b", {"a"}, "b"},
        {"CREATE INDEX ON :Person(name)", {}, ""},
        {"DROP INDEX ON :Person(name)", {}, ""},
        {"CREATE (n {v: $v}) RETURN n", {}, "v"},
        {"MERGE (n {id: $id}) ON CREATE SET n.c = $c ON MATCH SET n.m = $m", {"id", "c"}, "m"},
        {"MATCH (n) SET n += $props", {}, "props"},
        {"MATCH (n) SET n = $props", {}, "props"},
        {"MATCH (n) SET n.x = 1 WITH n WHERE n.y = $y RETURN n", {}, "y"},
        {"MATCH (n) OPTIONAL MATCH (n)-->(m {k: $k}) DELETE m", {}, "k"},
        {"MATCH (n) REMOVE n.x RETURN n LIMIT $l", {}, "l"},
        {"UNWIND $rows AS row RETURN row", {}, "rows"},
        {"UNWIND [1] AS x WITH x MATCH (n {v: $v}) RETURN n", {}, "v"},
        {"CALL fts.search($label, 'name', 'x') YIELD node RETURN node", {}, "label"},
        {"UNWIND [1] AS x CALL db.indexes() YIELD label RETURN label LIMIT $n", {}, "n"},
        {"MATCH (a) CREATE (a)-[:R {w: $w}]->(b)", {}, "w"},
    };
    for (const ParamCase& c : cases) {
        SCOPED_TRACE(c.query);
        // The statement is built without the parameter map, so a missing parameter must not fail
        // here; it is reported only by the check below.
        Result<ast::Statement> built = build(c.query);
        ASSERT_TRUE(built.ok()) << describe(built.error());
        Status checked = resolve::validate_params(*built, params_of(c.keys));
        if (c.missing.empty()) {
            EXPECT_TRUE(checked.ok()) << describe(checked.error());
        } else {
            // The error may be read only after a failure is certain, so this stops the test if the
            // check passed.
            ASSERT_FALSE(checked.ok());
            EXPECT_EQ(describe(checked.error()),
                      "ArgumentError/Other/semantic analysis: missing parameter: $" + std::string(c.missing));
            // `query_error()` gives a pointer, and the null check has to come before the two
            // fields are read. A missing parameter carries neither a hint nor a position.
            const types::QueryError* error = checked.error().query_error();
            ASSERT_NE(error, nullptr);
            EXPECT_FALSE(error->hint.has_value());
            EXPECT_FALSE(error->span.has_value());
        }
    }
}

// Forms that only a parse tree built by other means has: a statement of one of these shapes is walked too.
TEST(ParameterCheck, WalksStatementFormsTheTextWouldNotGive) {
    // Each case supplies the parameter from the earlier part of the statement and leaves out one
    // from a later part. In the first, `$w` of the WHERE is present and `$v` of the CREATE is not,
    // so a walk that stopped after the WHERE would pass the check and fail the test.
    const ParamCase cases[] = {
        {"MATCH (a) WHERE a.x = $w CREATE (b {v: $v}) RETURN b", {"w"}, "v"},
        {"MATCH (a) MERGE (b {v: $v}) ON MATCH SET b.m = $m", {"v"}, "m"},
        {"UNWIND $xs AS x CREATE (n {v: x}) WITH n MATCH (m {k: $k}) RETURN m", {"xs"}, "k"},
        {"MATCH (n) SET n.x = $x WITH n MATCH (m {k: $k}) RETURN m", {"x"}, "k"},
    };
    // Rules and cases are paired by index: `rules[i]` is the grammar rule that `cases[i]` is built
    // from. Both arrays must keep the same order and length, since the loop counts the cases and
    // would read past the end of a shorter rule list.
    const Rule rules[] = {Rule::match_create_stmt, Rule::match_merge_stmt, Rule::unwind_stmt, Rule::set_stmt};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const ParamCase& c = cases[i];
        SCOPED_TRACE(c.query);
        // Building starts from the named rule instead of from a whole statement, which is what
        // gives these forms.
        Result<ast::Statement> built = build_rule(rules[i], c.query);
        ASSERT_TRUE(built.ok()) << describe(built.error());
        Status checked = resolve::validate_params(*built, params_of(c.keys));
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(describe(checked.error()),
                  "ArgumentError/Other/semantic analysis: missing parameter: $" + std::string(c.missing));
    }
}

// The parameter is the last operand of the chain, after 4000 ones, so reporting it shows that the
// walk got through the whole expression. Building and checking must both cope with this depth.
TEST(ParameterCheck, DeepExpressionsAreWalked) {
    // 4000 nested additions, the parameter at the bottom.
    std::string query = "RETURN ";
    for (int i = 0; i < 4000; ++i) query += "1 + ";
    query += "$deep";
    Result<ast::Statement> built = build(query);
    ASSERT_TRUE(built.ok()) << describe(built.error());
    Status checked = resolve::validate_params(*built, params_of({}));
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(describe(checked.error()), "ArgumentError/Other/semantic analysis: missing parameter: $deep");
    // The same built statement is checked again with the name supplied. Success here shows that
    // the first failure came from the missing key and not from the depth.
    EXPECT_TRUE(resolve::validate_params(*built, params_of({"deep"})).ok());
}

}  // namespace
}  // namespace quillmere::cypher::parser::testing
