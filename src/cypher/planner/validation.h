// Checks that statement planners run on the syntax tree before building operators, and the scopes they check
// against. They read the tree and never change it.
#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>

#include "cypher/ast/ast.h"

namespace quillmere::cypher::planner::validation {

// Variable names bound before the clause being planned. Ordered, so everything built by walking a scope is the
// same on every run; the transparent comparator lets a std::string_view be looked up without a copy.
using Scope = std::set<std::string, std::less<>>;

// Every path, node and relationship variable of the patterns: for each pattern its path variable, then the
// variable of each element that has one. Never fails.
Scope collect_pattern_variables(std::span<const ast::Pattern> patterns);

}  // namespace quillmere::cypher::planner::validation
