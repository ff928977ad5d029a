// The guard on how deeply expressions nest while the tree builder builds them: one guard per `expr` level,
// counted in a per-thread counter that the parse driver resets at the start of every parse.
#pragma once

#include <cstddef>

#include "types/result.h"

namespace quillmere::cypher::parser {

inline constexpr std::size_t kMaxNestedExpressions = 256;

// Open expression levels of the calling thread; 0 when the thread starts, never above kMaxNestedExpressions.
extern thread_local std::size_t EXPR_DEPTH;

// One open expression level. Entering raises the thread's counter; destroying lowers it (never below 0).
// Move-only: a moved-from guard lowers nothing. Create and destroy it on the same thread.
class DepthGuard {
  public:
    // Fails with LimitExceeded "expression nesting depth" (257 of 256, with a hint) and leaves the counter
    // unchanged when a 257th level would open.
    [[nodiscard]] static Result<DepthGuard> enter();

    DepthGuard(DepthGuard&& other) noexcept : active_(other.active_) { other.active_ = false; }
    DepthGuard& operator=(DepthGuard&&) = delete;
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    ~DepthGuard();

  private:
    DepthGuard() = default;
    bool active_ = true;
};

// "simplify the query or split it into multiple statements": the hint of every nesting-limit error.
inline constexpr const char* kNestingHint = "simplify the query or split it into multiple statements";

}  // namespace quillmere::cypher::parser
