// Support for the pattern-planning tests: a compact text of a plan (one line per operator with the fields the
// planners set, inputs indented below), patterns taken from parsed query text, and a database fixture.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/graph_test_util.h"
#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"

namespace quillmere::cypher::planner::testing {

// The expression in query-like form: `n.name = 'Ann'`, `('A' IN n.__labels)`, `$p`; other kinds as their
// debug text.
std::string expr_text(const ast::Expr& expr);

// One line per operator, inputs two spaces deeper, lines joined with "\n":
//   Scan :Person AS n | IndexLookup :Person(name,age) [name = 'Ann', age = $p] AS n residual n.x = 1
//   Expand (a)-[r:T|U *1..3 var {w: 2}]->(b) Outgoing | Filter <expr> | CrossProduct unique | ...
std::string plan_text(const ir::LogicalOp& plan);

// The patterns of the statement `MATCH <patterns> RETURN 1`; throws on a parse error.
std::vector<ast::Pattern> parse_patterns(std::string_view patterns);

// The parsed statement `query`, which must be a MATCH statement.
ast::MatchStatement parse_match(std::string_view query);

// A single-property index for one property, else a composite index, made in its own write transaction.
void add_index(db::Database& db, const std::string& label, const std::vector<std::string>& properties);

// A database in memory on which nodes with labels and indexes are made through storage calls.
class PlannerTest : public quillmere::testing::GraphTest {
  protected:
    // `count` nodes carrying `labels`.
    void add_nodes(const std::vector<std::string>& labels, int count);
    void add_index(const std::string& label, const std::vector<std::string>& properties);
};

}  // namespace quillmere::cypher::planner::testing
