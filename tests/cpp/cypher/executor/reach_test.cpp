// Expansions read only for their distinct ends: the search over nodes must give the ends that the enumeration of
// relationship-unique paths gives, on small graphs where the two differ for walks (self-loops, a way back over one
// relationship, parallel relationships, a relationship the row already binds), and the same rows as the query
// that reads the ends from the enumerated paths (collect, which the search does not stand in for).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "entry_fixture.h"

namespace quillmere::cypher::executor::testing {
namespace {

using types::Value;

// One relationship of a case's graph, between nodes named by one letter ('s' is the start).
struct Rel {
    char src;
    char dst;
    std::string_view type = "T";
};

struct Case {
    std::string_view what;
    std::vector<Rel> graph;
    std::string_view query;  // $g names the case's nodes; the start is (s:N {g: $g, name: 's'})
    std::int64_t want;       // the query's single value
    std::string_view labelled = "";  // the nodes that carry L besides N
    bool is_searched = false;        // whether the search must stand in (checked where set)
};

// The count of distinct ends, a walk first, then two single hops, then other consumers of the distinct ends.
const Case kCases[] = {
    {"self-loop, one way", {{'s', 's'}}, "MATCH (s:N {g: $g, name: 's'})-[:T*1..3]->(x) RETURN count(DISTINCT x)", 1},
    {"self-loop, either way", {{'s', 's'}}, "MATCH (s:N {g: $g, name: 's'})-[:T*1..3]-(x) RETURN count(DISTINCT x)",
     1},
    {"way back over one relationship",
     {{'s', 'a'}, {'a', 'b'}},
     "MATCH (s:N {g: $g, name: 's'})-[*1..3]-(x) RETURN count(DISTINCT x)",
     2},
    {"way back by a triangle beyond the start",
     {{'s', 'a'}, {'a', 'b'}, {'b', 'c'}, {'c', 'a'}},
     "MATCH (s:N {g: $g, name: 's'})-[*1..6]-(x) RETURN count(DISTINCT x)",
     3},
    {"two-cycle, one way", {{'s', 'a'}, {'a', 's'}},
     "MATCH (s:N {g: $g, name: 's'})-[*1..2]->(x) RETURN count(DISTINCT x)",
     2},
    {"two-cycle, too short", {{'s', 'a'}, {'a', 's'}},
     "MATCH (s:N {g: $g, name: 's'})-[*1]->(x) RETURN count(DISTINCT x)",
     1},
    {"two-cycle, either way", {{'s', 'a'}, {'a', 's'}},
     "MATCH (s:N {g: $g, name: 's'})-[*1..2]-(x) RETURN count(DISTINCT x)",
     2},
    {"parallel relationships, either way",
     {{'s', 'a'}, {'s', 'a'}},
     "MATCH (s:N {g: $g, name: 's'})-[*1..2]-(x) RETURN count(DISTINCT x)",
     2},
    {"parallel relationships, one way",
     {{'s', 'a'}, {'s', 'a'}},
     "MATCH (s:N {g: $g, name: 's'})-[*1..2]->(x) RETURN count(DISTINCT x)",
     1},
    {"triangle, cycle too long", {{'s', 'a'}, {'a', 'b'}, {'b', 's'}},
     "MATCH (s:N {g: $g, name: 's'})-[*1..2]-(x) RETURN count(DISTINCT x)", 2},
    {"triangle, cycle in reach", {{'s', 'a'}, {'a', 'b'}, {'b', 's'}},
     "MATCH (s:N {g: $g, name: 's'})-[*1..3]-(x) RETURN count(DISTINCT x)", 3},
    {"square closed by two branches", {{'s', 'a'}, {'a', 'b'}, {'s', 'c'}, {'c', 'b'}},
     "MATCH (s:N {g: $g, name: 's'})-[*..4]-(x) RETURN count(DISTINCT x)", 4},
    {"square, cycle too long", {{'s', 'a'}, {'a', 'b'}, {'s', 'c'}, {'c', 'b'}},
     "MATCH (s:N {g: $g, name: 's'})-[*..3]-(x) RETURN count(DISTINCT x)", 3},
    {"arriving", {{'a', 's'}, {'b', 'a'}, {'s', 'c'}},
     "MATCH (s:N {g: $g, name: 's'})<-[*1..3]-(x) RETURN count(DISTINCT x)", 2},
    {"no hop, lone start", {}, "MATCH (s:N {g: $g, name: 's'})-[*0..2]-(x) RETURN count(DISTINCT x)", 1},
    {"no hop, way back over one relationship", {{'s', 'a'}},
     "MATCH (s:N {g: $g, name: 's'})-[*0..2]-(x) RETURN count(DISTINCT x)", 2},
    {"exactly two hops", {{'s', 's'}, {'s', 'a'}},
     "MATCH (s:N {g: $g, name: 's'})-[*2..2]->(x) RETURN count(DISTINCT x)", 1, "", true},
    {"exactly two hops over one self-loop", {{'s', 's'}},
     "MATCH (s:N {g: $g, name: 's'})-[:T*2]->(x) RETURN count(DISTINCT x)", 0, "", true},
    {"exactly two hops over two self-loops", {{'s', 's'}, {'s', 's'}},
     "MATCH (s:N {g: $g, name: 's'})-[:T*2]->(x) RETURN count(DISTINCT x)", 1, "", true},
    {"exactly two hops around a two-cycle", {{'s', 'a'}, {'a', 's'}},
     "MATCH (s:N {g: $g, name: 's'})-[*2]->(x) RETURN count(DISTINCT x)", 1, "", true},
    {"exactly two hops, way back over one relationship", {{'s', 'a'}, {'a', 'b'}},
     "MATCH (s:N {g: $g, name: 's'})-[*2]-(x) RETURN count(DISTINCT x)", 1, "", true},
    {"exactly two hops, back over parallel relationships", {{'s', 'a'}, {'s', 'a'}},
     "MATCH (s:N {g: $g, name: 's'})-[r*2]-(x) RETURN count(DISTINCT x)", 1, "", true},
    {"at least two hops, either way (enumerated)", {{'s', 'a'}, {'a', 'b'}},
     "MATCH (s:N {g: $g, name: 's'})-[*2..3]-(x) RETURN count(DISTINCT x)", 1},
    {"types", {{'s', 'a', "T"}, {'a', 'b', "U"}, {'b', 'c', "V"}},
     "MATCH (s:N {g: $g, name: 's'})-[:T|U*1..3]->(x) RETURN count(DISTINCT x)", 2},
    {"inline relationship properties (enumerated)", {{'s', 'a'}},
     "MATCH (s:N {g: $g, name: 's'})-[*1..3 {w: 1}]->(x) RETURN count(DISTINCT x)", 0},
    {"relationship of the pattern not crossed again", {{'s', 'a'}, {'a', 'b'}},
     "MATCH (s:N {g: $g, name: 's'})-[:T]->(a)-[*1..2]-(x) RETURN count(DISTINCT x)", 1},
    {"relationship of the pattern, the walk's start met again", {{'s', 'a'}, {'a', 'b'}, {'b', 'a'}},
     "MATCH (s:N {g: $g, name: 's'})-[:T]->(a)-[*1..3]-(x) RETURN count(DISTINCT x)", 2},
    {"relationship bound by an earlier pattern", {{'s', 'a'}, {'a', 'b'}},
     "MATCH (s:N {g: $g, name: 's'})-[r:T]->(a), (a)-[*1..2]-(x) RETURN count(DISTINCT x)", 1},
    {"relationship bound by an earlier clause", {{'s', 'a'}, {'a', 'b'}},
     "MATCH (s:N {g: $g, name: 's'})-[r:T]->(a) MATCH (a)-[*1..2]-(x) RETURN count(DISTINCT x)", 2},
    {"relationship variable read (enumerated)", {{'s', 'a'}, {'s', 'b'}, {'a', 'c'}, {'b', 'c'}},
     "MATCH (s:N {g: $g, name: 's'})-[r*1..2]->(x) RETURN count(DISTINCT r)", 4},

    {"pair over one self-loop", {{'s', 's'}},
     "MATCH (s:N {g: $g, name: 's'})-[:T]->()-[:T]->(x) RETURN count(DISTINCT x)", 0},
    {"pair over two self-loops", {{'s', 's'}, {'s', 's'}},
     "MATCH (s:N {g: $g, name: 's'})-[:T]->()-[:T]->(x) RETURN count(DISTINCT x)", 1},
    {"pair around a two-cycle", {{'s', 'a'}, {'a', 's'}},
     "MATCH (s:N {g: $g, name: 's'})-[:T]->()-[:T]->(x) RETURN count(DISTINCT x)", 1},
    {"pair back over one relationship", {{'s', 'a'}, {'a', 'b'}},
     "MATCH (s:N {g: $g, name: 's'})--()--(x) RETURN count(DISTINCT x)", 1},
    {"pair back over parallel relationships", {{'s', 'a'}, {'s', 'a'}},
     "MATCH (s:N {g: $g, name: 's'})--()--(x) RETURN count(DISTINCT x)", 1},
    {"pair turning back", {{'s', 'a'}},
     "MATCH (s:N {g: $g, name: 's'})-->()<--(x) RETURN count(DISTINCT x)", 0},
    {"pair turning back to another", {{'s', 'a'}, {'b', 'a'}, {'s', 'b'}},
     "MATCH (s:N {g: $g, name: 's'})-->()<--(x) RETURN count(DISTINCT x)", 1},
    {"pair of types", {{'s', 'a', "T"}, {'a', 'b', "U"}, {'a', 'c', "T"}},
     "MATCH (s:N {g: $g, name: 's'})-[:T]->()-[:U]->(x) RETURN count(DISTINCT x)", 1},
    {"pair after a bound relationship", {{'s', 'a'}, {'a', 'b'}, {'b', 'a'}},
     "MATCH (s:N {g: $g, name: 's'})-[:T]->(a)-->()-->(x) RETURN count(DISTINCT x)", 1},
    {"pair not crossing a bound relationship", {{'s', 'a'}, {'a', 's'}},
     "MATCH (s:N {g: $g, name: 's'})-[:T]->(a)-->()-->(x) RETURN count(DISTINCT x)", 0},
    {"pair with a named middle read (enumerated)", {{'s', 'a'}, {'a', 'b'}},
     "MATCH (s:N {g: $g, name: 's'})-->(m)-->(x) RETURN count(DISTINCT m.name)", 1},
    {"pair through labelled middles", {{'s', 'a'}, {'a', 'b'}, {'s', 'c'}, {'c', 'd'}, {'s', 's'}, {'s', 'e'}},
     "MATCH (s:N {g: $g, name: 's'})-[:T]->(m:L)-[:T]->(x) RETURN count(DISTINCT x)", 1, "ab", true},
    {"pair through a labelled start as middle", {{'s', 's'}, {'s', 's'}, {'s', 'a'}, {'a', 'b'}},
     "MATCH (s:N {g: $g, name: 's'})-->(m:L)-->(x) RETURN count(DISTINCT x)", 2, "s", true},
    {"pair to labelled ends through labelled middles", {{'s', 'a'}, {'a', 'b'}, {'a', 'c'}, {'s', 'd'}, {'d', 'e'}},
     "MATCH (s:N {g: $g, name: 's'})-[:T]->(m:L)-[:T]->(x:L) RETURN count(DISTINCT x)", 2, "abde", true},
    {"pair through middles of two labels", {{'s', 'a'}, {'a', 'b'}, {'s', 'c'}, {'c', 'd'}, {'s', 'e'}, {'e', 'f'}},
     "MATCH (s:N {g: $g, name: 's'})-->(m:L:N)-->(x) RETURN count(DISTINCT x)", 2, "ce", true},

    {"end property", {{'s', 'a'}, {'a', 'b'}, {'s', 'b'}},
     "MATCH (s:N {g: $g, name: 's'})-[*1..2]->(x) RETURN count(DISTINCT x.name)", 2},
    {"end filtered", {{'s', 'a'}, {'a', 'b'}, {'s', 'b'}},
     "MATCH (s:N {g: $g, name: 's'})-[*1..2]->(x) WHERE x.name <> 'a' RETURN count(DISTINCT x)", 1},
    {"end label", {{'s', 'a'}, {'a', 'b'}, {'s', 's'}},
     "MATCH (s:N {g: $g, name: 's'})-[*1..2]->(x:N) RETURN count(DISTINCT x)", 3},
    {"two distinct counts", {{'s', 'a'}, {'a', 'b'}},
     "MATCH (s:N {g: $g, name: 's'})-[*1..2]->(x) RETURN count(DISTINCT x) + count(DISTINCT s)", 3},
    {"count of rows (enumerated)", {{'s', 'a'}, {'a', 'b'}, {'s', 'b'}},
     "MATCH (s:N {g: $g, name: 's'})-[*1..2]->(x) RETURN count(x)", 3},
};

class ReachTest : public EntryTest {
  protected:
    // Builds the graph of case `at` from nodes labelled N that carry g = `at`.
    void build(const Case& c, std::int64_t at) {
        std::vector<std::pair<char, types::NodeId>> named;
        const auto id_of = [&](char name) {
            for (const auto& [known, id] : named) {
                if (known == name) return id;
            }
            std::vector<std::string> labels{"N"};
            if (c.labelled.find(name) != std::string_view::npos) labels.emplace_back("L");
            named.emplace_back(name, node(labels, props({{"g", at}, {"name", std::string(1, name)}})));
            return named.back().second;
        };
        id_of('s');
        for (const Rel& rel : c.graph) edge(id_of(rel.src), id_of(rel.dst), rel.type, props({}));
    }

