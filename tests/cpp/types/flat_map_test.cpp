// The sorted flat map behind property maps: key order by unsigned bytes, "last entry wins" when built from
// entries in any order, and lookups and edits that agree with an ordered map at every step.
#include "types/flat_map.h"

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quillmere::types {
namespace {

using IntMap = FlatMap<int>;
using Entries = std::vector<IntMap::Entry>;

struct BuildCase {
    const char* name;
    Entries given;
    Entries want;
};

TEST(FlatMap, BuildsSortedUniqueAndTheLastEntryWins) {
    const std::string nul_suffixed("a\0", 2);
    const BuildCase cases[] = {
        {"empty", {}, {}},
        {"already ascending is kept", {{"a", 1}, {"b", 2}, {"c", 3}}, {{"a", 1}, {"b", 2}, {"c", 3}}},
        {"descending", {{"c", 3}, {"b", 2}, {"a", 1}}, {{"a", 1}, {"b", 2}, {"c", 3}}},
        {"repeat apart", {{"b", 1}, {"a", 2}, {"b", 3}}, {{"a", 2}, {"b", 3}}},
        {"repeat in an ascending run", {{"a", 1}, {"b", 2}, {"b", 3}}, {{"a", 1}, {"b", 3}}},
        {"repeat at the front", {{"a", 1}, {"a", 2}, {"b", 3}}, {{"a", 2}, {"b", 3}}},
        {"three of one key among others", {{"k", 1}, {"a", 0}, {"k", 2}, {"z", 9}, {"k", 3}},
         {{"a", 0}, {"k", 3}, {"z", 9}}},
        {"only repeats", {{"x", 1}, {"x", 2}, {"x", 3}, {"x", 4}}, {{"x", 4}}},
        // Bytes compare unsigned: 0x7F before 0x80, ASCII before any UTF-8 lead byte; a prefix comes first,
        // also before a NUL byte.
        {"byte order", {{"\xC3\xA9", 1}, {"z", 2}, {"\x80", 3}, {"\x7F", 4}, {"Z", 5}, {"", 6}},
         {{"", 6}, {"Z", 5}, {"z", 2}, {"\x7F", 4}, {"\x80", 3}, {"\xC3\xA9", 1}}},
        {"prefix and NUL", {{nul_suffixed, 1}, {"a", 2}, {"a\x01", 3}}, {{"a", 2}, {nul_suffixed, 1}, {"a\x01", 3}}},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        const IntMap map(c.given);
        EXPECT_EQ(map.entries(), c.want);
        for (const auto& [key, value] : c.want) {
            ASSERT_NE(map.find(key), nullptr) << key;
            EXPECT_EQ(*map.find(key), value);
        }
    }
}

// The values of an entity may own their payloads alone; building keeps the last entry's own object.
TEST(FlatMap, MoveOnlyValuesKeepTheLastObject) {
    FlatMap<std::unique_ptr<int>>::Entry first{"k", std::make_unique<int>(1)};
    FlatMap<std::unique_ptr<int>>::Entry last{"k", std::make_unique<int>(2)};
    const int* last_object = last.second.get();
    std::vector<FlatMap<std::unique_ptr<int>>::Entry> entries;
    entries.push_back(std::move(first));
    entries.push_back({"a", nullptr});
    entries.push_back(std::move(last));
    FlatMap<std::unique_ptr<int>> map(std::move(entries));
    ASSERT_EQ(map.size(), 2u);
    ASSERT_NE(map.find("k"), nullptr);
    EXPECT_EQ(map.find("k")->get(), last_object);
    EXPECT_FALSE(map.insert_or_assign("k", std::make_unique<int>(3)));
    EXPECT_EQ(**map.find("k"), 3);
}

// Random edits on a small key set (with bytes above 0x7F) against std::map, whose std::string order is the
// same unsigned byte order: after every step the entries, lookups and return values agree.
TEST(FlatMap, AgreesWithAnOrderedMapUnderRandomEdits) {
    const std::vector<std::string> keys = {"", "a", "ab", "b", "B", "\x7F", "\x80", "\xC3\xA9", "\xFF", "a\xFF"};
    std::mt19937 rng(20240229);
    std::uniform_int_distribution<std::size_t> pick_key(0, keys.size() - 1);
    std::uniform_int_distribution<int> pick_op(0, 3);
    IntMap map;
    std::map<std::string, int> model;
    Entries written;  // every insert in order, for building a map in one go at the end
    for (int step = 0; step < 2000; ++step) {
        SCOPED_TRACE(step);
        const std::string& key = keys[pick_key(rng)];
        switch (pick_op(rng)) {
            case 0:
            case 1: {
                const bool was_new = !model.contains(key);
                model[key] = step;
                written.emplace_back(key, step);
                ASSERT_EQ(map.insert_or_assign(key, step), was_new);
                break;
            }
            case 2:
                ASSERT_EQ(map.erase(key), model.erase(key) == 1);
                break;
            default: {
                const auto it = model.find(key);
                const int* found = map.find(key);
                ASSERT_EQ(found != nullptr, it != model.end());
                ASSERT_EQ(map.contains(key), it != model.end());
                if (found != nullptr) {
                    ASSERT_EQ(*found, it->second);
                }
                break;
            }
        }
        ASSERT_EQ(map.entries(), Entries(model.begin(), model.end()));
    }
    // Without erasures the map built from every write equals the one edited step by step.
    std::map<std::string, int> last_written;
    for (const auto& [key, value] : written) last_written[key] = value;
    EXPECT_EQ(IntMap(written).entries(), Entries(last_written.begin(), last_written.end()));
}

}  // namespace
}  // namespace quillmere::types
