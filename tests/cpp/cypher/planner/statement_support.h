// Support for the statement-planning tests: a compact plan text that also shows the create operators (CreateNode,
// CreateEdge, the ops of a Create) and the index statements.
#pragma once

#include <string>

#include "cypher/planner/ir.h"

namespace quillmere::cypher::planner::testing {

// plan_text's lines, with create operators as
//   CreateNode n :P:Q {name: $name} | CreateEdge (a)-[r:R {w: 1}]->(b) | CreateIndex :L(p,q)
// and the ops of a Create listed after "ops:" one level below it, before its input.
std::string statement_plan_text(const ir::LogicalOp& plan);

}  // namespace quillmere::cypher::planner::testing
