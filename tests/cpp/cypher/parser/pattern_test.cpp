// Patterns: elements, names, directions, property maps and hop ranges, read back from MATCH statements.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "cypher/parser/builder_support.h"
#include "cypher/parser/pattern.h"

namespace quillmere::cypher::parser::testing {
namespace {

using Hops = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

// The patterns of `MATCH <patterns> RETURN 1`.
Result<std::vector<ast::Pattern>> match_patterns(const std::string& patterns) {
    // A failed build goes straight back to the caller as the Result's error. The `RETURN 1` tail
    // uses no variable, so patterns without any names work as well. The argument must leave the
    // text a plain MATCH, since the next line reads the built statement as a `MatchStatement`.
    QM_ASSIGN_OR_RETURN(ast::Statement built, build("MATCH " + patterns + " RETURN 1"));
    // The statement is a local about to go away, so its pattern list is moved out instead of
    // copied.
    return std::move(built.get<ast::MatchStatement>().patterns);
}

// One relationship text and the hop range it must yield. `std::nullopt` means a relationship with
// no `*` at all, which differs from a `*` without bounds: that one has a range, (1, 50).
struct HopCase {
    std::string_view rel;
    Hops want;
};

// A missing lower bound becomes 1 and a missing upper bound becomes 50, while a single number
// fills both ends. So `*2..` gives (2, 50), `*..5` gives (1, 5) and `*3` gives (3, 3). Without a
// star the range stays absent.
TEST(Patterns, HopRangesAndTheirDefaults) {
    const HopCase cases[] = {
        {"-[]->", std::nullopt},
        {"-[*]->", Hops{{1, 50}}},
        {"-[*3]->", Hops{{3, 3}}},
        {"-[*2..5]->", Hops{{2, 5}}},
        {"-[*2..]->", Hops{{2, 50}}},
        {"-[*..5]->", Hops{{1, 5}}},
        {"-[* .. 5]->", Hops{{1, 5}}},
        {"-[*..]->", Hops{{1, 50}}},
        {"-[*5..2]->", Hops{{5, 2}}},  // stored as written, no order check
        {"-[*0]->", Hops{{0, 0}}},
        {"-[*4294967295]->", Hops{{4294967295U, 4294967295U}}},
        {"-[r:T*1..2]-", Hops{{1, 2}}},
    };
    for (const HopCase& c : cases) {
        SCOPED_TRACE(c.rel);
        // The two empty nodes make the text a full pattern and put the relationship between them,
        // at index 1 of the elements.
        Result<std::vector<ast::Pattern>> got = match_patterns("()" + std::string(c.rel) + "()");
        ASSERT_TRUE(got.ok()) << got.error().message();
        // Both sides are optionals, so an absent range equals only an absent one; a default range
        // filled in for `-[]->` would fail here.
        EXPECT_EQ(got->at(0).elements.at(1).get<ast::RelPattern>().var_length, c.want);
    }
}

// 4294967296 is 2^32, one more than a 32-bit unsigned number can hold. The queries put it in the
// lower and the upper bound, and in a pattern under EXPLAIN, in an EXISTS body and in a CREATE, so
// a path that dropped the error or cut the number down would show up.
TEST(Patterns, HopBoundBeyond32BitsIsRefusedWhereverThePatternStands) {
    const std::string_view queries[] = {
        "MATCH ()-[*4294967296]->() RETURN 1",
        "MATCH ()-[*1..4294967296]->() RETURN 1",
        "EXPLAIN MATCH ()-[*4294967296]->() RETURN 1",
        "MATCH (a) WHERE EXISTS { ()-[*4294967296]->() } RETURN a",
        "MATCH (a) CREATE ()-[*4294967296]->() RETURN a",
    };
    for (std::string_view query : queries) {
        SCOPED_TRACE(query);
        Result<ast::Statement> got = build(query);
        ASSERT_FALSE(got.ok());
        // One expected text serves all the queries because the message quotes only the bound that
        // failed: for `*1..4294967296` it names the upper bound and leaves out the 1.
        EXPECT_EQ(describe(got.error()),
                  "ArithmeticError/NumberOutOfRange/parse: var-length hop count `4294967296` is out of range "
                  "(must fit in u32)");
    }
}

// The bound parser is called directly here, with no query around the text. One leading plus and
// leading zeros are accepted, so `+5` gives 5 and `007` gives 7. A minus, a second plus, a space
// on either side, an exponent or a text without digits is refused.
TEST(Patterns, HopBoundTexts) {
    struct BoundCase {
        std::string_view text;
        std::optional<std::uint32_t> want;
    };
    const BoundCase cases[] = {
        {"0", 0U}, {"7", 7U}, {"+5", 5U}, {"007", 7U}, {"4294967295", 4294967295U},
        {"4294967296", std::nullopt}, {"99999999999999999999999", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt}, {"-1", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt},
        {"++5", std::nullopt}, {"1e3", std::nullopt},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.text);
        Result<std::uint32_t> got = pattern::parse_var_length_bound(c.text);
        // The test is whether a value is expected, not whether it is nonzero: the case `0` holds 0
        // and so takes the success branch.
        if (c.want) {
            ASSERT_TRUE(got.ok()) << describe(got.error());
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got.ok());
            // Every refused text gets the same out-of-range message, even one that is no number,
            // such as `1e3`. The text is quoted unchanged, so the empty one leaves two back-quotes
            // side by side.
            EXPECT_EQ(describe(got.error()), "ArithmeticError/NumberOutOfRange/parse: var-length hop count `" +
                                                 std::string(c.text) + "` is out of range (must fit in u32)");
        }
    }
}

