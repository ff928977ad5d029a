// The syntax tree of a parsed query: statements, clauses, patterns and expressions, each with deep copy
// (`clone()`), equality that ignores source spans (`==`) and a one-line debug text (`append_debug`,
// `debug_string`). Include this header rather than the parts: the parts refer to one another.
#pragma once

#include "cypher/ast/box.h"        // IWYU pragma: export
#include "cypher/ast/clause.h"     // IWYU pragma: export
#include "cypher/ast/expr.h"       // IWYU pragma: export
#include "cypher/ast/pattern.h"    // IWYU pragma: export
#include "cypher/ast/reflect.h"    // IWYU pragma: export
#include "cypher/ast/statement.h"  // IWYU pragma: export

#include <span>
#include <vector>

namespace quillmere::cypher::ast {

// Deep copies of `items`, in order.
template <class T>
std::vector<T> clone_all(std::span<const T> items) {
    std::vector<T> copies;
    copies.reserve(items.size());
    for (const T& item : items) copies.push_back(item.clone());
    return copies;
}

}  // namespace quillmere::cypher::ast
