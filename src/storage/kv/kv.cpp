// Key/value rows: get, put, delete and prefix scans over one table. The statement texts of the fixed tables
// are built at compile time from the pieces of the texts built for a named table, so either way of naming a
// table runs the same SQL. Every statement passes the transaction's held writes first (adjacency_delta.h): held
// relationship-property rows are written before any statement on their table, and a node row's deletion drops
// what the transaction noted as stored.
#include "storage/kv/kv.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "storage/kv/adjacency_delta.h"
#include "storage/sqlite/large_row.h"

namespace quillmere::storage::kv {
namespace {

using sqlite::StaticSql;

// The statements of an operation; each text is a head, the table name between double quotes, and a tail.
enum class Op : std::size_t { Get, Put, Remove, FeedRange, FeedFrom, FeedKeysRange, FeedKeysFrom, Count };

struct OpText {
    std::string_view head;
    std::string_view tail;
};

constexpr OpText kOpTexts[] = {
    {"SELECT value FROM ", " WHERE key = ?1"},
    {"INSERT OR REPLACE INTO ", " (key, value) VALUES (?1, ?2)"},
    {"DELETE FROM ", " WHERE key = ?1"},
    // The rows from ?2 up to ?3, and from ?2 on, fed to a reader (sqlite/row_feed.h) bound to ?1; then their
    // keys alone.
    {"SELECT 1 FROM ", " WHERE key >= ?2 AND key < ?3 AND qm_row_feed(?1, key, value) ORDER BY key"},
    {"SELECT 1 FROM ", " WHERE key >= ?2 AND qm_row_feed(?1, key, value) ORDER BY key"},
    {"SELECT 1 FROM ", " WHERE key >= ?2 AND key < ?3 AND qm_row_feed(?1, key) ORDER BY key"},
    {"SELECT 1 FROM ", " WHERE key >= ?2 AND qm_row_feed(?1, key) ORDER BY key"},
};

// The pieces of an operation's text on a table, in order: head, quote, name, quote, tail.
constexpr std::array<std::string_view, 5> sql_pieces(Op op, std::string_view table) {
    const OpText& text = kOpTexts[static_cast<std::size_t>(op)];
    return {text.head, "\"", table, "\"", text.tail};
}

constexpr std::size_t sql_size(Op op, std::string_view table) {
    std::size_t size = 0;
    for (std::string_view piece : sql_pieces(op, table)) size += piece.size();
    return size;
}

std::string sql_for(Op op, std::string_view table) {
    std::string sql;
    sql.reserve(sql_size(op, table));
    for (std::string_view piece : sql_pieces(op, table)) sql.append(piece);
    return sql;
}

// A fixed table's name as a template argument, so that each of its texts is built at compile time from the
// pieces sql_for joins, into a character array of its own that StaticSql takes: the same SQL either way.
template <std::size_t N>
struct TableName {
    char text[N];
    consteval TableName(const char (&name)[N]) { std::copy_n(name, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

template <TableName table, Op op>
struct BuiltText {
    struct Chars {
        char text[sql_size(op, table.view()) + 1];  // and the NUL
    };
    static constexpr Chars kChars = [] {
        Chars chars{};
        std::size_t at = 0;
        for (std::string_view piece : sql_pieces(op, table.view())) at += piece.copy(chars.text + at, piece.size());
        return chars;
    }();
};

struct FixedTableSql {
    std::string_view name;
    StaticSql texts[static_cast<std::size_t>(Op::Count)];  // in the order of Op
};

template <TableName table, std::size_t... ops>
constexpr FixedTableSql fixed_table(std::index_sequence<ops...>) {
    return {table.view(), {StaticSql{BuiltText<table, static_cast<Op>(ops)>::kChars.text}...}};
}

constexpr std::make_index_sequence<static_cast<std::size_t>(Op::Count)> kEveryOp;

// In the order of FixedTable.
constexpr FixedTableSql kFixedTables[] = {
    fixed_table<"nodes">(kEveryOp),
    fixed_table<"adj_out">(kEveryOp),
    fixed_table<"adj_in">(kEveryOp),
    fixed_table<"edge_props">(kEveryOp),
};

bool is_table_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// What the transaction holds that `op` on the table must see or make stale.
Status pass_held_writes(sqlite::Connection& conn, FixedTable table, Op op) {
    if (table == FixedTable::EdgeProps) return write_held_edge_props(conn);
    if (table == FixedTable::Nodes && (op == Op::Put || op == Op::Remove)) conn.count_node_row_write();
    if (table == FixedTable::Nodes && op == Op::Remove) forget_stored_nodes(conn);
    return ok_status();
}

Result<sqlite::CachedStatement> statement(sqlite::Connection& conn, FixedTable table, Op op) {
    QM_TRY(pass_held_writes(conn, table, op));
    return conn.cached(kFixedTables[static_cast<std::size_t>(table)].texts[static_cast<std::size_t>(op)]);
}

Result<sqlite::CachedStatement> statement(sqlite::Connection& conn, std::string_view table, Op op) {
    QM_TRY(validate_table_name(table));
    for (std::size_t fixed = 0; fixed < std::size(kFixedTables); ++fixed) {
        if (kFixedTables[fixed].name == table) return statement(conn, static_cast<FixedTable>(fixed), op);
    }
    return conn.cached(sql_for(op, table));
}

// The operations, written once for both ways of naming a table.

template <class Table>
Result<std::optional<ValueInPlace>> get_row_in_place(sqlite::Connection& conn, Table table,
                                                     std::span<const std::uint8_t> key) {
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, statement(conn, table, Op::Get));
    QM_TRY(stmt->bind_blob(1, key));
    QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
    if (!has_row) return std::optional<ValueInPlace>{};
    QM_ASSIGN_OR_RETURN(const sqlite::Bytes value, stmt->column_blob(0));
    return std::optional<ValueInPlace>(ValueInPlace{std::move(stmt), value});
}

template <class Table>
Result<std::optional<ByteString>> get_row(sqlite::Connection& conn, Table table, std::span<const std::uint8_t> key) {
    QM_ASSIGN_OR_RETURN(const std::optional<ValueInPlace> value, get_row_in_place(conn, table, key));
    if (!value) return std::optional<ByteString>{};
    return std::optional<ByteString>(ByteString(value->bytes.begin(), value->bytes.end()));
}

template <class Table>
Status put_row(sqlite::Connection& conn, Table table, std::span<const std::uint8_t> key,
               std::span<const std::uint8_t> value) {
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, statement(conn, table, Op::Put));
    QM_TRY(stmt->bind_blob(1, key));
    // In place: the value outlives the statement's lease, which ends with this call.
    QM_TRY(stmt->bind_blob_in_place(2, value));
    const sqlite::LargeRowCache cache(conn, value.size());
    return stmt->run();
}

template <class Table>
Result<bool> remove_row(sqlite::Connection& conn, Table table, std::span<const std::uint8_t> key) {
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, statement(conn, table, Op::Remove));
    QM_TRY(stmt->bind_blob(1, key));
    QM_TRY(stmt->run());
    return conn.changes() > 0;
}

template <class Table>
Result<sqlite::CachedStatement> feed_statement(sqlite::Connection& conn, Table table,
                                               std::span<const std::uint8_t> from,
                                               std::optional<std::span<const std::uint8_t>> to, Fed fed) {
    const Op op = fed == Fed::Rows ? (to ? Op::FeedRange : Op::FeedFrom) : (to ? Op::FeedKeysRange : Op::FeedKeysFrom);
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, statement(conn, table, op));
    QM_TRY(stmt->bind_blob(2, from));
    if (to) QM_TRY(stmt->bind_blob(3, *to));
    return stmt;
}

template <class Table>
Result<std::vector<Row>> scan_rows(sqlite::Connection& conn, Table table, std::span<const std::uint8_t> prefix) {
    std::vector<Row> rows;
    QM_TRY(over_prefix(prefix, [&](std::optional<std::span<const std::uint8_t>> to) {
        return feed_range(conn, table, prefix, to, Fed::Rows, [&](const sqlite::FedRow& row) -> Result<bool> {
            QM_ASSIGN_OR_RETURN(const sqlite::Bytes key, row.blob(0));
            QM_ASSIGN_OR_RETURN(const sqlite::Bytes value, row.blob(1));
            rows.emplace_back(ByteString(key.begin(), key.end()), ByteString(value.begin(), value.end()));
            return false;
        });
    }));
    return rows;
}

}  // namespace

