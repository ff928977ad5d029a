// Hasher: a streaming 64-bit hash that values, texts and maps are fed into. Hashes are never stored or
// compared across runs; only "equal inputs, equal hash" is promised.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillmere::types {

class Hasher {
  public:
    void write_bytes(const void* data, std::size_t size);
    void write_u8(std::uint8_t v) { mix(v); }
    void write_u32(std::uint32_t v) { mix(v); }
    void write_u64(std::uint64_t v) { mix(v); }
    void write_i32(std::int32_t v) { mix(static_cast<std::uint32_t>(v)); }
    void write_i64(std::int64_t v) { mix(static_cast<std::uint64_t>(v)); }
    // A text: its bytes followed by the single byte 0xFF, so ("ab","c") and ("a","bc") differ.
    void write_str(std::string_view s) {
        write_bytes(s.data(), s.size());
        mix(0xFF);
    }

    std::uint64_t finish() const;

  private:
    void mix(std::uint64_t word) {
        state_ = (state_ ^ word) * 0x9E3779B97F4A7C15ULL;
        state_ ^= state_ >> 29;
    }

    std::uint64_t state_ = 0x243F6A8885A308D3ULL;
};

}  // namespace quillmere::types
