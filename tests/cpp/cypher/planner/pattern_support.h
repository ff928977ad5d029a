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

// The expression in query-like form: `n.name = 'Ann'`, `('A' IN n.__labels)`, `$p`, `count(*)`, `(m).name`
// (a key access on an expression), `xs[0]`, a pattern predicate as `(m)-[r]->()`; other kinds as their debug
// text.
std::string expr_text(const ast::Expr& expr);

// One line per operator, inputs two spaces deeper, lines joined with "\n":
//   Scan :Person AS n | IndexLookup :Person(name,age) [name = 'Ann', age = $p] AS n residual n.x = 1
//   Expand (a)-[r:T|U *1..3 var {w: 2}]->(b) Outgoing | Filter <expr> | CrossProduct unique | ...
//   Project return n.name AS k, c | Sort n.age DESC | Aggregate keys [n.city] aggs [c] (aggregate columns) |
//   Skip 1 | Limit 3 | Unwind [1, 2] AS x
//   IdLookup n = 5 | FullTextLookup :Doc.title STARTS WITH $q lowered AS d residual d.x > 3 | Union all
std::string plan_text(const ir::LogicalOp& plan);
// The same walk with a line of the caller's choosing per operator: one line each, inputs two spaces deeper.
std::string indented_plan_text(const ir::LogicalOp& plan, std::string (*line)(const ir::LogicalOp&));

// `text` with each name pattern planning made up ("_anon_12", "_anon_rel_13") written as its kind and its place
// among the distinct such names in `text`, by first appearance ("_anon_#1", "_anon_rel_#2"): a plan's text compared
// whatever the process-wide counter stood at, two places holding one name still told from two names.
std::string numbered_anonymous(std::string_view text);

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
