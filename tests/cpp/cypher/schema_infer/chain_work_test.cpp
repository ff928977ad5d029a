// The layout work of planning a statement of many clauses grows with the number of clauses, not with its square:
// told by the schemas inferred and the layout names written, never by a clock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/db_test_util.h"
#include "common/plan_of.h"
#include "cypher/record/name_store.h"
#include "cypher/schema_infer/inference_count.h"
#include "cypher/schema_infer/schema_infer.h"
#include "db/database.h"

namespace quillmere::cypher::schema_infer {
namespace {

using types::Value;

// Clause `k` of a chain, `k` counted from 0.
using ClauseText = std::string (*)(int k);

std::string str(int k) { return std::to_string(k); }

struct ChainCase {
    const char* shape;
    ClauseText clause;
};

const ChainCase kChains[] = {
    {"match", [](int k) { return "MATCH (a" + str(k) + ":L)"; }},
    {"optional match", [](int k) { return "OPTIONAL MATCH (a" + str(k) + ":L)"; }},
    {"unwind and keyed match",
     [](int k) { return k % 2 == 0 ? "UNWIND [" + str(k) + "] AS x" + str(k) : "MATCH (a" + str(k) + ":L {i: 0})"; }},
    {"merge", [](int k) { return "MERGE (:M {i: " + str(k) + "})"; }},
    {"match and set",
     [](int k) { return k % 2 == 0 ? "MATCH (a" + str(k) + ":L)" : "SET a" + str(k - 1) + ".v = " + str(k); }},
    {"with * and unwind",
     [](int k) { return k % 2 == 0 ? "UNWIND [" + str(k) + "] AS x" + str(k) : "WITH *, x" + str(k - 1) + " AS w" + str(k); }},
};

std::string chain_text(const ChainCase& chain, int clauses) {
    std::string text;
    for (int k = 0; k < clauses; ++k) text += chain.clause(k) + " ";
    return text + "RETURN count(*) AS rows";
}

db::Database chain_graph() {
    db::Database db = testing::take(db::Database::open_memory());
    testing::take(db.execute_with_params("CREATE INDEX ON :L(i)", nullptr));
    testing::take(db.execute_with_params("CREATE (:L {i: 0})", nullptr));
    return db;
}

struct Work {
    std::uint64_t inferred;
    std::uint64_t names_written;
};

// The work of planning (EXPLAIN) `text` on a fresh graph.
Work planning_work(const std::string& text) {
    db::Database db = chain_graph();
    const std::uint64_t inferred = schemas_inferred();
    const std::uint64_t names_written = record::layout_names_written();
    const Result<record::ResultTable> explained = db.execute_with_params("EXPLAIN " + text, nullptr);
    EXPECT_TRUE(explained.ok()) << explained.error().message();
    return {schemas_inferred() - inferred, record::layout_names_written() - names_written};
}

// Twice the clauses cost about twice the work: each join, MERGE or WITH * used to infer or copy the layouts of
// everything below it. Every chain still gives its one row.
TEST(ChainWorkTest, PlanningWorkGrowsLinearlyWithTheClauses) {
    for (const ChainCase& chain : kChains) {
        SCOPED_TRACE(chain.shape);
        const Work fewer = planning_work(chain_text(chain, 40));
        const Work more = planning_work(chain_text(chain, 160));
        // Four times the clauses; quadratic work would be sixteen times.
        EXPECT_LE(more.inferred, 5 * fewer.inferred);
        EXPECT_LE(more.names_written, 5 * fewer.names_written);
        db::Database db = chain_graph();
        const record::ResultTable rows = testing::take(db.execute_with_params(chain_text(chain, 160), nullptr));
        ASSERT_EQ(rows.size(), 1u);
        const std::optional<std::size_t> column = rows.column_index("rows");
        ASSERT_TRUE(column.has_value());
        EXPECT_EQ(rows.row(0)[*column], Value(std::int64_t{1}));
    }
}

// infer_all gives every operator the schema infer_with_props gives it alone, below an aggregation and inside a
// join's right side too.
TEST(ChainWorkTest, InferAllAgreesWithInferenceOfEachOperator) {
    const char* const kQueries[] = {
        "MATCH (a:L) MATCH (b:L) WHERE b.i = a.i OPTIONAL MATCH (a)-[r:R]->(c) RETURN a, count(c) AS n",
        "UNWIND [1, 2] AS x WITH *, x + 1 AS y MATCH (n:L {i: y}) SET n.v = x RETURN n.v, y",
        "MATCH (a:L) WITH a.i AS i, count(*) AS c MERGE (m:M {i: i}) RETURN m, c",
    };
    db::Database db = chain_graph();
    for (const char* query : kQueries) {
        SCOPED_TRACE(query);
        const plan_cache::PlanPtr plan = testing::plan_of(db.conn(), query);
        const ir::LogicalOp& root = *plan;
        PropertyRefs refs;
        collect_property_refs(root, refs);
        const auto all = infer_all(root, refs);
        std::size_t operators = 0;
        ir::for_each_operator(root, [&](const ir::LogicalOp& op) {
            ++operators;
            const auto found = all.find(&op);
            ASSERT_NE(found, all.end()) << op.op_name();
            EXPECT_EQ(found->second, infer_with_props(op, refs)) << op.op_name();
        });
        EXPECT_EQ(all.size(), operators);
    }
}

}  // namespace
}  // namespace quillmere::cypher::schema_infer
