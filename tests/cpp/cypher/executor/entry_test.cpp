// The query entry: parameters and the per-thread slots, the read-only refusal and EXPLAIN, the index generation,
// hop bounds checked before anything runs, the row cap, UNION's sameness, and the tallest plan on a small stack.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/deep_input_support.h"
#include "common/result_rows.h"
#include "cypher/eval/regex_cache.h"
#include "cypher/executor/run.h"
#include "cypher/record/variable_layout.h"
#include "entry_fixture.h"
#include "row_support.h"
#include "storage/index/index.h"
#include "types/text.h"

namespace quillmere::cypher::executor::testing {

using quillmere::testing::copied_rows;
namespace {

using types::PropertyMap;
using types::Value;

constexpr const char* kUnresolvedX =
    "ArgumentError(MissingParameter) at runtime: unresolved parameter: $x\n"
    "  hint: pass `x` with the query's parameters, as in `db.query(text, {\"x\": ...})`";

enum class Params { None, Empty, Given };

// Without a map nothing is checked and a parameter fails where it is used; an empty map fails the check.
TEST_F(EntryTest, ParametersAreCheckedOnlyAgainstAGivenMap) {
    const std::string name_index[] = {"name"};
    quillmere::testing::must(storage::index::create_composite_index(conn(), "Person", name_index));
    struct Case {
        const char* query;
        Params params;
        std::string error;  // empty: the query runs and column v holds `want`
        Value want;
    };
    const Case kCases[] = {
        {"RETURN $x AS v", Params::Empty, "ArgumentError(Other) at semantic analysis: missing parameter: $x", {}},
        {"RETURN $x AS v", Params::None, kUnresolvedX, {}},
        {"RETURN $x AS v", Params::Given, "", Value(5)},
        // Through the index: the key is resolved by the lookup, with its own text.
        {"MATCH (n:Person) WHERE n.name = $p RETURN n.age AS v", Params::None,
         "ArgumentError(MissingParameter) at runtime: missing parameter: $p", {}},
        {"MATCH (n:Person) WHERE n.name = $p RETURN n.age AS v", Params::Empty,
         "ArgumentError(Other) at semantic analysis: missing parameter: $p", {}},
        {"MATCH (n:Person) WHERE n.name = $p RETURN n.age AS v", Params::Given, "", Value(30)},
    };
    const PropertyMap empty;
    const PropertyMap given = props({{"x", 5}, {"p", "Ann"}});
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        SCOPED_TRACE(static_cast<int>(c.params));
        const PropertyMap* params = c.params == Params::None ? nullptr : c.params == Params::Empty ? &empty : &given;
        Result<Rows> rows = run(c.query, params);
        if (!c.error.empty()) {
            EXPECT_EQ(error_text(rows), c.error);
            continue;
        }
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        ASSERT_EQ(rows->size(), 1u);
        ASSERT_NE((*rows)[0].get("v"), nullptr);
        EXPECT_EQ(*(*rows)[0].get("v"), c.want);
    }
}

// Each way a call can end gives its own outcome; a call that gives no map sees no parameters, whatever an earlier
// call was given.
TEST_F(EntryTest, EveryExitGivesItsOwnOutcome) {
    const PropertyMap empty;
    const PropertyMap given = props({{"x", 1}});
    struct Case {
        const char* name;
        const char* query;
        const PropertyMap* params;
        std::string error;
    };
    const Case kCases[] = {
        {"success without a map", "RETURN 'ab' =~ 'a.' AS v", nullptr, ""},
        {"success with a map", "RETURN $x =~ 'a.' AS v", &given, ""},
        {"parse failure", "RETURN", nullptr, "*"},
        {"parameter check failure", "RETURN $x AS v", &empty,
         "ArgumentError(Other) at semantic analysis: missing parameter: $x"},
        {"planning failure", "MATCH (n) RETURN m AS v", nullptr, "*"},
        {"runtime failure, outer map hidden", "RETURN $x AS v", nullptr, kUnresolvedX},
        {"runtime failure in a pattern", "RETURN 'a' =~ '(' AS v", nullptr, "*"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Result<Rows> rows = run(c.query, c.params);
        if (c.error.empty()) {
            EXPECT_TRUE(rows.ok()) << error_text(rows);
        } else if (c.error == "*") {
            EXPECT_FALSE(rows.ok());
        } else {
            EXPECT_EQ(error_text(rows), c.error);
        }
    }
}

TEST_F(EntryTest, ReadOnlyContextRefusesWritesAndStillAnswersExplain) {
    ExecContext read_only;
    read_only.read_only = true;
    Result<Rows> refused = run("CREATE (n:Thing {k: 1})", nullptr, std::move(read_only));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), types::ErrorKind::Transaction);
    EXPECT_EQ(refused.error().message(),
              "transaction error: write operations are not permitted inside a read transaction\n"
              "  hint: run it with `db.execute(text)` or in a write transaction from `db.begin_write()`, "
              "or remove the CREATE/SET/DELETE/MERGE/REMOVE clause");
    EXPECT_EQ(quillmere::testing::query_int(conn(), "SELECT count(*) FROM nodes"), 2);

