// Generic access to a key/value table: any WITHOUT ROWID table with a `key` BLOB primary key and a `value` BLOB
// column (the fixed node, adjacency and edge-property tables and the property-index tables). Every operation
// runs inside the caller's transaction and goes through the connection's statement cache. The fixed tables
// are named by `FixedTable`, whose statement texts are built ahead; other tables by their names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/sqlite/connection.h"
#include "storage/sqlite/row_feed.h"
#include "types/result.h"

namespace quillmere::storage::kv {

using ByteString = std::vector<std::uint8_t>;
using Row = std::pair<ByteString, ByteString>;  // (key, value)

// The fixed tables of the graph with `key` and `value` BLOB columns: "nodes", "adj_out", "adj_in", "edge_props".
enum class FixedTable { Nodes, AdjOut, AdjIn, EdgeProps };

// Table names: non-empty, ASCII letters, digits, '_' and '$' only; anything else is an `InvalidName` error
// raised before any SQL runs. The name stands in the SQL text between double quotes.
[[nodiscard]] Status validate_table_name(std::string_view table);

// Each operation comes in two forms, alike in all but how the table is named: by `FixedTable`, or by a name
// checked with validate_table_name first.

// The value of the row with this key; none when there is no such row. A value that is not a BLOB is an error.
[[nodiscard]] Result<std::optional<ByteString>> get(sqlite::Connection& conn, FixedTable table,
                                                    std::span<const std::uint8_t> key);
[[nodiscard]] Result<std::optional<ByteString>> get(sqlite::Connection& conn, std::string_view table,
                                                    std::span<const std::uint8_t> key);

// The value of a row read in place: `bytes` points into SQLite's copy of the row and stays valid while this
// object lives, which keeps the lookup statement lent out (so let it go before the next write). Move-only, like
// the statement it holds.
struct ValueInPlace {
    sqlite::CachedStatement stmt;
    std::span<const std::uint8_t> bytes;
};

// As `get`, without copying the value: for readers that decode it at once.
[[nodiscard]] Result<std::optional<ValueInPlace>> get_in_place(sqlite::Connection& conn, FixedTable table,
                                                               std::span<const std::uint8_t> key);

// Inserts the row or replaces the one with the same key.
[[nodiscard]] Status put(sqlite::Connection& conn, FixedTable table, std::span<const std::uint8_t> key,
                         std::span<const std::uint8_t> value);
[[nodiscard]] Status put(sqlite::Connection& conn, std::string_view table, std::span<const std::uint8_t> key,
                         std::span<const std::uint8_t> value);

// Deletes the row with this key; true when a row was deleted. (`delete` is a C++ keyword, hence the name.)
[[nodiscard]] Result<bool> remove(sqlite::Connection& conn, FixedTable table, std::span<const std::uint8_t> key);
[[nodiscard]] Result<bool> remove(sqlite::Connection& conn, std::string_view table,
                                  std::span<const std::uint8_t> key);

// Every row whose key begins with `prefix`, in ascending key order (an empty prefix gives the whole table).
// The first row that cannot be read fails the whole scan.
[[nodiscard]] Result<std::vector<Row>> scan_prefix(sqlite::Connection& conn, FixedTable table,
                                                   std::span<const std::uint8_t> prefix);
[[nodiscard]] Result<std::vector<Row>> scan_prefix(sqlite::Connection& conn, std::string_view table,
                                                   std::span<const std::uint8_t> prefix);

// Rows put together: put_rows writes kPutRows of them with one statement.
inline constexpr std::size_t kPutRows = 32;
struct RowView {
    std::span<const std::uint8_t> key;
    std::span<const std::uint8_t> value;
};
// Writes each row as put does, in the order given (of rows with the same key the last stays): one statement for
// exactly kPutRows rows, one per row otherwise.
[[nodiscard]] Status put_rows(sqlite::Connection& conn, FixedTable table, std::span<const RowView> rows);

// The smallest key above every key that begins with `prefix`: the prefix up to its last byte that is not 0xFF,
// that byte raised by one. None when the prefix is empty or all 0xFF.
std::optional<ByteString> prefix_upper_bound(std::span<const std::uint8_t> prefix);

// `scan(to)` run with the end of the keys that begin with `prefix` (none: the end of the table).
template <class Scan>
[[nodiscard]] Status over_prefix(std::span<const std::uint8_t> prefix, Scan&& scan) {
    const std::optional<ByteString> bound = prefix_upper_bound(prefix);
    std::optional<std::span<const std::uint8_t>> to;
    if (bound) to = std::span<const std::uint8_t>(*bound);
    return scan(to);
}

// What a fed scan hands over: whole rows, or their keys alone.
enum class Fed { Rows, Keys };

// The statement that feeds the rows (or keys) of a table from `from` up to `to` (not included; none: to the end)
// in ascending key order, its bounds bound: the visits below run it.
[[nodiscard]] Result<sqlite::CachedStatement> range_feed(sqlite::Connection& conn, FixedTable table,
                                                         std::span<const std::uint8_t> from,
                                                         std::optional<std::span<const std::uint8_t>> to, Fed fed);
[[nodiscard]] Result<sqlite::CachedStatement> range_feed(sqlite::Connection& conn, std::string_view table,
                                                         std::span<const std::uint8_t> from,
                                                         std::optional<std::span<const std::uint8_t>> to, Fed fed);

// Runs range_feed's statement, handing each row fed to `read(const sqlite::FedRow&)`, which gives true to stop
// the scan there, or the error that fails it.
template <class Table, class Read>
[[nodiscard]] Status feed_range(sqlite::Connection& conn, Table table, std::span<const std::uint8_t> from,
                                std::optional<std::span<const std::uint8_t>> to, Fed fed, Read&& read) {
    static constexpr std::string_view kColumns[] = {"key", "value"};
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, range_feed(conn, table, from, to, fed));
    const std::span<const std::string_view> columns = std::span(kColumns).first(fed == Fed::Rows ? 2 : 1);
    QM_ASSIGN_OR_RETURN(const bool is_in_order, sqlite::feed_rows(*stmt, columns, read));
    if (!is_in_order) return sqlite::unordered_feed_error();
    return ok_status();
}

