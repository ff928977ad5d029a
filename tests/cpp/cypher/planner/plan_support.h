// Hand-built plans for the planner tests: one operator of every kind with every field set away from its default,
// so a copy or a comparison that missed a field would show.
#pragma once

#include "cypher/planner/ir.h"

namespace quillmere::cypher::ir::testing {

// The operator, failing the test (by throwing) when building it fails.
OpPtr build(LogicalOp::Payload payload);

// Scan :label AS variable.
OpPtr scan(std::string label, std::string variable);

// An operator of `kind` whose fields are all set, over Scan inputs where it has inputs.
OpPtr sample(OpKind kind);

}  // namespace quillmere::cypher::ir::testing
