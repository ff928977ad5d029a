// A prepared SQLite statement owned by value: parameters are bound by position (?1, ?2, ...), rows are stepped
// one at a time, and columns are read with a check of their stored type first, so a value of the wrong type
// is an error and never a silent conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <sqlite3.h>

#include "types/result.h"

namespace quillmere::storage::sqlite {

using Bytes = std::span<const std::uint8_t>;

// SQLite's fundamental column types, by their SQLITE_* numbers.
enum class ColumnType : int { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

std::string_view name_of(ColumnType type);  // "INTEGER", "REAL", "TEXT", "BLOB", "NULL"

// The statement-layer error of reading column `index`, named `name`, as `want` when it holds `found`.
types::GraphError column_type_error(ColumnType found, std::size_t index, std::string_view name, ColumnType want);

// The bytes of `value`, which holds a blob (empty for a zero-length one); valid while the value is.
inline Bytes blob_bytes(sqlite3_value* value) {
    const void* data = sqlite3_value_blob(value);
    const int size = sqlite3_value_bytes(value);
    if (data == nullptr || size <= 0) return Bytes{};
    return Bytes(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
}

class Statement {
  public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~Statement();
    // A statement is finalised exactly once, by its one owner, so it cannot be copied.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
    Statement& operator=(Statement&& other) noexcept;

    // Binding copies the bytes or text, so the argument need not outlive the call. Indexes start at 1.
    [[nodiscard]] Status bind_blob(int index, Bytes bytes);
    // Binds the bytes without copying them: they must stay where they are, unchanged, until the statement is
    // reset or the parameter bound again. For a statement stepped at once over bytes its caller holds.
    [[nodiscard]] Status bind_blob_in_place(int index, Bytes bytes);
    [[nodiscard]] Status bind_text(int index, std::string_view text);
    [[nodiscard]] Status bind_int64(int index, std::int64_t value);

    // Runs to the next row: true when a row is ready to read, false when the statement is done.
    [[nodiscard]] Result<bool> step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        return step_error(rc);
    }
    // Steps until the statement is done, ignoring any rows.
    [[nodiscard]] Status run();

    // Column reads of the current row. The returned views stay valid until the next step or reset.
    // A column index out of range or a value of another type is a statement-layer error.
    // Read for every column of every row, so each is defined here, where a loop over rows can take it in, and
    // looks the column up once (each sqlite3_column_* call would look it up again), reading its parts from the
    // value: it is only read, on the thread that steps the statement. The index is checked only when the type
    // is not the one wanted, which it never is past the last column (SQLite reads such a column as NULL, and no
    // caller wants NULL).
    [[nodiscard]] Result<Bytes> column_blob(int index) const {
        sqlite3_value* const value = sqlite3_column_value(stmt_, index);
        if (sqlite3_value_type(value) != SQLITE_BLOB) return column_error(index, ColumnType::Blob);
        return blob_bytes(value);
    }
    // The same for a column that may hold NULL: none for NULL, one look at the column for both.
    [[nodiscard]] Result<std::optional<Bytes>> column_blob_or_null(int index) const {
        sqlite3_value* const value = sqlite3_column_value(stmt_, index);
        const int type = sqlite3_value_type(value);
        if (type == SQLITE_NULL && index >= 0 && index < sqlite3_column_count(stmt_)) return std::optional<Bytes>();
        if (type != SQLITE_BLOB) return column_error(index, ColumnType::Blob);
        return std::optional<Bytes>(blob_bytes(value));
    }
    [[nodiscard]] Result<std::string_view> column_text(int index) const {
        sqlite3_value* const value = sqlite3_column_value(stmt_, index);
        if (sqlite3_value_type(value) != SQLITE_TEXT) return column_error(index, ColumnType::Text);
        const unsigned char* data = sqlite3_value_text(value);
        const int size = sqlite3_value_bytes(value);
        if (data == nullptr || size <= 0) return std::string_view{};
        return std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    }
    [[nodiscard]] Result<std::int64_t> column_int64(int index) const {
        sqlite3_value* const value = sqlite3_column_value(stmt_, index);
        if (sqlite3_value_type(value) != SQLITE_INTEGER) return column_error(index, ColumnType::Integer);
        return static_cast<std::int64_t>(sqlite3_value_int64(value));
    }
    // The stored type of a column of the current row (Null for an index out of range).
    ColumnType column_type(int index) const;

    // Back to the state after preparing: rows forgotten, bindings cleared.
    void reset();

    sqlite3_stmt* handle() const { return stmt_; }

  private:
    [[nodiscard]] Status check_bind(int rc) const;
    // The error of a step that ended with `rc`, neither a row nor done.
    [[nodiscard]] types::GraphError step_error(int rc) const;
    // The error of reading column `index` as `want`, when it holds another type (or is past the last column).
    [[nodiscard]] types::GraphError column_error(int index, ColumnType want) const;

    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace quillmere::storage::sqlite
