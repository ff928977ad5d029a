// Where a chain starts, chosen by the counts the file keeps: the same start whichever way a chain is written,
// a cycle walked the cheaper way round, an index seek over a scan, and subqueries and OPTIONAL MATCH from the
// node the rows around them bind.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/planner/pattern.h"
#include "cypher/planner/subplans.h"
#include "cypher/planner/validation.h"
#include "pattern_support.h"
#include "storage/edge/edge.h"
#include "storage/node/node.h"

namespace quillmere::cypher::planner {
namespace {

using quillmere::testing::take;
using testing::numbered_anonymous;
using testing::parse_match;
using testing::parse_patterns;
using testing::plan_text;

// 20 :Person {id} nodes, each following the next three (60 FOLLOWS: three each way a person), and 2 :City
// nodes, each the home of ten persons (20 LIVES: one out of a person, ten into a city); an index on :Person(id).
class StartCost : public testing::PlannerTest {
  protected:
    void SetUp() override {
        std::vector<types::NodeId> persons;
        const std::vector<std::string> person{"Person"};
        const std::vector<std::string> city{"City"};
        for (std::int64_t id = 1; id <= 20; ++id) {
            types::PropertyMap properties;
            properties.insert_or_assign("id", types::Value(id));
            persons.push_back(take(storage::node::create_node(conn(), person, std::move(properties))));
        }
        const types::NodeId cities[] = {take(storage::node::create_node(conn(), city, {})),
                                         take(storage::node::create_node(conn(), city, {}))};
        for (std::size_t at = 0; at < persons.size(); ++at) {
            for (std::size_t step = 1; step <= 3; ++step) {
                take(storage::edge::create_edge(conn(), persons[at], persons[(at + step) % persons.size()],
                                                "FOLLOWS", {}));
            }
            take(storage::edge::create_edge(conn(), persons[at], cities[at % 2], "LIVES", {}));
        }
        add_index("Person", {"id"});
    }

