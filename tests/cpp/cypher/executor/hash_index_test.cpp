// The flat hash index behind DISTINCT and grouping: items whose hashes collide are told apart by the caller's
// sameness and found in the order they were indexed, and every item stays findable as the table doubles.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/executor/hash_index.h"

namespace quillmere::cypher::executor::testing {
namespace {

TEST(HashIndex, FindsTheFirstSameItemAmongCollidingHashes) {
    // Items (hash, value): values 7 and 9 share hash 5 twice each; hash 21 lands on the same slot as 5 in a table
    // of 16, so its probe runs through theirs.
    const std::vector<std::pair<std::uint64_t, int>> items = {{5, 7}, {5, 9}, {21, 7}, {5, 7}, {5, 9}};
    HashIndex index;
    EXPECT_EQ(index.find(5, [](std::size_t) { return true; }), std::nullopt);
    for (std::size_t at = 0; at < items.size(); ++at) index.insert(items[at].first, at);
    struct Case {
        std::uint64_t hash;
        int value;
        std::optional<std::size_t> found;
    };
    const Case cases[] = {{5, 7, 0}, {5, 9, 1}, {21, 7, 2}, {21, 9, std::nullopt}, {37, 7, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hash << " " << c.value);
        EXPECT_EQ(index.find(c.hash, [&](std::size_t at) { return items[at].second == c.value; }), c.found);
    }
}

TEST(HashIndex, EveryItemStaysFindableAsTheTableGrows) {
    constexpr std::size_t kItems = 100000;
    HashIndex index;
    // Hashes whose low four bits are all zero: every table size sees runs of them on one slot, so probes pass
    // other items' entries, and entries move to other slots each time the table doubles.
    const auto hash_of = [](std::size_t at) { return static_cast<std::uint64_t>(at) << 4; };
    for (std::size_t at = 0; at < kItems; ++at) index.insert(hash_of(at), at);
    for (std::size_t at = 0; at < kItems; ++at) {
        const std::optional<std::size_t> found = index.find(hash_of(at), [&](std::size_t other) { return other == at; });
        ASSERT_EQ(found, at);
    }
    EXPECT_EQ(index.find(hash_of(kItems), [](std::size_t) { return true; }), std::nullopt);
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
