// The fixed 8-byte big-endian form of the unsigned 64-bit integers stored in keys and values (node ids, edge
// sequence numbers, counters, the schema version).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace quillmere::storage::kv {

using Be64 = std::array<std::uint8_t, 8>;

// `value` with its bytes in big-endian order, as one load or store of them would give it.
inline std::uint64_t big_endian(std::uint64_t value) {
    return std::endian::native == std::endian::big ? value : __builtin_bswap64(value);
}

inline Be64 encode_be64(std::uint64_t value) {
    Be64 out{};
    const std::uint64_t ordered = big_endian(value);
    std::memcpy(out.data(), &ordered, sizeof(ordered));
    return out;
}

// The value of the first 8 bytes; none when fewer are given.
inline std::optional<std::uint64_t> decode_be64_prefix(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) return std::nullopt;
    std::uint64_t ordered = 0;
    std::memcpy(&ordered, bytes.data(), sizeof(ordered));
    return big_endian(ordered);
}

// The value of exactly 8 bytes; none for any other length.
inline std::optional<std::uint64_t> decode_be64_exact(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 8) return std::nullopt;
    return decode_be64_prefix(bytes);
}

}  // namespace quillmere::storage::kv
