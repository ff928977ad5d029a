// NodeId: the unsigned 64-bit identifier of a node; storage hands them out from 1 upwards.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace quillmere::types {

struct NodeId {
    std::uint64_t value = 0;

    constexpr NodeId() = default;
    constexpr explicit NodeId(std::uint64_t v) : value(v) {}

    friend constexpr auto operator<=>(const NodeId&, const NodeId&) = default;
};

// "NodeId(42)": both the display and the debug text.
std::string to_string(NodeId id);

}  // namespace quillmere::types

template <>
struct std::hash<quillmere::types::NodeId> {
    std::size_t operator()(quillmere::types::NodeId id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
};