// `want` covers the whole pattern, with absent names and empty lists written out, so a field set
// by mistake fails the comparison too.
struct ShapeCase {
    std::string_view patterns;
    std::string_view want;  // compact debug text of the first pattern
};

TEST(Patterns, ElementsNamesAndDirections) {
    // Adjacent raw strings are joined with nothing between them, so a space that falls at a line
    // break has to stand inside one of the pieces, as in the `labels: [], )"` endings.
    const ShapeCase cases[] = {
        // Labels keep repeats; relationship types keep the first of equal texts.
        {"(n:A:A)-[:A|B|A]->(m)",
         R"(Pattern { elements: [Node(NodePattern { variable: Some("n"), labels: ["A", "A"], properties: {} }), )"
         R"(Relationship(RelPattern { variable: None, rel_types: ["A", "B"], properties: {}, direction: Outgoing, )"
         R"(var_length: None }), Node(NodePattern { variable: Some("m"), labels: [], properties: {} })], )"
         R"(path_variable: None, shortest_path_mode: None })"},
        {"()<-[r:A|:B]-()",
         R"(Pattern { elements: [Node(NodePattern { variable: None, labels: [], properties: {} }), )"
         R"(Relationship(RelPattern { variable: Some("r"), rel_types: ["A", "B"], properties: {}, )"
         R"(direction: Incoming, var_length: None }), Node(NodePattern { variable: None, labels: [], )"
         R"(properties: {} })], path_variable: None, shortest_path_mode: None })"},
        // Back-quoted names lose their quotes; a later equal key wins; keys are listed sorted.
        {"(`my var` {`k y`: 1, a: 1, a: 2})",
         R"(Pattern { elements: [Node(NodePattern { variable: Some("my var"), labels: [], )"
         R"(properties: {"a": Literal(I64(2)), "k y": Literal(I64(1))} })], path_variable: None, )"
         R"(shortest_path_mode: None })"},
        // The map written after the hop range wins over the one before it.
        {"()-[{a: 1} *2 {a: 3, b: 2}]-()",
         R"(Pattern { elements: [Node(NodePattern { variable: None, labels: [], properties: {} }), )"
         R"(Relationship(RelPattern { variable: None, rel_types: [], properties: {"a": Literal(I64(3)), )"
         R"("b": Literal(I64(2))}, direction: Undirected, var_length: Some((2, 2)) }), )"
         R"(Node(NodePattern { variable: None, labels: [], properties: {} })], path_variable: None, )"
         R"(shortest_path_mode: None })"},
        {"()-[*{w: 1}]->()",
         R"(Pattern { elements: [Node(NodePattern { variable: None, labels: [], properties: {} }), )"
         R"(Relationship(RelPattern { variable: None, rel_types: [], properties: {"w": Literal(I64(1))}, )"
         R"(direction: Outgoing, var_length: Some((1, 50)) }), Node(NodePattern { variable: None, labels: [], )"
         R"(properties: {} })], path_variable: None, shortest_path_mode: None })"},
        {"p = (a)-->(b)",
         R"(Pattern { elements: [Node(NodePattern { variable: Some("a"), labels: [], properties: {} }), )"
         R"(Relationship(RelPattern { variable: None, rel_types: [], properties: {}, direction: Outgoing, )"
         R"(var_length: None }), Node(NodePattern { variable: Some("b"), labels: [], properties: {} })], )"
         R"(path_variable: Some("p"), shortest_path_mode: None })"},
        {"`my p` = allShortestPaths((a)<-[*]-(b))",
         R"(Pattern { elements: [Node(NodePattern { variable: Some("a"), labels: [], properties: {} }), )"
         R"(Relationship(RelPattern { variable: None, rel_types: [], properties: {}, direction: Incoming, )"
         R"(var_length: Some((1, 50)) }), Node(NodePattern { variable: Some("b"), labels: [], properties: {} })], )"
         R"(path_variable: Some("my p"), shortest_path_mode: All })"},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.patterns);
        Result<std::vector<ast::Pattern>> got = match_patterns(std::string(c.patterns));
        ASSERT_TRUE(got.ok()) << got.error().message();
        // Only the first pattern is compared; a case with a comma-separated second pattern would
        // leave that one unchecked.
        EXPECT_EQ(compact_debug(got->at(0)), c.want);
    }
}

