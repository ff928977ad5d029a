// The built-in function names: the fixed table and the case-insensitive, otherwise exact, name tests.
#include "cypher/eval/function_names.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace quillmere::cypher::eval {
namespace {

// The size check stops the test before names[86] could read past the end of a shorter span.
// Indices 77 to 86 cover ten entries, the same number as the aggregates counted in
// EveryTableEntryIsKnownInAnyCase, so a new aggregate changes both totals, and an insertion shifts
// all later positions.
TEST(FunctionNames, TableIsFixedAndOrdered) {
    std::span<const std::string_view> names = function_names();
    ASSERT_EQ(names.size(), 87u);
    // The set compares characters exactly, so two spellings that differ only in case would still
    // count as two.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 87u) << "a name appears twice";
    // Suggestions walk the table in order, so positions matter, not only membership.
    EXPECT_EQ(names[0], "length");
    EXPECT_EQ(names[28], "e");
    EXPECT_EQ(names[45], "date");
    EXPECT_EQ(names[76], "datetime.truncate");
    EXPECT_EQ(names[77], "count");
    EXPECT_EQ(names[86], "stdevp");
}

// The name is a std::string because one case holds a NUL byte: "id" plus NUL, with length 3, must
// not match id.
struct NameCase {
    std::string name;
    bool known;
    bool aggregate;
};

TEST(FunctionNames, MatchIgnoresAsciiCaseOnly) {
    // The hex escapes are split from the d that follows, since d is itself a hex digit and would
    // be read into the escape.
    const NameCase kCases[] = {
        {"toLower", true, false},
        {"TOLOWER", true, false},
        {"startNode", true, false},
        {"Percentiledisc", true, true},
        {"datetime.fromEpochMillis", true, false},
        {"DATE.TRUNCATE", true, false},
        {"e", true, false},
        {"E", true, false},
        {"COUNT", true, true},
        {"stDevP", true, true},
        {"collect", true, true},
        {"", false, false},
        {"to_lower", false, false},
        {"toStringOrNull", false, false},
        {"sin", false, false},
        {" count", false, false},
        {"count ", false, false},
        {"counts", false, false},
        {"coun", false, false},
        {"date.", false, false},
        {"datetime_truncate", false, false},
        {std::string("id\0", 3), false, false},
        // Non-ASCII letters are never folded: a dotted capital I is not "i".
        {"\xC4\xB0" "d", false, false},
        {"\xC4\xB1" "d", false, false},
        {"size", true, false},
    };
    for (const NameCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_known_function(c.name), c.known);
        EXPECT_EQ(is_aggregate_function(c.name), c.aggregate);
    }
}

TEST(FunctionNames, EveryTableEntryIsKnownInAnyCase) {
    std::size_t aggregates = 0;
    for (std::string_view name : function_names()) {
        std::string upper(name);
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        SCOPED_TRACE(upper);
        EXPECT_TRUE(is_known_function(name));
        EXPECT_TRUE(is_known_function(upper));
        // Counting through the upper-case spelling makes the total depend on the aggregate test
        // folding case too.
        if (is_aggregate_function(upper)) ++aggregates;
    }
    EXPECT_EQ(aggregates, 10u);
}

}  // namespace
}  // namespace quillmere::cypher::eval
