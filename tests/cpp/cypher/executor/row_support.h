// Reading the executor's rows in tests: their column names in order, one column's value, and the whole result as
// text to compare with a recorded one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/record/named_record.h"
#include "types/result.h"
#include "types/text.h"
#include "types/value.h"

namespace quillmere::cypher::executor::testing {

inline std::vector<std::string> names_of(const record::NamedRecord& row) {
    std::vector<std::string> names;
    for (const auto& field : row.fields()) names.push_back(field.first);
    return names;
}

// The value under `name`; a missing column fails the test and reads as null.
inline types::Value at(const record::NamedRecord& row, std::string_view name) {
    const types::Value* value = row.get(name);
    EXPECT_NE(value, nullptr) << "no column " << name;
    return value != nullptr ? *value : types::Value();
}

// A result as text: one line per row, "name=<debug text>" per column in column order joined by ", ", each line
// ended by "\n" (nothing for no rows); a failure as "error <kind>: <message>".
inline std::string rows_text(const Result<std::vector<record::NamedRecord>>& rows) {
    if (!rows.ok()) {
        return "error " + std::string(types::name_of(rows.error().kind())) + ": " + rows.error().message();
    }
    std::string text;
    for (const record::NamedRecord& row : *rows) {
        bool is_first = true;
        for (const auto& [name, value] : row.fields()) {
            if (!is_first) text += ", ";
            is_first = false;
            text += name;
            text += '=';
            types::append_debug(value, text);
        }
        text += '\n';
    }
    return text;
}

}  // namespace quillmere::cypher::executor::testing
