// Helpers for the database-file tests: a temporary directory, raw file access and raw SQL.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cypher/record/result_table.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::testing {

// A fresh directory under the system temp dir, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm-db-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline unsigned file_mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

template <class T>
T take(Result<T> result) {
    if (!result.ok()) throw std::runtime_error("unexpected error: " + result.error().message());
    return std::move(result).value();
}

inline void must(const Status& status) {
    if (!status.ok()) throw std::runtime_error("unexpected error: " + status.error().message());
}

// A raw connection for building and inspecting files behind the handle's back.
// A query's rows reduced to whether it ran: its error, or ok.
inline Status as_status(Result<cypher::record::ResultTable> rows) {
    if (!rows.ok()) return std::move(rows).error();
    return ok_status();
}

inline storage::sqlite::Connection raw_open(const std::string& path) {
    return take(storage::sqlite::Connection::open(path, 0x6 /* READWRITE | CREATE */));
}

// The single integer a query yields.
inline std::int64_t query_int(storage::sqlite::Connection& conn, const std::string& sql) {
    storage::sqlite::Statement stmt = take(conn.prepare(sql));
    if (!take(stmt.step())) throw std::runtime_error("no row: " + sql);
    return take(stmt.column_int64(0));
}

inline std::string query_text(storage::sqlite::Connection& conn, const std::string& sql) {
    storage::sqlite::Statement stmt = take(conn.prepare(sql));
    if (!take(stmt.step())) throw std::runtime_error("no row: " + sql);
    return std::string(take(stmt.column_text(0)));
}

inline std::vector<std::uint8_t> query_blob(storage::sqlite::Connection& conn, const std::string& sql) {
    storage::sqlite::Statement stmt = take(conn.prepare(sql));
    if (!take(stmt.step())) throw std::runtime_error("no row: " + sql);
    const storage::sqlite::Bytes bytes = take(stmt.column_blob(0));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Every schema object and every row of every table, in a fixed order, as SQLite quotes them: two files with the
// same dump hold the same tables, keys and stored bytes.
inline std::string dump(storage::sqlite::Connection& conn) {
    std::string out;
    std::vector<std::string> tables;
    {
        storage::sqlite::Statement schema =
            take(conn.prepare("SELECT type || ' ' || name, type = 'table', name FROM sqlite_master ORDER BY name"));
        while (take(schema.step())) {
            out += std::string(take(schema.column_text(0))) + "\n";
            if (take(schema.column_int64(1)) == 1) tables.emplace_back(take(schema.column_text(2)));
        }
    }
    for (const std::string& table : tables) {
        const std::string row_text = query_text(
            conn, "SELECT group_concat('quote(\"' || name || '\")', ' || '' '' || ') FROM pragma_table_info('" +
                      table + "')");
        storage::sqlite::Statement rows =
            take(conn.prepare("SELECT " + row_text + " FROM \"" + table + "\" ORDER BY 1"));
        while (take(rows.step())) out += table + ": " + std::string(take(rows.column_text(0))) + "\n";
    }
    return out;
}

inline std::vector<std::uint8_t> be64(std::uint64_t v) {
    std::vector<std::uint8_t> out(8);
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
    return out;
}

// The Storage failure inside an error, or null.
inline const types::SqliteFailure* storage_failure(const types::GraphError& error) {
    const auto* storage = error.get_if<types::errors::Storage>();
    return storage != nullptr ? &storage->source : nullptr;
}

}  // namespace quillmere::testing