    ExecContext explain_ctx;
    explain_ctx.read_only = true;
    Result<Rows> explained = run("EXPLAIN MATCH (n:Person) RETURN n.name AS v", nullptr, std::move(explain_ctx));
    ASSERT_TRUE(explained.ok()) << error_text(explained);
    ASSERT_EQ(explained->size(), 1u);
    const quillmere::testing::Row& plan_row = (*explained)[0];
    ASSERT_EQ(plan_row.size(), 1u);
    ASSERT_NE(plan_row.get("plan"), nullptr);
    ASSERT_NE(plan_row.get("plan")->if_string(), nullptr);
    EXPECT_NE(plan_row.get("plan")->if_string()->find("Scan"), std::string::npos) << *plan_row.get("plan")->if_string();

    ExecContext writable;
    EXPECT_EQ(column("CREATE (n:Thing {k: 1})", "v", nullptr, std::move(writable)), std::vector<Value>{});
    EXPECT_EQ(quillmere::testing::query_int(conn(), "SELECT count(*) FROM nodes"), 3);

    ExecContext reading;
    reading.read_only = true;
    EXPECT_EQ(column("MATCH (n:Person) RETURN n.name AS v", "v", nullptr, std::move(reading)),
              (std::vector<Value>{"Ann", "Bob"}));
}

ir::OpPtr scan() { return make(ir::Scan{"Person", "n"}); }
ir::OpPtr create_node() { return make(ir::CreateNode{{"Thing"}, std::string("m"), {}}); }

