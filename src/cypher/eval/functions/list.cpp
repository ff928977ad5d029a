// The list functions.
#include "cypher/eval/functions/arm.h"

namespace quillmere::cypher::eval::functions {

std::span<const NamedArm> list_arms() { return {}; }

}  // namespace quillmere::cypher::eval::functions
