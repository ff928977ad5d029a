// The size of a value the evaluator builds a piece at a time (a comprehension's list, a concatenation, a split),
// counted against the query's memory budget as it grows, with the interrupt polled every so many pieces.
#pragma once

#include <cstdint>

#include "cypher/eval/context.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::eval {

// Pieces between two interrupt polls in a loop whose pieces cost next to nothing (copying, counting).
inline constexpr std::uint64_t kPollEvery = 4096;

// One value being built, counted in the context's built values (EvalContext::built) on top of what was counted
// when it started: each piece added makes the count that mark plus the value so far, so what was built for a
// piece and then moved into the value (a comprehension's element and its temporaries) is not counted twice.
// Nothing counted past the mark may outlive the value: make it once the value's inputs are evaluated. `context`
// is borrowed and must outlive it. One thread at a time.
class BuiltSize {
  public:
    // Starts with the value's own Value (sizeof(types::Value)); `first_bytes` more when given.
    explicit BuiltSize(const EvalContext& context, std::uint64_t first_bytes = 0)
        : context_(context), mark_(context.built()), bytes_(sizeof(types::Value) + first_bytes) {}

    // Adds one piece of `bytes` (value_bytes of an element). Fails with the budget's LimitExceeded "query memory"
    // once the value would pass what the query holds beside it, or with Interrupted when a poll, every
    // kPollEvery pieces, finds the statement asked to stop.
    [[nodiscard]] Status add(std::uint64_t bytes) {
        bytes_ += bytes;
        if (++pieces_ % kPollEvery == 0) QM_TRY(context_.poll_interrupt());
        return context_.rebase_built(mark_, bytes_);
    }
    // Makes the value's size `bytes` (a string's new buffer), counted as add counts it.
    [[nodiscard]] Status resize(std::uint64_t bytes) {
        bytes_ = bytes;
        return context_.rebase_built(mark_, bytes_);
    }

    std::uint64_t bytes() const { return bytes_; }

  private:
    const EvalContext& context_;
    std::uint64_t mark_;
    std::uint64_t bytes_;
    std::uint64_t pieces_ = 0;
};

}  // namespace quillmere::cypher::eval
