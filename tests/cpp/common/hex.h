// Hex text of byte strings for the tests: compact lower case to compare with SQLite's x'..' literals and the
// expected stored bytes, or spaced upper case for the encoding tests' failure messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quillmere::test_support {

enum class HexForm { Compact, Spaced };

// Compact: "81a3"; Spaced: "81 A3".
inline std::string hex(std::span<const std::uint8_t> bytes, HexForm form = HexForm::Compact) {
    const char* digits = form == HexForm::Compact ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (form == HexForm::Spaced && i != 0) out.push_back(' ');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

}  // namespace quillmere::test_support
