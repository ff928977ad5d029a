// Pattern planning: chains, join kinds and order, generated names, named paths, shortest paths and the limits
// that keep huge patterns from reaching the stack.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/deep_input_support.h"
#include "cypher/ast/ast_builders.h"
#include "cypher/parser/depth_guard.h"
#include "cypher/planner/anon.h"
#include "cypher/planner/pattern.h"
#include "pattern_support.h"

namespace quillmere::cypher::planner {
namespace {

using quillmere::testing::expect_error;
using quillmere::testing::take;
using testing::numbered_anonymous;
using testing::parse_patterns;
using testing::plan_text;
using types::ErrorKind;

class PatternPlanning : public testing::PlannerTest {
  protected:
    Result<ir::OpPtr> plan(std::string_view patterns) {
        return pattern::plan_patterns(conn(), parse_patterns(patterns));
    }
    std::string text(std::string_view patterns) {
        Result<ir::OpPtr> planned = plan(patterns);
        if (!planned.ok()) return "error: " + planned.error().message();
        return plan_text(*planned.value());
    }
};

struct Case {
    std::string_view patterns;
    std::string_view plan;
};

// Patterns whose plans hold no generated names, on an empty database (every label counts 1000 rows).
const Case kShapes[] = {
    {"(a), (b)",
     "CrossProduct unique\n"
     "  Scan : AS a\n"
     "  Scan : AS b"},
    // Patterns meeting end to end are one chain; a lone node named in a chain is that chain's node.
    {"(a)-[r]->(b), (b)-[s]->(c)",
     "Expand (b)-[s]-(c) Outgoing\n"
     "  Expand (a)-[r]-(b) Outgoing\n"
     "    Scan : AS a"},
    {"(a), (b), (c)-[r]->(a)",
     "CrossProduct unique\n"
     "  Scan : AS b\n"
     "  Expand (a)-[r]-(c) Incoming\n"
     "    Scan : AS a"},
    {"(a:A:B {x: 1})-[r:T {w: 2}]->(b:C {y: 3})",
     "Filter (r.w = 2)\n"
     "  Filter (b.y = 3)\n"
     "    Filter ('C' IN b.__labels)\n"
     "      Expand (a)-[r:T]-(b) Outgoing\n"
     "        Filter (a.x = 1)\n"
     "          Filter ('B' IN a.__labels)\n"
     "            Scan :A AS a"},
    {"(a)-[r:T*2..4 {w: 1}]->(b)",
     "Expand (a)-[r:T *2..4 {w: 1}]-(b) Outgoing\n"
     "  Scan : AS a"},
    {"(a)-[r:T|U]-(b)<-[s]-(c:X:Y)",
     "Filter ('Y' IN c.__labels)\n"
     "  Filter ('X' IN c.__labels)\n"
     "    Expand (b)-[s]-(c) Incoming\n"
     "      Expand (a)-[r:T|U]-(b) Undirected\n"
     "        Scan : AS a"},
    {"p = (a)", "MaterializePath p nodes [a] rels []\n  Scan : AS a"},
    {"p = (a)-[]->(b)-[s]->(c)",
     "MaterializePath p nodes [a, b, c] rels [_anon_rel_#1, s]\n"
     "  Expand (b)-[s]-(c) Outgoing\n"
     "    Expand (a)-[_anon_rel_#1]-(b) Outgoing\n"
     "      Scan : AS a"},
    {"p = (a)-->(b)-->(c)",
     "MaterializePath p nodes [a, b, c] rels [_anon_rel_#1, _anon_rel_#2]\n"
     "  Expand (b)-[_anon_rel_#2]-(c) Outgoing\n"
     "    Expand (a)-[_anon_rel_#1]-(b) Outgoing\n"
     "      Scan : AS a"},
    // Unnamed relationships at one place of two named paths are two relationships, which the join keeps apart.
    {"p = (a)-->(b), q = (a)-->(b)",
     "CorrelatedJoin unique\n"
     "  MaterializePath p nodes [a, b] rels [_anon_rel_#1]\n"
     "    Expand (a)-[_anon_rel_#1]-(b) Outgoing\n"
     "      Scan : AS a\n"
     "  MaterializePath q nodes [a, b] rels [_anon_rel_#2]\n"
     "    Expand (a)-[_anon_rel_#2]-(b) Outgoing\n"
     "      Scan : AS a"},
    // shortest paths alone
    {"p = shortestPath((a:Person)-[:KNOWS*..5]->(b:Person))",
     "ShortestPath (a)-[KNOWS]-(b) p max 5 Outgoing\n"
     "  CrossProduct\n"
     "    Scan :Person AS a\n"
     "    Scan :Person AS b"},
    {"p = allShortestPaths((a)-[:A|B*..3]-(b))",
     "ShortestPath all (a)-[A|B]-(b) p max 3 Undirected\n"
     "  CrossProduct\n"
     "    Scan : AS a\n"
     "    Scan : AS b"},
    {"p = shortestPath(()-[]->())",
     "ShortestPath (_sp_src)-[]-(_sp_dst) p max 4294967295 Outgoing\n"
     "  CrossProduct\n"
     "    Scan : AS _sp_src\n"
     "    Scan : AS _sp_dst"},
    {"p = shortestPath((a)-[*0..2]->(b))",
     "ShortestPath (a)-[]-(b) p max 2 Outgoing\n"
     "  CrossProduct\n"
     "    Scan : AS a\n"
     "    Scan : AS b"},
    // shortest paths over a plan: bound ends keep their labels and properties as filters
    {"(a), (b), p = shortestPath((a:Person)-[:KNOWS*..5]->(b:Person {k: 2}))",
     "ShortestPath (a)-[KNOWS]-(b) p max 5 Outgoing\n"
     "  Filter (b.k = 2)\n"
     "    Filter ('Person' IN b.__labels)\n"
     "      Filter ('Person' IN a.__labels)\n"
     "        CrossProduct unique\n"
     "          Scan : AS a\n"
     "          Scan : AS b"},
    // ... and an end nothing binds is scanned and joined in
    {"(a:P {k: 1}), p = shortestPath((a)-[*]-(b:P {k: 2}))",
     "ShortestPath (a)-[]-(b) p max 50 Undirected\n"
     "  CrossProduct\n"
     "    Filter (a.k = 1)\n"
     "      Scan :P AS a\n"
     "    Filter (b.k = 2)\n"
     "      Scan :P AS b"},
    {"(b), p = shortestPath((a)-[*..2]->(b)), q = shortestPath((b)-[*..3]->(a))",
     "ShortestPath (b)-[]-(a) q max 3 Outgoing\n"
     "  ShortestPath (a)-[]-(b) p max 2 Outgoing\n"
     "    CrossProduct\n"
     "      Scan : AS b\n"
     "      Scan : AS a"},
    {"p = shortestPath((a)-[*..2]->(a))",
     "ShortestPath (a)-[]-(a) p max 2 Outgoing\n"
     "  Scan : AS a"},
    {"", "SingleRow"},
};

TEST_F(PatternPlanning, Shapes) {
    for (const Case& c : kShapes) {
        SCOPED_TRACE(c.patterns);
        if (c.patterns.empty()) {
            EXPECT_EQ(plan_text(*take(pattern::plan_patterns(conn(), {}))), c.plan);
        } else {
            EXPECT_EQ(numbered_anonymous(text(c.patterns)), c.plan);
        }
    }
}

TEST_F(PatternPlanning, CommaPatternsOrderedByCountsWithStableTies) {
    add_nodes({"Big"}, 3);
    add_nodes({"Small"}, 1);
    add_nodes({"Same"}, 3);
    EXPECT_EQ(text("(x:Big), (y:Small)"),
              "CrossProduct unique\n"
              "  Scan :Small AS y\n"
              "  Scan :Big AS x");
    EXPECT_EQ(text("(x:Big), (y:Same)"),
              "CrossProduct unique\n"
              "  Scan :Big AS x\n"
              "  Scan :Same AS y");
    EXPECT_EQ(text("(y:Same), (x:Big)"),
              "CrossProduct unique\n"
              "  Scan :Same AS y\n"
              "  Scan :Big AS x");
    // A chain estimates above its scan: (a:Small)-->(b) counts 5, so the Big scan (3) goes first.
    EXPECT_EQ(text("(a:Small)-[r]->(b), (x:Big)"),
              "CrossProduct unique\n"
              "  Scan :Big AS x\n"
              "  Expand (a)-[r]-(b) Outgoing\n"
              "    Scan :Small AS a");
}

struct StartCase {
    std::string_view patterns;
    std::vector<std::string> bound;  // names bound before the patterns
    std::string_view plan;
};

// With the names bound before known, a chain starts at its cheapest node and walks the relationships before it
// from their written end; without them, at its first node.
TEST_F(PatternPlanning, ChainsStartAtTheirCheapestNode) {
    add_nodes({"Big"}, 5);
    add_nodes({"Small"}, 2);
    add_nodes({"Person"}, 3);
    add_index("Person", {"id"});
    const StartCase cases[] = {
        {"(x)<-[r:F]-(p:Person {id: 1})",
         {},
         "Expand (p)-[r:F]-(x) Outgoing\n"
         "  IndexLookup :Person(id) [id = 1] AS p"},
        // The smallest label; the other node's labels are tested where the walk reaches it.
        {"(a:Big)-[r]->(b:Small)",
         {},
         "Filter ('Big' IN a.__labels)\n"
         "  Expand (b)-[r]-(a) Incoming\n"
         "    Scan :Small AS b"},
        // A seek in the middle: onward in written order first, then back to the first node.
        {"(a:Big)-[r]->(b)-[s]-(c:Person {id: 1})-[t]->(d)",
         {},
         "Filter ('Big' IN a.__labels)\n"
         "  Expand (b)-[r]-(a) Incoming\n"
         "    Expand (c)-[s]-(b) Undirected\n"
         "      Expand (c)-[t]-(d) Outgoing\n"
         "        IndexLookup :Person(id) [id = 1] AS c"},
        // A label scan starts only at an end: from the middle every node fans out both ways.
        {"(a:Big)-[r]->(b:Small)-[s]->(c:Big)",
         {},
         "Filter ('Big' IN c.__labels)\n"
         "  Expand (b)-[s]-(c) Outgoing\n"
         "    Filter ('Small' IN b.__labels)\n"
         "      Expand (a)-[r]-(b) Outgoing\n"
         "        Scan :Big AS a"},
        // A label no node carries starts a chain for a few rows, a seek for fewer.
        {"(p:Person {id: 1})-[r]->(g:Ghost)",
         {},
         "Filter ('Ghost' IN g.__labels)\n"
         "  Expand (p)-[r]-(g) Outgoing\n"
         "    IndexLookup :Person(id) [id = 1] AS p"},
        {"(p:Person)-[r]->(g:Ghost)",
         {},
         "Filter ('Person' IN p.__labels)\n"
         "  Expand (g)-[r]-(p) Incoming\n"
         "    Scan :Ghost AS g"},
        {"(a:Small)-[r]->(b)", {"b"}, "Filter ('Small' IN a.__labels)\n  Expand (b)-[r]-(a) Incoming\n    Scan : AS b"},
        {"(a)-[r]->(b:Small)", {"a"}, "Filter ('Small' IN b.__labels)\n  Expand (a)-[r]-(b) Outgoing\n    Scan : AS a"},
        // Equals go to the earliest written node.
        {"(a:Small)-[r]->(b:Small)", {}, "Filter ('Small' IN b.__labels)\n  Expand (a)-[r]-(b) Outgoing\n    Scan :Small AS a"},
        // A named walk keeps its hops in written order: the start stays before it.
        {"(a)-[rs*1..2]->(b:Small)", {}, "Filter ('Small' IN b.__labels)\n  Expand (a)-[rs *1..2]-(b) Outgoing\n    Scan : AS a"},
        {"(a)-[r]->(b:Person {id: 1})-[rs*1..2]->(c:Ghost)",
         {},
         "Expand (b)-[r]-(a) Incoming\n"
         "  Filter ('Ghost' IN c.__labels)\n"
         "    Expand (b)-[rs *1..2]-(c) Outgoing\n"
         "      IndexLookup :Person(id) [id = 1] AS b"},
        // On a named path the names stay in written order.
        {"q = (a)-[r]->(b:Small)",
         {},
         "MaterializePath q nodes [a, b] rels [r]\n"
         "  Expand (b)-[r]-(a) Incoming\n"
         "    Scan :Small AS b"},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.patterns);
        const validation::Scope bound(c.bound.begin(), c.bound.end());
        EXPECT_EQ(plan_text(*take(pattern::plan_patterns(conn(), parse_patterns(c.patterns), nullptr, &bound))),
                  c.plan);
    }
    // Names bound before not known: the first written node starts.
    EXPECT_EQ(text("(x)<-[r:F]-(p:Person {id: 1})"),
              "Filter (p.id = 1)\n"
              "  Filter ('Person' IN p.__labels)\n"
              "    Expand (x)-[r:F]-(p) Incoming\n"
              "      Scan : AS x");
}

// The number after the relationship's is the node's plus one: the destination is named first.
TEST_F(PatternPlanning, AnonymousNamesTakeConsecutiveNumbers) {
    ir::OpPtr planned = take(plan("(a)-[]->()"));
    const auto* expand = planned->get_if<ir::Expand>();
    ASSERT_NE(expand, nullptr);
    ASSERT_EQ(expand->dst.rfind("_anon_", 0), 0u) << expand->dst;
    const std::uint64_t n = std::stoull(expand->dst.substr(6));
    EXPECT_EQ(expand->rel_variable, "_anon_rel_" + std::to_string(n + 1));
    EXPECT_EQ(plan_text(*planned), "Expand (a)-[_anon_rel_" + std::to_string(n + 1) + "]-(_anon_" + std::to_string(n) +
                                    ") Outgoing\n  Scan : AS a");

    ir::OpPtr first_anonymous = take(plan("()"));
    const auto* scan = first_anonymous->get_if<ir::Scan>();
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->variable, "_anon_" + std::to_string(n + 2));
}