// The rows (key and value) of a fixed table from `from` up to `to` (not included; none: to the end), in
// ascending key order, each handed to `visit(key, value)` as views valid during that call only, from inside
// SQLite's loop over them (sqlite/row_feed.h): `visit` reads and writes nothing through the connection but
// other reads. `visit` returns false to end the scan there. The first row that cannot be read fails the scan.
template <class Visit>
[[nodiscard]] Status visit_range_rows(sqlite::Connection& conn, FixedTable table, std::span<const std::uint8_t> from,
                                      std::optional<std::span<const std::uint8_t>> to, Visit&& visit) {
    return feed_range(conn, table, from, to, Fed::Rows, [&](const sqlite::FedRow& row) -> Result<bool> {
        QM_ASSIGN_OR_RETURN(const sqlite::Bytes key, row.blob(0));
        QM_ASSIGN_OR_RETURN(const sqlite::Bytes value, row.blob(1));
        return !visit(key, value);
    });
}
// The same for the rows whose key begins with `prefix` (an empty prefix gives the whole table).
template <class Visit>
[[nodiscard]] Status visit_prefix_rows(sqlite::Connection& conn, FixedTable table, std::span<const std::uint8_t> prefix,
                                       Visit&& visit) {
    return over_prefix(prefix, [&](auto to) { return visit_range_rows(conn, table, prefix, to, visit); });
}

// The keys of the rows visit_range_rows visits, each handed to `visit(key)` the same way; no value is read.
template <class Visit>
[[nodiscard]] Status visit_range_keys(sqlite::Connection& conn, FixedTable table, std::span<const std::uint8_t> from,
                                      std::optional<std::span<const std::uint8_t>> to, Visit&& visit) {
    return feed_range(conn, table, from, to, Fed::Keys, [&](const sqlite::FedRow& row) -> Result<bool> {
        QM_ASSIGN_OR_RETURN(const sqlite::Bytes key, row.blob(0));
        return !visit(key);
    });
}
// The same for the keys that begin with `prefix` (an empty prefix gives every key).
template <class Visit>
[[nodiscard]] Status visit_prefix_keys(sqlite::Connection& conn, FixedTable table, std::span<const std::uint8_t> prefix,
                                       Visit&& visit) {
    return over_prefix(prefix, [&](auto to) { return visit_range_keys(conn, table, prefix, to, visit); });
}

}  // namespace quillmere::storage::kv