    // The rows of `query`, after checking that the query reading the same ends from the enumerated paths
    // (walk_query) gives the same values, row by row.
    Result<Rows> run_both(std::string_view query, const types::PropertyMap& params) {
        const std::string walk = walk_query(query);
        SCOPED_TRACE(walk);
        Result<Rows> walked = run(walk, &params);
        Result<Rows> chosen = run(query, &params);
        EXPECT_EQ(error_text(chosen), error_text(walked));
        if (chosen.ok() && walked.ok()) {
            EXPECT_EQ(chosen->size(), walked->size());
            for (std::size_t at = 0; at < chosen->size() && at < walked->size(); ++at) {
                EXPECT_EQ(values_of((*chosen)[at]), values_of((*walked)[at])) << "row " << at;
            }
        }
        return chosen;
    }

    // `query` with every count(DISTINCT e) written as the number of distinct values in collect(e): an aggregate
    // other than count(DISTINCT ...), so the expansion enumerates its paths.
    static std::string walk_query(std::string_view query) {
        constexpr std::string_view kCount = "count(DISTINCT ";
        std::string out(query);
        for (std::size_t at = out.find(kCount); at != std::string::npos; at = out.find(kCount)) {
            std::size_t end = at + kCount.size();
            for (int depth = 1; end < out.size(); ++end) {
                if (out[end] == '(') ++depth;
                if (out[end] == ')' && --depth == 0) break;
            }
            const std::string all = "collect(" + out.substr(at + kCount.size(), end - at - kCount.size()) + ")";
            out.replace(at, end + 1 - at,
                        "size([i IN range(0, size(" + all + ") - 1) WHERE NOT " + all + "[i] IN " + all + "[0..i] | i])");
        }
        return out;
    }