// A single pattern is planned once; several are planned once to estimate and again to join.
TEST_F(PatternPlanning, EstimationPassTakesItsOwnNumbers) {
    const std::uint64_t before = ANON_COUNTER.load();
    take(plan("()"));
    EXPECT_EQ(ANON_COUNTER.load(), before + 1);
    take(plan("(), ()"));
    EXPECT_EQ(ANON_COUNTER.load(), before + 5);
}

struct ErrorCase {
    std::string_view name;
    std::vector<ast::Pattern> patterns;
    std::string_view message;
};

ast::Pattern pattern_of(std::vector<ast::PatternElement> elements, ast::ShortestPathMode mode) {
    ast::Pattern pattern;
    pattern.elements = std::move(elements);
    pattern.shortest_path_mode = mode;
    return pattern;
}

template <class... Parts>
std::vector<ast::PatternElement> elements(Parts... parts) {
    std::vector<ast::PatternElement> out;
    (out.emplace_back(std::move(parts)), ...);
    return out;
}

template <class... P>
std::vector<ast::Pattern> list_of(P... items) {
    std::vector<ast::Pattern> out;
    (out.push_back(std::move(items)), ...);
    return out;
}

TEST_F(PatternPlanning, MalformedPatternsAreRefused) {
    using namespace ast::testing;
    using Mode = ast::ShortestPathMode;
    const auto out = ast::RelDirection::Outgoing;
    std::vector<ErrorCase> cases;
    cases.push_back({"relationship last", list_of(pattern_of(elements(node("a"), rel({}, out)), Mode::None)),
                     "relationship must be followed by a node pattern"});
    cases.push_back({"two relationships",
                     list_of(pattern_of(elements(node("a"), rel({}, out), rel({}, out), node("b")), Mode::None)),
                     "relationship must be followed by a node pattern"});
    cases.push_back({"no elements", list_of(pattern_of({}, Mode::None)), "empty pattern"});
    cases.push_back({"starts with a relationship", list_of(pattern_of(elements(rel({}, out), node("b")), Mode::None)),
                     "pattern must start with a node pattern"});
    cases.push_back({"first failing pattern in written order",
                     list_of(pattern_of({}, Mode::None), pattern_of(elements(node("a"), rel({}, out)), Mode::None)),
                     "empty pattern"});
    cases.push_back({"failing patterns sort after good ones",
                     list_of(node_only("x"), pattern_of(elements(node("a"), rel({}, out)), Mode::None),
                             pattern_of({}, Mode::None)),
                     "relationship must be followed by a node pattern"});
    cases.push_back({"ordinary errors come first",
                     list_of(pattern_of(elements(node("a")), Mode::Single), pattern_of({}, Mode::None)),
                     "empty pattern"});
    cases.push_back({"shortest path of one node", list_of(pattern_of(elements(node("a")), Mode::Single)),
                     "shortestPath pattern must be (a)-[*..N]->(b)"});
    cases.push_back({"shortest path starting with a relationship",
                     list_of(pattern_of(elements(rel({}, out), node("a"), node("b")), Mode::All)),
                     "shortestPath pattern must start with a node"});
    cases.push_back({"shortest path without relationship",
                     list_of(pattern_of(elements(node("a"), node("b"), node("c")), Mode::Single)),
                     "shortestPath pattern must have a relationship"});
    cases.push_back({"shortest path ending with a relationship",
                     list_of(pattern_of(elements(node("a"), rel({}, out), rel({}, out)), Mode::Single)),
                     "shortestPath pattern must end with a node"});
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Result<ir::OpPtr> planned = pattern::plan_patterns(conn(), c.patterns);
        expect_error(planned, ErrorKind::Query, "SemanticError(Other) at semantic analysis: " + std::string(c.message));
    }
}

