// NamedRecord: insertion order, replacement in place, lookups by name across table growth.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/record/named_record.h"

namespace quillmere::cypher::record {
namespace {

using types::Value;

std::vector<std::pair<std::string, Value>> visited(const NamedRecord& row) {
    std::vector<std::pair<std::string, Value>> out;
    row.for_each_field([&](std::string_view name, const Value& value) { out.emplace_back(name, value); });
    return out;
}

TEST(NamedRecord, NewRowIsEmpty) {
    const NamedRecord row;
    EXPECT_EQ(row.size(), 0u);
    EXPECT_EQ(row.get(""), nullptr);
    EXPECT_EQ(row.get("n"), nullptr);
    EXPECT_TRUE(visited(row).empty());
}

TEST(NamedRecord, SetTwiceKeepsTheFirstPositionWithTheSecondValue) {
    NamedRecord row;
    row.set("a", 1);
    row.set("b", 2);
    row.set("a", "again");
    row.set("c", Value());
    const std::vector<std::pair<std::string, Value>> want{{"a", "again"}, {"b", 2}, {"c", Value()}};
    EXPECT_EQ(visited(row), want);
    ASSERT_NE(row.get("c"), nullptr);  // a null column is present, not absent
    EXPECT_TRUE(row.get("c")->is_null());
    EXPECT_EQ(row.get("d"), nullptr);
}

// Many columns, names that share prefixes and the empty name: every lookup still finds its own column after
// the position table has been rebuilt several times, and the order is that of first insertion.
TEST(NamedRecord, LookupsSurviveGrowth) {
    NamedRecord row;
    row.set("", -1);
    for (int i = 0; i < 300; ++i) row.set("v" + std::to_string(i) + ".k", i);
    for (int i = 0; i < 300; i += 7) row.set("v" + std::to_string(i) + ".k", i * 10);
    ASSERT_EQ(row.size(), 301u);
    ASSERT_NE(row.get(""), nullptr);
    EXPECT_EQ(*row.get(""), Value(-1));
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        const Value* got = row.get("v" + std::to_string(i) + ".k");
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(*got, Value(i % 7 == 0 ? i * 10 : i));
        EXPECT_EQ(row.fields()[static_cast<std::size_t>(i) + 1].first, "v" + std::to_string(i) + ".k");
    }
    EXPECT_EQ(row.get("v300.k"), nullptr);
    EXPECT_EQ(row.get("v1"), nullptr);
}

TEST(NamedRecord, CopiesAreIndependent) {
    NamedRecord row;
    for (int i = 0; i < 40; ++i) row.set("c" + std::to_string(i), i);
    NamedRecord copy = row;
    copy.set("c3", "changed");
    copy.set("extra", 1);
    EXPECT_EQ(*row.get("c3"), Value(3));
    EXPECT_EQ(row.get("extra"), nullptr);
    EXPECT_EQ(*copy.get("c3"), Value("changed"));
    EXPECT_EQ(*copy.get("c39"), Value(39));
}

}  // namespace
}  // namespace quillmere::cypher::record
