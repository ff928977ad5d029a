// OPTIONAL MATCH planning: the right side, the new variables and the predicate of the LeftOuterJoin a caller
// builds for one clause.
#include <optional>
#include <string>

#include "cypher/planner/pattern.h"

namespace quillmere::cypher::planner::pattern {

Result<OptionalMatchPlan> plan_optional_match(storage::sqlite::Connection& conn, const ast::OptionalMatch& clause,
                                              const validation::Scope& bound) {
    OptionalMatchPlan out;
    // Each chain starts at its cheapest node, most often one the left side binds: one row per left row.
    QM_ASSIGN_OR_RETURN(out.plan, plan_patterns(conn, clause.patterns, nullptr, &bound));
    validation::Scope listed;
    auto add = [&](const std::optional<std::string>& name) {
        if (!name || bound.contains(*name) || listed.contains(*name)) return;
        listed.insert(*name);
        out.optional_vars.push_back(*name);
    };
    for (const ast::Pattern& pattern : clause.patterns) {
        add(pattern.path_variable);
        for (const ast::PatternElement& element : pattern.elements) {
            add(element.visit([](const auto& part) -> const std::optional<std::string>& { return part.variable; }));
        }
    }
    if (clause.where_clause) out.predicate = clause.where_clause->clone();
    for (const ast::Pattern& pattern : clause.patterns) out.patterns.push_back(pattern.clone());
    return out;
}

}  // namespace quillmere::cypher::planner::pattern
