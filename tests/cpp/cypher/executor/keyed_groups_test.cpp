// The groups the counting operators keep: one per grouping key (7, 7.0 and '7' apart, the float zeros one, the
// NaNs one), in the order they were opened, each keeping the keys its first member gave; and what they hold
// charged to the query's budget once, ahead by reserve or as each group opens, and refused past its cap with
// nothing opened.
#include "cypher/executor/keyed_groups.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "types/memory_budget.h"
#include "types/text.h"
#include "types/value.h"

namespace quillmere::cypher::executor::testing {
namespace {

using types::Value;

std::vector<Value> one(Value key) { return {std::move(key)}; }

std::string keys_text(std::span<const Value> keys) {
    std::string text;
    for (const Value& key : keys) text += types::debug_string(key) + " ";
    return text;
}

TEST(KeyedGroups, OneGroupPerGroupingKeyInOpeningOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    types::MemoryBudget budget;
    types::HeldMemory held(&budget);
    KeyedGroups<int> groups(held, 2);
    struct Case {
        std::vector<Value> keys;
        std::size_t group;  // its position
    };
    const Case kCases[] = {
        {{Value(7), Value("a")}, 0},
        {{Value(7.0), Value("a")}, 1},
        {{Value("7"), Value("a")}, 2},
        {{Value(7), Value("a")}, 0},
        {{Value(-0.0), Value()}, 3},
        {{Value(0.0), Value()}, 3},
        {{Value(nan), Value()}, 4},
        {{Value("a"), Value(7)}, 5},
        {{Value(nan), Value()}, 4},
        {{Value(types::List{Value(1), Value(2)}), Value()}, 6},
        {{Value(types::List{Value(1), Value(2.0)}), Value()}, 7},
        {{Value(types::List{Value(1), Value(2)}), Value()}, 6},
        {{Value(7), Value("a")}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(keys_text(c.keys));
        const Result<int*> payload = groups.find_or_add(c.keys, 0);
        ASSERT_TRUE(payload.ok());
        ++**payload;
        EXPECT_EQ(*payload, &groups.payload(c.group));
    }
    ASSERT_EQ(groups.size(), 8U);
    std::vector<std::string> got;
    for (std::size_t at = 0; at < groups.size(); ++at) {
        got.push_back(keys_text(groups.keys_of(at)) + std::to_string(groups.payload(at)));
    }
    const std::vector<std::string> want = {
        "I64(7) String(\"a\") 3", "F64(7.0) String(\"a\") 1", "String(\"7\") String(\"a\") 1", "F64(-0.0) Null 2",
        "F64(NaN) Null 2", "String(\"a\") I64(7) 1", "List([I64(1), I64(2)]) Null 2",
        "List([I64(1), F64(2.0)]) Null 1"};
    EXPECT_EQ(got, want);
}

// What groups hold is charged once: the same groups charge the same whether reserved ahead, in part or not at all,
// a reserve no larger than the last charges nothing, and a key's heap (a long text) is charged with its group.
TEST(KeyedGroups, ChargeWhatTheyHoldOnce) {
    std::vector<std::uint64_t> charged;
    for (const std::size_t reserved : {0, 2, 5}) {
        SCOPED_TRACE(reserved);
        types::MemoryBudget budget(0);
        types::HeldMemory held(&budget);
        KeyedGroups<std::uint64_t> groups(held, 1);
        ASSERT_TRUE(groups.reserve(reserved).ok());
        for (const std::int64_t key : {0, 1, 2, 0, 3, 4, 1}) ASSERT_TRUE(groups.find_or_add(one(Value(key)), 0).ok());
        ASSERT_TRUE(groups.reserve(reserved).ok());
        ASSERT_TRUE(groups.reserve(3).ok());
        EXPECT_EQ(groups.size(), 5U);
        charged.push_back(budget.held());
        const std::uint64_t flat = budget.held();
        ASSERT_TRUE(groups.find_or_add(one(Value(std::string(1000, 'x'))), 0).ok());
        EXPECT_GE(budget.held(), flat + 1000);
        held.reset();
        EXPECT_EQ(budget.held(), 0U);
    }
    EXPECT_EQ(charged, std::vector<std::uint64_t>(3, charged.front()));
    EXPECT_GT(charged.front(), 5 * sizeof(Value));
}

// Past the cap a group is refused with the budget's error, and nothing of it is kept: the groups opened before
// stay, and the refused keys find no group.
TEST(KeyedGroups, RefusedPastTheCapKeepingNothing) {
    types::MemoryBudget budget(2000);
    types::HeldMemory held(&budget);
    KeyedGroups<std::uint64_t> groups(held, 1);
    std::int64_t key = 0;
    Result<std::uint64_t*> added = groups.find_or_add(one(Value(key)), 0);
    while (added.ok()) added = groups.find_or_add(one(Value(++key)), 0);
    EXPECT_EQ(added.error().kind(), types::ErrorKind::LimitExceeded);
    EXPECT_NE(added.error().message().find("query memory"), std::string::npos) << added.error().message();
    EXPECT_EQ(groups.size(), static_cast<std::size_t>(key));
    EXPECT_LE(budget.held(), 2000U);
    const Value refused(key);
    const auto is_refused = [&](std::span<const Value> keys) { return grouping_key::equal(keys[0], refused); };
    EXPECT_FALSE(groups.find(KeyedGroups<std::uint64_t>::group_hash(one(refused)), is_refused));
    for (std::int64_t kept = 0; kept < key; ++kept) {
        const Value value(kept);
        EXPECT_TRUE(groups.find(KeyedGroups<std::uint64_t>::group_hash(one(value)),
                                [&](std::span<const Value> keys) { return grouping_key::equal(keys[0], value); }));
    }
}

}  // namespace
}  // namespace quillmere::cypher::executor::testing
