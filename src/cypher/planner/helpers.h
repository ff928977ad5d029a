// Helpers of statement and pattern planning that several planners share.
#pragma once

#include <string>

#include "cypher/planner/ir.h"

namespace quillmere::cypher::planner::helpers {

// The variable bound by the last operator of a chain: a Scan's or IndexLookup's `variable`, an Expand's `dst`,
// and for a Filter that of its input (through any number of Filters). Any other operator, and no plan (null),
// give "_unknown". Never fails; the stack used does not grow with the number of Filters.
std::string get_last_alias(const ir::LogicalOp* plan);

}  // namespace quillmere::cypher::planner::helpers
