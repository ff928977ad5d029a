// The query memory budget under the names the executor's operators use; it lives with the value model
// (types/memory_budget.h) so that the evaluator, below the executor, checks what it builds against it too.
#pragma once

#include "types/memory_budget.h"

namespace quillmere::cypher::executor {

using types::HeldMemory;
using types::MemoryBudget;
using types::value_bytes;
using types::values_bytes;

}  // namespace quillmere::cypher::executor