    std::string start_plan(std::string_view patterns, const std::vector<std::string>& bound) {
        const validation::Scope names(bound.begin(), bound.end());
        return plan_text(*take(pattern::plan_patterns(conn(), parse_patterns(patterns), nullptr, &names)));
    }
};

struct CheapestStart {
    std::string_view patterns;
    std::vector<std::string> bound;  // names bound before the patterns
    std::string_view plan;
};

TEST_F(StartCost, ChainsStartWhereTheCountsSay) {
    const CheapestStart cases[] = {
        // A city has ten homes in, a person one out: the two cities and their twenty homes read fewer rows
        // than twenty persons and theirs, either way the chain is written.
        {"(p:Person)-[r:LIVES]->(c:City)",
         {},
         "Filter ('Person' IN p.__labels)\n"
         "  Expand (c)-[r:LIVES]-(p) Incoming\n"
         "    Scan :City AS c"},
        {"(c:City)<-[r:LIVES]-(p:Person)",
         {},
         "Filter ('Person' IN p.__labels)\n"
         "  Expand (c)-[r:LIVES]-(p) Incoming\n"
         "    Scan :City AS c"},
        // An index seek rates below the smallest scan, also of every node at the far end.
        {"(a:Person {id: 1})-[r:LIVES]->(c:City)",
         {},
         "Filter ('City' IN c.__labels)\n"
         "  Expand (a)-[r:LIVES]-(c) Outgoing\n"
         "    IndexLookup :Person(id) [id = 1] AS a"},
        {"(d)<-[r:FOLLOWS]-(a:Person {id: 1})",
         {},
         "Expand (a)-[r:FOLLOWS]-(d) Outgoing\n"
         "  IndexLookup :Person(id) [id = 1] AS a"},
        // A cycle is walked over the relationships leaving each node, whichever way it is written; the start
        // is sought by the node's lookup wherever the pattern writes it.
        {"(a:Person {id: 1})<-[r:FOLLOWS]-(b)<-[s:FOLLOWS]-(a)",
         {},
         "Filter (a.id = 1)\n"
         "  Filter ('Person' IN a.__labels)\n"
         "    Expand (b)-[r:FOLLOWS]-(a) Outgoing\n"
         "      Expand (a)-[s:FOLLOWS]-(b) Outgoing\n"
         "        IndexLookup :Person(id) [id = 1] AS a"},
        {"(a:Person {id: 1})-[r:FOLLOWS]->(b)-[s:FOLLOWS]->(a)",
         {},
         "Expand (b)-[s:FOLLOWS]-(a) Outgoing\n"
         "  Expand (a)-[r:FOLLOWS]-(b) Outgoing\n"
         "    IndexLookup :Person(id) [id = 1] AS a"},
        // A node bound before is one row: it starts over a seek and over any scan.
        {"(g:Person {id: 1})-[r:FOLLOWS]->(f)",
         {"f"},
         "Filter (g.id = 1)\n"
         "  Filter ('Person' IN g.__labels)\n"
         "    Expand (f)-[r:FOLLOWS]-(g) Incoming\n"
         "      Scan : AS f"},
        {"(c:City)<-[r:LIVES]-(p:Person)-[s:FOLLOWS]->(q)",
         {"q"},
         "Filter ('City' IN c.__labels)\n"
         "  Expand (p)-[r:LIVES]-(c) Outgoing\n"
         "    Filter ('Person' IN p.__labels)\n"
         "      Expand (q)-[s:FOLLOWS]-(p) Incoming\n"
         "        Scan : AS q"},
    };
    for (const CheapestStart& c : cases) {
        SCOPED_TRACE(c.patterns);
        EXPECT_EQ(start_plan(c.patterns, c.bound), c.plan);
    }
}

// 10 :Person {id} nodes, each following every other one (nine FOLLOWS out of each), and an index on :Person(id):
// a seek finds few persons and a person has many follows.
class DenseStartCost : public testing::PlannerTest {
  protected:
    void SetUp() override {
        std::vector<types::NodeId> persons;
        const std::vector<std::string> person{"Person"};
        for (std::int64_t id = 1; id <= 10; ++id) {
            types::PropertyMap properties;
            properties.insert_or_assign("id", types::Value(id));
            persons.push_back(take(storage::node::create_node(conn(), person, std::move(properties))));
        }
        for (const types::NodeId from : persons) {
            for (const types::NodeId to : persons) {
                if (from != to) take(storage::edge::create_edge(conn(), from, to, "FOLLOWS", {}));
            }
        }
        add_index("Person", {"id"});
    }
};

// Where both ends of a hop are sought by an index, seeking the far end beside the rows and testing the pairs reads
// fewer rows than walking every relationship of the near end: the hop then ends at the node sought. A far end
// no seek finds, a walk and an end bound before are walked to as before.
TEST_F(DenseStartCost, AHopToANodeSoughtSeeksBothEnds) {
    const CheapestStart cases[] = {
        {"(a:Person {id: 1})-[r:FOLLOWS]->(b:Person {id: 2})",
         {},
         "Expand (a)-[r:FOLLOWS]-(b) Outgoing\n"
         "  CrossProduct\n"
         "    IndexLookup :Person(id) [id = 1] AS a\n"
         "    IndexLookup :Person(id) [id = 2] AS b"},
        // Written from the other end, the hop is the same test from the node sought first.
        {"(b:Person {id: 2})<-[r:FOLLOWS]-(a:Person {id: 1})",
         {},
         "Expand (b)-[r:FOLLOWS]-(a) Incoming\n"
         "  CrossProduct\n"
         "    IndexLookup :Person(id) [id = 2] AS b\n"
         "    IndexLookup :Person(id) [id = 1] AS a"},
        // The chain walks on from the node sought.
        {"(a:Person {id: 1})-[r:FOLLOWS]->(b:Person {id: 2})-[s:FOLLOWS]->(c)",
         {},
         "Expand (b)-[s:FOLLOWS]-(c) Outgoing\n"
         "  Expand (a)-[r:FOLLOWS]-(b) Outgoing\n"
         "    CrossProduct\n"
         "      IndexLookup :Person(id) [id = 1] AS a\n"
         "      IndexLookup :Person(id) [id = 2] AS b"},
        {"(a:Person {id: 1})-[r:FOLLOWS]->(b:Person)",
         {},
         "Filter ('Person' IN b.__labels)\n"
         "  Expand (a)-[r:FOLLOWS]-(b) Outgoing\n"
         "    IndexLookup :Person(id) [id = 1] AS a"},
        {"(a:Person {id: 1})-[r:FOLLOWS*1..2]->(b:Person {id: 2})",
         {},
         "Filter (b.id = 2)\n"
         "  Filter ('Person' IN b.__labels)\n"
         "    Expand (a)-[r:FOLLOWS *1..2]-(b) Outgoing\n"
         "      IndexLookup :Person(id) [id = 1] AS a"},
    };
    for (const CheapestStart& c : cases) {
        SCOPED_TRACE(c.patterns);
        const validation::Scope names(c.bound.begin(), c.bound.end());
        EXPECT_EQ(plan_text(*take(pattern::plan_patterns(conn(), parse_patterns(c.patterns), nullptr, &names))),
                  c.plan);
    }
}

// OPTIONAL MATCH walks from the node its left side binds, not from a scan joined to it.
TEST_F(StartCost, OptionalMatchStartsAtTheBoundNode) {
    const ast::MatchStatement match = parse_match("MATCH (c:City) OPTIONAL MATCH (e:Person)-[r:LIVES]->(c) RETURN e");
    const validation::Scope bound = validation::collect_pattern_variables(match.patterns);
    pattern::OptionalMatchPlan optional =
        take(pattern::plan_optional_match(conn(), match.optional_patterns.front(), bound));
    EXPECT_EQ(plan_text(*optional.plan),
              "Filter ('Person' IN e.__labels)\n"
              "  Expand (c)-[r:LIVES]-(e) Incoming\n"
              "    Scan : AS c");
}

// A pattern comprehension, a pattern predicate and an EXISTS body written from their unbound end walk from the
// node the row binds; a seek on the other end does not outweigh it.
TEST_F(StartCost, SubqueriesStartAtTheBoundNode) {
    const std::string_view queries[] = {
        "MATCH (p) RETURN [(f)-[:FOLLOWS]->(p) | f.id]",
        "MATCH (p) RETURN (:Person {id: 1})-[:FOLLOWS]->(p)",
        "MATCH (p) RETURN EXISTS { (:Person {id: 1})-[:FOLLOWS]->(p) }",
    };
    const validation::Scope scope{"p"};
    for (const std::string_view query : queries) {
        SCOPED_TRACE(query);
        const ast::MatchStatement match = parse_match(query);
        const std::string text =
            plan_text(*take(subplans::plan_site(conn(), match.return_clause.items.front().expr, {}, scope)));
        EXPECT_NE(text.find("Expand (p)-[_anon_rel_"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with("Scan : AS p")) << text;
    }
}

}  // namespace
}  // namespace quillmere::cypher::planner
