// Shared planning helpers.
#include "cypher/planner/helpers.h"

namespace quillmere::cypher::planner::helpers {

std::string get_last_alias(const ir::LogicalOp* plan) {
    while (plan != nullptr) {
        if (const auto* filter = plan->get_if<ir::Filter>()) {
            plan = filter->input.get();
        } else if (const auto* scan = plan->get_if<ir::Scan>()) {
            return scan->variable;
        } else if (const auto* lookup = plan->get_if<ir::IndexLookup>()) {
            return lookup->variable;
        } else if (const auto* expand = plan->get_if<ir::Expand>()) {
            return expand->dst;
        } else {
            break;
        }
    }
    return "_unknown";
}

}  // namespace quillmere::cypher::planner::helpers
