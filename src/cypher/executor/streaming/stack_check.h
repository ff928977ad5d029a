// The stack check of the streaming engine: a pass-through iterator that gives the pulls, rewinds and the drop of
// the operators below it stack room (types/stack_room.h), so that a tree as tall as the plan height cap allows
// runs on any thread's stack.
#pragma once

#include <cstddef>

#include "cypher/executor/operator.h"

namespace quillmere::cypher::executor::streaming {

// `input`'s records unchanged; every call into `input` (a pull, a rewind, a record handed back, its drop) runs on a
// fresh stack segment where the caller's stack runs low. The builder places one over the root of every pipeline
// and over every kOperatorsPerStackCheck-th operator of a pipeline.
[[nodiscard]] OperatorPtr with_stack_check(OperatorPtr input);

inline constexpr std::size_t kOperatorsPerStackCheck = 16;

}  // namespace quillmere::cypher::executor::streaming
