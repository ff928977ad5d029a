// Scope building and the checks of clauses.
#include "cypher/planner/validation.h"

#include <optional>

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
