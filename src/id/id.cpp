// Node id and edge sequence allocation.
#include "id/id.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "storage/kv/be64.h"

namespace quillmere::id {
namespace {

using storage::sqlite::Bytes;
using storage::sqlite::CachedStatement;
using storage::sqlite::Connection;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The value of the metadata row `key_sql` selects, or the error of reading it (a missing row included).
Result<std::vector<std::uint8_t>> read_counter(Connection& conn, const char* select_sql, const char* what) {
    QM_ASSIGN_OR_RETURN(CachedStatement stmt, conn.cached(select_sql));
    QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
    if (!has_row) {
        return types::GraphError::storage(types::SqliteFailure::statement_layer(
            std::string("query returned no rows: ") + what));
    }
    QM_ASSIGN_OR_RETURN(const Bytes value, stmt->column_blob(0));
    return std::vector<std::uint8_t>(value.begin(), value.end());
}

// Stores `next` when the row still holds `expected`; the number of rows changed.
Result<std::int64_t> compare_and_store(Connection& conn, const char* update_sql, std::uint64_t next,
                                       const std::vector<std::uint8_t>& expected) {
    QM_ASSIGN_OR_RETURN(CachedStatement stmt, conn.cached(update_sql));
    QM_TRY(stmt->bind_blob(1, storage::kv::encode_be64(next)));
    QM_TRY(stmt->bind_blob(2, expected));
    QM_TRY(stmt->run());
    return conn.changes();
}

}  // namespace

Result<std::uint64_t> next_node_id(Connection& conn) {
    QM_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> stored,
                        read_counter(conn, "SELECT value FROM metadata WHERE key = 'next_node_id'", "next_node_id"));
    const std::optional<std::uint64_t> id = storage::kv::decode_be64_prefix(stored);
    if (!id) return types::GraphError::serialization("", "corrupt node ID bytes");
    if (*id == kMax) return types::GraphError::transaction("node ID space exhausted");
    QM_ASSIGN_OR_RETURN(const std::int64_t changed,
                        compare_and_store(conn, "UPDATE metadata SET value = ?1 WHERE key = 'next_node_id' AND value = ?2",
                                          *id + 1, stored));
    if (changed == 0) return types::GraphError::transaction("node ID conflict — concurrent writer");
    return *id;
}

Result<std::uint64_t> next_edge_seq(Connection& conn) {
    Result<std::vector<std::uint8_t>> read =
        read_counter(conn, "SELECT value FROM metadata WHERE key = 'next_edge_seq'", "next_edge_seq");
    std::vector<std::uint8_t> stored;
    if (read.ok()) {
        stored = std::move(read).value();
    } else {
        const storage::kv::Be64 zero = storage::kv::encode_be64(0);
        QM_ASSIGN_OR_RETURN(storage::sqlite::Statement insert,
                            conn.prepare("INSERT INTO metadata (key, value) VALUES ('next_edge_seq', ?1)"));
        QM_TRY(insert.bind_blob(1, zero));
        QM_TRY(insert.run());
        stored.assign(zero.begin(), zero.end());
    }
    const std::optional<std::uint64_t> seq = storage::kv::decode_be64_prefix(stored);
    if (!seq) return types::GraphError::serialization("", "corrupt edge seq bytes");
    if (*seq == kMax) return types::GraphError::transaction("edge sequence space exhausted");
    QM_ASSIGN_OR_RETURN(const std::int64_t changed,
                        compare_and_store(conn, "UPDATE metadata SET value = ?1 WHERE key = 'next_edge_seq' AND value = ?2",
                                          *seq + 1, stored));
    // The caller's write lock rules this out; reporting it keeps a number from ever being handed out twice.
    if (changed == 0) return types::GraphError::transaction("edge sequence conflict — concurrent writer");
    return *seq;
}

}  // namespace quillmere::id
