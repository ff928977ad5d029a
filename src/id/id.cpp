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

// The value of the metadata row `select_sql` selects, or the error of reading it (a missing row included).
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

// One past the largest sequence number stored in `edge_props` (the last 8 bytes of each key, big-endian, so
// that the byte order of BLOBs is their numeric order); 0 when no edge is stored. Keys too short to hold a
// (source, destination, end of type, sequence) layout are not edges and are passed over.
Result<std::uint64_t> first_unused_edge_seq(Connection& conn) {
    QM_ASSIGN_OR_RETURN(storage::sqlite::Statement stmt,
                        conn.prepare("SELECT max(substr(key, -8)) FROM edge_props WHERE length(key) >= 25"));
    QM_ASSIGN_OR_RETURN(const bool has_row, stmt.step());
    if (!has_row || stmt.column_type(0) == storage::sqlite::ColumnType::Null) return std::uint64_t{0};
    QM_ASSIGN_OR_RETURN(const Bytes largest, stmt.column_blob(0));
    const std::optional<std::uint64_t> seq = storage::kv::decode_be64_exact(largest);
    if (!seq) return types::GraphError::serialization("", "corrupt edge seq bytes");
    if (*seq == kMax) return types::GraphError::transaction("edge sequence space exhausted");
    return *seq + 1;
}

}  // namespace

Result<std::uint64_t> next_node_id(Connection& conn) { return reserve_node_ids(conn, 1); }

Result<std::uint64_t> reserve_node_ids(Connection& conn, std::uint64_t count) {
    QM_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> stored,
                        read_counter(conn, "SELECT value FROM metadata WHERE key = 'next_node_id'", "next_node_id"));
    const std::optional<std::uint64_t> id = storage::kv::decode_be64_prefix(stored);
    if (!id) return types::GraphError::serialization("", "corrupt node ID bytes");
    if (*id > kMax - count) return types::GraphError::transaction("node ID space exhausted");
    QM_ASSIGN_OR_RETURN(const std::int64_t changed,
                        compare_and_store(conn, "UPDATE metadata SET value = ?1 WHERE key = 'next_node_id' AND value = ?2",
                                          *id + count, stored));
    if (changed == 0) return types::GraphError::transaction("node ID conflict — concurrent writer");
    return *id;
}

Result<std::uint64_t> next_edge_seq(Connection& conn) { return reserve_edge_seqs(conn, 1); }

Result<std::uint64_t> reserve_edge_seqs(Connection& conn, std::uint64_t count) {
    Result<std::vector<std::uint8_t>> read =
        read_counter(conn, "SELECT value FROM metadata WHERE key = 'next_edge_seq'", "next_edge_seq");
    std::vector<std::uint8_t> stored;
    if (read.ok()) {
        stored = std::move(read).value();
    } else {
        // Re-created past every stored edge, so that no new edge can take an existing edge's row.
        QM_ASSIGN_OR_RETURN(const std::uint64_t resume, first_unused_edge_seq(conn));
        const storage::kv::Be64 restart = storage::kv::encode_be64(resume);
        QM_ASSIGN_OR_RETURN(storage::sqlite::Statement insert,
                            conn.prepare("INSERT INTO metadata (key, value) VALUES ('next_edge_seq', ?1)"));
        QM_TRY(insert.bind_blob(1, restart));
        QM_TRY(insert.run());
        stored.assign(restart.begin(), restart.end());
    }
    const std::optional<std::uint64_t> seq = storage::kv::decode_be64_prefix(stored);
    if (!seq) return types::GraphError::serialization("", "corrupt edge seq bytes");
    if (*seq > kMax - count) return types::GraphError::transaction("edge sequence space exhausted");
    QM_ASSIGN_OR_RETURN(const std::int64_t changed,
                        compare_and_store(conn, "UPDATE metadata SET value = ?1 WHERE key = 'next_edge_seq' AND value = ?2",
                                          *seq + count, stored));
    // The caller's write lock rules this out; reporting it keeps a number from ever being handed out twice.
    if (changed == 0) return types::GraphError::transaction("edge sequence conflict — concurrent writer");
    return *seq;
}

}  // namespace quillmere::id
