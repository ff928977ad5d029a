// ResultTable: rows laid out one after another under the columns, values moved out of the records given, the
// records' extra slots left behind, and the misuses that are programming errors.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/record/result_table.h"
#include "types/internal_error.h"

namespace quillmere::cypher::record {
namespace {

using types::Value;

std::vector<Value> row_values(const ResultTable& table, std::size_t index) {
    const auto values = table.row(index);
    return {values.begin(), values.end()};
}

TEST(ResultTable, RowsKeepTheirValuesInColumnOrderAndLeaveExtraSlotsBehind) {
    ResultTable table(std::vector<std::string>{"name", "age"});
    // The engine's records may be wider than the columns: the slots past them are not the caller's.
    std::vector<Value> first{Value("Ann"), Value(31), Value("hidden")};
    std::vector<Value> second{Value("Bob"), Value()};
    table.append_row(first);
    table.append_row(second);

    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(row_values(table, 0), (std::vector<Value>{Value("Ann"), Value(31)}));
    EXPECT_EQ(row_values(table, 1), (std::vector<Value>{Value("Bob"), Value()}));
    EXPECT_EQ(first[2], Value("hidden"));
    EXPECT_EQ(table.column_index("age"), std::optional<std::size_t>(1));
    EXPECT_EQ(table.column_index("missing"), std::nullopt);
}

TEST(ResultTable, ATableWithoutColumnsStillCountsItsRows) {
    ResultTable table;
    std::vector<Value> nothing;
    table.append_row(nothing);
    table.append_row(nothing);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_TRUE(table.row(1).empty());
    EXPECT_NE(table, ResultTable());
}

TEST(ResultTable, MisusesAreInternalErrorsAndLeaveTheTableAsItWas) {
    struct Case {
        const char* what;
        std::size_t values;   // given to append_row
        std::size_t read_at;  // row read afterwards
        std::string message;
    };
    const Case cases[] = {
        {"a record narrower than the columns", 1, 0, "result row of 1 values under 2 columns"},
        {"a row past the last one", 2, 1, "result row 1 of 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResultTable table(std::vector<std::string>{"a", "b"});
        std::vector<Value> given(c.values, Value(7));
        try {
            table.append_row(given);
            (void)table.row(c.read_at);
            ADD_FAILURE() << "no error";
        } catch (const InternalError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_EQ(table.size(), c.values == 2 ? 1u : 0u);
        EXPECT_EQ(given.size(), c.values);
    }
}

}  // namespace
}  // namespace quillmere::cypher::record
