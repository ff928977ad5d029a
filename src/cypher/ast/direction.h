// The direction of a relationship pattern, as storage reads the adjacency tables for it: `Outgoing` the
// outgoing lists, `Incoming` the incoming lists, `Undirected` both.
#pragma once

#include <cstdint>

namespace quillmere::cypher::ast {

enum class RelDirection : std::uint8_t { Outgoing, Incoming, Undirected };

}  // namespace quillmere::cypher::ast
