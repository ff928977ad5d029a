// Whether the operators above a named path read its value: a path that is only counted is not assembled (nor
// are its relationships' properties read below it), everything else that names it is.
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/graph_test_util.h"
#include "cypher/physical/needs.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"

namespace quillmere::cypher::physical {
namespace {

using quillmere::testing::take;

class PathNeeds : public quillmere::testing::GraphTest {
  protected:
    // The single-input chain from the root of `query`'s plan down to its first operator of `kind`, root first.
    std::vector<const ir::LogicalOp*> chain_to(const ir::LogicalOp& root, ir::OpKind kind) {
        std::vector<const ir::LogicalOp*> chain{&root};
        while (chain.back()->kind() != kind && !chain.back()->inputs().empty()) {
            chain.push_back(chain.back()->inputs().front());
        }
        return chain;
    }
};

struct NeedsCase {
    std::string_view query;
    bool is_value_read;
};

TEST_F(PathNeeds, OnlyACountLeavesThePathUnassembled) {
    const NeedsCase kCases[] = {
        {"MATCH p = (x)-[*1..2]->(y) RETURN count(p) AS c", false},
        {"MATCH p = (x)-[*1..2]->(y) RETURN y.name AS y, count(p) AS c", false},
        {"MATCH p = (x)-[*1..2]->(y) RETURN count(*) AS c", false},
        {"MATCH p = (x)-[*1..2]->(y) WITH p, 1 AS one LIMIT 2 RETURN count(p) AS c", true},
        {"MATCH p = (x)-[*1..2]->(y) RETURN count(DISTINCT p) AS c", true},
        {"MATCH p = (x)-[*1..2]->(y) RETURN count(p) AS c, collect(p) AS ps", true},
        {"MATCH p = (x)-[*1..2]->(y) WHERE length(p) > 1 RETURN count(p) AS c", true},
        {"MATCH p = (x)-[*1..2]->(y) RETURN p", true},
        {"MATCH p = (x)-[*1..2]->(y) RETURN nodes(p)[0] AS n", true},
        // `*` shows the path as it shows every other name in scope.
        {"MATCH p = (x)-[*1..2]->(y) RETURN *", true},
        {"MATCH p = (x)-[*1..2]->(y) WITH * RETURN length(p) AS n", true},
        {"MATCH p = (x)-[*1..2]->(y) WITH *, 1 AS one RETURN count(p) AS c", true},
    };
    for (const NeedsCase& c : kCases) {
        SCOPED_TRACE(c.query);
        const ast::Statement statement = take(parser::parse(c.query));
        const ir::OpPtr plan = take(planner::plan_with_procedures(conn(), statement, {}, nullptr));
        std::vector<const ir::LogicalOp*> chain = chain_to(*plan, ir::OpKind::MaterializePath);
        ASSERT_EQ(chain.back()->kind(), ir::OpKind::MaterializePath);
        const auto& path = *chain.back()->get_if<ir::MaterializePath>();
        // The operators above the path, nearest first.
        const std::vector<const ir::LogicalOp*> above(chain.rbegin() + 1, chain.rend());
        EXPECT_EQ(path_value_needed(path, above), c.is_value_read);
        // The walk below lists its relationships for the path either way, with their properties only for a value.
        ASSERT_EQ(chain.back()->inputs().front()->kind(), ir::OpKind::Expand);
        const auto& expand = *chain.back()->inputs().front()->get_if<ir::Expand>();
        std::vector<const ir::LogicalOp*> over_expand{chain.back()};
        over_expand.insert(over_expand.end(), above.begin(), above.end());
        const ExpandNeeds needs = expand_needs(expand, over_expand);
        EXPECT_TRUE(needs.walk_edges);
        EXPECT_EQ(needs.walk_edge_properties, c.is_value_read);
    }
}

}  // namespace
}  // namespace quillmere::cypher::physical
