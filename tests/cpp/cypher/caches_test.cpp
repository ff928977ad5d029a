// The parse and plan caches of a database handle, and which statements the plan cache may hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/graph_test_util.h"
#include "common/result_rows.h"
#include "cypher/executor/row_support.h"
#include "cypher/parse_cache.h"
#include "cypher/parser/mod.h"
#include "cypher/plan_cache.h"
#include "cypher/planner/cost.h"
#include "cypher/planner/mod.h"
#include "storage/node/node.h"

namespace quillmere::cypher {

using quillmere::testing::copied_rows;
namespace {

using quillmere::testing::must;
using quillmere::testing::take;

TEST(ParseCache, FirstInFirstOutAlsoAfterHits) {
    parse_cache::ParseCache cache;
    std::vector<parse_cache::ParsedPtr> first;
    for (int number = 0; number < 128; ++number) {
        first.push_back(take(cache.get_or_parse(fmt::format("RETURN {}", number))));
    }
    EXPECT_EQ(cache.size(), 128u);
    // A hit hands out the stored statement, and does not make it younger.
    EXPECT_EQ(take(cache.get_or_parse("RETURN 0")), first[0]);
    const parse_cache::ParsedPtr newest = take(cache.get_or_parse("RETURN 128"));
    EXPECT_EQ(cache.size(), 128u);
    EXPECT_EQ(newest->statement, take(parser::parse("RETURN 128")));
    EXPECT_EQ(take(cache.get_or_parse("RETURN 2")), first[2]);
    // "RETURN 0" left first: asking again parses it afresh, which in turn evicts "RETURN 1".
    const parse_cache::ParsedPtr again = take(cache.get_or_parse("RETURN 0"));
    EXPECT_NE(again, first[0]);
    EXPECT_EQ(again->statement, first[0]->statement);
    EXPECT_NE(take(cache.get_or_parse("RETURN 1")), first[1]);
}

TEST(ParseCache, ParseErrorsAreReturnedAndNeverStored) {
    parse_cache::ParseCache cache;
    const Result<ast::Statement> direct = parser::parse("RETURN (");
    ASSERT_FALSE(direct.ok());
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const Result<parse_cache::ParsedPtr> got = cache.get_or_parse("RETURN (");
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().kind(), direct.error().kind());
        EXPECT_EQ(got.error().message(), direct.error().message());
        EXPECT_EQ(cache.size(), 0u);
    }
    EXPECT_TRUE(cache.usable());
}

// Plans a fixed plan on each call, counting the calls.
struct CountingPlanner {
    int calls = 0;
    plan_cache::PlanFn fn() {
        return [this]() -> Result<ir::OpPtr> {
            ++calls;
            return ir::LogicalOp::make(ir::Scan{"L", fmt::format("v{}", calls)});
        };
    }
};

TEST(PlanCache, KeysAreTextAndGenerationAndFailuresAreNotStored) {
    plan_cache::PlanCache cache;
    CountingPlanner planner;
    const plan_cache::PlanPtr first = take(cache.get_or_plan("MATCH (n) RETURN n", 0, planner.fn()));
    EXPECT_EQ(take(cache.get_or_plan("MATCH (n) RETURN n", 0, planner.fn())), first);
    EXPECT_EQ(planner.calls, 1);
    // After an index change the same text plans afresh; the old entry can no longer be hit.
    EXPECT_NE(take(cache.get_or_plan("MATCH (n) RETURN n", 1, planner.fn())), first);
    EXPECT_EQ(planner.calls, 2);
    EXPECT_EQ(cache.size(), 2u);

    int failures = 0;
    const plan_cache::PlanFn failing = [&]() -> Result<ir::OpPtr> {
        ++failures;
        return types::GraphError::syntax("cannot plan");
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Result<plan_cache::PlanPtr> got = cache.get_or_plan("RETURN x", 0, failing);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().message(), "SyntaxError(Other) at parse: cannot plan");
    }
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(cache.size(), 2u);
}

// The physical plan is made once, with the entry: every hit hands back that same plan, of the cached logical plan
// and under the memo's property references (the run takes it only under those).
TEST(PlanCache, AHitKeepsThePhysicalPlanOfItsEntry) {
    plan_cache::PlanCache cache;
    CountingPlanner planner;
    const plan_cache::CachedPlan first = take(cache.get_or_plan_with_memo("MATCH (n) RETURN n", 0, planner.fn()));
    ASSERT_NE(first.physical, nullptr);
    EXPECT_EQ(&first.physical->logical(), first.plan.get());
    EXPECT_EQ(&first.physical->refs(), &first.memo->refs());
    ASSERT_EQ(first.physical->root().ops.size(), 1u);
    EXPECT_EQ(first.physical->root().ops.front().kind, physical::OpKind::Scan);
    const plan_cache::CachedPlan again = take(cache.get_or_plan_with_memo("MATCH (n) RETURN n", 0, planner.fn()));
    EXPECT_EQ(again.physical, first.physical);
    EXPECT_EQ(planner.calls, 1);
}

TEST(PlanCache, OfTwoConcurrentMissesTheFirstStoredStays) {
    plan_cache::PlanCache cache;
    // Each planner waits until the other has started too, so both have missed before either stores.
    std::latch both_missed(2);
    auto plan_as = [&](std::string variable) -> plan_cache::PlanFn {
        return [&both_missed, variable]() -> Result<ir::OpPtr> {
            both_missed.arrive_and_wait();
            return ir::LogicalOp::make(ir::Scan{"L", variable});
        };
    };
    plan_cache::PlanPtr results[2];
    std::thread other([&] { results[1] = take(cache.get_or_plan("MATCH (n) RETURN n", 3, plan_as("b"))); });
    results[0] = take(cache.get_or_plan("MATCH (n) RETURN n", 3, plan_as("a")));
    other.join();
    EXPECT_EQ(cache.size(), 1u);
    // Each caller got its own plan; later hits give the one stored first.
    EXPECT_NE(results[0], results[1]);
    const plan_cache::PlanPtr hit = take(cache.get_or_plan("MATCH (n) RETURN n", 3, plan_as("never")));
    EXPECT_TRUE(hit == results[0] || hit == results[1]);
}

