// The passes over a built plan: each is found by its name and can be switched off alone, and each changes the plan
// it names and nothing else.
#include "cypher/planner/passes.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "pattern_support.h"

namespace quillmere::cypher::planner {

namespace {

using quillmere::testing::take;
using testing::plan_text;

class PassesTest : public testing::PlannerTest {
  protected:
    std::string text_of(std::string_view query, const passes::PassSwitches& switches) {
        const ast::Statement statement = take(parser::parse(query));
        return plan_text(*take(plan_with_procedures(conn(), statement, procedure::ProcedureRegistry{}, nullptr,
                                                    nullptr, switches)));
    }
};

TEST(PassNames, EveryPassIsFoundByItsNameAndNoOtherNameFindsOne) {
    for (std::size_t at = 0; at < passes::kPassCount; ++at) {
        EXPECT_EQ(passes::pass_named(passes::kPassNames[at]), static_cast<passes::Pass>(at));
    }
    EXPECT_FALSE(passes::pass_named("").has_value());
    EXPECT_FALSE(passes::pass_named("Id_Seek").has_value());
}

struct PassCase {
    std::string_view pass;
    std::string_view query;
    std::string_view with_pass;
    std::string_view without_pass;  // empty: any other plan
};

TEST_F(PassesTest, EachPassAloneMakesItsChange) {
    const PassCase cases[] = {
        {"predicate_normal_form", "UNWIND $xs AS x WITH x WHERE NOT NOT 3 < x AND x IN [$v] RETURN x",
         "Project return x\n  Filter (x > 3) AND (x = $v)\n    Project x\n      Unwind $xs AS x\n        EmptyRow",
         "Project return x\n  Filter NOT NOT (3 < x) AND (x IN [$v])\n    Project x\n      Unwind $xs AS x\n        EmptyRow"},
        {"predicate_normal_form", "MATCH (n) WITH n WHERE any(x IN $xs WHERE n.k = x) RETURN n",
         "Project return n\n  Filter (n.k IN $xs)\n    Scan : AS n", ""},
        {"aggregate_normal_form", "MATCH (a)-->(b) RETURN size(collect(DISTINCT b.k))",
         "Project return `collect(DISTINCT b.k)` AS size(collect(DISTINCT b.k))\n"
         "  Aggregate keys [] aggs [collect(DISTINCT b.k)]\n    Expand (a)-[_anon_rel_0]-(b) Outgoing\n      Scan : AS a",
         "Project return size(collect(DISTINCT b.k))\n  Aggregate keys [] aggs [collect(DISTINCT b.k)]\n"
         "    Expand (a)-[_anon_rel_1]-(b) Outgoing\n      Scan : AS a"},
        {"id_seek", "MATCH (n) WHERE id(n) = 5 RETURN n", "Project return n\n  IdLookup n = 5",
         "Project return n\n  Filter (id(n) = 5)\n    Scan : AS n"},
        {"correlated_hop", "MATCH (a)-->(m) WITH DISTINCT m MATCH (m:L)-->(x) RETURN x",
         "Project return x\n  Expand (m)-[_anon_rel_3]-(x) Outgoing\n    Filter ('L' IN m.__labels)\n      Distinct\n"
         "        Project m\n          Expand (a)-[_anon_rel_2]-(m) Outgoing\n            Scan : AS a",
         ""},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.query);
        passes::PassSwitches off;
        off.turn_off(*passes::pass_named(c.pass));
        EXPECT_EQ(text_of(c.query, {}), c.with_pass);
        if (c.without_pass.empty()) {
            EXPECT_NE(text_of(c.query, off), c.with_pass);
        } else {
            EXPECT_EQ(text_of(c.query, off), c.without_pass);
        }
    }
}

struct CountCase {
    std::string_view query;
    bool counts_rows;
};

TEST_F(PassesTest, ACountOfAVariableNoRowHoldsNullInCountsTheRows) {
    const CountCase cases[] = {
        {"MATCH (a)-[r]->(b) RETURN a, count(r)", true},
        {"MATCH (a)-[r*1..2]->(b) RETURN count(r)", true},
        {"MATCH p = (a)-->(b) RETURN count(p)", true},
        {"MATCH (a)-[r]->(b) WITH a, r AS s RETURN a, count(s)", true},
        {"MATCH (a) MATCH (a)-->(b) RETURN count(b)", true},
        // The optional side, a value and a name a projection computes may be null.
        {"MATCH (a) OPTIONAL MATCH (a)-->(b) RETURN a, count(b)", false},
        {"UNWIND [1, null] AS x RETURN count(x)", false},
        {"MATCH (a) WITH a, a.k AS k RETURN count(k)", false},
        {"MATCH (a) WITH a, null AS b RETURN count(b)", false},
        // DISTINCT counts values, not rows.
        {"MATCH (a)-->(b) RETURN count(DISTINCT b)", false},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.query);
        const ast::Statement statement = take(parser::parse(c.query));
        const ir::OpPtr plan = take(plan_with_procedures(conn(), statement, procedure::ProcedureRegistry{}, nullptr));
        const ir::Aggregate* aggregate = nullptr;
        ir::for_each_operator(*plan, [&](const ir::LogicalOp& op) {
            if (aggregate == nullptr) aggregate = op.get_if<ir::Aggregate>();
        });
        ASSERT_NE(aggregate, nullptr);
        ASSERT_EQ(aggregate->aggregates.size(), 1u);
        EXPECT_EQ(aggregate->aggregates.front().arg.kind.is<ast::ExprKind::Star>(), c.counts_rows);
    }
}

}  // namespace

}  // namespace quillmere::cypher::planner
