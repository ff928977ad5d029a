// ASCII case folding for the builders: keywords, sort directions, quantifier names and dotted function names are
// matched without regard to ASCII case, and never through a locale.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::cypher::parser {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// True when the texts are equal once ASCII letters are folded; other bytes must match exactly.
inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t at = 0; at < a.size(); ++at) {
        if (ascii_lower(a[at]) != ascii_lower(b[at])) return false;
    }
    return true;
}

}  // namespace quillmere::cypher::parser
