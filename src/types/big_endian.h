// Unsigned integers stored most significant byte first, as keys and encoded values hold them, read and written
// with one load or store.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillmere::types {

// `value` with its bytes put in big-endian order, or taken out of it (the same swap either way).
inline std::uint64_t big_endian(std::uint64_t value) {
    return std::endian::native == std::endian::big ? value : __builtin_bswap64(value);
}

// The unsigned big-endian number of `width` bytes (1, 2, 4 or 8) at `at`.
inline std::uint64_t load_big_endian(const std::uint8_t* at, std::size_t width) {
    switch (width) {
        case 1: return at[0];
        case 2: {
            std::uint16_t bits = 0;
            std::memcpy(&bits, at, sizeof(bits));
            return std::endian::native == std::endian::big ? bits : __builtin_bswap16(bits);
        }
        case 4: {
            std::uint32_t bits = 0;
            std::memcpy(&bits, at, sizeof(bits));
            return std::endian::native == std::endian::big ? bits : __builtin_bswap32(bits);
        }
        default: {
            std::uint64_t bits = 0;
            std::memcpy(&bits, at, sizeof(bits));
            return big_endian(bits);
        }
    }
}

}  // namespace quillmere::types
