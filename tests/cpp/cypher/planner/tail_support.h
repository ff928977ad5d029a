// Support for the tests of the RETURN tail, aggregation split and alias walker: expressions and RETURN clauses
// from query text, and compact texts of rewritten expressions and of tail operators.
#pragma once

#include <string>
#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"

namespace quillmere::cypher::planner::testing {

// The statement `query`, which must parse; throws otherwise.
ast::Statement parse_statement(std::string_view query);

// The RETURN statement `RETURN <items>`; throws on a parse error.
ast::ReturnStatement parse_return(std::string_view items);

// The expression of `RETURN <expr>`.
ast::Expr parse_expr(std::string_view expr);

// The expression in query form with every variable in backticks, so a column read back (`n.name`) shows apart
// from the property access it replaced (n.name), and a key access on a computed value from a property.
std::string rewritten_text(const ast::Expr& expr);

// One line per operator, inputs two spaces deeper; the tail operators with their fields
// ("Sort [`c` DESC]", "Aggregate keys [n.name] aggs [count(*) AS c]", "Project [n.name AS k]", "Limit 3"),
// every other operator as plan_text prints it.
std::string tail_plan_text(const ir::LogicalOp& plan);

}  // namespace quillmere::cypher::planner::testing