    // Whether the plan of `query` runs the search.
    // Whether the plan of `query` holds `shown` (by default: the search stands in).
    bool is_searched(std::string_view query, const types::PropertyMap& params,
                     std::string_view shown = "DistinctEndsWalk") {
        Result<Rows> plan = run("EXPLAIN " + std::string(query), &params);
        if (!plan.ok()) return false;
        const std::string* text = plan->front().fields().front().second.if_string();
        return text != nullptr && text->find(shown) != std::string::npos;
    }

    // A graph of 2 to 6 nodes :R carrying g = `g` and i = 0, 1, .. (about half of them :L too) and up to 9
    // relationships of :T or :U between nodes drawn from `seed` (self-loops and parallel ones come often).
    void build_drawn(std::int64_t g, std::uint64_t& seed) {
        const auto draw = [&seed](std::uint64_t below) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return (seed >> 33) % below;
        };
        std::vector<types::NodeId> nodes;
        const std::uint64_t node_count = 2 + draw(5);
        for (std::uint64_t at = 0; at < node_count; ++at) {
            const std::vector<std::string> labels =
                draw(2) == 0 ? std::vector<std::string>{"R", "L"} : std::vector<std::string>{"R"};
            nodes.push_back(node(labels, props({{"g", g}, {"i", static_cast<std::int64_t>(at)}})));
        }
        const std::uint64_t rel_count = draw(10);
        for (std::uint64_t at = 0; at < rel_count; ++at) {
            edge(nodes[draw(node_count)], nodes[draw(node_count)], draw(3) == 0 ? "U" : "T", props({}));
        }
    }

