// Key/value rows: get, put, delete and prefix scans over one table.
#include "storage/kv/kv.h"

#include <string>

namespace quillmere::storage::kv {
namespace {

bool is_table_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

std::string sql_for(std::string_view head, std::string_view table, std::string_view tail) {
    std::string sql;
    sql.reserve(head.size() + table.size() + tail.size() + 2);
    sql.append(head).append("\"").append(table).append("\"").append(tail);
    return sql;
}

Result<Row> read_row(const sqlite::Statement& stmt) {
    QM_ASSIGN_OR_RETURN(const sqlite::Bytes key, stmt.column_blob(0));
    QM_ASSIGN_OR_RETURN(const sqlite::Bytes value, stmt.column_blob(1));
    return Row(ByteString(key.begin(), key.end()), ByteString(value.begin(), value.end()));
}

}  // namespace

Status validate_table_name(std::string_view table) {
    if (table.empty()) return types::GraphError::invalid_name(std::string(table));
    for (const char c : table) {
        if (!is_table_name_byte(c)) return types::GraphError::invalid_name(std::string(table));
    }
    return ok_status();
}

Result<std::optional<ByteString>> get(sqlite::Connection& conn, std::string_view table,
                                      std::span<const std::uint8_t> key) {
    QM_TRY(validate_table_name(table));
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(sql_for("SELECT value FROM ", table, " WHERE key = ?1")));
    QM_TRY(stmt->bind_blob(1, key));
    QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
    if (!has_row) return std::optional<ByteString>{};
    QM_ASSIGN_OR_RETURN(const sqlite::Bytes value, stmt->column_blob(0));
    return std::optional<ByteString>(ByteString(value.begin(), value.end()));
}

Status put(sqlite::Connection& conn, std::string_view table, std::span<const std::uint8_t> key,
           std::span<const std::uint8_t> value) {
    QM_TRY(validate_table_name(table));
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt,
                        conn.cached(sql_for("INSERT OR REPLACE INTO ", table, " (key, value) VALUES (?1, ?2)")));
    QM_TRY(stmt->bind_blob(1, key));
    QM_TRY(stmt->bind_blob(2, value));
    return stmt->run();
}

Result<bool> remove(sqlite::Connection& conn, std::string_view table, std::span<const std::uint8_t> key) {
    QM_TRY(validate_table_name(table));
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(sql_for("DELETE FROM ", table, " WHERE key = ?1")));
    QM_TRY(stmt->bind_blob(1, key));
    QM_TRY(stmt->run());
    return conn.changes() > 0;
}

std::optional<ByteString> prefix_upper_bound(std::span<const std::uint8_t> prefix) {
    std::size_t keep = prefix.size();
    while (keep > 0 && prefix[keep - 1] == 0xFF) --keep;
    if (keep == 0) return std::nullopt;
    ByteString bound(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(keep));
    ++bound.back();
    return bound;
}

Result<std::vector<Row>> scan_prefix(sqlite::Connection& conn, std::string_view table,
                                     std::span<const std::uint8_t> prefix) {
    QM_TRY(validate_table_name(table));
    const std::optional<ByteString> bound = prefix_upper_bound(prefix);
    const std::string sql =
        bound ? sql_for("SELECT key, value FROM ", table, " WHERE key >= ?1 AND key < ?2 ORDER BY key")
              : sql_for("SELECT key, value FROM ", table, " WHERE key >= ?1 ORDER BY key");
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(sql));
    QM_TRY(stmt->bind_blob(1, prefix));
    if (bound) QM_TRY(stmt->bind_blob(2, *bound));
    std::vector<Row> rows;
    while (true) {
        QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
        if (!has_row) return rows;
        QM_ASSIGN_OR_RETURN(Row row, read_row(*stmt));
        rows.push_back(std::move(row));
    }
}

}  // namespace quillmere::storage::kv
