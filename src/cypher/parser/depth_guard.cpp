// The per-thread expression nesting counter and its guard.
#include "cypher/parser/depth_guard.h"

namespace quillmere::cypher::parser {

thread_local std::size_t EXPR_DEPTH = 0;

Result<DepthGuard> DepthGuard::enter() {
    std::size_t raised = EXPR_DEPTH + 1;
    if (raised > kMaxNestedExpressions) {
        return types::GraphError::limit_exceeded("expression nesting depth", raised, kMaxNestedExpressions,
                                                 kNestingHint);
    }
    EXPR_DEPTH = raised;
    return DepthGuard();
}

DepthGuard::~DepthGuard() {
    if (active_ && EXPR_DEPTH > 0) --EXPR_DEPTH;
}

}  // namespace quillmere::cypher::parser
