// The expression nesting guard over a parse's own counter.
#include "cypher/parser/depth_guard.h"

namespace quillmere::cypher::parser {

Result<DepthGuard> DepthGuard::enter(std::size_t& depth) {
    // The sum is tested before it is stored: at 255 the counter becomes 256, while at 256 the call
    // fails and the counter stays 256.
    const std::size_t raised = depth + 1;
    if (raised > kMaxNestedExpressions) {
        return types::GraphError::limit_exceeded("expression nesting depth", raised, kMaxNestedExpressions,
                                                 kNestingHint);
    }
    depth = raised;
    return DepthGuard(depth);
}

DepthGuard::~DepthGuard() {
    // Without the zero test, an unsigned counter already at 0 would wrap to its largest value.
    if (active_ && *depth_ > 0) --*depth_;
}

}  // namespace quillmere::cypher::parser