Result<sqlite::CachedStatement> range_feed(sqlite::Connection& conn, FixedTable table,
                                           std::span<const std::uint8_t> from,
                                           std::optional<std::span<const std::uint8_t>> to, Fed fed) {
    return feed_statement(conn, table, from, to, fed);
}

Result<sqlite::CachedStatement> range_feed(sqlite::Connection& conn, std::string_view table,
                                           std::span<const std::uint8_t> from,
                                           std::optional<std::span<const std::uint8_t>> to, Fed fed) {
    return feed_statement(conn, table, from, to, fed);
}

Status put_rows(sqlite::Connection& conn, FixedTable table, std::span<const RowView> rows) {
    if (rows.size() != kPutRows) {
        for (const RowView& row : rows) QM_TRY(put_row(conn, table, row.key, row.value));
        return ok_status();
    }
    // The statement of each fixed table, built once: the put's text with kPutRows rows of values.
    static const std::array<std::string, std::size(kFixedTables)> kPutRowsSql = [] {
        std::array<std::string, std::size(kFixedTables)> texts;
        for (std::size_t fixed = 0; fixed < texts.size(); ++fixed) {
            std::string sql = sql_for(Op::Put, kFixedTables[fixed].name);
            sql.resize(sql.size() - std::string_view("(?1, ?2)").size());
            for (std::size_t row = 0; row < kPutRows; ++row) sql.append(row == 0 ? "(?, ?)" : ", (?, ?)");
            texts[fixed] = std::move(sql);
        }
        return texts;
    }();
    QM_TRY(pass_held_writes(conn, table, Op::Put));
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(kPutRowsSql[static_cast<std::size_t>(table)]));
    std::uint64_t batch_bytes = 0;
    for (std::size_t row = 0; row < kPutRows; ++row) {
        QM_TRY(stmt->bind_blob(static_cast<int>(2 * row + 1), rows[row].key));
        QM_TRY(stmt->bind_blob_in_place(static_cast<int>(2 * row + 2), rows[row].value));
        batch_bytes += rows[row].value.size();
    }
    const sqlite::LargeRowCache cache(conn, batch_bytes);
    return stmt->run();
}

