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

// Finalising null does nothing, so an empty or moved-from statement is destroyed without a check.
Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::operator=(Statement&& other) noexcept {
    // Without this test a self-move would finalise the statement and leave this object empty.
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
    // Static because an in-place binding keeps the pointer after this function returns; with
    // length 0 the byte itself is not read.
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
    // A default string_view has null data, which would bind NULL instead of empty text.
    return check_bind(sqlite3_bind_text64(stmt_, index, text.empty() ? "" : text.data(), text.size(),
                                          SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_int64(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

types::GraphError Statement::step_error(int rc) const { return error_from(sqlite3_db_handle(stmt_), rc); }

Status Statement::run() {
    while (true) {
        // A failed step leaves the loop here with its error; only SQLITE_DONE ends it as success.
        QM_ASSIGN_OR_RETURN(const bool has_row, step());
        if (!has_row) return ok_status();
    }
}

ColumnType Statement::column_type(int index) const {
    if (index < 0 || index >= sqlite3_column_count(stmt_)) return ColumnType::Null;
    return static_cast<ColumnType>(sqlite3_column_type(stmt_, index));
}

types::GraphError Statement::column_error(int index, ColumnType want) const {
    // The column reads come here on a type mismatch alone, so a bad index is sorted out now,
    // before the name lookup: SQLite gives a null name past the last column, which a string_view
    // cannot be built from.
    if (index < 0 || index >= sqlite3_column_count(stmt_)) {
        return statement_layer_error(fmt::format("invalid column index: {}", index));
    }
    return column_type_error(static_cast<ColumnType>(sqlite3_column_type(stmt_, index)),
                             static_cast<std::size_t>(index), sqlite3_column_name(stmt_, index), want);
}

types::GraphError column_type_error(ColumnType found, std::size_t index, std::string_view name, ColumnType want) {
    // Reading a TEXT column 2 named `id` as a blob gives "invalid column type TEXT at index 2
    // (id), expected BLOB".
    return statement_layer_error(fmt::format("invalid column type {} at index {} ({}), expected {}", name_of(found),
                                             index, name, name_of(want)));
}

void Statement::reset() {
    // The result is dropped because it only repeats the failure of the last step, which step() has
    // already returned.
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the bindings; without this the next run would reuse old values, and an
    // in-place blob would still point at bytes its caller may have freed.
    sqlite3_clear_bindings(stmt_);
}

}  // namespace quillmere::storage::sqlite
