// Whether the operators above a single hop read the relationship it binds: where nothing does, its slots are
// not written (the hop still gives one row per stored relationship).
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/graph_test_util.h"
#include "common/result_rows.h"
#include "cypher/executor/expansion/expand.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "types/text.h"

namespace quillmere::cypher::executor {

using quillmere::testing::copied_rows;
namespace {

using quillmere::testing::take;

struct HopCase {
    std::string_view query;
    bool is_relationship_read;
};

class HopNeeds : public quillmere::testing::GraphTest {};

TEST_F(HopNeeds, TheRelationshipIsWrittenOnlyWhereSomethingReadsIt) {
    // The hop that binds `r` (or, unnamed, the lowest hop) of each plan.
    const HopCase kCases[] = {
        {"MATCH (a)-[r:F]->(b) RETURN b.name AS n", false},
        {"MATCH (a)-[:F]->(b) RETURN b.name AS n", false},
        {"MATCH (a)-[r:F]->(b) RETURN count(*) AS c", false},
        {"MATCH (a)-[r:F]->(b) RETURN DISTINCT b.name AS n", false},
        {"MATCH (a)-[r:F]->(b) RETURN type(r) AS t", true},
        {"MATCH (a)-[r:F]->(b) RETURN r.w AS w", true},
        {"MATCH (a)-[r:F]->(b) WHERE r.w > 1 RETURN b.name AS n", true},
        // A relationship a match binds is never null: counting it counts the rows.
        {"MATCH (a)-[r:F]->(b) RETURN count(r) AS c", false},
        {"MATCH (a)-[r:F]->(b) RETURN count(DISTINCT r) AS c", true},
        {"MATCH (a)-[r:F]->(b) RETURN *", true},
        {"MATCH (a)-[r:F]->(b) RETURN r", true},
        {"MATCH p = (a)-[r:F]->(b) RETURN p", true},
        // A later hop's uniqueness test reads the relationships bound before it.
        {"MATCH (a)-[r:F]->(b)-[:F]->(c) RETURN c.name AS n", true},
    };
    for (const HopCase& c : kCases) {
        SCOPED_TRACE(c.query);
        const ast::Statement statement = take(parser::parse(c.query));
        const ir::OpPtr plan = take(planner::plan_with_procedures(conn(), statement, {}, nullptr));
        // The single-input chain from the root down to the lowest Expand, root first.
        std::vector<const ir::LogicalOp*> chain{plan.get()};
        std::size_t lowest = 0;
        while (!chain.back()->inputs().empty()) {
            chain.push_back(chain.back()->inputs().front());
            if (chain.back()->kind() == ir::OpKind::Expand) lowest = chain.size() - 1;
        }
        ASSERT_EQ(chain[lowest]->kind(), ir::OpKind::Expand);
        const auto& expand = *chain[lowest]->get_if<ir::Expand>();
        ASSERT_TRUE(expand.rel_variable.has_value());
        const std::vector<const ir::LogicalOp*> above(chain.rend() - static_cast<std::ptrdiff_t>(lowest), chain.rend());
        EXPECT_EQ(physical::expand_needs(expand, above).hop_relationship, c.is_relationship_read);
    }
}

// Relationships nothing reads are still counted one by one: two stored between the same nodes give two rows.
TEST_F(HopNeeds, AnUnreadRelationshipStillGivesOneRowPerStoredRelationship) {
    const auto count_of = [&](const char* query) {
        const auto rows = take(copied_rows(db_.execute_with_params(query, nullptr)));
        EXPECT_EQ(rows.size(), 1u);
        return *rows.front().get("c")->if_i64();
    };
    take(db_.execute_with_params("CREATE (a:Hub), (b:Leaf {id: 1}), (a)-[:F]->(b), (a)-[:F]->(b)", nullptr));
    EXPECT_EQ(take(db_.execute_with_params("MATCH (:Hub)-[r:F]->(b) RETURN b.id AS id", nullptr)).size(), 2u);
    EXPECT_EQ(take(db_.execute_with_params("MATCH (:Hub)-[:F]->(b) RETURN b.id AS id", nullptr)).size(), 2u);
    EXPECT_EQ(count_of("MATCH (:Hub)-[r:F]->(b) RETURN count(*) AS c"), 2);
    EXPECT_EQ(count_of("MATCH (:Hub)-[r:F]->(b) RETURN count(r) AS c"), 2);
}

// Input slots nothing above names are not handed on; what is named, under any name, still is.
TEST_F(HopNeeds, WhatTheOperatorsAboveNameIsHandedOn) {
    take(db_.execute_with_params(
        "CREATE (h:Hub {name: 'h'}), (a:Leaf {id: 1}), (b:Leaf {id: 2}), (h)-[:F]->(a), (h)-[:F]->(b), "
        "(a)-[:F]->(b), (b)-[:F]->(h)",
        nullptr));
    struct RowsCase {
        const char* query;
        std::vector<std::string> want;  // the one column of each row, as text
    };
    const RowsCase kCases[] = {
        {"MATCH (h:Hub)-[:F]->(f) RETURN f.id AS v ORDER BY v", {"1", "2"}},
        {"MATCH (h:Hub)-[:F]->(f) RETURN h.name AS v", {"\"h\"", "\"h\""}},
        {"MATCH (h:Hub)-[:F]->(f) WHERE h.name = 'h' RETURN f.id AS v ORDER BY v", {"1", "2"}},
        {"MATCH (h:Hub)-[:F]->(f) RETURN labels(h) AS v", {"[\"Hub\"]", "[\"Hub\"]"}},
        {"MATCH (h:Hub)-[:F]->(f) WITH h, f ORDER BY f.id RETURN h.name + toString(f.id) AS v", {"\"h1\"", "\"h2\""}},
        {"WITH 5 AS `a.b` MATCH (h:Hub)-[:F]->(f) RETURN `a.b` AS v", {"5", "5"}},
        {"MATCH (h:Hub) WITH h, 5 AS `h.x` MATCH (h)-[:F]->(f) RETURN `h.x` AS v", {"5", "5"}},
        {"MATCH (h:Hub) WITH h, 5 AS `a.b` MATCH (h)-[:F]->(f) RETURN `a.b` AS v", {"5", "5"}},
        {"UNWIND [7] AS k MATCH (h:Hub)-[:F]->(f) RETURN k AS v", {"7", "7"}},
        // A destination the input binds already is counted from the slots it came with.
        {"MATCH (f:Leaf {id: 2}) MATCH (x)-[:F]->(f) RETURN count(f) AS v", {"2"}},
        {"MATCH (f:Leaf) MATCH (h:Hub)-[:F]->(f) RETURN count(f) AS v", {"2"}},
        {"MATCH (x)-[:F]->(y)-[:F]->(x) RETURN count(x) AS v", {"2"}},
    };
    for (const RowsCase& c : kCases) {
        SCOPED_TRACE(c.query);
        std::vector<std::string> got;
        for (const auto& row : take(copied_rows(db_.execute_with_params(c.query, nullptr)))) {
            got.push_back(types::to_string(*row.get("v")));
        }
        EXPECT_EQ(got, c.want);
    }
}


// An index lookup fills its node's label slots only where it or something above reads them; every way of reading
// them still sees the node's labels.
TEST_F(HopNeeds, AnIndexLookupFillsTheLabelsWhereTheyAreRead) {
    take(db_.execute_with_params("CREATE INDEX ON :Person(id)", nullptr));
    take(db_.execute_with_params(
        "CREATE (:Person:Admin {id: 1, name: 'Ann'}), (:Person {id: 2, name: 'Bo'}), (a:Person {id: 3}), "
        "(a)-[:F]->(a)",
        nullptr));
    struct LookupCase {
        const char* query;
        bool fills_labels;
        std::vector<std::string> want;  // the one column of each row, as text
    };
    const LookupCase kCases[] = {
        {"MATCH (p:Person {id: 1}) RETURN p.name AS v", false, {"\"Ann\""}},
        {"MATCH (p:Person {id: 1}) RETURN count(p) AS v", false, {"1"}},
        {"MATCH (p:Person {id: 1}) WHERE p.name = 'Ann' RETURN p.id AS v", false, {"1"}},
        {"MATCH (p:Person {id: 1}) RETURN labels(p) AS v", true, {"[\"Admin\", \"Person\"]"}},
        {"MATCH (p:Person {id: 1}) RETURN p:Admin AS v", true, {"true"}},
        {"MATCH (p:Person {id: 2}) RETURN p:Admin AS v", true, {"false"}},
        {"MATCH (p:Person {id: 1}) WHERE p:Admin RETURN p.name AS v", true, {"\"Ann\""}},
        {"MATCH (p:Person:Admin {id: 1}) RETURN p.name AS v", true, {"\"Ann\""}},
        {"MATCH (p:Person:Admin {id: 2}) RETURN p.name AS v", true, {}},
        {"MATCH (p:Person {id: 1}) RETURN size(labels(p)) AS v ORDER BY v", true, {"2"}},
        {"MATCH (p:Person {id: 1}) WITH p RETURN labels(p) AS v", true, {"[\"Admin\", \"Person\"]"}},
        {"MATCH (p:Person {id: 1}) RETURN [x IN labels(p) WHERE x <> 'Person'] AS v", true, {"[\"Admin\"]"}},
        {"MATCH (p:Person {id: 3}) RETURN EXISTS { MATCH (p)-[:F]->(q) WHERE q.id = 3 } AS v", true, {"true"}},
        {"MATCH (p:Person {id: 1}) RETURN * ", true, {}},
    };
    for (const LookupCase& c : kCases) {
        SCOPED_TRACE(c.query);
        const ast::Statement statement = take(parser::parse(c.query));
        const ir::OpPtr plan = take(planner::plan_with_procedures(conn(), statement, {}, nullptr));
        // The single-input chain from the root down to the lookup, root first.
        std::vector<const ir::LogicalOp*> chain{plan.get()};
        while (!chain.back()->inputs().empty()) chain.push_back(chain.back()->inputs().front());
        ASSERT_EQ(chain.back()->kind(), ir::OpKind::IndexLookup);
        const auto& lookup = *chain.back()->get_if<ir::IndexLookup>();
        const std::vector<const ir::LogicalOp*> above(chain.rbegin() + 1, chain.rend());
        const bool fills = (lookup.residual && physical::reads_labels(*lookup.residual, lookup.variable)) ||
                           physical::labels_read_above(lookup.variable, above);
        EXPECT_EQ(fills, c.fills_labels);
        if (std::string_view(c.query).ends_with("RETURN * ")) continue;
        std::vector<std::string> got;
        for (const auto& row : take(copied_rows(db_.execute_with_params(c.query, nullptr)))) {
            got.push_back(types::to_string(*row.get("v")));
        }
        EXPECT_EQ(got, c.want);
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor
