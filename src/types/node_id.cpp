// The debug text of a node identifier.
#include "types/node_id.h"

#include <fmt/format.h>

namespace quillmere::types {

std::string to_string(NodeId id) { return fmt::format("NodeId({})", id.value); }

}  // namespace quillmere::types
