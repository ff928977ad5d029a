// UTF-8 validation by maximal subpart, lossy repair with U+FFFD, scalar counting, decoding and encoding.
#include "types/utf8.h"

namespace quillmere::types {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// What a lead byte announces: the sequence's width (0 for a byte no sequence starts with) and the range its second
// byte must fall in, narrower than a continuation's where it would spell an overlong form, a surrogate or a code
// point past U+10FFFF.
struct LeadByte {
    std::size_t width = 0;
    unsigned char lo = 0x80, hi = 0xBF;
};

LeadByte lead_byte(unsigned char first) {
    LeadByte lead;
    if (first >= 0xC2 && first <= 0xDF) {
        lead.width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        lead.width = 3;
        if (first == 0xE0) lead.lo = 0xA0;
        if (first == 0xED) lead.hi = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        lead.width = 4;
        if (first == 0xF0) lead.lo = 0x90;
        if (first == 0xF4) lead.hi = 0x8F;
    }
    return lead;
}

// Checks the sequence starting at `i` (whose first byte is not ASCII). Returns its length when valid; otherwise
// fills `error` with the maximal-subpart length (or leaves it empty at the end of input) and returns 0.
std::size_t check_sequence(std::string_view s, std::size_t i, std::optional<std::uint8_t>& error) {
    const LeadByte lead = lead_byte(static_cast<unsigned char>(s[i]));
    if (lead.width == 0) {
        error = 1;
        return 0;
    }
    for (std::size_t k = 1; k < lead.width; ++k) {
        if (i + k >= s.size()) {
            error.reset();
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[i + k]);
        const bool ok = k == 1 ? (b >= lead.lo && b <= lead.hi) : is_continuation(b);
        if (!ok) {
            error = static_cast<std::uint8_t>(k);
            return 0;
        }
    }
    return lead.width;
}

}  // namespace

std::optional<Utf8Error> validate_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::optional<std::uint8_t> error;
        const std::size_t width = check_sequence(bytes, i, error);
        if (width == 0) return Utf8Error{i, error};
        i += width;
    }
    return std::nullopt;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (true) {
        std::optional<Utf8Error> error = validate_utf8(bytes);
        if (!error) {
            out.append(bytes);
            return out;
        }
        out.append(bytes.substr(0, error->valid_up_to));
        out.append("\xEF\xBF\xBD");
        if (!error->error_len) return out;
        bytes.remove_prefix(error->valid_up_to + *error->error_len);
    }
}

std::size_t count_scalars(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) count += !is_continuation(static_cast<unsigned char>(c));
    return count;
}

std::size_t well_formed_length(std::string_view text, std::size_t pos) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) return 1;
    std::optional<std::uint8_t> error;
    return check_sequence(text, pos, error);
}

char32_t decode_scalar(std::string_view text, std::size_t& pos) {
    const unsigned char first = static_cast<unsigned char>(text[pos]);
    if (first < 0x80) {
        ++pos;
        return first;
    }
    std::optional<std::uint8_t> error;
    const std::size_t width = check_sequence(text, pos, error);
    if (width == 0) {
        ++pos;
        return U'\uFFFD';
    }
    char32_t scalar = first & (0xFF >> (width + 1));
    for (std::size_t k = 1; k < width; ++k) scalar = (scalar << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
    pos += width;
    return scalar;
}

void append_utf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace quillmere::types
