/*
 * Checks UTF-8 validation, lossy repair and scalar conversion against fixed byte strings. One
 * table drives both validator and repairer, so each input's error and replacement text are checked
 * together; a second test round-trips valid text.
 */
#include <gtest/gtest.h>

#include "types/utf8.h"

namespace quillmere::types {
namespace {

struct Utf8Case {
    std::string bytes;
    // Covers the first fault only: its byte offset, then its length, which is nullopt when input
    // ends mid-sequence.
    std::optional<Utf8Error> error;
    std::string lossy;
};

TEST(Utf8, ValidationByMaximalSubpart) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    // E2 82 before z is a valid prefix, so length 2 and one U+FFFD; 80 cannot follow E0, so E0 80
    // 80 gives length 1 and three.
    const Utf8Case cases[] = {
        {"", std::nullopt, ""},
        {"abc \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt, "abc \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\x80z", Utf8Error{1, 1}, "a" + r + "z"},
        {"a\xC0\xAFz", Utf8Error{1, 1}, "a" + r + r + "z"},              // overlong lead bytes are never valid
        {"\xE0\x80\x80", Utf8Error{0, 1}, r + r + r},                  // overlong three-byte form
        {"\xED\xA0\x80", Utf8Error{0, 1}, r + r + r},                  // surrogate
        {"\xF4\x90\x80\x80", Utf8Error{0, 1}, r + r + r + r},          // above U+10FFFF
        {"\xE2\x82z", Utf8Error{0, 2}, r + "z"},                       // truncated inside the text
        {"\xF0\x9F\x98z", Utf8Error{0, 3}, r + "z"},
        {"ok\xE2\x82", Utf8Error{2, std::nullopt}, "ok" + r},          // input ends mid-sequence
        {"ok\xF0", Utf8Error{2, std::nullopt}, "ok" + r},
        {"\xFF", Utf8Error{0, 1}, r},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(validate_utf8(c.bytes), c.error);
        EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy);
    }
}

TEST(Utf8, CountsAndDecodesScalars) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(count_scalars(text), 4u);
    // decode_scalar must advance pos (0, 1, 3, 6, 10) or the loop never ends.
    std::size_t pos = 0;
    std::u32string decoded;
    while (pos < text.size()) decoded.push_back(decode_scalar(text, pos));
    EXPECT_EQ(decoded, U"a\u00E9\u20AC\U0001F600");
    std::string encoded;
    for (char32_t c : decoded) append_utf8(c, encoded);
    EXPECT_EQ(encoded, text);
}

}  // namespace
}  // namespace quillmere::types
