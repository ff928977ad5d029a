// The anonymous-variable counter.
#include "cypher/planner/anon.h"

namespace quillmere::cypher::planner {

std::atomic<std::uint64_t> ANON_COUNTER{0};

}  // namespace quillmere::cypher::planner
