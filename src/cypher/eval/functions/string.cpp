// The string functions.
#include "cypher/eval/functions/arm.h"

namespace quillmere::cypher::eval::functions {

std::span<const NamedArm> string_arms() { return {}; }

}  // namespace quillmere::cypher::eval::functions
