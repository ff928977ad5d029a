// A position in query text: byte offsets of the covered piece and the 1-based line and column of its start.
#pragma once

#include <cstdint>
#include <string>

namespace quillmere {

struct Span {
    std::uint64_t start = 0;  // byte offset of the first covered byte
    std::uint64_t end = 0;    // byte offset just past the covered text
    std::uint32_t line = 0;   // 1-based line of `start`
    std::uint32_t col = 0;    // 1-based column of `start`, counted in characters

    // A span whose four fields are all zero stands for "no position".
    bool is_absent() const { return start == 0 && end == 0 && line == 0 && col == 0; }

    friend bool operator==(const Span&, const Span&) = default;
};

// "Span { start: 0, end: 5, line: 1, col: 1 }"
std::string debug_string(const Span& span);

}  // namespace quillmere