    static std::vector<Value> values_of(const quillmere::testing::Row& row) {
        std::vector<Value> values;
        for (const auto& field : row.fields()) values.push_back(field.second);
        return values;
    }
};

TEST_F(ReachTest, DistinctEndsAreThoseOfPaths) {
    for (std::size_t at = 0; at < std::size(kCases); ++at) {
        const Case& c = kCases[at];
        SCOPED_TRACE(std::string(c.what) + ": " + std::string(c.query));
        build(c, static_cast<std::int64_t>(at));
        const types::PropertyMap params = props({{"g", static_cast<std::int64_t>(at)}});
        Result<Rows> rows = run_both(c.query, params);
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        if (c.is_searched) {
            EXPECT_TRUE(is_searched(c.query, params));
        } else if (c.what.find("(enumerated)") != std::string_view::npos) {
            EXPECT_FALSE(is_searched(c.query, params));
        }
        ASSERT_EQ(rows->size(), 1u);
        ASSERT_EQ(rows->front().fields().size(), 1u);
        EXPECT_EQ(rows->front().fields().front().second, Value(c.want));
    }
}

// Grouped by the start, over every case's graph at once: the groups come in the order the enumeration gives.
TEST_F(ReachTest, GroupsKeepTheirOrder) {
    for (std::size_t at = 0; at < std::size(kCases); ++at) build(kCases[at], static_cast<std::int64_t>(at));
    constexpr std::string_view kQueries[] = {
        "MATCH (s:N)-[*1..3]-(x) RETURN s.g AS g, s.name AS n, count(DISTINCT x) AS c",
        "MATCH (s:N)-[*1..2]->(x) WHERE x.name <> s.name RETURN s.g AS g, s.name AS n, count(DISTINCT x.name) AS c",
        "MATCH (s:N)<-[:T]-()<-[:T]-(x) RETURN s.g AS g, s.name AS n, count(DISTINCT x) AS c",
        "MATCH (s:N)--()--(x) RETURN s.g AS g, s.name AS n, count(DISTINCT x) AS c",
    };
    const types::PropertyMap params;
    for (std::string_view query : kQueries) {
        SCOPED_TRACE(query);
        Result<Rows> rows = run_both(query, params);
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        EXPECT_GT(rows->size(), 10u);
    }
}

// The search examines each relationship once per depth, not once per path: a budget that every path's walk
// overruns on a dense graph is enough for the distinct ends, and one just below what the search examines is not.
TEST_F(ReachTest, WorkBudgetCountsRelationshipsExamined) {
    std::vector<types::NodeId> clique;
    for (int at = 0; at < 6; ++at) clique.push_back(node({"K"}, props({{"i", at}})));
    for (const types::NodeId from : clique) {
        for (const types::NodeId to : clique) {
            if (from != to) edge(from, to, "T", props({}));
        }
    }
    // From one node: 5 relationships at depth 0, then 5 nodes of 5 each at depth 1: 30 examined (the walk of every
    // path examines as many candidates and spends one more per path of two hops).
    struct BudgetCase {
        std::string_view query;
        std::uint64_t budget;
        std::string_view error;
    };
    const BudgetCase kBudgets[] = {
        {"MATCH (k:K {i: 0})-[*1..2]->(x) RETURN count(DISTINCT x) AS c", 30, ""},
        {"MATCH (k:K {i: 0})-[*1..2]->(x) RETURN count(DISTINCT x) AS c", 29,
         "variable-length traversal work (29) exceeds maximum of 29\n  hint: narrow the hop range (as in "
         "`-[*1..5]->`), add property predicates, or LIMIT the result"},
        // Single hops have no budget, searched or not.
        {"MATCH (k:K {i: 0})-->()-->(x) RETURN count(DISTINCT x) AS c", 1, ""},
        {"MATCH (k:K {i: 0})-[*1..4]->(x) RETURN count(x) AS c", 30, 
         "variable-length traversal work (30) exceeds maximum of 30\n  hint: narrow the hop range (as in "
         "`-[*1..5]->`), add property predicates, or LIMIT the result"},
    };
    for (const BudgetCase& c : kBudgets) {
        SCOPED_TRACE(c.query);
        ExecContext ctx;
        ctx.max_traversal_work = c.budget;
        Result<Rows> rows = run(c.query, nullptr, std::move(ctx));
        if (c.error.empty()) {
            ASSERT_TRUE(rows.ok()) << rows.error().message();
            EXPECT_EQ(*rows->front().get("c"), Value(std::int64_t{6}));
        } else {
            ASSERT_FALSE(rows.ok());
            EXPECT_EQ(rows.error().message(), c.error);
        }
    }
}


// Small graphs drawn from a fixed seed (self-loops, parallel relationships and two types come often), every node a
// start: each shape the search stands in for gives the rows of the enumerated paths.
TEST_F(ReachTest, DrawnGraphsAgreeWithPaths) {
    constexpr std::string_view kQueries[] = {
        "MATCH (s:R {g: $g})-[*1..1]-(x) RETURN s.i AS i, count(DISTINCT x) AS c",
        "MATCH (s:R {g: $g})-[*1..2]-(x) RETURN s.i AS i, count(DISTINCT x) AS c",
        "MATCH (s:R {g: $g})-[*1..4]-(x) RETURN s.i AS i, count(DISTINCT x) AS c",
        "MATCH (s:R {g: $g})-[*1..3]->(x) RETURN s.i AS i, count(DISTINCT x) AS c",
        "MATCH (s:R {g: $g})<-[:T*1..3]-(x) RETURN s.i AS i, count(DISTINCT x) AS c",
        "MATCH (s:R {g: $g})-[:T|U*1..2]-(x) RETURN s.i AS i, count(DISTINCT x.i) AS c",
        "MATCH (s:R {g: $g})-[:T]->(a)-[*1..3]-(x) RETURN s.i AS i, count(DISTINCT x) AS c",
        "MATCH (s:R {g: $g})-[:T]-(a)-[*1..3]->(x) RETURN s.i AS i, count(DISTINCT x) AS c",
        "MATCH (s:R {g: $g})-->()-->(x) RETURN s.i AS i, count(DISTINCT x) AS c",
        "MATCH (s:R {g: $g})--()--(x) RETURN s.i AS i, count(DISTINCT x) AS c",
        "MATCH (s:R {g: $g})-->()<--(x) RETURN s.i AS i, count(DISTINCT x) AS c",
        "MATCH (s:R {g: $g})<--()-[:T]-(x) RETURN s.i AS i, count(DISTINCT x) AS c",
        "MATCH (s:R {g: $g})-[:U]-(a)-[:T]->()<-[:T]-(x) RETURN s.i AS i, count(DISTINCT x) AS c",
        "MATCH (s:R {g: $g})-[*2]->(x) RETURN s.i AS i, count(DISTINCT x) AS c",
        "MATCH (s:R {g: $g})-[:T*2..2]-(x) RETURN s.i AS i, count(DISTINCT x) AS c",
        "MATCH (s:R {g: $g})-[:T]->(a)-[*2]-(x) RETURN s.i AS i, count(DISTINCT x) AS c",
        "MATCH (s:R {g: $g})-->(:L)-->(x) RETURN s.i AS i, count(DISTINCT x) AS c",
        "MATCH (s:R {g: $g})--(m:L)--(x) RETURN s.i AS i, count(DISTINCT x) AS c",
        "MATCH (s:R {g: $g})<-[:U]-(m:L:R)-->(x) RETURN s.i AS i, count(DISTINCT x) AS c",
    };
    std::uint64_t seed = 12345;
    const auto draw = [&seed](std::uint64_t below) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return (seed >> 33) % below;
    };
    for (std::int64_t g = 0; g < 120; ++g) {
        std::vector<types::NodeId> nodes;
        const std::uint64_t node_count = 2 + draw(5);
        for (std::uint64_t at = 0; at < node_count; ++at) {
            // One node in three carries L too, drawn from nothing so the graphs stay those of the seed.
            const std::vector<std::string> labels =
                (static_cast<std::uint64_t>(g) + at) % 3 == 0 ? std::vector<std::string>{"R", "L"}
                                                              : std::vector<std::string>{"R"};
            nodes.push_back(node(labels, props({{"g", g}, {"i", static_cast<std::int64_t>(at)}})));
        }
        const std::uint64_t rel_count = draw(9);
        for (std::uint64_t at = 0; at < rel_count; ++at) {
            edge(nodes[draw(node_count)], nodes[draw(node_count)], draw(3) == 0 ? "U" : "T", props({}));
        }
        const types::PropertyMap params = props({{"g", g}});
        for (std::string_view query : kQueries) {
            SCOPED_TRACE("graph " + std::to_string(g) + ": " + std::string(query));
            Result<Rows> rows = run_both(query, params);
            ASSERT_TRUE(rows.ok()) << rows.error().message();
            if (g == 0) {
                EXPECT_TRUE(is_searched(query, params));
            }
        }
    }
}

