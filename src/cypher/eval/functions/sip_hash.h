// SipHash with C compression and D finalisation rounds over a byte string under a 128-bit key (k0, k1): the
// keyed hash behind rand(), which uses the 1-3 variant. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillmere::cypher::eval::functions {

namespace sip_detail {

constexpr std::uint64_t rotl(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

struct State {
    std::uint64_t v0, v1, v2, v3;

    constexpr void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

}  // namespace sip_detail

// The 64-bit SipHash-C-D of `message`; message words are read little-endian, whatever the host's byte order.
template <int C, int D>
constexpr std::uint64_t sip_hash(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message) {
    sip_detail::State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
                        k1 ^ 0x7465646279746573ULL};
    const auto compress = [&s](std::uint64_t word) {
        s.v3 ^= word;
        for (int r = 0; r < C; ++r) s.round();
        s.v0 ^= word;
    };
    const std::size_t whole = message.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        std::uint64_t word = 0;
        for (std::size_t b = 0; b < 8; ++b) word |= std::uint64_t{message[at + b]} << (8 * b);
        compress(word);
    }
    // The last word: the remaining bytes, then the length's low byte in the top byte.
    std::uint64_t last = (std::uint64_t{message.size()} & 0xFF) << 56;
    for (std::size_t b = 0; whole + b < message.size(); ++b) last |= std::uint64_t{message[whole + b]} << (8 * b);
    compress(last);
    s.v2 ^= 0xFF;
    for (int r = 0; r < D; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace quillmere::cypher::eval::functions
