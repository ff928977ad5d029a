// NamedRecord: insertion order, replacement in place, lookups by name across table growth, swap removal,
// order-free equality and copying a row view.
#include <algorithm>
#include <optional>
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

// Many columns, names that share prefixes and the empty name: every lookup still finds its own column, from a
// few columns (searched in order) through the table's first build and its rebuilds, and the order is that of
// first insertion.
TEST(NamedRecord, LookupsSurviveGrowth) {
    NamedRecord row;
    row.set("", -1);
    for (int i = 0; i < 300; ++i) {
        row.set("v" + std::to_string(i) + ".k", i);
        for (int seen = 0; seen <= i; seen += 1 + seen / 4) {
            const Value* got = row.get("v" + std::to_string(seen) + ".k");
            ASSERT_NE(got, nullptr) << i << " " << seen;
            ASSERT_EQ(*got, Value(seen));
        }
        ASSERT_EQ(row.get("v" + std::to_string(i + 1) + ".k"), nullptr) << i;
    }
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

// Dotted lookups skip rows whose dotted columns share no prefix with them: every way of naming a stored dotted
// column still finds it (dots inside a variable name included), before and after the row is copied, grows its
// table or loses columns, and a variable whose prefix no column uses finds nothing.
TEST(NamedRecord, DottedLookupsFindEveryStoredFieldWhateverTheDotsInTheName) {
    NamedRecord row;
    row.set("n", 1);
    row.set("n.__id", 1);
    row.set("a.b.c", "dotted variable");
    row.set(".x", "empty prefix");
    struct Case {
        std::string variable;
        std::string key;
        std::optional<Value> want;
    };
    const std::vector<Case> cases{
        {"n", "__id", Value(1)},     {"a.b", "c", Value("dotted variable")}, {"a", "b.c", Value("dotted variable")},
        {"", "x", Value("empty prefix")}, {"n", "name", std::nullopt},      {"m", "__id", std::nullopt},
        {"a", "c", std::nullopt},
    };
    auto check = [&](const NamedRecord& subject, const char* stage) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(stage) + ": " + c.variable + " . " + c.key);
            const Value* by_field = subject.get_field(c.variable, c.key);
            const Value* by_name = subject.get(c.variable + "." + c.key);
            EXPECT_EQ(by_field, by_name);
            if (c.want) {
                ASSERT_NE(by_field, nullptr);
                EXPECT_EQ(*by_field, *c.want);
                EXPECT_TRUE(subject.may_hold_fields(c.variable));
            } else {
                EXPECT_EQ(by_field, nullptr);
            }
        }
    };
    check(row, "few columns");
    const NamedRecord copy = row;
    check(copy, "copy");
    for (int i = 0; i < 20; ++i) row.set("col" + std::to_string(i), i);  // past in-order search
    check(row, "table");
    row.remove("col3");
    check(row, "after removal");
    ASSERT_TRUE(row.remove("n.__id").has_value());
    EXPECT_EQ(row.get_field("n", "__id"), nullptr);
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

NamedRecord row_of(const std::vector<std::pair<std::string, Value>>& fields) {
    NamedRecord row;
    for (const auto& [name, value] : fields) row.set(name, value);
    return row;
}

// Removing moves the last column into the removed one's place; lookups keep working for every column, the
// moved one included, also once the table has grown past its first size.
TEST(NamedRecord, RemoveSwapsTheLastColumnIn) {
    struct Case {
        std::string name;
        int columns;
        std::string remove;
        bool present;
    };
    const Case kCases[] = {
        {"middle of three", 3, "c1", true},
        {"last of three", 3, "c2", true},
        {"first of three", 3, "c0", true},
        {"only column", 1, "c0", true},
        {"absent", 3, "c9", false},
        {"middle of many", 50, "c7", true},
        {"back to few columns", 9, "c4", true},
        {"last of just more than few", 10, "c9", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        NamedRecord row;
        std::vector<std::string> want;
        for (int i = 0; i < c.columns; ++i) {
            row.set("c" + std::to_string(i), i);
            want.push_back("c" + std::to_string(i));
        }
        const std::optional<Value> removed = row.remove(c.remove);
        ASSERT_EQ(removed.has_value(), c.present);
        if (c.present) {
            EXPECT_EQ(*removed, Value(std::stoi(c.remove.substr(1))));
            auto at = std::find(want.begin(), want.end(), c.remove);
            *at = want.back();
            want.pop_back();
        }
        std::vector<std::string> got;
        for (const auto& [name, value] : row.fields()) got.push_back(name);
        EXPECT_EQ(got, want);
        EXPECT_EQ(row.get(c.remove), nullptr);
        for (const std::string& name : want) {
            ASSERT_NE(row.get(name), nullptr) << name;
            EXPECT_EQ(*row.get(name), Value(std::stoi(name.substr(1))));
        }
        row.set(c.remove, "back");  // a removed name comes back as the last column
        EXPECT_EQ(row.fields().back().first, c.remove);
    }
}

TEST(NamedRecord, EqualityIgnoresColumnOrder) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, Value>> a;
        std::vector<std::pair<std::string, Value>> b;
        bool equal;
    };
    const Case kCases[] = {
        {"same order", {{"a", 1}, {"b", "x"}}, {{"a", 1}, {"b", "x"}}, true},
        {"other order", {{"a", 1}, {"b", "x"}}, {{"b", "x"}, {"a", 1}}, true},
        {"both empty", {}, {}, true},
        {"nulls are equal", {{"a", Value()}}, {{"a", Value()}}, true},
        {"one more column", {{"a", 1}}, {{"a", 1}, {"b", 2}}, false},
        {"one fewer column", {{"a", 1}, {"b", 2}}, {{"a", 1}}, false},
        {"other name", {{"a", 1}}, {{"b", 1}}, false},
        {"integer and float", {{"a", 1}}, {{"a", 1.0}}, false},
        {"signed zeros", {{"a", 0.0}}, {{"a", -0.0}}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(row_of(c.a) == row_of(c.b), c.equal);
        EXPECT_EQ(row_of(c.b) == row_of(c.a), c.equal);
    }
}

TEST(NamedRecord, ViewToNamedCopiesEveryFieldInOrder) {
    const NamedRecord source = row_of({{"n", 1}, {"n.name", "Ann"}, {"x", Value()}});
    const record_view::RecordView& view = source;
    const NamedRecord copy = record_view::view_to_named(view);
    EXPECT_EQ(visited(copy), visited(source));
    EXPECT_TRUE(record_view::view_to_named(NamedRecord()).empty());
}

}  // namespace
}  // namespace quillmere::cypher::record