// Spellings of a distinct-ends question run as the search and give the rows of its usual form, over drawn graphs
// with self-loops and parallel relationships: a WITH DISTINCT before count(*), a walk of exactly two hops, labels on
// the middle and the end.
TEST_F(ReachTest, SpellingsRunAsTheSearch) {
    struct Spelling {
        std::string_view query;
        std::string_view usual;
        std::string_view shown = "DistinctEndsWalk";  // what the spelling's plan must show
    };
    const Spelling kSpellings[] = {
        {"MATCH (s:R {g: $g, i: 0})-->()-->(x) WITH DISTINCT x RETURN count(*) AS c",
         "MATCH (s:R {g: $g, i: 0})-->()-->(x) RETURN count(DISTINCT x) AS c"},
        {"MATCH (s:R {g: $g, i: 0})-[:T*1..3]-(x) WITH DISTINCT x RETURN count(*) AS c",
         "MATCH (s:R {g: $g, i: 0})-[:T*1..3]-(x) RETURN count(DISTINCT x) AS c"},
        {"MATCH (s:R {g: $g, i: 0})-[:T*2]->(x) RETURN count(DISTINCT x) AS c",
         "MATCH (s:R {g: $g, i: 0})-[:T]->()-[:T]->(x) RETURN count(DISTINCT x) AS c"},
        {"MATCH (s:R {g: $g, i: 0})-[*2..2]-(x) RETURN count(DISTINCT x) AS c",
         "MATCH (s:R {g: $g, i: 0})--()--(x) RETURN count(DISTINCT x) AS c"},
        {"MATCH (s:R {g: $g, i: 0})-->(m:L)-->(x:L) RETURN count(DISTINCT x) AS c",
         "MATCH (s:R {g: $g, i: 0})-->(m)-->(x) WHERE 'L' IN labels(m) AND 'L' IN labels(x) "
         "RETURN size(collect(DISTINCT x)) AS c",
         "(ends :"},
        // The labels of the ends are tested by the search, in place of reading each end for its Filter (the
        // smaller label :L may start the walk, whose ends are then the :R starts).
        {"MATCH (s:R {g: $g, i: 0})-[:T*1..3]-(x:L) RETURN count(DISTINCT x) AS c",
         "MATCH (s:R {g: $g, i: 0})-[:T*1..3]-(x) WHERE 'L' IN labels(x) RETURN size(collect(DISTINCT x)) AS c",
         "(ends :"},
        {"MATCH (s:R {g: $g, i: 0})-->()-->(x:L:R) RETURN count(DISTINCT x) AS c",
         "MATCH (s:R {g: $g, i: 0})-->()-->(x) WHERE 'L' IN labels(x) AND 'R' IN labels(x) "
         "RETURN size(collect(DISTINCT x)) AS c",
         "(ends :"},
        {"MATCH (s:R {g: $g, i: 0})-[:T*1..2]->(x) WHERE x:L RETURN count(DISTINCT x) AS c",
         "MATCH (s:R {g: $g, i: 0})-[:T*1..2]->(x) WHERE 'L' IN labels(x) RETURN size(collect(DISTINCT x)) AS c",
         "(ends :"},
    };
    std::uint64_t seed = 777;
    for (std::int64_t g = 0; g < 60; ++g) {
        build_drawn(g, seed);
        const types::PropertyMap params = props({{"g", g}});
        for (const Spelling& spelling : kSpellings) {
            SCOPED_TRACE("graph " + std::to_string(g) + ": " + std::string(spelling.query));
            EXPECT_TRUE(is_searched(spelling.query, params, spelling.shown));
            Result<Rows> got = run(spelling.query, &params);
            Result<Rows> want = run(spelling.usual, &params);
            ASSERT_TRUE(got.ok() && want.ok());
            EXPECT_EQ(got->front().get("c")->if_i64() ? *got->front().get("c")->if_i64() : -1,
                      want->front().get("c")->if_i64() ? *want->front().get("c")->if_i64() : -2);
        }
    }
}

