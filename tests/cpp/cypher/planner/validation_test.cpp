// Scopes built from patterns, on patterns as the parser builds them.
#include "cypher/planner/validation.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/parser/mod.h"

namespace quillmere::cypher::planner::validation {
namespace {

// Feeds parsed MATCH texts to collect_pattern_variables and compares the names it returns, order
// included. A text that does not parse throws from the helper, which fails the test with the query
// and the parser's message, so the loop can use the statement without checking it.
ast::Statement parse_or_throw(const std::string& text) {
    Result<ast::Statement> got = parser::parse(text);
    if (!got.ok()) throw std::runtime_error("does not parse: " + text + ": " + got.error().message());
    return std::move(got).value();
}

TEST(CollectPatternVariables, ParsedMatchPatterns) {
    struct Case {
        std::string text;
        std::vector<std::string> want;  // in byte order
    };
    // In the first row a is written twice and listed once, and the label Person, the type KNOWS
    // and the key k add nothing. Z sorts before a because capitals have smaller byte values.
    const Case kCases[] = {
        {"MATCH p = (a:Person {k: 1})-[r:KNOWS]->(b), (c)<--(a) RETURN a", {"a", "b", "c", "p", "r"}},
        {"MATCH (a)-->()-[]-(b) RETURN a", {"a", "b"}},
        {"MATCH ()-[e*1..3]->() RETURN e", {"e"}},
        {"MATCH p = shortestPath((a)-[*..3]->(b)) RETURN p", {"a", "b", "p"}},
        {"MATCH (Z)-[y]->(a), (b) RETURN 1", {"Z", "a", "b", "y"}},
        // Only MATCH's own patterns are passed; the OPTIONAL MATCH group is another list.
        {"MATCH (a) OPTIONAL MATCH (a)-[r]->(b) RETURN a", {"a"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        ast::Statement statement = parse_or_throw(c.text);
        const auto& match = statement.get<ast::MatchStatement>();
        Scope got = collect_pattern_variables(match.patterns);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.want);
    }
    EXPECT_TRUE(collect_pattern_variables({}).empty());
}

}  // namespace
}  // namespace quillmere::cypher::planner::validation
