// The blanks and comments between tokens, read as the matcher's implicit skip reads them: blanks are space,
// tab, carriage return and line feed; a comment runs from "//" to the next line feed. The tree builders use
// these where they look at raw text between nodes, so they agree with the grammar on what a gap holds.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmere::cypher::parser::peg {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `text` without its leading and trailing blanks.
inline std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The first offset at or after `pos` that is neither a blank nor inside a comment; text.size() when none is.
inline std::size_t skip_blanks_and_comments(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        if (is_blank(text[pos])) {
            ++pos;
        } else if (text.substr(pos, 2) == "//") {
            const std::size_t line_feed = text.find('\n', pos);
            if (line_feed == std::string_view::npos) return text.size();
            pos = line_feed;
        } else {
            break;
        }
    }
    return pos;
}

}  // namespace quillmere::cypher::parser::peg
