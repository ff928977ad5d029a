// Scope building: the variables a pattern list binds. The checks live beside it, one family per file:
// validation_scope.cpp (variable kinds, expression types, scopes, column names), validation_clause.cpp (DELETE,
// SET, CREATE, MERGE, pattern predicates) and validation_order.cpp (aggregation and ordering).
#include "cypher/planner/validation.h"

#include <optional>
#include <vector>

namespace quillmere::cypher::planner::validation {

Scope collect_pattern_variables(std::span<const ast::Pattern> patterns) {
    Scope names;
    for (const ast::Pattern& pattern : patterns) {
        if (pattern.path_variable) names.insert(*pattern.path_variable);
        for (const ast::PatternElement& element : pattern.elements) {
            const std::optional<std::string>& variable = element.visit(
                [](const auto& part) -> const std::optional<std::string>& { return part.variable; });
            if (variable) names.insert(*variable);
        }
    }
    return names;
}

}  // namespace quillmere::cypher::planner::validation
