// Reading the executor's rows in tests: their column names in order, and one column's value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/record/named_record.h"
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

}  // namespace quillmere::cypher::executor::testing
