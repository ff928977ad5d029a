// The WHERE of a pass-through WITH moved into the MATCH before it: each spelling that moves becomes the statement
// written with the WHERE on the MATCH, and each that may not move is left alone.
#include "cypher/planner/normalize_with.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "cypher/planner/clause_sequence.h"
#include "tail_support.h"

namespace quillmere::cypher::planner::normalize {
namespace {

using planner::testing::parse_statement;

struct Case {
    std::string_view query;
    std::string_view want;  // the same statement with the WHERE on the MATCH; empty: nothing moves
};

// `query` as the clause sequence the planner takes: a reading statement converted, as the planner converts it.
ast::Statement clause_sequence(std::string_view query) {
    ast::Statement stmt = parse_statement(query);
    if (const auto* match = stmt.get_if<ast::MatchStatement>()) {
        return ast::Statement(multi::as_clause_sequence(*match));
    }
    return stmt;
}

// `query` after `rewrite` (the clause sequence itself when nothing changed), and whether it changed.
template <class Rewrite>
std::pair<ast::Statement, bool> rewritten(std::string_view query, Rewrite rewrite) {
    ast::Statement stmt = clause_sequence(query);
    if (const auto* multi = stmt.get_if<ast::MultiClauseStatement>()) {
        if (std::optional<ast::MultiClauseStatement> out = rewrite(*multi)) {
            return {ast::Statement(std::move(*out)), true};
        }
    }
    return {std::move(stmt), false};
}

void expect_rewrites(std::span<const Case> cases,
                     std::optional<ast::MultiClauseStatement> (*rewrite)(const ast::MultiClauseStatement&)) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto [got, changed] = rewritten(c.query, rewrite);
        EXPECT_EQ(changed, !c.want.empty());
        const ast::Statement want = clause_sequence(c.want.empty() ? c.query : c.want);
        EXPECT_EQ(got, want) << ast::debug_string(got);
    }
}

TEST(DropPassThroughWiths, Spellings) {
    const Case cases[] = {
        {"MATCH (a)-[r]->(b) WITH a, b, r RETURN count(*)", "MATCH (a)-[r]->(b) RETURN count(*)"},
        {"MATCH (a)-->(b) WITH * RETURN *", "MATCH (a)-->(b) RETURN *"},
        // Later clauses read the MATCH's names; a rename is written back, each column keeping its name.
        {"MATCH (p)-->(m) WITH m MATCH (m)-->(x) RETURN count(DISTINCT x)",
         "MATCH (p)-->(m) MATCH (m)-->(x) RETURN count(DISTINCT x)"},
        {"MATCH (p) WITH p AS q RETURN q, q.name, q.k + 1 AS j ORDER BY q.name",
         "MATCH (p) RETURN p AS q, p.name AS `q.name`, p.k + 1 AS j ORDER BY q.name"},
        {"MATCH (p) WITH p AS q RETURN q.k AS q ORDER BY q", "MATCH (p) RETURN p.k AS q ORDER BY q"},
        {"MATCH (p) WITH p AS q MATCH (q)-[r]->(x {k: q.k}) WHERE x.j = q.j RETURN x",
         "MATCH (p) MATCH (p)-[r]->(x {k: p.k}) WHERE x.j = p.j RETURN x"},
        {"MATCH (p) WITH p AS q WITH q, 1 AS one ORDER BY q.k RETURN q",
         "MATCH (p) WITH p AS q, 1 AS one ORDER BY q.k RETURN q"},
        {"MATCH (p) WITH p AS q RETURN [x IN q.l WHERE x > q.k] AS l", "MATCH (p) RETURN [x IN p.l WHERE x > p.k] AS l"},
        // Each pass-through WITH of a chain goes.
        {"MATCH (a)-->(b) WITH a, b WITH b AS c RETURN c", "MATCH (a)-->(b) RETURN b AS c"},
        // A name the WITH drops is a new variable after it.
        {"MATCH (a)-->(b) WITH a MATCH (b) RETURN count(*)", ""},
        {"MATCH (a)-->(b) WITH a RETURN b", ""},
        {"MATCH (a), (b) WITH a UNWIND [1] AS b RETURN b", ""},
        {"MATCH (a)-->(b) WITH a RETURN [(a)-->(b) | b] AS l", ""},
        // ... or hidden from a `*` after it.
        {"MATCH (a)-->(b) WITH a RETURN *", ""},
        {"MATCH (a) WITH a AS c RETURN *", ""},
        // A rename a body's own variable would catch; a name already in scope; a subquery.
        {"MATCH (p), (x) WITH p AS q, x RETURN [p IN q.l | p] AS l", ""},
        {"MATCH (a)-->(b) WITH a AS b, b AS a RETURN a", ""},
        {"MATCH (a) WITH a AS c RETURN EXISTS { MATCH (c)-->() } AS e", ""},
        // Not only passing variables on.
        {"MATCH (a) WITH a, 1 AS one RETURN a", ""},
        {"MATCH (a) WITH DISTINCT a RETURN a", ""},
        {"MATCH (a) WITH a LIMIT 1 RETURN a", ""},
        {"MATCH (a) OPTIONAL MATCH (a)-->(b) WITH a, b WHERE b IS NULL RETURN a", ""},
        // A later pattern that binds a name of another kind than the MATCH gave it.
        {"MATCH (a)-[r]->(b) WITH r MATCH (r)-->() RETURN count(*)", ""},
        // A statement that writes keeps its WITHs where written.
        {"MATCH (a) SET a.k = 1 WITH a MATCH (a)-->(b) RETURN count(*)", ""},
    };
    expect_rewrites(cases, drop_pass_through_withs);
}

}  // namespace
}  // namespace quillmere::cypher::planner::normalize
