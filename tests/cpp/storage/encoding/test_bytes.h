// Test helpers: byte strings written as hex with inline ASCII, and hex dumps for failure messages.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/hex.h"
#include "storage/encoding/writer.h"

namespace quillmere::storage::encoding::testing {

// "81 A3 'I64' 05": hex byte pairs separated by spaces; text between single quotes is taken as raw bytes.
inline Bytes bytes_of(std::string_view spec) {
    Bytes out;
    std::size_t i = 0;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("bad hex digit");
    };
    while (i < spec.size()) {
        const char c = spec[i];
        if (c == ' ') {
            ++i;
        } else if (c == '\'') {
            const std::size_t end = spec.find('\'', i + 1);
            if (end == std::string_view::npos) throw std::invalid_argument("unclosed quote");
            for (std::size_t k = i + 1; k < end; ++k) out.push_back(static_cast<std::uint8_t>(spec[k]));
            i = end + 1;
        } else {
            if (i + 1 >= spec.size()) throw std::invalid_argument("odd hex");
            out.push_back(static_cast<std::uint8_t>(nibble(c) * 16 + nibble(spec[i + 1])));
            i += 2;
        }
    }
    return out;
}

inline std::string hex_of(const Bytes& bytes) { return test_support::hex(bytes, test_support::HexForm::Spaced); }

}  // namespace quillmere::storage::encoding::testing