// An arrowhead on both sides means the same as none: `<-->` and `--` are both undirected. The
// bracketed forms must agree with the short ones.
TEST(Patterns, ArrowFormsGiveTheirDirection) {
    struct ArrowCase {
        std::string_view arrow;
        ast::RelDirection want;
    };
    const ArrowCase cases[] = {
        {"-->", ast::RelDirection::Outgoing},    {"<--", ast::RelDirection::Incoming},
        {"<-->", ast::RelDirection::Undirected}, {"--", ast::RelDirection::Undirected},
        {"-[r]->", ast::RelDirection::Outgoing}, {"<-[r]-", ast::RelDirection::Incoming},
        {"<-[r]->", ast::RelDirection::Undirected}, {"-[r]-", ast::RelDirection::Undirected},
    };
    for (const ArrowCase& c : cases) {
        SCOPED_TRACE(c.arrow);
        Result<std::vector<ast::Pattern>> got = match_patterns("(a)" + std::string(c.arrow) + "(b)");
        ASSERT_TRUE(got.ok()) << got.error().message();
        // This reference points into `got`, so it is good only until the end of the iteration.
        const auto& rel = got->at(0).elements.at(1).get<ast::RelPattern>();
        EXPECT_EQ(rel.direction, c.want);
        // The expected presence of a variable is read off the arrow text: `-[r]->` contains an r
        // and must have one, `-->` must not. A new case with an r elsewhere, say in a type name,
        // would break this rule.
        EXPECT_EQ(rel.variable.has_value(), c.arrow.find('r') != std::string_view::npos);
    }
}

TEST(Patterns, PropertyMapOrderNeverDependsOnTheWrittenOrder) {
    Result<std::vector<ast::Pattern>> one = match_patterns("({b: 2, a: 1, c: $c})");
    Result<std::vector<ast::Pattern>> other = match_patterns("({c: $c, a: 1, b: 2})");
    // Both results are dereferenced below, so both must have succeeded.
    ASSERT_TRUE(one.ok() && other.ok());
    EXPECT_EQ(compact_debug(one->at(0)), compact_debug(other->at(0)));
}

// 9223372036854775808 is 2^63, one above the largest signed 64-bit integer. The error must equal
// the one the bare literal gives in a RETURN, so the pattern has to pass it on unchanged.
TEST(Patterns, AFailingPropertyValueFailsThePattern) {
    Result<ast::Statement> got = build("MATCH (n {a: 9223372036854775808}) RETURN n");
    ASSERT_FALSE(got.ok());
    Result<ast::Statement> same_alone = build("RETURN 9223372036854775808");
    ASSERT_FALSE(same_alone.ok());
    EXPECT_EQ(got.error(), same_alone.error());
}

}  // namespace
}  // namespace quillmere::cypher::parser::testing