// The search is chosen by what reads the ends, wherever they are read: past a correlated join to the rows of an
// UNWIND, past a WITH of bare variables (DISTINCT or not, the middle renamed or tested for labels) between the two
// hops. Each spelling gives the rows of its paths enumerated; the near-spellings that read more than the distinct
// ends per row, or must keep an operator that can fail or drop rows, keep their expansions.
TEST_F(ReachTest, ReadersPastJoinsAndProjectionsChooseTheSearch) {
    struct Spelling {
        std::string_view query;
        bool is_searched;
    };
    const Spelling kSpellings[] = {
        {"UNWIND [$g] AS h MATCH (s:R {g: h, i: 0})-->()-->(x) RETURN count(DISTINCT x) AS c", true},
        {"UNWIND [0, 1, 1, 7] AS k MATCH (s:R {g: $g, i: k})-[:T]->()-[:T]->(x) RETURN count(DISTINCT x) AS c", true},
        {"UNWIND [0, 1, 1] AS k MATCH (s:R {g: $g, i: k})--()--(x) WHERE x.i <> k RETURN k, count(DISTINCT x) AS c",
         true},
        {"UNWIND [0, 1] AS k MATCH (s:R {g: $g, i: k})-[*1..2]->(x) RETURN count(DISTINCT x) AS c", true},
        {"UNWIND [0, 1] AS k MATCH (s:R {g: $g, i: k})-->()-->(x) RETURN count(DISTINCT x.i) AS c", true},
        {"MATCH (s:R {g: $g, i: 0})-->(m) WITH DISTINCT m MATCH (m)-->(x) RETURN count(DISTINCT x) AS c", true},
        {"MATCH (s:R {g: $g})-[:T]->(m) WITH m MATCH (m)<-[:T]-(x) RETURN count(DISTINCT x) AS c", true},
        {"MATCH (s:R {g: $g})-->(m) WITH DISTINCT s, m AS n MATCH (n)-->(x) RETURN s.i AS i, count(DISTINCT x) AS c",
         true},
        {"MATCH (s:R {g: $g, i: 0})--(m) WITH DISTINCT m MATCH (m:L)--(x) RETURN count(DISTINCT x) AS c", true},
        // Reading the middle or a relationship, counting rows, an optional side, a projection that computes, a
        // LIMIT between the hops: the paths are enumerated.
        {"UNWIND [0, 1] AS k MATCH (s:R {g: $g, i: k})-->(m)-->(x) RETURN count(DISTINCT m) AS c", false},
        {"UNWIND [0, 1] AS k MATCH (s:R {g: $g, i: k})-[r]->()-->(x) RETURN count(DISTINCT r) AS c", false},
        {"UNWIND [0, 1] AS k MATCH (s:R {g: $g, i: k})-->()-->(x) RETURN count(x) AS c", false},
        {"MATCH (s:R {g: $g, i: 0}) OPTIONAL MATCH (s)-->()-->(x) RETURN count(DISTINCT x) AS c", false},
        {"MATCH (s:R {g: $g, i: 0})-->(m) WITH DISTINCT m MATCH (m)-->(x) RETURN count(x) AS c", false},
        {"MATCH (s:R {g: $g})-->(m) WITH m, 1 / s.i AS z MATCH (m)-->(x) RETURN count(DISTINCT x) AS c", false},
        {"MATCH (s:R {g: $g})-->(m) WITH m LIMIT 1 MATCH (m)-->(x) RETURN count(DISTINCT x) AS c", false},
        {"MATCH (s:R {g: $g})-->(m) WITH DISTINCT m MATCH (m)-->(x) RETURN count(DISTINCT m) AS c", false},
    };
    std::uint64_t seed = 4242;
    for (std::int64_t g = 0; g < 60; ++g) {
        build_drawn(g, seed);
        const types::PropertyMap params = props({{"g", g}});
        for (const Spelling& spelling : kSpellings) {
            SCOPED_TRACE("graph " + std::to_string(g) + ": " + std::string(spelling.query));
            if (g == 0) {
                EXPECT_EQ(is_searched(spelling.query, params), spelling.is_searched);
            }
            // The projection that computes fails on the start i = 0, the same way unsearched.
            (void)run_both(spelling.query, params);
        }
    }
}