Status validate_table_name(std::string_view table) {
    if (table.empty()) return types::GraphError::invalid_name(std::string(table));
    for (const char c : table) {
        if (!is_table_name_byte(c)) return types::GraphError::invalid_name(std::string(table));
    }
    return ok_status();
}

Result<std::optional<ByteString>> get(sqlite::Connection& conn, FixedTable table, std::span<const std::uint8_t> key) {
    return get_row(conn, table, key);
}

Result<std::optional<ByteString>> get(sqlite::Connection& conn, std::string_view table,
                                      std::span<const std::uint8_t> key) {
    return get_row(conn, table, key);
}

Result<std::optional<ValueInPlace>> get_in_place(sqlite::Connection& conn, FixedTable table,
                                                 std::span<const std::uint8_t> key) {
    return get_row_in_place(conn, table, key);
}

Status put(sqlite::Connection& conn, FixedTable table, std::span<const std::uint8_t> key,
           std::span<const std::uint8_t> value) {
    return put_row(conn, table, key, value);
}

Status put(sqlite::Connection& conn, std::string_view table, std::span<const std::uint8_t> key,
           std::span<const std::uint8_t> value) {
    return put_row(conn, table, key, value);
}

Result<bool> remove(sqlite::Connection& conn, FixedTable table, std::span<const std::uint8_t> key) {
    return remove_row(conn, table, key);
}

Result<bool> remove(sqlite::Connection& conn, std::string_view table, std::span<const std::uint8_t> key) {
    return remove_row(conn, table, key);
}

std::optional<ByteString> prefix_upper_bound(std::span<const std::uint8_t> prefix) {
    std::size_t keep = prefix.size();
    while (keep > 0 && prefix[keep - 1] == 0xFF) --keep;
    if (keep == 0) return std::nullopt;
    ByteString bound(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(keep));
    ++bound.back();
    return bound;
}

Result<std::vector<Row>> scan_prefix(sqlite::Connection& conn, FixedTable table,
                                     std::span<const std::uint8_t> prefix) {
    return scan_rows(conn, table, prefix);
}

Result<std::vector<Row>> scan_prefix(sqlite::Connection& conn, std::string_view table,
                                     std::span<const std::uint8_t> prefix) {
    return scan_rows(conn, table, prefix);
}

}  // namespace quillmere::storage::kv
