// The steps of a depth-first walk over relationships, shared by the paths that run through them: the walk keeps
// a stack of (node, step that reached it) and a path is its last step with the chain of parents behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "types/value.h"

namespace quillmere::storage::edge {

using types::NodeId;

// One hop in the arena of a walk. A path is its last step and the chain of parents back to the first hop.
struct Step {
    NodeId src;
    NodeId dst;
    NodeId target;
    std::uint64_t seq = 0;
    std::uint32_t type = 0;
    std::uint32_t depth = 0;  // steps from the start up to and including this one
    std::size_t parent = 0;   // kNoStep for a first hop
    std::size_t refs = 0;     // live children, plus one while a stack entry continues from this step
};

constexpr std::size_t kNoStep = std::numeric_limits<std::size_t>::max();

// Parent-linked steps shared by every path that runs through them. A step lives while a stack entry continues
// from it or a live step descends from it; released steps are reused, so memory follows the stack, not the
// number of steps ever taken.
class StepArena {
  public:
    // Stores a step that a new stack entry continues from.
    std::size_t add(const Step& step) {
        if (step.parent != kNoStep) ++steps_[step.parent].refs;
        std::size_t at;
        if (free_.empty()) {
            at = steps_.size();
            steps_.push_back(step);
        } else {
            at = free_.back();
            free_.pop_back();
            steps_[at] = step;
        }
        steps_[at].refs = 1;
        return at;
    }

    const Step& at(std::size_t index) const { return steps_[index]; }

    // The stack entry of `index` is done: drop its reference and free every step left without one.
    void release(std::size_t index) {
        while (index != kNoStep && --steps_[index].refs == 0) {
            free_.push_back(index);
            index = steps_[index].parent;
        }
    }

    // True when the path ending at `tail` already walked the stored edge (src, dst, type, seq).
    bool uses(std::size_t tail, NodeId src, NodeId dst, std::uint32_t type, std::uint64_t seq) const {
        for (std::size_t index = tail; index != kNoStep; index = steps_[index].parent) {
            const Step& step = steps_[index];
            if (step.seq == seq && step.src == src && step.dst == dst && step.type == type) return true;
        }
        return false;
    }

    // Forgets every step (a new walk), keeping the memory.
    void clear() {
        steps_.clear();
        free_.clear();
    }

  private:
    std::vector<Step> steps_;
    std::vector<std::size_t> free_;
};

}  // namespace quillmere::storage::edge
