// The size of a value the evaluator builds a piece at a time (a comprehension's list, a range, a split), checked
// against the query's memory budget as it grows, with the interrupt polled every so many pieces.
#pragma once

#include <cstdint>

#include "cypher/eval/context.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::eval {

// Pieces between two interrupt polls in a loop whose pieces cost next to nothing (copying, counting).
inline constexpr std::uint64_t kPollEvery = 4096;

// One value being built. `context` is borrowed and must outlive it. One thread at a time.
class BuiltSize {
  public:
    // Starts with the value's own Value (sizeof(types::Value)); `first_bytes` more when given.
    explicit BuiltSize(const EvalContext& context, std::uint64_t first_bytes = 0)
        : context_(context), bytes_(sizeof(types::Value) + first_bytes) {}

    // Adds one piece of `bytes` (value_bytes of an element). Fails with the budget's LimitExceeded "query memory"
    // once the value would pass what the query's holders leave of it (EvalContext::check_built), or with
    // Interrupted when a poll, every kPollEvery pieces, finds the statement asked to stop.
    [[nodiscard]] Status add(std::uint64_t bytes) {
        bytes_ += bytes;
        if (++pieces_ % kPollEvery == 0) QM_TRY(context_.poll_interrupt());
        return context_.check_built(bytes_);
    }

    std::uint64_t bytes() const { return bytes_; }

  private:
    const EvalContext& context_;
    std::uint64_t bytes_;
    std::uint64_t pieces_ = 0;
};

}  // namespace quillmere::cypher::eval
