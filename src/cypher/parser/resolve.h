// The parameter check: a built statement against the parameter map supplied with it. It fails on the first
// parameter reference, in walk order, whose name is not a key of the map, and checks nothing else.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cypher/ast/ast.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::parser::resolve {

// Walks the tree in source order and returns the first missing parameter as
// ArgumentError/Other, phase semantic analysis, "missing parameter: ${name}" (names compare byte for byte).
// EXPLAIN targets, UNION members, EXISTS subqueries, pattern property maps and pattern predicates are walked.
// The walk keeps its work list on the heap, so a tree of any depth is safe; nothing is changed.
[[nodiscard]] Status validate_params(const ast::Statement& statement, const types::PropertyMap& params);
// The names of the parameters the statement reads, each once, in the order validate_params meets them; and the
// check of validate_params made with them alone (same answer, same error), for a statement checked often.
std::vector<std::string> parameter_names(const ast::Statement& statement);
[[nodiscard]] Status validate_param_names(std::span<const std::string> names, const types::PropertyMap& params);

}  // namespace quillmere::cypher::parser::resolve
