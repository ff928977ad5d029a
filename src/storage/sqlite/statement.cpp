// Prepared statements: binding, stepping and type-checked column reads.
#include "storage/sqlite/statement.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "storage/sqlite/error.h"

namespace quillmere::storage::sqlite {

std::string_view name_of(ColumnType type) {
    switch (type) {
        case ColumnType::Integer: return "INTEGER";
        case ColumnType::Float: return "REAL";
        case ColumnType::Text: return "TEXT";
        case ColumnType::Blob: return "BLOB";
        case ColumnType::Null: return "NULL";
    }
    return "NULL";
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = other.stmt_;
        other.stmt_ = nullptr;
    }
    return *this;
}

Status Statement::check_bind(int rc) const {
    if (rc == SQLITE_OK) return ok_status();
    return error_from(sqlite3_db_handle(stmt_), rc);
}

namespace {

// A null pointer would bind NULL; an empty BLOB needs a non-null pointer.
const void* blob_data(Bytes bytes) {
    static constexpr std::uint8_t kEmpty = 0;
    return bytes.empty() ? &kEmpty : bytes.data();
}

}  // namespace

Status Statement::bind_blob(int index, Bytes bytes) {
    return check_bind(sqlite3_bind_blob64(stmt_, index, blob_data(bytes), bytes.size(), SQLITE_TRANSIENT));
}

Status Statement::bind_blob_in_place(int index, Bytes bytes) {
    return check_bind(sqlite3_bind_blob64(stmt_, index, blob_data(bytes), bytes.size(), SQLITE_STATIC));
}

Status Statement::bind_text(int index, std::string_view text) {
    return check_bind(sqlite3_bind_text64(stmt_, index, text.empty() ? "" : text.data(), text.size(),
                                          SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_int64(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return error_from(sqlite3_db_handle(stmt_), rc);
}

Status Statement::run() {
    while (true) {
        QM_ASSIGN_OR_RETURN(const bool has_row, step());
        if (!has_row) return ok_status();
    }
}

ColumnType Statement::column_type(int index) const {
    if (index < 0 || index >= sqlite3_column_count(stmt_)) return ColumnType::Null;
    return static_cast<ColumnType>(sqlite3_column_type(stmt_, index));
}

Result<sqlite3_value*> Statement::checked_column(int index, ColumnType want) const {
    // Read for every column of every row, so the column is looked up once and its parts read from the value (each
    // sqlite3_column_* call would look it up again). The value is only read, on the thread that steps the
    // statement. The index is checked only when the type is not the one wanted, which it never is past the last
    // column (SQLite reads such a column as NULL, and no caller wants NULL).
    sqlite3_value* value = sqlite3_column_value(stmt_, index);
    const auto found = static_cast<ColumnType>(sqlite3_value_type(value));
    if (found == want) return value;
    if (index < 0 || index >= sqlite3_column_count(stmt_)) {
        return statement_layer_error(fmt::format("invalid column index: {}", index));
    }
    return statement_layer_error(fmt::format("invalid column type {} at index {} ({}), expected {}", name_of(found),
                                             index, sqlite3_column_name(stmt_, index), name_of(want)));
}

Result<Bytes> Statement::column_blob(int index) const {
    QM_ASSIGN_OR_RETURN(sqlite3_value* const value, checked_column(index, ColumnType::Blob));
    const void* data = sqlite3_value_blob(value);
    const int size = sqlite3_value_bytes(value);
    if (data == nullptr || size <= 0) return Bytes{};
    return Bytes(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
}

Result<std::string_view> Statement::column_text(int index) const {
    QM_ASSIGN_OR_RETURN(sqlite3_value* const value, checked_column(index, ColumnType::Text));
    const unsigned char* data = sqlite3_value_text(value);
    const int size = sqlite3_value_bytes(value);
    if (data == nullptr || size <= 0) return std::string_view{};
    return std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

Result<std::int64_t> Statement::column_int64(int index) const {
    QM_ASSIGN_OR_RETURN(sqlite3_value* const value, checked_column(index, ColumnType::Integer));
    return static_cast<std::int64_t>(sqlite3_value_int64(value));
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

}  // namespace quillmere::storage::sqlite
