// The bounded FIFO cache behind the parse and plan caches.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <future>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/bounded_cache.h"

namespace quillmere::cypher {
namespace {

using TextCache = BoundedCache<std::string, std::vector<int>, TextHash>;

// Looks `key` up, recording each time the maker has to run.
Result<std::vector<int>> lookup(TextCache& cache, std::string_view key, std::vector<std::string>& made) {
    return cache.get_or_make(key, [&]() -> Result<std::vector<int>> {
        made.emplace_back(key);
        return std::vector<int>{static_cast<int>(key.size())};
    });
}

TEST(BoundedCache, FirstInFirstOut) {
    TextCache cache(3);
    std::vector<std::string> made;
    for (const char* key : {"a", "bb", "ccc", "a", "dddd", "bb", "a"}) {
        const Result<std::vector<int>> got = lookup(cache, key, made);
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(got.value(), std::vector<int>{static_cast<int>(std::string_view(key).size())});
    }
    // "a" was hit before "dddd" came in, yet as the oldest entry it left first; "bb" stayed.
    EXPECT_EQ(made, (std::vector<std::string>{"a", "bb", "ccc", "dddd", "a"}));
    EXPECT_EQ(cache.size(), 3u);
}

// The entry found last leaves like any other: looked up again after that, it is made again.
TEST(BoundedCache, TheLastEntryFoundLeavesInItsTurn) {
    TextCache cache(2);
    std::vector<std::string> made;
    for (const char* key : {"a", "a", "bb", "ccc", "a", "a"}) {
        const Result<std::vector<int>> got = lookup(cache, key, made);
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(got.value(), std::vector<int>{static_cast<int>(std::string_view(key).size())});
    }
    EXPECT_EQ(made, (std::vector<std::string>{"a", "bb", "ccc", "a"}));
    EXPECT_EQ(cache.get(std::string_view("bb")), std::nullopt);
}

TEST(BoundedCache, FailuresAreNotCachedAndHitsAreCopies) {
    TextCache cache;
    EXPECT_EQ(cache.capacity(), 128u);
    int calls = 0;
    auto failing = [&]() -> Result<std::vector<int>> {
        ++calls;
        return types::GraphError::syntax("bad query");
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Result<std::vector<int>> got = cache.get_or_make(std::string_view("q"), failing);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().message(), "SyntaxError(Other) at parse: bad query");
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(cache.size(), 0u);

    std::vector<std::string> made;
    Result<std::vector<int>> first = lookup(cache, "q", made);
    first.value().push_back(99);
    EXPECT_EQ(cache.get(std::string_view("q")), std::optional<std::vector<int>>(std::vector<int>{1}));
}

TEST(BoundedCache, MakerRunsOutsideTheLock) {
    TextCache cache;
    std::promise<std::size_t> seen;
    std::future<std::size_t> other_done = seen.get_future();
    std::thread other;
    const Result<std::vector<int>> got = cache.get_or_make(std::string_view("slow"), [&]() -> Result<std::vector<int>> {
        // Another thread must be able to use the cache while this entry is being made.
        other = std::thread([&] { seen.set_value(cache.size()); });
        EXPECT_EQ(other_done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        return std::vector<int>{7};
    });
    other.join();  // after the lock is free in any case, so a failing run ends too
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), std::vector<int>{7});
    EXPECT_EQ(cache.get(std::string_view("slow")), std::optional<std::vector<int>>(std::vector<int>{7}));
}

TEST(BoundedCache, PlanKeysSeparateGenerations) {
    BoundedCache<TextGenerationKey, int, TextGenerationHash, TextGenerationEqual> cache;
    int calls = 0;
    auto make = [&]() -> Result<int> { return ++calls; };
    EXPECT_EQ(cache.get_or_make(TextGenerationView{"MATCH (n) RETURN n", 0}, make).value(), 1);
    EXPECT_EQ(cache.get_or_make(TextGenerationView{"MATCH (n) RETURN n", 0}, make).value(), 1);
    EXPECT_EQ(cache.get_or_make(TextGenerationView{"MATCH (n) RETURN n", 1}, make).value(), 2);
    EXPECT_EQ(cache.get_or_make(TextGenerationView{"MATCH (m) RETURN m", 1}, make).value(), 3);
    EXPECT_EQ(cache.size(), 3u);
}

// Hashes like TextHash, but throws while `failing` is set: a failure raised with the cache's lock held.
struct FlakyHash {
    using is_transparent = void;
    static inline bool failing = false;
    std::size_t operator()(std::string_view text) const {
        if (failing) throw std::runtime_error("hash failed");
        return std::hash<std::string_view>{}(text);
    }
};

TEST(BoundedCache, AThrowUnderTheLockLeavesItUnusableButEveryCallStillAnswers) {
    struct Case {
        std::string_view name;
        bool fail_in_lookup;  // else while the made value is being stored
    };
    for (const Case c : {Case{"lookup", true}, Case{"insertion", false}}) {
        SCOPED_TRACE(c.name);
        BoundedCache<std::string, int, FlakyHash> cache;
        int calls = 0;
        auto make = [&]() -> Result<int> {
            if (!c.fail_in_lookup) FlakyHash::failing = true;
            return ++calls;
        };
        FlakyHash::failing = false;
        EXPECT_EQ(cache.get_or_make(std::string_view("kept"), [] { return Result<int>(0); }).value(), 0);
        FlakyHash::failing = c.fail_in_lookup;
        EXPECT_THROW((void)cache.get_or_make(std::string_view("q"), make), std::runtime_error);
        FlakyHash::failing = false;
        EXPECT_FALSE(cache.usable());
        // The lock was released; from now on nothing is looked up or stored, and every call makes its value.
        EXPECT_EQ(cache.get(std::string_view("kept")), std::nullopt);
        const int before = calls;
        EXPECT_EQ(cache.get_or_make(std::string_view("kept"), make).value(), before + 1);
        EXPECT_EQ(cache.get_or_make(std::string_view("kept"), make).value(), before + 2);
        FlakyHash::failing = false;
        EXPECT_EQ(cache.size(), 1u);
    }
}

}  // namespace
}  // namespace quillmere::cypher
