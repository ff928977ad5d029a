// The one table from function name to arm, built on first use from the families' tables.
#include <algorithm>
#include <string>
#include <vector>

#include "cypher/eval/functions/arm.h"
#include "types/internal_error.h"

namespace quillmere::cypher::eval::functions {

namespace {

// Gathers the families' arms into one vector sorted by name, which find_arm binary-searches; a
// name registered twice throws instead of one arm silently hiding the other.
std::vector<NamedArm> build_table() {
    std::vector<NamedArm> table;
    for (const std::span<const NamedArm> family :
         {entity_arms(), list_arms(), string_arms(), math_arms(), conversion_arms(), temporal_arms()}) {
        table.insert(table.end(), family.begin(), family.end());
    }
    // Sorting also puts equal names side by side, the only place adjacent_find looks.
    std::sort(table.begin(), table.end(), [](const NamedArm& a, const NamedArm& b) { return a.name < b.name; });
    const auto twin = std::adjacent_find(table.begin(), table.end(),
                                         [](const NamedArm& a, const NamedArm& b) { return a.name == b.name; });
    if (twin != table.end()) throw InternalError("function arm registered twice: " + std::string(twin->name));
    return table;
}

}  // namespace

// Matching is exact on bytes, so the caller lowers the name first: "toLower" misses the "tolower"
// entry and gives nullptr.
Arm find_arm(std::string_view lowered) {
    static const std::vector<NamedArm> table = build_table();
    const auto found = std::lower_bound(table.begin(), table.end(), lowered,
                                        [](const NamedArm& entry, std::string_view name) { return entry.name < name; });
    // lower_bound stops at the first name not less than the one sought, possibly a different one.
    if (found == table.end() || found->name != lowered) return nullptr;
    return found->arm;
}

}  // namespace quillmere::cypher::eval::functions
