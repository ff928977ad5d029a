// The alias walker: ORDER BY keys of RETURN and WITH in terms of what the projection reads. Aliases must reach
// every expression kind, not only the top of the key.
#include "cypher/planner/aliases.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tail_support.h"

namespace quillmere::cypher::planner::helpers {
namespace {

using planner::testing::parse_expr;
using planner::testing::parse_return;
using planner::testing::rewritten_text;

struct Case {
    std::string_view items;
    std::string_view expr;
    std::string want;
};

TEST(ResolveSortAliases, EveryKind) {
    const Case cases[] = {
        {"n.name AS name", "name", "n.name"},
        {"n AS m", "m.name", "n.name"},
        {"n.name AS name", "name IS NULL", "n.name IS NULL"},
        {"n.name AS name", "NOT name STARTS WITH 'A'", "NOT n.name STARTS WITH 'A'"},
        {"n.name AS name", "toUpper(name)", "toUpper(n.name)"},
        {"n.name AS name", "[name, 1][0]", "[n.name, 1][0]"},
        {"n.name AS name", "name[0..2]", "n.name[0..2]"},
        {"n.name AS name", "CASE name WHEN 'a' THEN 1 ELSE 2 END", "CASE n.name WHEN 'a' THEN 1 ELSE 2 END"},
        {"n.name AS name", "{k: name}", "{k: n.name}"},
        // A key access on an alias of a computed value reads the key of that value.
        {"n.address AS a", "a.city", "n.address.city"},
        {"n AS m", "m:Person", "(n:Person)"},
        {"n.name AS name, count(*) AS c", "c", "`c`"},
        {"n.name AS name, count(*) AS c", "c + size(name)", "`c` + size(n.name)"},
        {"n.name AS name, count(*) + 1 AS c", "c", "count(*) + 1"},
        {"collect(n.name)[0] AS first", "first", "collect(n.name)[0]"},
        {"n.name AS name", "other", "`other`"},
        // The first item with the alias counts.
        {"n.a AS x, n.b AS x", "x", "n.a"},
        // A comprehension rebinding the alias keeps its own variable in its body, not in its list.
        {"n.list AS x", "[x IN x | x + 1]", "[`x` IN n.list | `x` + 1]"},
        {"n.k AS k", "[y IN [1] WHERE y = k | k]", "[`y` IN [1] WHERE `y` = n.k | n.k]"},
        {"n.list AS x", "any(x IN x WHERE x > 1)", "any(`x` IN n.list WHERE `x` > 1)"},
        {"n.k AS k", "all(y IN [1] WHERE y < k)", "all(`y` IN [1] WHERE `y` < n.k)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.items) + " / " + std::string(c.expr));
        const ast::ReturnStatement ret = parse_return(c.items);
        EXPECT_EQ(rewritten_text(resolve_sort_aliases(parse_expr(c.expr), ret.return_clause.items)), c.want);
    }
}

// Patterns inside pattern comprehensions, EXISTS and pattern predicates: a node or relationship variable that
// is the alias of a bare variable is renamed, inline property values are rewritten.
TEST(ResolveSortAliases, InsidePatterns) {
    struct PatternCase {
        std::string_view items;
        std::string_view expr;
        std::string_view want;  // the same expression with the aliases written out
    };
    const PatternCase cases[] = {
        {"n AS m", "[(m)-->(x) | x.name]", "[(n)-->(x) | x.name]"},
        {"n AS m, n.k AS k", "[(m)-[r {w: k}]->(x) WHERE x.v = k | m.name]",
         "[(n)-[r {w: n.k}]->(x) WHERE x.v = n.k | n.name]"},
        {"n AS m", "EXISTS { (m)-->(:L) }", "EXISTS { (n)-->(:L) }"},
        {"n AS m, n.k AS k", "EXISTS { (m)-->(x) WHERE x.v = k }", "EXISTS { (n)-->(x) WHERE x.v = n.k }"},
        {"n AS m", "(m)-->()", "(n)-->()"},
        {"r AS e", "[(a)-[e]->(b) | b]", "[(a)-[r]->(b) | b]"},
        // The alias of a computed value cannot stand in a pattern; its uses in expressions are rewritten.
        {"n.k AS m", "[(m)-->(x) | m]", "[(m)-->(x) | n.k]"},
        // A path variable rebinds its name for the body.
        {"n.k AS p", "[p = (a)-->() | p]", "[p = (a)-->() | p]"},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(std::string(c.items) + " / " + std::string(c.expr));
        const ast::ReturnStatement ret = parse_return(c.items);
        const ast::Expr got = resolve_sort_aliases(parse_expr(c.expr), ret.return_clause.items);
        EXPECT_EQ(got, parse_expr(c.want)) << ast::debug_string(got);
    }
}

TEST(ResolveSortAliases, SubqueriesStayAsWritten) {
    const ast::ReturnStatement ret = parse_return("n AS m");
    const ast::Expr expr = parse_expr("EXISTS { MATCH (m)-->(x) RETURN x }");
    EXPECT_EQ(resolve_sort_aliases(expr, ret.return_clause.items), expr);
}

}  // namespace
}  // namespace quillmere::cypher::planner::helpers