// The tree builder always names a shortest path; a pattern built without a name gets "_path".
TEST_F(PatternPlanning, UnnamedShortestPathIsNamedPath) {
    using namespace ast::testing;
    const std::pair<std::uint32_t, std::uint32_t> hops{1, 4};
    std::vector<ast::Pattern> list = list_of(pattern_of(
        elements(node(std::nullopt), rel({"T"}, ast::RelDirection::Incoming, hops), node(std::nullopt)),
        ast::ShortestPathMode::Single));
    EXPECT_EQ(plan_text(*take(pattern::plan_patterns(conn(), list))),
              "ShortestPath (_sp_src)-[T]-(_sp_dst) _path max 4 Incoming\n"
              "  CrossProduct\n"
              "    Scan : AS _sp_src\n"
              "    Scan : AS _sp_dst");
}

TEST_F(PatternPlanning, ShortestPathRefusesWhatItCannotHold) {
    const Case cases[] = {
        {"p = shortestPath((a)-[*..5]->(b)-[*..5]->(c))", "shortestPath pattern must be (a)-[*..N]->(b)"},
        {"p = shortestPath((a)-[*2..5]->(b))", "shortestPath minimum hop count must be 0 or 1"},
        {"(a), (b), p = allShortestPaths((a)-[*3..3]->(b))", "shortestPath minimum hop count must be 0 or 1"},
        {"p = shortestPath((a)-[*..5 {w: 1}]->(b))", "shortestPath does not support relationship properties"},
        {"p = shortestPath((a)-[r:T {w: 1}]->(b))", "shortestPath does not support relationship properties"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patterns);
        expect_error(plan(c.patterns), ErrorKind::Query,
                     "SemanticError(Other) at semantic analysis: " + std::string(c.plan));
    }
}