TEST(PlanCache, Cacheability) {
    struct Case {
        std::string_view query;
        bool cacheable;
    };
    const Case cases[] = {
        {"RETURN 1 LIMIT 5", true},
        {"RETURN 1 LIMIT $n", false},
        {"MATCH (n) WHERE n.x = $p RETURN n SKIP 2", true},
        {"MATCH (n) RETURN n SKIP $s", false},
        {"MATCH (n) WITH n LIMIT 3 RETURN n", true},
        {"MATCH (n) WITH n LIMIT $k RETURN n", false},
        {"MATCH (n) SET n.x = 1 WITH n LIMIT $k RETURN n", false},
        {"UNWIND [1, 2] AS x RETURN x LIMIT $n", false},
        {"UNWIND [1, 2] AS x WITH x SKIP $n RETURN x", false},
        {"UNWIND [1, 2] AS x CREATE (a {v: x}) RETURN a LIMIT $n", false},
        {"UNWIND [1, 2] AS x RETURN x", true},
        {"CREATE (a) RETURN a LIMIT $n", false},
        {"CREATE (a {k: $p}) RETURN a", true},
        {"EXPLAIN MATCH (n) RETURN n", true},
        {"EXPLAIN MATCH (n) RETURN n LIMIT $n", false},
        {"RETURN 1 AS a UNION RETURN 2 AS a", true},
        {"RETURN 1 AS a UNION ALL RETURN 2 AS a LIMIT $n", false},
        {"CREATE INDEX ON :L(p)", false},
        {"DROP INDEX ON :L(p)", false},
        {"CALL db.counts()", false},
        {"MATCH (n) CALL db.counts() YIELD label RETURN label", false},
        // A parameter anywhere in SKIP or LIMIT, also inside a pattern or a subquery there, is folded into the
        // plan of one call.
        {"MATCH (n) RETURN n LIMIT size([(n {k: $p})-->() | 1])", false},
        {"MATCH (n) RETURN n LIMIT size([(n)-->() WHERE n.k = $p | 1])", false},
        {"MATCH (n) RETURN n SKIP CASE WHEN EXISTS { MATCH (m {k: $p}) RETURN m } THEN 1 ELSE 0 END", false},
        {"MATCH (n) RETURN n LIMIT CASE WHEN (n)-[:R {w: $w}]->() THEN 1 ELSE 2 END", false},
        {"MATCH (n) RETURN n LIMIT size([(n {k: 1})-->() | 1])", true},
        // So is a count read from the clock: the plan would keep one statement's instant.
        {"RETURN 1 LIMIT date().day", false},
        {"MATCH (n) WITH n SKIP datetime.Realtime().second % 2 RETURN n", false},
        {"UNWIND [1, 2] AS x RETURN x LIMIT size([y IN [1] WHERE localtime.transaction().hour > 0])", false},
        {"RETURN datetime() AS now LIMIT 1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(plan_cache::is_plan_cacheable(take(parser::parse(c.query))), c.cacheable);
    }
}

TEST(PlanCache, TheHandleOwnsBothCachesAcrossMoves) {
    db::Database db = take(db::Database::open_memory());
    parse_cache::ParseCache& parses = db.parse_cache();
    plan_cache::PlanCache& plans = db.plan_cache();
    const parse_cache::ParsedPtr statement = take(parses.get_or_parse("RETURN 1"));
    db::Database moved = std::move(db);
    EXPECT_EQ(&moved.parse_cache(), &parses);
    EXPECT_EQ(&moved.plan_cache(), &plans);
    EXPECT_EQ(take(moved.parse_cache().get_or_parse("RETURN 1")), statement);
    EXPECT_EQ(plans.size(), 0u);
}

class PlanCacheOnDatabase : public quillmere::testing::GraphTest {
  protected:
    // The EXPLAIN text of `query`, parsed through the handle's parse cache and planned as the query entry plans:
    // through the plan cache under the current generation when the statement is cacheable, else directly.
    std::string explain(std::string_view query, const types::PropertyMap* params = nullptr) {
        const parse_cache::StatementPtr statement =
            parse_cache::statement_of(take(db_.parse_cache().get_or_parse(query)));
        const plan_cache::PlanFn plan_it = [&]() {
            ++plannings_;
            return planner::plan_with_procedures(conn(), *statement, procedure::ProcedureRegistry{}, params);
        };
        const plan_cache::PlanPtr plan =
            plan_cache::is_plan_cacheable(*statement)
                ? take(db_.plan_cache().get_or_plan(query, db_.index_generation().current(), plan_it))
                : plan_cache::PlanPtr(take(plan_it()));
        const std::vector<quillmere::testing::Row> rows = copied_rows(cost::format_explain(conn(), *plan));
        EXPECT_EQ(rows.size(), 1u);
        const std::string* text = rows.at(0).get("plan")->if_string();
        return text == nullptr ? "" : *text;
    }
    int plannings_ = 0;
};

TEST_F(PlanCacheOnDatabase, AnIndexChangeRetiresTheCachedPlan) {
    for (int node = 0; node < 2; ++node) take(storage::node::create_node(conn(), std::vector<std::string>{"Person"}, {}));
    const std::string query = "MATCH (n:Person) WHERE n.name = 'Ann' RETURN n.name";
    const std::string scanned =
        "Project (est. 1 rows)\n"
        "  Filter (est. 1 rows)\n"
        "    (hint: no index on :Person(name); consider `db.execute(\"CREATE INDEX ON :Person(name)\")` to "
        "turn this Scan+Filter into an IndexLookup)\n"
        "    Scan :Person AS n (est. 2 rows)";
    EXPECT_EQ(explain(query), scanned);
    EXPECT_EQ(explain(query), scanned);
    EXPECT_EQ(plannings_, 1);

    must(db_.begin_write());
    must(db_.create_index("Person", "name"));
    must(db_.commit());
    EXPECT_EQ(explain(query), "Project (est. 1 rows)\n  IndexLookup :Person.(name = String(\"Ann\")) AS n (est. 1 rows)");
    EXPECT_EQ(plannings_, 2);

    const std::string grouped = "MATCH (n:Person) RETURN n.name AS k, count(*) AS c ORDER BY c DESC LIMIT 3";
    EXPECT_EQ(explain(grouped),
              "Limit 3 (est. 1 rows)\n"
              "  Project (est. 1 rows)\n"
              "    Sort (est. 1 rows)\n"
              "      Aggregate (keys=1, aggs=1) (est. 1 rows)\n"
              "        Scan :Person AS n (est. 2 rows)");
    EXPECT_EQ(explain(grouped), explain(grouped));
    EXPECT_EQ(plannings_, 3);
}

// A statement repeated on one handle runs its cached plan with the schemas remembered with it; its rows stay
// those of the statement as it reads at that moment: with other parameters, after an index on the key is
// created or dropped, after writes that add nodes (one with the key as a float) and relationships, and next to a
// statement of the same shape that reads other properties.
TEST_F(PlanCacheOnDatabase, ARepeatedStatementKeepsItsRowsAcrossIndexAndDataChanges) {
    using executor::testing::rows_text;
    take(db_.execute_with_params("CREATE (a:Person {id: 1, name: 'a'}), (b:Person {id: 2, name: 'b'}), "
                                 "(c:Person {id: 3, name: 'c'}), (a)-[:FOLLOWS]->(b), (a)-[:FOLLOWS]->(c), "
                                 "(b)-[:FOLLOWS]->(c)",
                                 nullptr));
    const std::string ids = "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN f.id";
    const std::string names = "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN f.name, p.name";
    struct Case {
        std::string_view change;  // run before the queries; empty: none
        std::int64_t id;
        std::string_view want_ids;
        std::string_view want_names;
    };
    const Case cases[] = {
        {"", 1, "f.id=I64(2)\nf.id=I64(3)\n", "f.name=String(\"b\"), p.name=String(\"a\")\n"
                                              "f.name=String(\"c\"), p.name=String(\"a\")\n"},
        {"", 2, "f.id=I64(3)\n", "f.name=String(\"c\"), p.name=String(\"b\")\n"},
        {"CREATE INDEX ON :Person(id)", 1, "f.id=I64(2)\nf.id=I64(3)\n",
         "f.name=String(\"b\"), p.name=String(\"a\")\nf.name=String(\"c\"), p.name=String(\"a\")\n"},
        {"MATCH (b:Person {id: 2}) CREATE (:Person {id: 2.0, name: 'd'})-[:FOLLOWS]->(b)", 2,
         "f.id=I64(3)\nf.id=I64(2)\n",
         "f.name=String(\"c\"), p.name=String(\"b\")\nf.name=String(\"b\"), p.name=String(\"d\")\n"},
        {"DROP INDEX ON :Person(id)", 2, "f.id=I64(3)\nf.id=I64(2)\n",
         "f.name=String(\"c\"), p.name=String(\"b\")\nf.name=String(\"b\"), p.name=String(\"d\")\n"},
        {"MATCH (c:Person {id: 3}) CREATE (c)-[:FOLLOWS]->(:Person {id: 4, name: 'e'})", 3, "f.id=I64(4)\n",
         "f.name=String(\"e\"), p.name=String(\"c\")\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        SCOPED_TRACE(c.id);
        if (!c.change.empty()) take(copied_rows(db_.execute_with_params(c.change, nullptr)));
        const types::PropertyMap params{{"id", types::Value(c.id)}};
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(rows_text(copied_rows(db_.execute_with_params(ids, &params))), c.want_ids);
            EXPECT_EQ(rows_text(copied_rows(db_.execute_with_params(names, &params))), c.want_names);
        }
    }
}

TEST_F(PlanCacheOnDatabase, ALimitFromAParameterIsFoldedAfreshOnEveryCall) {
    const std::string query = "MATCH (n:Person) RETURN n LIMIT $n";
    for (const std::int64_t limit : {2, 3}) {
        SCOPED_TRACE(limit);
        const types::PropertyMap params{{"n", types::Value(limit)}};
        EXPECT_EQ(explain(query, &params), fmt::format("Limit {} (est. {} rows)\n  Project (est. 1000 rows)\n"
                                              "    Scan :Person AS n (est. 1000 rows)",
                                              limit, limit));
    }
    EXPECT_EQ(plannings_, 2);
    EXPECT_EQ(db_.plan_cache().size(), 0u);
}

}  // namespace
}  // namespace quillmere::cypher
