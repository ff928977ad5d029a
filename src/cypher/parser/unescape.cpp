// Backslash escapes of string literals.
#include "cypher/parser/unescape.h"

#include <fmt/format.h>

#include "types/utf8.h"

namespace quillmere::cypher::parser {
namespace {

types::GraphError bad_unicode(std::string message) {
    return types::GraphError::query(types::QueryPhase::Parse, types::QueryErrorCode::InvalidUnicodeLiteral,
                                    std::move(message));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The escape \u + `taken`: the four characters after the "u" (fewer at the end of the text).
Result<char32_t> decode_unicode_escape(std::string_view taken) {
    if (taken.size() != 4) return bad_unicode(fmt::format("InvalidUnicodeLiteral: \\u{}", taken));
    std::string_view digits = taken[0] == '+' ? taken.substr(1) : taken;
    char32_t value = 0;
    for (char c : digits) {
        int digit = hex_digit(c);
        if (digit < 0) return bad_unicode(fmt::format("InvalidUnicodeLiteral: \\u{}", taken));
        value = value * 16 + static_cast<char32_t>(digit);
    }
    if (value >= 0xD800 && value <= 0xDFFF) {
        return bad_unicode(fmt::format("InvalidUnicodeLiteral: invalid code point \\u{}", taken));
    }
    return value;
}

// The bytes of the next `count` characters of `text` from `pos` (fewer when the text ends first).
std::size_t bytes_of_chars(std::string_view text, std::size_t pos, std::size_t count) {
    std::size_t end = pos;
    for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return end - pos;
}

}  // namespace

Result<std::string> unescape_string(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t pos = 0;
    while (pos < raw.size()) {
        char c = raw[pos];
        if (c != '\\' || pos + 1 == raw.size()) {
            out.push_back(c);
            ++pos;
            continue;
        }
        char escaped = raw[pos + 1];
        pos += 2;
        switch (escaped) {
            case '"': out.push_back('"'); break;
            case '\'': out.push_back('\''); break;
            case '/': out.push_back('/'); break;
            case '\\': out.push_back('\\'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::size_t length = bytes_of_chars(raw, pos, 4);
                QM_ASSIGN_OR_RETURN(char32_t scalar, decode_unicode_escape(raw.substr(pos, length)));
                types::append_utf8(scalar, out);
                pos += length;
                break;
            }
            default:
                // Unknown escapes stay as written; a multi-byte character after the backslash is copied whole
                // by the plain-character path.
                out.push_back('\\');
                pos -= 1;
                break;
        }
    }
    return out;
}

}  // namespace quillmere::cypher::parser
