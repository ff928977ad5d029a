// The fixed 8-byte big-endian form of the unsigned 64-bit integers stored in keys and values (node ids, edge
// sequence numbers, counters, the schema version).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "types/big_endian.h"

namespace quillmere::storage::kv {

using Be64 = std::array<std::uint8_t, 8>;

inline Be64 encode_be64(std::uint64_t value) {
    Be64 out{};
    const std::uint64_t ordered = types::big_endian(value);
    std::memcpy(out.data(), &ordered, sizeof(ordered));
    return out;
}

// The value of the first 8 bytes; none when fewer are given.
inline std::optional<std::uint64_t> decode_be64_prefix(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) return std::nullopt;
    return types::load_big_endian(bytes.data(), 8);
}

// The value of exactly 8 bytes; none for any other length.
inline std::optional<std::uint64_t> decode_be64_exact(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 8) return std::nullopt;
    return decode_be64_prefix(bytes);
}

}  // namespace quillmere::storage::kv
