// The error texts of the query planner, one named builder each, so every text lives in this one place. Planner
// modules append their builders here.
#pragma once

#include <cstdint>
#include <string>

#include "cypher/parser/depth_guard.h"
#include "types/error.h"

namespace quillmere::cypher::planner::messages {

// LimitExceeded "query plan depth ({height}) exceeds maximum of {limit}", with the parser's nesting hint.
inline types::GraphError plan_too_deep(std::uint64_t height, std::uint64_t limit) {
    return types::GraphError::limit_exceeded("query plan depth", height, limit, parser::kNestingHint);
}

// LimitExceeded "expression nesting depth ({depth}) exceeds maximum of {limit}" for a predicate the planner would
// build deeper than the tree builder lets a written expression be, with the parser's nesting hint.
inline types::GraphError predicate_too_deep(std::uint64_t depth, std::uint64_t limit) {
    return types::GraphError::limit_exceeded("expression nesting depth", depth, limit, parser::kNestingHint);
}

// ---- pattern planning: SemanticError / Other / semantic analysis ----

inline types::GraphError relationship_without_node() {
    return types::GraphError::semantic("relationship must be followed by a node pattern");
}

// An ordinary pattern that opens with a relationship (the tree builder never makes one).
inline types::GraphError pattern_without_start_node() {
    return types::GraphError::semantic("pattern must start with a node pattern");
}

inline types::GraphError empty_pattern() { return types::GraphError::semantic("empty pattern"); }

inline types::GraphError shortest_path_shape() {
    return types::GraphError::semantic("shortestPath pattern must be (a)-[*..N]->(b)");
}

inline types::GraphError shortest_path_start() {
    return types::GraphError::semantic("shortestPath pattern must start with a node");
}

inline types::GraphError shortest_path_relationship() {
    return types::GraphError::semantic("shortestPath pattern must have a relationship");
}

inline types::GraphError shortest_path_end() {
    return types::GraphError::semantic("shortestPath pattern must end with a node");
}

inline types::GraphError shortest_path_min_hops() {
    return types::GraphError::semantic("shortestPath minimum hop count must be 0 or 1");
}

inline types::GraphError shortest_path_rel_properties() {
    return types::GraphError::semantic("shortestPath does not support relationship properties");
}

}  // namespace quillmere::cypher::planner::messages
