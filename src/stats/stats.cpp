// Counter rows in `metadata`.
#include "stats/stats.h"

#include <limits>

#include <fmt/format.h>

#include "storage/kv/be64.h"

namespace quillmere::stats {
namespace {

// Keeps named counters as rows of `metadata`, with the prefix and the name joined into the row's
// key. The public functions for labels and edge types differ only in the prefix they pass to
// shared helpers. An increment or decrement reads the count, computes the new one in memory and
// writes it back, so nothing else may change the row in between; the caller's transaction sees to
// that. The helpers use the connection's cached statements, while collect_counts lists the rows
// under one prefix.
std::string counter_key(std::string_view prefix, std::string_view name) {
    std::string key;
    key.reserve(prefix.size() + name.size());
    key.append(prefix).append(name);
    return key;
}

Result<std::uint64_t> read_count(Connection& conn, const std::string& key) {
    QM_ASSIGN_OR_RETURN(storage::sqlite::CachedStatement stmt, conn.cached("SELECT value FROM metadata WHERE key = ?1"));
    // Past preparation, a failure reads as an absent counter.
    if (!stmt->bind_text(1, key).ok()) return std::uint64_t{0};
    Result<bool> has_row = stmt->step();
    if (!has_row.ok() || !*has_row) return std::uint64_t{0};
    Result<storage::sqlite::Bytes> value = stmt->column_blob(0);
    if (!value.ok()) return std::uint64_t{0};
    // A BLOB that is not 8 bytes long decodes to nothing and reads as 0, so an increment on it
    // starts from 0 and replaces it with a well-formed value.
    return storage::kv::decode_be64_exact(*value).value_or(0);
}

// One statement covers both a first count and a later one, since REPLACE inserts the row when the
// key is absent.
Status write_count(Connection& conn, const std::string& key, std::uint64_t count) {
    QM_ASSIGN_OR_RETURN(storage::sqlite::CachedStatement stmt,
                        conn.cached("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)"));
    QM_TRY(stmt->bind_text(1, key));
    QM_TRY(stmt->bind_blob(2, storage::kv::encode_be64(count)));
    return stmt->run();
}

// Deleting an absent key is not an error in SQLite, so callers need not check that the row exists.
Status delete_count(Connection& conn, const std::string& key) {
    QM_ASSIGN_OR_RETURN(storage::sqlite::CachedStatement stmt, conn.cached("DELETE FROM metadata WHERE key = ?1"));
    QM_TRY(stmt->bind_text(1, key));
    return stmt->run();
}

Status increment_by(Connection& conn, std::string_view prefix, std::string_view name, std::uint64_t amount) {
    const std::string key = counter_key(prefix, name);
    QM_ASSIGN_OR_RETURN(const std::uint64_t count, read_count(conn, key));
    // The test subtracts from the maximum because count + amount could wrap round before it was
    // compared. With an amount of 5, a count of max - 5 passes and becomes max; max - 4 is refused
    // before the write.
    if (count > std::numeric_limits<std::uint64_t>::max() - amount) {
        return types::GraphError::transaction(fmt::format("counter overflow: {}", key));
    }
    return write_count(conn, key, count + amount);
}

Status decrement_by(Connection& conn, std::string_view prefix, std::string_view name, std::uint64_t amount) {
    const std::string key = counter_key(prefix, name);
    QM_ASSIGN_OR_RETURN(const std::uint64_t count, read_count(conn, key));
    // Subtracts only when something remains, so the unsigned result cannot wrap: 5 less 2 writes
    // 3, while 3 less 3 or 2 less 5 deletes the row.
    if (count > amount) return write_count(conn, key, count - amount);
    return delete_count(conn, key);
}

}  // namespace

Result<std::uint64_t> get_label_count(Connection& conn, std::string_view label) {
    return read_count(conn, counter_key(kLabelCountPrefix, label));
}

Status set_label_count(Connection& conn, std::string_view label, std::uint64_t count) {
    return write_count(conn, counter_key(kLabelCountPrefix, label), count);
}

Status increment_label_count(Connection& conn, std::string_view label) {
    return increment_by(conn, kLabelCountPrefix, label, 1);
}

// Cheaper than repeated increments when many nodes gain one label, and all or nothing on overflow.
Status add_label_count(Connection& conn, std::string_view label, std::uint64_t amount) {
    return increment_by(conn, kLabelCountPrefix, label, amount);
}

Status decrement_label_count(Connection& conn, std::string_view label) {
    return decrement_by(conn, kLabelCountPrefix, label, 1);
}

Result<std::uint64_t> get_edge_type_count(Connection& conn, std::string_view edge_type) {
    return read_count(conn, counter_key(kEdgeTypeCountPrefix, edge_type));
}

Status set_edge_type_count(Connection& conn, std::string_view edge_type, std::uint64_t count) {
    return write_count(conn, counter_key(kEdgeTypeCountPrefix, edge_type), count);
}

Status increment_edge_type_count(Connection& conn, std::string_view edge_type) {
    return increment_by(conn, kEdgeTypeCountPrefix, edge_type, 1);
}

Status add_edge_type_count(Connection& conn, std::string_view edge_type, std::uint64_t amount) {
    return increment_by(conn, kEdgeTypeCountPrefix, edge_type, amount);
}

// Takes an amount, unlike the label decrement, so several edges of one type can be taken off with
// one read and one write.
Status decrement_edge_type_count_by(Connection& conn, std::string_view edge_type, std::uint64_t amount) {
    return decrement_by(conn, kEdgeTypeCountPrefix, edge_type, amount);
}

Result<std::vector<std::pair<std::string, std::uint64_t>>> collect_counts(Connection& conn, std::string_view prefix) {
    QM_ASSIGN_OR_RETURN(storage::sqlite::CachedStatement stmt,
                        conn.cached("SELECT key, value FROM metadata WHERE key LIKE ?1 ORDER BY key"));
    // Joining the prefix with "%" makes a LIKE pattern for keys that begin with it; the names
    // themselves are not part of the pattern.
    QM_TRY(stmt->bind_text(1, counter_key(prefix, "%")));
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    while (true) {
        QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
        if (!has_row) return counts;
        QM_ASSIGN_OR_RETURN(const std::string_view key, stmt->column_text(0));
        QM_ASSIGN_OR_RETURN(const storage::sqlite::Bytes value, stmt->column_blob(1));
        const std::optional<std::uint64_t> count = storage::kv::decode_be64_exact(value);
        if (!count) continue;
        // Cuts the prefix off, so "stats:label_count:Person" is listed as "Person".
        const std::string_view name = key.starts_with(prefix) ? key.substr(prefix.size()) : key;
        // The name is copied into its own string because the key's view points into the current
        // row, which the next step replaces.
        counts.emplace_back(std::string(name), *count);
    }
}

}  // namespace quillmere::stats
