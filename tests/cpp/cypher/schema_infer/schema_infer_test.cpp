// Slot schemas of planned queries, slot by slot, and the property references they are built from.
#include "cypher/schema_infer/schema_infer.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/db_test_util.h"
#include "common/plan_of.h"
#include "db/database.h"

namespace quillmere::cypher::schema_infer {
namespace {

// The schema's names as a list, to compare with an expected one.
std::vector<std::string> names_of(const record::RecordSchema& schema) {
    return {schema.names().begin(), schema.names().end()};
}

using Names = std::vector<std::string>;

// The first operator of `kind` in pre-order, or nullptr.
const ir::LogicalOp* find_op(const ir::LogicalOp& plan, ir::OpKind kind) {
    std::vector<const ir::LogicalOp*> pending{&plan};
    while (!pending.empty()) {
        const ir::LogicalOp* op = pending.back();
        pending.pop_back();
        if (op->kind() == kind) return op;
        const std::vector<const ir::LogicalOp*> inputs = op->inputs();
        for (auto at = inputs.rbegin(); at != inputs.rend(); ++at) pending.push_back(*at);
    }
    return nullptr;
}

struct SchemaCase {
    std::string_view query;
    ir::OpKind kind;  // the operator whose schema is checked
    Names want;
};

const SchemaCase kCases[] = {
    // Property slots follow the node slots in ascending key order, whatever order the query reads them in.
    {"MATCH (n:Person) WHERE n.age > 3 RETURN n.name", ir::OpKind::Scan,
     {"n", "n.__id", "n.__label", "n.__labels", "n.age", "n.name"}},
    {"MATCH (a)-[r]->(b) RETURN 1 AS one", ir::OpKind::Expand,
     {"a", "a.__id", "a.__label", "a.__labels", "b", "b.__id", "b.__label", "b.__labels", "r", "r.__src", "r.__dst",
      "r.__type", "r.__edge_seq"}},
    {"MATCH (a)-[r:KNOWS]->(b) WHERE r.since > 1 RETURN b.name", ir::OpKind::Expand,
     {"a", "a.__id", "a.__label", "a.__labels", "b", "b.__id", "b.__label", "b.__labels", "b.name", "r", "r.__src",
      "r.__dst", "r.__type", "r.__edge_seq", "r.since"}},
    {"MATCH (a)-[r*1..2]->(b) RETURN 1 AS one", ir::OpKind::Expand,
     {"a", "a.__id", "a.__label", "a.__labels", "b", "b.__id", "b.__label", "b.__labels", "r"}},
    {"UNWIND [1, 2] AS x RETURN x", ir::OpKind::Unwind,
     {"x", "x.__id", "x.__label", "x.__labels", "x.__src", "x.__dst", "x.__type", "x.__edge_seq", "x.__entity"}},
    // A variable used whole gets its entity slot where it is bound; id, labels, type and count need none, nor
    // does a variable only carried on by WITH.
    {"MATCH (n:P) RETURN n, n.k", ir::OpKind::Scan, {"n", "n.__id", "n.__label", "n.__labels", "n.__entity", "n.k"}},
    {"MATCH (n:P) RETURN id(n), labels(n), count(n)", ir::OpKind::Scan, {"n", "n.__id", "n.__label", "n.__labels"}},
    {"MATCH (n:P) WITH n RETURN count(*)", ir::OpKind::Scan, {"n", "n.__id", "n.__label", "n.__labels"}},
    {"MATCH (n:P) WITH n AS m RETURN collect(m)", ir::OpKind::Scan,
     {"n", "n.__id", "n.__label", "n.__labels", "n.__entity"}},
    {"MATCH (a:P)-[r]->(b) RETURN r", ir::OpKind::Expand,
     {"a", "a.__id", "a.__label", "a.__labels", "b", "b.__id", "b.__label", "b.__labels", "r", "r.__src", "r.__dst",
      "r.__type", "r.__edge_seq", "r.__entity"}},
    {"MATCH (n:P) SET n.x = 1", ir::OpKind::Scan, {"n", "n.__id", "n.__label", "n.__labels", "n.x"}},
    {"MATCH (n:P) DETACH DELETE n", ir::OpKind::Delete, {"n", "n.__id", "n.__label", "n.__labels", "n.__deleted"}},
    {"MATCH (n:P) RETURN n.name AS a, n.age", ir::OpKind::Project, {"a", "n.age"}},
    {"MATCH (n:P) WHERE n.age > 1 WITH n AS m RETURN m.name", ir::OpKind::Project, {"m.name"}},
    {"RETURN 1 AS a UNION RETURN 2 AS a", ir::OpKind::Union, {"a"}},
    {"MATCH (a:P), (b:Q) RETURN a.k", ir::OpKind::CrossProduct,
     {"a", "a.__id", "a.__label", "a.__labels", "a.k", "b", "b.__id", "b.__label", "b.__labels"}},
    {"MATCH (n:P) RETURN n.k AS k, count(*) AS c, sum(n.v)", ir::OpKind::Aggregate, {"n.k", "c", "sum(n.v)"}},
};

TEST(SchemaInfer, SchemasOfPlannedOperators) {
    db::Database db = testing::take(db::Database::open_memory());
    for (const SchemaCase& c : kCases) {
        SCOPED_TRACE(c.query);
        const plan_cache::PlanPtr plan = testing::plan_of(db.conn(), c.query);
        const ir::LogicalOp* op = find_op(*plan, c.kind);
        ASSERT_NE(op, nullptr);
        PropertyRefs refs;
        collect_property_refs(*plan, refs);
        EXPECT_EQ(names_of(infer_with_props(*op, refs)), c.want);
    }
}

// WITH n AS m carries n's derived slots under m, in n's slot order, right after m itself; what the plan reads
// through m it reads through n.
TEST(SchemaInfer, WithRenameCarriesDerivedSlots) {
    db::Database db = testing::take(db::Database::open_memory());
    const plan_cache::PlanPtr plan = testing::plan_of(db.conn(), "MATCH (n:P) WHERE n.age > 1 WITH n AS m, 1 AS one RETURN m.name");
    PropertyRefs refs;
    collect_property_refs(*plan, refs);
    // The WITH projection is the Project that is not the statement's result.
    std::vector<const ir::LogicalOp*> pending{plan.get()};
    const ir::LogicalOp* with = nullptr;
    while (!pending.empty() && with == nullptr) {
        const ir::LogicalOp* op = pending.back();
        pending.pop_back();
        if (const auto* project = op->get_if<ir::Project>(); project != nullptr && !project->is_return) with = op;
        for (const ir::LogicalOp* input : op->inputs()) pending.push_back(input);
    }
    ASSERT_NE(with, nullptr);
    EXPECT_EQ(names_of(infer_with_props(*with, refs)),
              (Names{"m", "m.__id", "m.__label", "m.__labels", "m.age", "m.name", "one"}));
}

struct RefsCase {
    std::string_view query;
    PropertyRefs want;
};

// What the walk reaches: property access and key access on a variable (a string literal key read as a property),
// comprehension bodies, CASE parts, inline pattern properties of a MERGE and the keys SET writes, and an EXISTS { }
// statement through its plan's references; IdLookup's id is not entered. A bare variable the streaming engine
// evaluates marks the entity a node or relationship variable binds as used whole, through WITH renames; other
// variables keep no mark.
TEST(SchemaInfer, PropertyReferences) {
    const RefsCase cases[] = {
        {"MATCH (n:P) WHERE n.b > 1 RETURN n.a, n['c'], [x IN n.list | x.inner] AS l",
         {{"n", {"a", "b", "c", "list"}}, {"x", {"inner"}}}},
        {"MATCH (n:P) WITH n AS m, n.k AS k WITH m AS o, k, 1 AS one RETURN o.v, k ORDER BY o",
         {{"m", {"v"}}, {"n", {"__entity", "k", "v"}}, {"o", {"v"}}}},
        {"MATCH (n:P) WITH n, n['a' + 'b'] AS x RETURN x", {{"n", {"__entity"}}}},
        {"MATCH (n:P) DETACH DELETE n", {}},
        {"MATCH (n:P) RETURN CASE n.c WHEN 1 THEN n.d ELSE n.e END AS v", {{"n", {"c", "d", "e"}}}},
        {"MATCH (n:P) SET n.x = n.y", {{"n", {"x", "y"}}}},
        {"MERGE (n:P {k: 1}) ON CREATE SET n.made = true", {{"n", {"k", "made"}}}},
        {"MATCH (n:P) RETURN n.k AS k, count(n.v) AS c ORDER BY c", {{"n", {"k", "v"}}}},
        // An EXISTS { } statement reads of the row what its plan reads of the variables it takes from it: a hop's
        // start only its id, a property that property, at any depth; a variable it reads whole, whole.
        {"MATCH (n:P) WHERE NOT EXISTS { MATCH (m)-[:F]->(n) } RETURN count(n)", {}},
        {"MATCH (n:P) WHERE EXISTS { MATCH (n)-[:F]->(m) WHERE m.k = n.k } RETURN n.a", {{"n", {"a", "k"}}}},
        {"MATCH (n:P) WHERE EXISTS { MATCH (n)-->(m) WHERE EXISTS { MATCH (m)-->(o) WHERE o.k = n.v } } RETURN 1",
         {{"n", {"v"}}}},
        {"MATCH (n:P) WHERE EXISTS { MATCH (n)-->(m) RETURN n } RETURN 1", {{"n", {"__entity"}}}},
    };
    db::Database db = testing::take(db::Database::open_memory());
    for (const RefsCase& c : cases) {
        SCOPED_TRACE(c.query);
        const plan_cache::PlanPtr plan = testing::plan_of(db.conn(), c.query);
        PropertyRefs refs;
        collect_property_refs(*plan, refs);
        EXPECT_EQ(refs, c.want);
    }
}

// Inference of a MERGE pattern: path variable, then each element's slots, a variable-length relationship bare.
TEST(SchemaInfer, MergePatternSlots) {
    db::Database db = testing::take(db::Database::open_memory());
    const plan_cache::PlanPtr plan = testing::plan_of(db.conn(), "MERGE (a:P {k: 1})-[r:R]->(b:Q)");
    const ir::LogicalOp* merge = find_op(*plan, ir::OpKind::Merge);
    ASSERT_NE(merge, nullptr);
    PropertyRefs refs;
    collect_property_refs(*plan, refs);
    EXPECT_EQ(names_of(infer_with_props(*merge, refs)),
              (Names{"a", "a.__id", "a.__label", "a.__labels", "a.k", "r", "r.__src", "r.__dst", "r.__type",
                     "r.__edge_seq", "b", "b.__id", "b.__label", "b.__labels"}));
}

// An aggregate's slot is named as the aggregation names its value: a DISTINCT call without its written text keeps
// the DISTINCT, so the value lands in its slot instead of being dropped.
TEST(SchemaInfer, AggregateSlotsTakeTheValueColumnName) {
    std::vector<ir::AggregateExpr> aggregates;
    aggregates.push_back(ir::AggregateExpr{
        ast::Expr(ast::ExprKind(ast::ExprKind::Property{"n", "v"})), std::nullopt, std::nullopt, "count",
        std::nullopt, true, ir::AggregateFunction::Count});
    Result<ir::OpPtr> scan = ir::LogicalOp::make(ir::Scan{"P", "n"});
    ASSERT_TRUE(scan.ok());
    Result<ir::OpPtr> op = ir::LogicalOp::make(ir::Aggregate{std::move(scan).value(), {}, std::move(aggregates)});
    ASSERT_TRUE(op.ok());
    const std::string column = ir::agg_col_name(op.value()->get_if<ir::Aggregate>()->aggregates.front());
    EXPECT_EQ(column, "count(DISTINCT n.v)");
    EXPECT_EQ(names_of(infer_with_props(*op.value(), {})), Names{column});
}

}  // namespace
}  // namespace quillmere::cypher::schema_infer