// A plan too tall for the cap is refused with the plan depth limit, never a crash, on a small stack.
TEST(PatternLimits, HugePatternsAreRefusedOnASmallStack) {
    auto repeat = [](std::string_view piece, std::size_t times) {
        std::string out;
        out.reserve(piece.size() * times);
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    struct LimitCase {
        std::string_view name;
        std::string query;
        std::string_view message;
    };
    std::string commas = "MATCH (a0)";
    for (int i = 1; commas.size() < 1000000; ++i) commas += ", (a" + std::to_string(i) + ")";
    const LimitCase cases[] = {
        {"hop chain", "MATCH (a)" + repeat("-->()", 200000) + " RETURN a", "query plan depth"},
        {"comma list", commas + " RETURN a0", "query plan depth"},
        {"label run", "MATCH (n" + repeat(":A", 300000) + ") RETURN n", "query plan depth"},
        {"labels on a later node", "MATCH (m)-->(n" + repeat(":A", 300000) + ") RETURN n", "query plan depth"},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        db::Database db = take(db::Database::open_memory());
        ast::MatchStatement match = testing::parse_match(c.query);
        test_support::run_with_stack(512 * 1024, [&] {
            Result<ir::OpPtr> planned = pattern::plan_patterns(db.conn(), match.patterns);
            ASSERT_FALSE(planned.ok());
            const types::GraphError& error = planned.error();
            EXPECT_EQ(error.kind(), ErrorKind::LimitExceeded);
            EXPECT_NE(error.message().find(c.message), std::string::npos) << error.message();
            EXPECT_EQ(error.hint(), std::optional<std::string>(parser::kNestingHint));
        });
    }
}

// Every place an inline map becomes one AND chain refuses a chain deeper than a written expression may be.
TEST(PatternLimits, ThousandsOfInlinePropertiesAreRefused) {
    std::string map = "{p0: 0";
    for (int i = 1; i < 5000; ++i) map += ", p" + std::to_string(i) + ": " + std::to_string(i);
    map += "}";
    struct MapCase {
        std::string_view name;
        std::string_view before;  // the patterns are before + map + after
        std::string_view after;
        bool indexed;             // an index on :A(p0), so the rest is the lookup's residual
        std::uint64_t depth;
    };
    const MapCase cases[] = {
        {"first node, scanned", "(n:A ", ")", false, 5001},
        {"first node, residual of a lookup", "(n:A ", ")", true, 5000},
        {"later node", "(m)-->(n ", ")", false, 5001},
        {"single-hop relationship", "(m)-[r ", "]->(n)", false, 5001},
        {"bound end of a shortest path", "(a), p = shortestPath((a ", ")-[*..2]->(b))", false, 5001},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.name);
        db::Database db = take(db::Database::open_memory());
        if (c.indexed) testing::add_index(db, "A", {"p0"});
        ast::MatchStatement match =
            testing::parse_match("MATCH " + std::string(c.before) + map + std::string(c.after) + " RETURN 1");
        expect_error(pattern::plan_patterns(db.conn(), match.patterns), ErrorKind::LimitExceeded,
                     "expression nesting depth (" + std::to_string(c.depth) +
                         ") exceeds maximum of 4096\n  hint: simplify the query or split it into multiple statements");
    }
    // A variable-length relationship keeps its map whole for the executor: nothing to refuse.
    db::Database db = take(db::Database::open_memory());
    ast::MatchStatement match = testing::parse_match("MATCH (m)-[r*1..2 " + map + "]->(n) RETURN 1");
    EXPECT_TRUE(pattern::plan_patterns(db.conn(), match.patterns).ok());
}

// A WHERE of many conjuncts written as a shallow tree would be rebuilt as one deep AND chain.
TEST(PatternLimits, WhereOfManyConjunctsIsRefused) {
    db::Database db = take(db::Database::open_memory());
    std::string query = "MATCH (n) WHERE (n.x > 0 AND n.x > 0)";
    for (int i = 1; i < 2050; ++i) query += " AND (n.x > 0 AND n.x > 0)";
    query += " RETURN n";
    ast::MatchStatement match = testing::parse_match(query);
    ir::OpPtr plan = take(pattern::plan_patterns(db.conn(), match.patterns));
    expect_error(helpers::plan_where(db.conn(), std::move(plan), *match.where_clause), ErrorKind::LimitExceeded,
                 "expression nesting depth (4100) exceeds maximum of 4096\n"
                 "  hint: simplify the query or split it into multiple statements");
}

}  // namespace
}  // namespace quillmere::cypher::planner
