// UTF-8 validation.
#include "storage/kv/utf8.h"

#include <cstdint>

namespace quillmere::storage::kv {

// Walks the text one sequence at a time: the lead byte sets the length and the second byte's
// range, and the first broken rule ends the walk with false. Empty text passes.
bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    const std::size_t size = text.size();
    while (pos < size) {
        const auto lead = static_cast<std::uint8_t>(text[pos]);
        if (lead < 0x80) {
            ++pos;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;  // allowed range of the second byte
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // no overlong forms
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        // Guards the reads below: a final 0xE2 0x82 has 2 bytes left of the 3 needed and is
        // rejected here.
        if (size - pos < length) return false;
        const auto second = static_cast<std::uint8_t>(text[pos + 1]);
        if (second < low || second > high) return false;
        for (std::size_t i = 2; i < length; ++i) {
            const auto cont = static_cast<std::uint8_t>(text[pos + i]);
            if (cont < 0x80 || cont > 0xBF) return false;
        }
        pos += length;
    }
    return true;
}

}  // namespace quillmere::storage::kv
