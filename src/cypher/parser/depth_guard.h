// The guard on how deeply expressions nest while the tree builder builds them: one guard per `expr` level,
// counted in the counter of the parse's build context (BuildContext::expr_depth), which starts at 0 with every
// parse.
#pragma once

#include <cstddef>

#include "types/result.h"

namespace quillmere::cypher::parser {

inline constexpr std::size_t kMaxNestedExpressions = 256;

// One open expression level of one parse. Entering raises the parse's counter of open levels (`depth`, never
// above kMaxNestedExpressions); destroying lowers it (never below 0). Move-only: a moved-from guard lowers
// nothing. The counter must outlive the guard.
class DepthGuard {
  public:
    // Fails with LimitExceeded "expression nesting depth" (257 of 256, with a hint) and leaves the counter
    // unchanged when a 257th level would open.
    [[nodiscard]] static Result<DepthGuard> enter(std::size_t& depth);

    DepthGuard(DepthGuard&& other) noexcept : depth_(other.depth_), active_(other.active_) { other.active_ = false; }
    DepthGuard& operator=(DepthGuard&&) = delete;
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    ~DepthGuard();

  private:
    explicit DepthGuard(std::size_t& depth) : depth_(&depth) {}
    std::size_t* depth_;
    bool active_ = true;
};

// "simplify the query or split it into multiple statements": the hint of every nesting-limit error.
inline constexpr const char* kNestingHint = "simplify the query or split it into multiple statements";

}  // namespace quillmere::cypher::parser
