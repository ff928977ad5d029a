// The `=~` pattern cache: whole-string matching, the error of a bad pattern, LRU eviction observed through the
// compile count, and the per-thread slot with its scope guard.
#include "cypher/eval/regex_cache.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "common/deep_input_support.h"

namespace quillmere::cypher::eval {
namespace {

using regex_cache::RegexCache;
using test_support::repeat;

constexpr std::string_view kErrorPrefix = "SemanticError(InvalidArgumentValue) at runtime: invalid regex pattern `";

std::string pattern_number(int n) { return std::string("p").append(std::to_string(n)); }

// Asks the cache for each pattern in turn and returns how many compilations that took.
std::uint64_t compiles_for(RegexCache& cache, const std::vector<std::string>& patterns) {
    std::uint64_t before = cache.compile_count();
    for (const std::string& pattern : patterns) {
        EXPECT_TRUE(cache.get_or_compile(pattern).ok()) << pattern;
    }
    return cache.compile_count() - before;
}

struct MatchCase {
    std::string text;
    std::string pattern;
    bool matches;
};

TEST(RegexMatch, WholeStringOnly) {
    const MatchCase kCases[] = {
        {"abc", "a.", false},
        {"ab", "a.", true},
        {"ab", "a|b", false},
        {"a", "a|b", true},
        {"b", "a|b", true},
        {"xb", "a|b", false},
        {"ba", "a|b", false},
        // A pattern that closes the wrapping group itself must not get an alternative anchored at one end only.
        {"ax", "a)|(?:b", false},
        {"xb", "a)|(?:b", false},
        {"a", "a)|(?:b", true},
        {"a\n", "a", false},
        {"", "", true},
        {"x", "", false},
        {"abc", "(?i)ABC", true},
        // \d is ASCII only: ARABIC-INDIC DIGIT THREE is no digit.
        {"\xD9\xA3", "\\d", false},
        {"7", "\\d", true},
        {"\xC3\xA9", ".", true},
        {std::string("a\0b", 3), std::string("a\\x00b"), true},
    };
    for (const MatchCase& c : kCases) {
        SCOPED_TRACE(c.text + " =~ " + c.pattern);
        Result<bool> got = regex_cache::full_match(nullptr, c.pattern, c.text);
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(got.value(), c.matches);
    }
}

TEST(RegexMatch, InvalidPatternsNameThePatternAsWritten) {
    const std::string kPatterns[] = {"(", "a)", "[a", "(a)\\1", "(?=a)a", "(?<=a)b", "a**", "x{2,1}"};
    for (const std::string& pattern : kPatterns) {
        SCOPED_TRACE(pattern);
        Result<bool> got = regex_cache::full_match(nullptr, pattern, "a");
        ASSERT_FALSE(got.ok());
        std::string text = got.error().message();
        EXPECT_EQ(text.rfind(std::string(kErrorPrefix) + pattern + "`: ", 0), 0u) << text;
        EXPECT_GT(text.size(), kErrorPrefix.size() + pattern.size() + 3) << "the engine's reason is missing";
        std::string reason = text.substr(kErrorPrefix.size() + pattern.size() + 3);
        EXPECT_EQ(reason.find("^(?:"), std::string::npos) << "the reason shows the added anchors: " << text;
        EXPECT_EQ(reason.find(")$"), std::string::npos) << "the reason shows the added anchors: " << text;
    }
}

TEST(RegexCache, ThirtyThreePatternsEvictTheFirst) {
    RegexCache cache;
    EXPECT_EQ(cache.capacity(), 32u);
    std::vector<std::string> patterns;
    for (int n = 0; n < 33; ++n) patterns.push_back(pattern_number(n));
    EXPECT_EQ(compiles_for(cache, patterns), 33u);
    EXPECT_EQ(cache.size(), 32u);
    // The last 32 are all still there; the first comes back only by compiling again.
    EXPECT_EQ(compiles_for(cache, std::vector<std::string>(patterns.begin() + 1, patterns.end())), 0u);
    EXPECT_EQ(compiles_for(cache, {patterns[0]}), 1u);
    EXPECT_EQ(cache.size(), 32u);
}

TEST(RegexCache, AHitRenewsThePattern) {
    RegexCache cache;
    // A, 31 others, A again, then one new pattern: the second pattern used is the least recent, not A.
    std::vector<std::string> patterns = {"A"};
    for (int n = 0; n < 31; ++n) patterns.push_back(pattern_number(n));
    patterns.push_back("A");
    patterns.push_back("new");
    EXPECT_EQ(compiles_for(cache, patterns), 33u);
    EXPECT_EQ(compiles_for(cache, {"A"}), 0u);
    EXPECT_EQ(compiles_for(cache, {pattern_number(1), pattern_number(30), "new"}), 0u);
    EXPECT_EQ(compiles_for(cache, {pattern_number(0)}), 1u);
}

TEST(RegexCache, HitReturnsTheCompiledPatternOfThatText) {
    RegexCache cache;
    Result<const re2::RE2*> first = cache.get_or_compile("a+");
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(cache.get_or_compile("b+").ok());
    Result<const re2::RE2*> again = cache.get_or_compile("a+");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), first.value());
    EXPECT_TRUE(re2::RE2::FullMatch("aaa", *again.value()));
    EXPECT_FALSE(re2::RE2::FullMatch("bbb", *again.value()));
    // Patterns are compared byte for byte: a different spelling of the same language is another entry.
    EXPECT_EQ(compiles_for(cache, {"a{1,}"}), 1u);
}

