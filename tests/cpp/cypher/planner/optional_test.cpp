// OPTIONAL MATCH planning: the new variables of each clause, its plan and predicate, and the left-deep nesting
// of successive clauses when a caller joins them by the contract.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/planner/pattern.h"
#include "cypher/planner/validation.h"
#include "pattern_support.h"

namespace quillmere::cypher::planner {
namespace {

using quillmere::testing::expect_error;
using quillmere::testing::take;
using testing::parse_match;
using testing::plan_text;

// Plans a MATCH, folds each OPTIONAL MATCH clause onto it as a LeftOuterJoin, and compares the
// nested plan text and each clause's new variables with expected values. The set of bound names
// links the clauses: it starts with the MATCH's variables and grows after each clause, so the
// order of clauses decides what counts as new. Another test skips the joining and checks only the
// error from planning a bad pattern.
class OptionalMatchPlanning : public testing::PlannerTest {
  protected:
    // The plan of the MATCH patterns with each OPTIONAL MATCH clause joined as the callers do, and the
    // optional variables of each clause.
    std::string join_clauses(std::string_view query, std::vector<std::vector<std::string>>& lists) {
        ast::MatchStatement match = parse_match(query);
        validation::Scope bound = validation::collect_pattern_variables(match.patterns);
        ir::OpPtr plan = take(pattern::plan_patterns(conn(), match.patterns));
        for (const ast::OptionalMatch& clause : match.optional_patterns) {
            // The scope passed here holds only names bound before this clause. With a, r and b
            // already bound, (b)<-[r]-(a) adds nothing and its list is empty.
            pattern::OptionalMatchPlan optional = take(pattern::plan_optional_match(conn(), clause, bound));
            // This copy and the insert below must come before the join, which moves the names out
            // of the optional plan.
            lists.push_back(optional.optional_vars);
            // Later clauses must see these names as bound: after r1 and b are added, (b)-[r2]->(c)
            // reports only r2 and c.
            bound.insert(optional.optional_vars.begin(), optional.optional_vars.end());
            // The plan so far becomes the left input, so the first clause ends up innermost and
            // the last one at the root.
            plan = take(ir::LogicalOp::make(ir::LeftOuterJoin{std::move(plan), std::move(optional.plan),
                                                              std::move(optional.optional_vars),
                                                              std::move(optional.predicate)}));
        }
        return plan_text(*plan);
    }
};

struct Case {
    std::string_view query;
    // One inner list per OPTIONAL MATCH clause, in clause order; the order of names inside a list
    // is compared too.
    std::vector<std::vector<std::string>> lists;
    std::string_view plan;  // empty: not compared (generated names)
};

TEST_F(OptionalMatchPlanning, VariablesPlansAndNesting) {
    const Case cases[] = {
        {"MATCH (a) OPTIONAL MATCH (a)-[r]->(b) RETURN a",
         {{"r", "b"}},
         "LeftOuterJoin optional [r, b]\n"
         "  Scan : AS a\n"
         "  Expand (a)-[r]-(b) Outgoing\n"
         "    Scan : AS a"},
        {"MATCH (a) OPTIONAL MATCH p = (a)-[]->(b) RETURN a",
         {{"p", "b"}},
         "LeftOuterJoin optional [p, b]\n"
         "  Scan : AS a\n"
         "  MaterializePath p nodes [a, b] rels [_anon_rel_#1]\n"
         "    Expand (a)-[_anon_rel_#1]-(b) Outgoing\n"
         "      Scan : AS a"},
        {"MATCH (a) OPTIONAL MATCH (a)-[:T]->(b), (b)-[:U]->(c) RETURN a", {{"b", "c"}}, ""},
        {"MATCH (a)-[r]->(b) OPTIONAL MATCH (b)<-[r]-(a) RETURN a",
         {{}},
         "LeftOuterJoin optional []\n"
         "  Expand (a)-[r]-(b) Outgoing\n"
         "    Scan : AS a\n"
         "  Expand (b)-[r]-(a) Incoming\n"
         "    Scan : AS b"},
        {"MATCH (a) OPTIONAL MATCH (a)-[r1]->(b) OPTIONAL MATCH (b)-[r2]->(c) RETURN a",
         {{"r1", "b"}, {"r2", "c"}},
         "LeftOuterJoin optional [r2, c]\n"
         "  LeftOuterJoin optional [r1, b]\n"
         "    Scan : AS a\n"
         "    Expand (a)-[r1]-(b) Outgoing\n"
         "      Scan : AS a\n"
         "  Expand (b)-[r2]-(c) Outgoing\n"
         "    Scan : AS b"},
        {"MATCH (a) OPTIONAL MATCH (a)-[r]->(b) WHERE b.x > 1 RETURN a",
         {{"r", "b"}},
         "LeftOuterJoin optional [r, b] on (b.x > 1)\n"
         "  Scan : AS a\n"
         "  Expand (a)-[r]-(b) Outgoing\n"
         "    Scan : AS a"},
        {"MATCH (a) OPTIONAL MATCH (x)-[]->(), (y) RETURN a", {{"x", "y"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Fresh for each case, because join_clauses only appends.
        std::vector<std::vector<std::string>> lists;
        std::string plan = join_clauses(c.query, lists);
        EXPECT_EQ(lists, c.lists);
        // Cases without a plan text still have their variable lists checked above.
        if (!c.plan.empty()) {
            EXPECT_EQ(testing::numbered_anonymous(plan), c.plan);
        }
    }
}

TEST_F(OptionalMatchPlanning, PatternErrorsPassUnchanged) {
    // The lower bound of 2 in *2..3 is what triggers the error, since only 0 or 1 is accepted.
    ast::MatchStatement match = parse_match("MATCH (a) OPTIONAL MATCH p = shortestPath((a)-[*2..3]->(b)) RETURN a");
    expect_error(pattern::plan_optional_match(conn(), match.optional_patterns.front(), {}), types::ErrorKind::Query,
                 "SemanticError(Other) at semantic analysis: shortestPath minimum hop count must be 0 or 1");
}

}  // namespace
}  // namespace quillmere::cypher::planner