// Each cache is used only when given; a plan cache without the index generation cannot key a plan, so it is
// left alone.
TEST_F(EntryTest, EachCacheIsOptionalOnItsOwn) {
    struct Case {
        const char* name;
        bool parse_cache;
        bool plan_cache;
        bool generation;
        std::size_t parsed;
        std::size_t planned;
    };
    const Case kCases[] = {
        {"all three", true, true, true, 1, 1},
        {"none", false, false, false, 0, 0},
        {"parse cache only", true, false, false, 1, 0},
        {"plan cache without generation", false, true, false, 0, 0},
        {"plan cache with generation", false, true, true, 0, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        db::Database db = take(db::Database::open_memory());
        const QueryCaches given{c.parse_cache ? &db.parse_cache() : nullptr, c.plan_cache ? &db.plan_cache() : nullptr,
                                c.generation ? &db.index_generation() : nullptr};
        for (int round = 0; round < 2; ++round) {
            Result<Rows> rows = copied_rows(execute_cypher(db.conn(), "RETURN 1 AS v", nullptr, ExecContext{}, given));
            ASSERT_TRUE(rows.ok()) << error_text(rows);
            ASSERT_EQ(rows->size(), 1u);
        }
        EXPECT_EQ(db.parse_cache().size(), c.parsed);
        EXPECT_EQ(db.plan_cache().size(), c.planned);
    }
}

// A statement run again over its cached plan works out no variable layout: each operator takes its slots from the
// layouts the plan holds (record::layouts_worked_out counts every one worked out anywhere). One statement per
// kind of reading operator; each gives the same rows both times.
TEST_F(EntryTest, CachedPlanRunsWithoutLayingOutVariables) {
    ASSERT_TRUE(run("CREATE INDEX ON :Person(name)").ok());
    const char* const kQueries[] = {
        "MATCH (p:Person {name: 'Ann'}) RETURN p.name, p.age",
        "MATCH (p:Person) WHERE p.age > 20 RETURN p ORDER BY p.age LIMIT 5",
        "MATCH (a:Person)-[r:KNOWS]->(b) WHERE r.since > 2000 RETURN a, r, b.name",
        "MATCH p = (a:Person)-[:KNOWS]->(b) RETURN length(p), nodes(p)",
        "UNWIND [1, 2] AS x MATCH (n:Person) RETURN x, count(n), collect(n.name)",
        "MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) RETURN a.name, b.name",
        "MATCH (a:Person) WITH a MATCH (a)-[k:KNOWS]->(b) RETURN b.name, k.since",
        "MATCH (a:Person), (b:Person) WHERE a.age < b.age RETURN a.name, b.name",
        "MATCH (a:Person {name: 'Ann'})-[:KNOWS*1..3]->(x) RETURN count(DISTINCT x)",
        "MATCH (a:Person)-[:KNOWS]->(b) RETURN count(*)",
        "UNWIND [{k: 1}, {k: 2}] AS m RETURN m.k",
        "MATCH (n) RETURN n.name AS name SKIP 1",
    };
    for (const char* query : kQueries) {
        SCOPED_TRACE(query);
        Result<Rows> first = run(query);
        ASSERT_TRUE(first.ok()) << error_text(first);
        const std::uint64_t before = record::layouts_worked_out();
        Result<Rows> again = run(query);
        ASSERT_TRUE(again.ok()) << error_text(again);
        EXPECT_EQ(record::layouts_worked_out() - before, 0u);
        EXPECT_EQ(again.value(), first.value());
    }
}

// A chain of writing clauses plans a pipeline per clause, each a write over the records of all the clauses below
// it (here CREATE clauses over an UNWIND, each run per record). No write reads the variable layouts of its own
// records, so none are laid out for a write alone: laying out each would cost the chain the square of its records'
// width. Twice the clauses, about twice the layouts.
TEST_F(EntryTest, WriteClauseChainsLayOutAboutLinearly) {
    const auto laid_out = [&](int clauses) {
        std::string text = "UNWIND [0] AS z";
        for (int at = 0; at < clauses; ++at) text += " CREATE (:M {i: z + " + std::to_string(at) + "})";
        const std::uint64_t before = record::layouts_worked_out();
        const Result<Rows> rows = run(text);
        EXPECT_TRUE(rows.ok()) << rows.error().message();
        return record::layouts_worked_out() - before;
    };
    const std::uint64_t fewer = laid_out(40);
    const std::uint64_t more = laid_out(80);
    EXPECT_LE(more, 2 * fewer + fewer / 2) << "40 clauses: " << fewer << ", 80 clauses: " << more;
    // Every clause wrote: i from 0 to 39, then from 0 to 79.
    EXPECT_EQ(column("MATCH (m:M) RETURN count(*) AS c", "c"),
              std::vector<types::Value>{types::Value(std::int64_t{120})});
    EXPECT_EQ(column("MATCH (m:M) RETURN sum(m.i) AS s", "s"),
              std::vector<types::Value>{types::Value(std::int64_t{39 * 40 / 2 + 79 * 80 / 2})});
}

// The write test looks through every reading operator down to the leaves, and into every branch.
TEST(IsReadOnly, FindsAWriteAnywhereInThePlan) {
    struct Case {
        const char* name;
        ir::OpPtr plan;
        bool read_only;
    };
    std::vector<Case> cases;
    cases.push_back({"scan", scan(), true});
    cases.push_back({"limit over skip over scan", make(ir::Limit{make(ir::Skip{scan(), 1}), 2}), true});
    cases.push_back({"create", create_node(), false});
    cases.push_back({"limit over create", make(ir::Limit{create_node(), 1}), false});
    {
        std::vector<ir::OpPtr> reading;
        reading.push_back(scan());
        reading.push_back(make(ir::SingleRow{}));
        cases.push_back({"union of reads", make(ir::Union{std::move(reading), false}), true});
        std::vector<ir::OpPtr> mixed;
        mixed.push_back(scan());
        mixed.push_back(make(ir::Skip{create_node(), 0}));
        cases.push_back({"union with a write in its second branch", make(ir::Union{std::move(mixed), true}), false});
    }
    cases.push_back({"union without branches", make(ir::Union{}), true});
    cases.push_back({"cross product with a write on the right",
                     make(ir::CrossProduct{scan(), make(ir::Limit{create_node(), 1}), false}), false});
    {
        std::vector<ir::OpPtr> ops;
        ops.push_back(create_node());
        cases.push_back({"create", make(ir::Create{scan(), std::move(ops)}), false});
    }
    cases.push_back({"create index", make(ir::CreateIndex{"Person", {"age"}}), false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ir::is_read_only(*c.plan), c.read_only);
    }
}

// A hop bound above the configured depth fails before the plan runs; a bound equal to it runs, and depth 0 checks nothing. The first violation in pre-order is named.
TEST_F(EntryTest, HopBoundsAreCheckedBeforeAnythingRuns) {
    struct Case {
        const char* query;
        std::uint32_t depth;
        std::string error;
    };
    const Case kCases[] = {
        {"MATCH (a:Person)-[*1..64]->(b) RETURN b.name AS v", 64, ""},
        {"MATCH (a:Person)-[*1..65]->(b) RETURN b.name AS v", 64,
         "ArithmeticError(NumberOutOfRange) at semantic analysis: var-length hop count `65` exceeds the configured max "
         "traversal depth of `64`"},
        {"MATCH (a:Person)-[*1..100000]->(b) RETURN b.name AS v", 0, ""},
        {"MATCH (a:Person)-[*1..3]->(b)-[*1..70]->(c) RETURN c.name AS v", 5,
         "ArithmeticError(NumberOutOfRange) at semantic analysis: var-length hop count `70` exceeds the configured max "
         "traversal depth of `5`"},
        {"MATCH p = shortestPath((a:Person)-[*..9]->(b:Person)) RETURN p", 8,
         "ArithmeticError(NumberOutOfRange) at semantic analysis: shortestPath hop count `9` exceeds the configured "
         "max traversal depth of `8`"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        ExecContext ctx;
        ctx.max_traversal_depth = c.depth;
        Result<Rows> rows = run(c.query, nullptr, std::move(ctx));
        if (c.error.empty()) {
            ASSERT_TRUE(rows.ok()) << error_text(rows);
            ASSERT_EQ(rows->size(), 1u);
            EXPECT_EQ(*(*rows)[0].get("v"), Value("Bob"));
        } else {
            EXPECT_EQ(error_text(rows), c.error);
        }
    }
}

// The cap counts the rows the statement returns: exactly the cap passes, one more fails, whatever operator made them.
TEST_F(EntryTest, RowCapHoldsTheStatementsRows) {
    const types::NodeId hub = node({"Hub"});
    for (int target = 0; target < 3; ++target) edge(hub, node({"Leaf"}), "L");
    struct Case {
        const char* query;
        std::uint64_t cap;
        std::string error;  // empty: `rows` rows
        std::size_t rows;
    };
    const Case kCases[] = {
        {"MATCH (n:Person) RETURN n.name", 2, "", 2},
        {"MATCH (n:Person) RETURN n.name", 1, "ConstraintViolation(Other) at runtime: result set exceeded maximum of 1 rows", 0},
        {"MATCH (h:Hub)-[:L]->(x) RETURN x", 3, "", 3},
        {"MATCH (h:Hub)-[:L]->(x) RETURN x", 2, "ConstraintViolation(Other) at runtime: result set exceeded maximum of 2 rows", 0},
        {"MATCH (a:Person), (b:Person) RETURN a.name, b.name", 4, "", 4},
        {"MATCH (a:Person), (b:Person) RETURN a.name, b.name", 3,
         "ConstraintViolation(Other) at runtime: result set exceeded maximum of 3 rows", 0},
        {"UNWIND [1, 2, 3, 4] AS x RETURN x", 4, "", 4},
        {"UNWIND [1, 2, 3, 4] AS x RETURN x", 2, "ConstraintViolation(Other) at runtime: result set exceeded maximum of 2 rows", 0},
        {"MATCH (n:Person) RETURN n.name", 0, "", 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        SCOPED_TRACE(c.cap);
        ExecContext ctx;
        ctx.max_result_rows = c.cap;
        Result<Rows> rows = run(c.query, nullptr, std::move(ctx));
        if (!c.error.empty()) {
            EXPECT_EQ(error_text(rows), c.error);
            continue;
        }
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        EXPECT_EQ(rows->size(), c.rows);
    }
}

// Rows that operators pass between them never meet the cap: only what the statement returns does. Fifty nodes
// under a cap of ten.
TEST_F(EntryTest, RowCapLeavesIntermediateRowsAlone) {
    {
        for (int x = 0; x < 50; ++x) node({"N"}, props({{"x", x}}));
        struct Case {
            const char* query;
            std::string want;  // the rows' debug texts joined by "; ", or the error text
        };
        const Case kCases[] = {
            {"MATCH (n:N) RETURN count(*) AS c", "c=50"},
            {"MATCH (a:N), (b:N) RETURN count(*) AS c", "c=2500"},
            {"MATCH (n:N) RETURN n.x AS x ORDER BY n.x DESC LIMIT 1", "x=49"},
            {"MATCH (n:N) WITH n ORDER BY n.x SKIP 45 RETURN n.x AS x", "x=45; x=46; x=47; x=48; x=49"},
            {"MATCH (n:N) RETURN collect(n.x)[7] AS x", "x=7"},
            {"MATCH (n:N {x: 5}) SET n.y = 1", ""},
            {"MATCH (n:N) WHERE n.y = 1 RETURN n.x AS x", "x=5"},
            {"UNWIND range(1, 10) AS i RETURN i", "i=1; i=2; i=3; i=4; i=5; i=6; i=7; i=8; i=9; i=10"},
            {"MATCH (n:N) RETURN n", "ConstraintViolation(Other) at runtime: result set exceeded maximum of 10 rows"},
            {"UNWIND range(1, 11) AS i RETURN i",
             "ConstraintViolation(Other) at runtime: result set exceeded maximum of 10 rows"},
            {"MATCH (n:N) DETACH DELETE n", ""},
            {"MATCH (n:N) RETURN count(*) AS c", "c=0"},
        };
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.query);
            ExecContext ctx;
            ctx.max_result_rows = 10;
            Result<Rows> rows = run(c.query, nullptr, std::move(ctx));
            std::string got;
            if (rows.ok()) {
                for (const quillmere::testing::Row& row : *rows) {
                    for (const auto& [name, value] : row.fields()) {
                        got += (got.empty() ? "" : "; ") + name + "=" + types::to_string(value);
                    }
                }
            } else {
                got = rows.error().message();
            }
            EXPECT_EQ(got, c.want);
        }
    }
}

TEST_F(EntryTest, UnionSkipAndLimit) {
    struct Case {
        const char* query;
        std::vector<Value> want;  // column v, row by row
    };
    const Case kCases[] = {
        {"RETURN 1 AS v UNION RETURN 1 AS v", {1}},
        {"RETURN 1 AS v UNION ALL RETURN 1 AS v", {1, 1}},
        {"RETURN 1 AS v UNION RETURN 1.0 AS v", {1, 1.0}},
        {"RETURN null AS v UNION RETURN null AS v", {Value()}},
        // First occurrences survive, in order, across and within branches.
        {"UNWIND [3, 1, 3, 2, 1] AS v RETURN v UNION UNWIND [2, 4, 3] AS v RETURN v", {3, 1, 2, 4}},
        {"UNWIND [3, 1, 3] AS v RETURN v UNION ALL UNWIND [3] AS v RETURN v", {3, 1, 3, 3}},
        {"UNWIND [1, 2, 3] AS v RETURN v SKIP 5", {}},
        {"UNWIND [1, 2, 3] AS v RETURN v SKIP 3", {}},
        {"UNWIND [1, 2, 3] AS v RETURN v SKIP 1", {2, 3}},
        {"UNWIND [1, 2, 3] AS v RETURN v LIMIT 0", {}},
        {"UNWIND [1, 2, 3] AS v RETURN v LIMIT 2", {1, 2}},
        {"UNWIND [1, 2, 3] AS v RETURN v LIMIT 7", {1, 2, 3}},
        {"UNWIND [1, 2, 3] AS v RETURN v SKIP 1 LIMIT 1", {2}},
        {"RETURN 7 AS v", {7}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(column(c.query, "v"), c.want);
    }
}

// De-duplication does not compare every row with every kept row: tens of thousands of rows finish at once.
TEST_F(EntryTest, UnionOfManyRowsKeepsEachOnce) {
    std::string list = "[";
    for (int value = 0; value < 150; ++value) list += (value == 0 ? "" : ", ") + std::to_string(value);
    list += "]";
    const std::string query = "UNWIND " + list + " AS a UNWIND " + list + " AS b RETURN a, b UNION UNWIND " + list +
                              " AS b UNWIND " + list + " AS a RETURN a, b";
    Result<Rows> rows = run(query);
    ASSERT_TRUE(rows.ok()) << error_text(rows);
    ASSERT_EQ(rows->size(), 150u * 150u);
    EXPECT_EQ(*rows->back().get("a"), Value(149));
    EXPECT_EQ(*rows->back().get("b"), Value(149));
}

// UNION's sameness: values equal as grouping keys (0.0 and -0.0 one value, 1 and 1.0 two), null equal to null,
// columns matched by name.
TEST_F(EntryTest, UnionKeepsOneOfEqualRows) {
    struct Case {
        const char* query;
        std::size_t rows;
    };
    const Case kCases[] = {
        {"RETURN 1 AS n, 'x' AS m UNION RETURN 1 AS n, 'x' AS m", 1},
        {"RETURN 1 AS n, 'x' AS m UNION RETURN 1 AS n, 'y' AS m", 2},
        {"RETURN 1 AS n UNION RETURN 1.0 AS n", 2},
        {"RETURN null AS n UNION RETURN null AS n", 1},
        {"RETURN 0.0 AS n UNION RETURN -0.0 AS n", 1},
        {"RETURN [1, null] AS n UNION RETURN [1, null] AS n", 1},
        {"UNWIND [1, 2, 1] AS n RETURN n UNION RETURN 2 AS n", 2},
        {"RETURN 1 AS `a.__fts_score` UNION RETURN 2 AS `a.__fts_score`", 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        Result<Rows> rows = run(c.query);
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        EXPECT_EQ(rows->size(), c.rows);
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing

namespace quillmere::cypher::executor::testing {
namespace {

// The tallest plan that can be built runs within a 2 MiB stack even under the sanitizers.
TEST(TallPlan, TallestPlanRunsOnASmallStack) {
    ir::OpPtr plan = make(ir::SingleRow{});
    for (std::uint32_t level = 1; level < ir::kMaxPlanDepth; ++level) {
        plan = level % 2 == 0 ? make(ir::Limit{std::move(plan), 5}) : make(ir::Skip{std::move(plan), 0});
    }
    ASSERT_EQ(plan->height(), ir::kMaxPlanDepth);
    db::Database db = take(db::Database::open_memory());
    test_support::run_with_stack(2 * 1024 * 1024, [&] {
        Result<Rows> rows = copied_rows(execute_with_ctx(db.conn(), *plan, ExecContext{}));
        ASSERT_TRUE(rows.ok()) << error_text(rows);
        EXPECT_EQ(rows->size(), 1u);
    });
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