TEST(RegexCache, AFailingPatternIsNeverCached) {
    RegexCache cache;
    ASSERT_TRUE(cache.get_or_compile("ok").ok());
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        Result<const re2::RE2*> got = cache.get_or_compile("(");
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().message().rfind(std::string(kErrorPrefix).append("(`: "), 0), 0u) << got.error().message();
        EXPECT_EQ(cache.size(), 1u);
    }
    EXPECT_EQ(cache.compile_count(), 4u);
    // The failures did not disturb the one good entry.
    EXPECT_EQ(compiles_for(cache, {"ok"}), 0u);
}

// =~ compiles through the cache it is given, each cache keeping its own entries; with none it compiles for the
// one match and leaves every cache untouched.
TEST(RegexCache, FullMatchUsesTheCacheItIsGiven) {
    RegexCache outer;
    RegexCache inner;
    ASSERT_TRUE(regex_cache::full_match(&outer, "x+", "xx").ok());
    ASSERT_TRUE(regex_cache::full_match(&outer, "x+", "x").ok());
    EXPECT_EQ(outer.compile_count(), 1u) << "=~ compiled the same pattern twice in one query";
    ASSERT_TRUE(regex_cache::full_match(&inner, "x+", "x").ok());
    EXPECT_EQ(inner.compile_count(), 1u);
    Result<bool> got = regex_cache::full_match(nullptr, "y", "y");
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got.value());
    EXPECT_EQ(outer.size(), 1u);
    EXPECT_EQ(inner.size(), 1u);
    EXPECT_EQ(outer.compile_count(), 1u);
}

// Hostile patterns and texts: linear-time matching, and a plain error (never a crash) where the engine refuses,
// on a thread with the 2 MiB stack of a host thread, so an engine that recursed per nesting level would fail here.
void match_hostile_inputs() {
    auto started = std::chrono::steady_clock::now();
    Result<bool> nested_stars = regex_cache::full_match(nullptr, "(a*)*b", repeat("a", 100 * 1024));
    ASSERT_TRUE(nested_stars.ok());
    EXPECT_FALSE(nested_stars.value());

    const std::string kPatterns[] = {
        repeat("a", 1 << 20),
        repeat("(", 1 << 20),
        repeat("(a", 1 << 20) + repeat(")", 1 << 20),
        repeat("a|", 1 << 19) + "a",
        repeat("a{1000}", 1000),
    };
    for (const std::string& pattern : kPatterns) {
        SCOPED_TRACE(pattern.substr(0, 16));
        Result<bool> got = regex_cache::full_match(nullptr, pattern, "aaa");
        if (!got.ok()) {
            EXPECT_EQ(got.error().message().rfind(kErrorPrefix, 0), 0u) << got.error().message().substr(0, 200);
        } else {
            EXPECT_FALSE(got.value());
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

TEST(RegexMatch, LargeInputsStayLinearOrFailCleanly) { test_support::run_with_stack(2u << 20, match_hostile_inputs); }

}  // namespace
}  // namespace quillmere::cypher::eval
