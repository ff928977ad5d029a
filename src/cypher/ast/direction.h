// The direction of a relationship pattern. Storage reads it too (which adjacency lists a walk follows), so it
// stands alone and storage does not depend on the rest of the syntax tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

namespace quillmere::cypher::ast {

// The arrow direction of a relationship pattern. `Undirected` covers both no arrow head and heads at both ends.
enum class RelDirection : std::uint8_t { Outgoing, Incoming, Undirected };
inline constexpr std::string_view kRelDirectionNames[] = {"Outgoing", "Incoming", "Undirected"};
static_assert(std::size(kRelDirectionNames) == static_cast<std::size_t>(RelDirection::Undirected) + 1);
constexpr std::span<const std::string_view> variant_names(RelDirection) { return kRelDirectionNames; }

}  // namespace quillmere::cypher::ast
