#include <gtest/gtest.h>

#include <string>

#include <unicode/locid.h>

#include "types/text_case.h"

namespace quillmere::types {
namespace {

struct CaseMapCase {
    std::string text;
    std::string lower;
    std::string upper;
};

TEST(TextCase, FullDefaultMapping) {
    const CaseMapCase cases[] = {
        {"", "", ""},
        {"Hello, World 42!", "hello, world 42!", "HELLO, WORLD 42!"},
        {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},                          // ß upper-cases to two letters
        {"\xC3\x80" "B", "\xC3\xA0" "b", "\xC3\x80" "B"},                             // ÀB
        {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},                                        // İ lowers to i + U+0307
        {"\xEF\xAC\x83", "\xEF\xAC\x83", "FFI"},                                      // the ﬃ ligature
        {"\xC7\x85", "\xC7\x86", "\xC7\x84"},                                          // title-case ǅ
        // ΐ: one two-byte character upper-cases to three two-byte ones.
        {"\xCE\x90", "\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},
        // A capital sigma at a word's end takes the final form: ΌΣΟΣ ΣΑ -> όσος σα.
        {"\xCE\x8C\xCE\xA3\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91", "\xCF\x8C\xCF\x83\xCE\xBF\xCF\x82 \xCF\x83\xCE\xB1",
         "\xCE\x8C\xCE\xA3\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91"},
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},                  // Deseret, four bytes
        {std::string("a\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3)},    // NUL is kept
    };
    for (const CaseMapCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        Result<std::string> lowered = text_case::lower(c.text);
        Result<std::string> uppered = text_case::upper(c.text);
        ASSERT_TRUE(lowered.ok());
        ASSERT_TRUE(uppered.ok());
        EXPECT_EQ(*lowered, c.lower);
        EXPECT_EQ(*uppered, c.upper);
    }
}

// The mapping is the root locale's whatever ICU's default locale is: a Turkish default would map i to İ.
TEST(TextCase, IgnoresTheDefaultLocale) {
    const icu::Locale before = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    Result<std::string> uppered = text_case::upper("i");
    Result<std::string> lowered = text_case::lower("I\xC4\xB0");
    icu::Locale::setDefault(before, status);
    ASSERT_TRUE(uppered.ok());
    ASSERT_TRUE(lowered.ok());
    EXPECT_EQ(*uppered, "I");
    EXPECT_EQ(*lowered, "ii\xCC\x87");
}

TEST(TextCase, LongTextsKeepEveryCharacter) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "a\xC3\x9F";  // aß, 300000 bytes
    Result<std::string> uppered = text_case::upper(text);
    ASSERT_TRUE(uppered.ok());
    ASSERT_EQ(uppered->size(), 300000u);
    EXPECT_EQ(uppered->substr(0, 6), "ASSASS");
    EXPECT_EQ(uppered->substr(299994), "ASSASS");
}

}  // namespace
}  // namespace quillmere::types