// A later MATCH's hop from a node a WITH gave on runs as that hop over the WITH's rows: the rows the hop gives from
// each node, its relationship free to be one the clauses before it bound, a labelled node tested for the label, a
// null node giving none. The usual form reads the nodes through a list (collected per start node where a list
// of every row would be the rows themselves), whose UNWIND keeps its hop on the join.
TEST_F(ReachTest, AHopAfterAWithGivesTheRowsOfTheHopOnItsRows) {
    struct Spelling {
        std::string_view query;
        std::string_view usual;
    };
    const Spelling kSpellings[] = {
        {"MATCH (s:R {g: $g})-[r]-(m) WITH DISTINCT m MATCH (m)-[q]-(x) "
         "RETURN m.i AS a, x.i AS b, type(q) AS t ORDER BY a, b, t",
         "MATCH (s:R {g: $g})-[r]-(m) WITH collect(DISTINCT m) AS ms UNWIND ms AS m MATCH (m)-[q]-(x) "
         "RETURN m.i AS a, x.i AS b, type(q) AS t ORDER BY a, b, t"},
        {"MATCH (s:R {g: $g})-[:T]->(m) WITH m MATCH (m:L)<-[:T]-(x) RETURN m.i AS a, x.i AS b ORDER BY a, b",
         "MATCH (s:R {g: $g})-[:T]->(m) WITH s, collect(m) AS ms UNWIND ms AS m MATCH (m:L)<-[:T]-(x) "
         "RETURN m.i AS a, x.i AS b ORDER BY a, b"},
        {"MATCH (s:R {g: $g}) OPTIONAL MATCH (s)-[:U]->(m) WITH DISTINCT m MATCH (m)-->(x) "
         "RETURN m.i AS a, x.i AS b ORDER BY a, b",
         "MATCH (s:R {g: $g}) OPTIONAL MATCH (s)-[:U]->(m) WITH collect(DISTINCT m) AS ms UNWIND ms AS m "
         "MATCH (m)-->(x) RETURN m.i AS a, x.i AS b ORDER BY a, b"},
    };
    std::uint64_t seed = 99;
    for (std::int64_t g = 0; g < 40; ++g) {
        build_drawn(g, seed);
        const types::PropertyMap params = props({{"g", g}});
        for (const Spelling& spelling : kSpellings) {
            SCOPED_TRACE("graph " + std::to_string(g) + ": " + std::string(spelling.query));
            if (g == 0) {
                EXPECT_FALSE(is_searched(spelling.query, params, "CorrelatedJoin"));
                EXPECT_TRUE(is_searched(spelling.usual, params, "CorrelatedJoin"));
            }
            Result<Rows> got = run(spelling.query, &params);
            Result<Rows> want = run(spelling.usual, &params);
            ASSERT_TRUE(got.ok() && want.ok());
            ASSERT_EQ(got->size(), want->size());
            for (std::size_t at = 0; at < got->size(); ++at) {
                EXPECT_EQ(values_of((*got)[at]), values_of((*want)[at])) << "row " << at;
            }
        }
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
