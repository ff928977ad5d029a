// The error texts of the query planner, one named builder each, so every text lives in this one place. Planner
// modules append their builders here.
#pragma once

#include <cstdint>

#include "cypher/parser/depth_guard.h"
#include "types/error.h"

namespace quillmere::cypher::planner::messages {

// LimitExceeded "query plan depth ({height}) exceeds maximum of {limit}", with the parser's nesting hint.
inline types::GraphError plan_too_deep(std::uint64_t height, std::uint64_t limit) {
    return types::GraphError::limit_exceeded("query plan depth", height, limit, parser::kNestingHint);
}

}  // namespace quillmere::cypher::planner::messages
