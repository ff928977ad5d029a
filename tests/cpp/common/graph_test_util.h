// Shared pieces of the graph-storage tests: an in-memory database, raw row access and error checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.h"
#include "common/db_test_util.h"
#include "common/hex.h"
#include "types/result.h"

namespace quillmere::testing {

using test_support::hex;

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Expects `error` to be of `kind` with exactly the display text `text`.
inline void expect_error(const types::GraphError& error, types::ErrorKind kind, std::string_view text) {
    EXPECT_EQ(error.kind(), kind);
    EXPECT_EQ(error.message(), text);
}

template <class T>
void expect_error(const Result<T>& result, types::ErrorKind kind, std::string_view text) {
    ASSERT_FALSE(result.ok()) << "expected: " << text;
    expect_error(result.error(), kind, text);
}

class GraphTest : public ::testing::Test {
  protected:
    db::Database db_ = take(db::Database::open_memory());
    storage::sqlite::Connection& conn() { return db_.conn(); }

    std::int64_t rows(const std::string& table) { return query_int(conn(), "SELECT count(*) FROM " + table); }
    // Runs SQL that changes the file behind the storage layer's back.
    void raw(const std::string& sql) { must(conn().execute_batch(sql)); }
    std::vector<std::uint8_t> blob(const std::string& sql) { return query_blob(conn(), sql); }
};

}  // namespace quillmere::testing
