// UTF-8 helpers used across the system: validation that reports where and how a text breaks, lossy repair,
// counting scalar values, and decoding one scalar at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::types {

// Where a byte string stops being UTF-8. `valid_up_to` is the length of the longest valid prefix.
// `error_len` is the length of the invalid sequence found there (1 to 3 bytes, by maximal subpart), or empty when
// the input simply ends in the middle of a sequence that more bytes could complete.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::optional<std::uint8_t> error_len;

    friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// Empty when `bytes` is entirely valid UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
std::optional<Utf8Error> validate_utf8(std::string_view bytes);

// `bytes` with every invalid sequence (maximal subpart) replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The number of scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view text);

// The length of the sequence at `pos` of `text` when it is well formed there (1 for an ASCII byte), else 0.
std::size_t well_formed_length(std::string_view text, std::size_t pos);

// Decodes the scalar at `pos` of valid UTF-8 text and advances `pos` past it. An invalid byte decodes as U+FFFD
// and advances by one byte, so the loop always ends.
char32_t decode_scalar(std::string_view text, std::size_t& pos);

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(char32_t scalar, std::string& out);

}  // namespace quillmere::types
