// The two plan rewrites on whole statements planned through the entry (which runs them), and their helpers.
#include "common/result_rows.h"
#include "cypher/planner/rewrite.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cypher/parser/mod.h"
#include "cypher/planner/cost.h"
#include "cypher/planner/mod.h"
#include "pattern_support.h"
#include "plan_support.h"

namespace quillmere::cypher::planner {

using quillmere::testing::copied_rows;
namespace {

using quillmere::testing::must;
using quillmere::testing::take;
using testing::expr_text;
using testing::plan_text;

enum class Fts { Trigram, TrigramCi, Word };

class RewriteTest : public testing::PlannerTest {
  protected:
    ir::OpPtr plan_of(std::string_view query) {
        const ast::Statement statement = take(parser::parse(query));
        return take(plan_with_procedures(conn(), statement, procedure::ProcedureRegistry{}, nullptr));
    }
    std::string text_of(std::string_view query) { return plan_text(*plan_of(query)); }

    void add_fulltext(Fts kind, const std::string& label, const std::string& property) {
        must(db_.begin_write());
        switch (kind) {
            case Fts::Trigram: must(db_.create_fulltext_index(label, property)); break;
            case Fts::TrigramCi: must(db_.create_fulltext_index_ci(label, property)); break;
            case Fts::Word: must(db_.create_fulltext_index_word(label, property)); break;
        }
        must(db_.commit());
    }
};

struct Case {
    std::string_view query;
    std::string_view plan;
};

TEST_F(RewriteTest, IdConjunctsBecomeLookupsUnderTheRestOfTheirFilter) {
    const Case cases[] = {
        {"MATCH (n) WHERE id(n) = 5 RETURN n", "Project return n\n  IdLookup n = 5"},
        {"MATCH (n) WHERE 5 = ID(n) RETURN n", "Project return n\n  IdLookup n = 5"},
        {"MATCH (n) WHERE id(n) = $p RETURN n", "Project return n\n  IdLookup n = $p"},
        // The scanned label and the other conjuncts stay tested on the node the id finds.
        {"MATCH (n:L) WHERE id(n) = 5 RETURN n", "Project return n\n  Filter ('L' IN n.__labels)\n    IdLookup n = 5"},
        {"MATCH (n) WHERE id(n) = 5 AND n.x = 1 RETURN n", "Project return n\n  Filter (n.x = 1)\n    IdLookup n = 5"},
        {"MATCH (n:L {k: 2}) WHERE n.x > 1 AND id(n) = 5 RETURN n",
         "Project return n\n  Filter ('L' IN n.__labels) AND (n.x > 1)\n    Filter (n.k = 2)\n      IdLookup n = 5"},
        // A chain starts at the node its id finds, wherever the node is written; so do a shortest path's ends.
        {"MATCH (f)<-[r:R]-(p) WHERE id(p) = $p RETURN f",
         "Project return f\n  Expand (p)-[r:R]-(f) Outgoing\n    IdLookup p = $p"},
        {"MATCH (a:A)-[r:R]->(b:B) WHERE id(b) = 3 AND a.x = 1 RETURN a",
         "Project return a\n  Filter ('B' IN b.__labels)\n    Filter (a.x = 1)\n      Filter ('A' IN a.__labels)\n"
         "        Expand (b)-[r:R]-(a) Incoming\n          IdLookup b = 3"},
        {"MATCH p = shortestPath((a)-[:R*]->(b)) WHERE id(a) = 1 AND id(b) = 2 RETURN p",
         "Project return p\n  ShortestPath (a)-[R]-(b) p max 50 Outgoing\n    CrossProduct\n      IdLookup a = 1\n"
         "      IdLookup b = 2"},
        // An id read from another node of the chain is known only once that node is bound: it stays a filter.
        {"MATCH (f)<-[r:R]-(p) WHERE id(p) = f.ref RETURN f",
         "Project return f\n  Filter (id(p) = f.ref)\n    Expand (f)-[r:R]-(p) Incoming\n      Scan : AS f"},
        // An id expression naming the variable itself keeps the filter.
        {"MATCH (n) WHERE id(n) = n.x RETURN n", "Project return n\n  Filter (id(n) = n.x)\n    Scan : AS n"},
        {"MATCH (n) WHERE id(n) = n.x + 1 RETURN n",
         "Project return n\n  Filter (id(n) = (n.x + 1))\n    Scan : AS n"},
        // Nor where the id depends on n deeper down: the lookup would compute it before n is bound.
        {"MATCH (n) WHERE id(n) = n.refs[0] RETURN n", "Project return n\n  Filter (id(n) = n.refs[0])\n    Scan : AS n"},
        // A later MATCH joined per row: the join stays, its right side becomes the lookup, reading `a`.
        {"MATCH (a:A) MATCH (m) WHERE id(m) = a.ref RETURN m",
         "Project return m\n  CorrelatedJoin\n    Scan :A AS a\n    IdLookup m = a.ref"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(text_of(c.query), c.plan);
    }
    // A pattern that names n inside the id expression keeps the filter as well.
    const ir::OpPtr plan = plan_of("MATCH (n) WHERE id(n) = size([(n)-->() | 1]) RETURN n");
    EXPECT_EQ(plan->inputs().front()->kind(), ir::OpKind::Filter);
}

TEST_F(RewriteTest, IdLookupShowsInExplain) {
    const ir::OpPtr plan = plan_of("MATCH (n) WHERE id(n) = 7 RETURN n");
    // The rewritten operators' heights are those of the smaller tree.
    EXPECT_EQ(plan->height(), 2u);
    const std::vector<quillmere::testing::Row> rows = copied_rows(cost::format_explain(conn(), *plan));
    ASSERT_EQ(rows.size(), 1u);
    const std::string* text = rows[0].get("plan")->if_string();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->rfind("Project (est. 1 rows)\n  IdLookup id(n) = ", 0), 0u) << *text;
}

// A lookup is ranked, its scores read from the index, exactly when the statement may read them: score() anywhere
// in it, in any letter case, subqueries included.
TEST_F(RewriteTest, LookupsAreRankedWhereTheStatementReadsScores) {
    add_nodes({"Doc"}, 2);
    add_fulltext(Fts::Trigram, "Doc", "title");
    struct Case {
        const char* query;
        bool ranked;
    };
    const Case cases[] = {
        {"MATCH (d:Doc) WHERE d.title CONTAINS 'abc' RETURN count(*)", false},
        {"MATCH (d:Doc) WHERE d.title CONTAINS 'abc' RETURN d.title, score(d) AS s", true},
        {"MATCH (d:Doc) WHERE d.title CONTAINS 'abc' WITH d AS e RETURN SCORE(e)", true},
        {"MATCH (d:Doc) WHERE d.title CONTAINS 'abc' RETURN d ORDER BY score(d) DESC", true},
        {"MATCH (d:Doc) WHERE d.title CONTAINS 'abc' AND EXISTS { MATCH (x) WHERE score(d) > 0 } RETURN d", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const ir::OpPtr plan = plan_of(c.query);
        std::vector<const ir::LogicalOp*> pending{plan.get()};
        const ir::FullTextLookup* lookup = nullptr;
        while (!pending.empty() && lookup == nullptr) {
            const ir::LogicalOp* op = pending.back();
            pending.pop_back();
            lookup = op->get_if<ir::FullTextLookup>();
            for (const ir::LogicalOp* input : op->inputs()) pending.push_back(input);
        }
        ASSERT_NE(lookup, nullptr) << plan_text(*plan);
        EXPECT_EQ(lookup->ranked, c.ranked);
    }
}

TEST_F(RewriteTest, TextFiltersFollowTheTokenizerOfTheCoveringIndex) {
    add_nodes({"Doc"}, 2);
    add_fulltext(Fts::Trigram, "Doc", "title");
    add_fulltext(Fts::TrigramCi, "Doc", "body");
    add_fulltext(Fts::Word, "Doc", "note");
    const Case cases[] = {
        {"MATCH (d:Doc) WHERE d.title CONTAINS 'x' RETURN d",
         "Project return d\n  FullTextLookup :Doc.title CONTAINS 'x' AS d"},
        {"MATCH (d:Doc) WHERE d.title ENDS WITH $q RETURN d",
         "Project return d\n  FullTextLookup :Doc.title ENDS WITH $q AS d"},
        // Lowered on both sides: only the case-insensitive trigram index serves it; the query is the inner $q.
        {"MATCH (d:Doc) WHERE toLower(d.title) CONTAINS toLower($q) RETURN d",
         "Project return d\n  Filter (toLower(d.title) CONTAINS toLower($q))\n    Scan :Doc AS d"},
        {"MATCH (d:Doc) WHERE tolower(d.body) CONTAINS TOLOWER($q) RETURN d",
         "Project return d\n  FullTextLookup :Doc.body CONTAINS $q lowered AS d"},
        {"MATCH (d:Doc) WHERE d.body STARTS WITH 'a' RETURN d",
         "Project return d\n  FullTextLookup :Doc.body STARTS WITH 'a' AS d"},
        // Each branch of a disjunction keeps its own lowering.
        {"MATCH (d:Doc) WHERE toLower(d.body) CONTAINS toLower($q) OR d.body ENDS WITH 'z' RETURN d",
         "Project return d\n  Union\n    FullTextLookup :Doc.body CONTAINS $q lowered AS d\n"
         "    FullTextLookup :Doc.body ENDS WITH 'z' AS d"},
        // toLower on the left alone is no text comparison.
        {"MATCH (d:Doc) WHERE toLower(d.body) CONTAINS 'a' RETURN d",
         "Project return d\n  Filter (toLower(d.body) CONTAINS 'a')\n    Scan :Doc AS d"},
        // A word index, no index, an unlabelled scan: nothing changes.
        {"MATCH (d:Doc) WHERE d.note CONTAINS 'x' RETURN d",
         "Project return d\n  Filter (d.note CONTAINS 'x')\n    Scan :Doc AS d"},
        {"MATCH (d:Doc) WHERE d.other CONTAINS 'x' RETURN d",
         "Project return d\n  Filter (d.other CONTAINS 'x')\n    Scan :Doc AS d"},
        // A text computed from the scanned node itself cannot be looked up before the node is bound.
        {"MATCH (d:Doc) WHERE d.title CONTAINS d.word RETURN d",
         "Project return d\n  Filter (d.title CONTAINS d.word)\n    Scan :Doc AS d"},
        {"MATCH (d:Doc) WHERE toLower(d.body) CONTAINS toLower(d.words[0]) RETURN d",
         "Project return d\n  Filter (toLower(d.body) CONTAINS toLower(d.words[0]))\n    Scan :Doc AS d"},
        {"MATCH (d) WHERE d.title CONTAINS 'x' RETURN d",
         "Project return d\n  Filter (d.title CONTAINS 'x')\n    Scan : AS d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(text_of(c.query), c.plan);
    }
}

TEST_F(RewriteTest, ConjunctionsKeepTheirRestAndDisjunctionsBecomeUnions) {
    add_nodes({"Doc"}, 2);
    add_fulltext(Fts::Trigram, "Doc", "title");
    const Case cases[] = {
        {"MATCH (d:Doc) WHERE d.age > 3 AND d.title STARTS WITH 'A' RETURN d",
         "Project return d\n  FullTextLookup :Doc.title STARTS WITH 'A' AS d residual (d.age > 3)"},
        // Several other conjuncts are joined left-deep, in their order.
        {"MATCH (d:Doc) WHERE d.a = 1 AND d.title CONTAINS 'x' AND d.b = 2 AND d.c = 3 RETURN d",
         "Project return d\n  FullTextLookup :Doc.title CONTAINS 'x' AS d residual (d.a = 1) AND (d.b = 2) AND "
         "(d.c = 3)"},
        // Only the first text comparison is tried: an unindexed one first blocks the indexed one.
        {"MATCH (d:Doc) WHERE d.other CONTAINS 'x' AND d.title CONTAINS 'y' RETURN d",
         "Project return d\n  Filter (d.other CONTAINS 'x') AND (d.title CONTAINS 'y')\n    Scan :Doc AS d"},
        {"MATCH (d:Doc) WHERE d.title CONTAINS 'x' OR d.title ENDS WITH 'y' RETURN d",
         "Project return d\n  Union\n    FullTextLookup :Doc.title CONTAINS 'x' AS d\n"
         "    FullTextLookup :Doc.title ENDS WITH 'y' AS d"},
        // One operand that is no indexed text comparison leaves the whole filter as it was.
        {"MATCH (d:Doc) WHERE d.title CONTAINS 'x' OR d.age > 3 RETURN d",
         "Project return d\n  Filter ((d.title CONTAINS 'x') OR (d.age > 3))\n    Scan :Doc AS d"},
        {"MATCH (d:Doc) WHERE d.title CONTAINS 'x' OR d.other CONTAINS 'y' RETURN d",
         "Project return d\n  Filter ((d.title CONTAINS 'x') OR (d.other CONTAINS 'y'))\n    Scan :Doc AS d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(text_of(c.query), c.plan);
    }
}

TEST_F(RewriteTest, TextFilterOverACorrelatedJoinRewritesOnItsRightSide) {
    add_nodes({"Doc"}, 2);
    add_fulltext(Fts::Trigram, "Doc", "title");
    const Case cases[] = {
        {"MATCH (a:A) MATCH (d:Doc) WHERE d.title CONTAINS a.word RETURN d",
         "Project return d\n  CorrelatedJoin\n    Scan :A AS a\n    FullTextLookup :Doc.title CONTAINS a.word AS d"},
        // The disjunction reads d alone: it moves to the right side, where the scan becomes a union of lookups.
        {"MATCH (a:A) MATCH (d:Doc) WHERE d.title CONTAINS 'x' OR d.title CONTAINS 'y' RETURN d",
         "Project return d\n  CorrelatedJoin\n    Scan :A AS a\n    Union\n"
         "      FullTextLookup :Doc.title CONTAINS 'x' AS d\n      FullTextLookup :Doc.title CONTAINS 'y' AS d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(text_of(c.query), c.plan);
    }
}

TEST(RewriteHelpers, TextMatchesAndTheirResidual) {
    const ast::MatchStatement match =
        testing::parse_match("MATCH (n) WHERE n.a = 1 AND toLower(n.t) STARTS WITH toLower($q) AND n.b = 2 RETURN 1");
    std::optional<FtsMatch> found = extract_fts_predicate(*match.where_clause, "n");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->property, "t");
    EXPECT_EQ(expr_text(found->query), "$q");
    EXPECT_TRUE(found->lowered);
    EXPECT_EQ(found->mode, 1);
    ASSERT_TRUE(found->residual.has_value());
    EXPECT_EQ(expr_text(*found->residual), "(n.a = 1) AND (n.b = 2)");
    // The residual is built by the planner: no source span on the joining AND.
    EXPECT_TRUE(found->residual->span.is_absent());
    EXPECT_FALSE(extract_fts_predicate(*match.where_clause, "m").has_value());
}

}  // namespace
}  // namespace quillmere::cypher::planner
