// The exact substring answers of a case-sensitive trigram index (substring_match.h).
#include "storage/fts/substring_match.h"

#include <optional>
#include <string>
#include <vector>

#include "storage/fts/fts.h"
#include "storage/fts/fts_catalogue.h"
#include "storage/sqlite/error.h"
#include "storage/sqlite/statement.h"
#include "types/utf8.h"

namespace quillmere::storage::fts {
namespace {

// Whether the trigram tokenizer reads the needle's scalars as they are: FTS5 decodes U+FFFE and U+FFFF (and any
// byte sequence that is not UTF-8) as U+FFFD, so a needle holding one of the three, or not UTF-8, matches texts
// that hold another of them in its place.
bool is_read_as_written(std::string_view needle) {
    if (types::validate_utf8(needle)) return false;
    std::size_t at = 0;
    while (at < needle.size()) {
        const char32_t scalar = types::decode_scalar(needle, at);
        if (scalar == U'\uFFFD' || scalar == 0xFFFE || scalar == 0xFFFF) return false;
    }
    return true;
}

// The statement SQLite stores for `table`; none when there is no such table.
Result<std::optional<std::string>> stored_statement(sqlite::Connection& conn, std::string_view table) {
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt,
                        conn.cached("SELECT sql FROM sqlite_master WHERE type='table' AND name=?1"));
    QM_TRY(stmt->bind_text(1, table));
    QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
    if (!has_row || stmt->column_type(0) != sqlite::ColumnType::Text) return std::optional<std::string>();
    QM_ASSIGN_OR_RETURN(const std::string_view sql, stmt->column_text(0));
    return std::optional<std::string>(std::string(sql));
}

// The pair's single-property table as resolve_fts_table names it, found in the catalogue the connection keeps
// (no read of the schema table while the schema is unchanged); none when the pair has none.
Result<std::optional<std::string>> single_property_table(sqlite::Connection& conn, std::string_view label,
                                                         std::string_view property) {
    QM_ASSIGN_OR_RETURN(const std::vector<FtsIndexInfo>* catalogue, current_catalogue(conn));
    const std::string current = "node_fts$" + std::string(label) + "$" + std::string(property);
    const std::string older = "node_fts_" + std::string(label) + "_" + std::string(property);
    std::optional<std::string> found;
    for (const FtsIndexInfo& index : *catalogue) {
        if (index.table == current) return std::optional<std::string>(current);
        if (index.table == older) found = older;
    }
    return found;
}

// The FROM and WHERE of a search of `table` for the phrase bound to ?1. The table's name on the left searches its
// one column without the column filter `content MATCH` sets up, which FTS5 then applies to every matching row.
std::string match_clause(std::string_view table) {
    const std::string quoted = fts_quoted(table);
    return "FROM " + quoted + " WHERE " + quoted + " MATCH ?1";
}

}  // namespace

Result<std::optional<std::string>> exact_substring_table(sqlite::Connection& conn, std::string_view label,
                                                         std::string_view property, std::string_view needle) {
    using Table = std::optional<std::string>;
    if (!is_trigram_searchable(needle) || !is_read_as_written(needle)) return Table();
    QM_ASSIGN_OR_RETURN(Table table, single_property_table(conn, label, property));
    if (!table) return Table();
    QM_ASSIGN_OR_RETURN(const std::optional<std::string> sql, stored_statement(conn, *table));
    if (!sql || *sql != single_property_table_sql(*table, FtsTokenizerKind::Trigram)) return Table();
    return table;
}

Result<std::uint64_t> count_phrase_matches(sqlite::Connection& conn, std::string_view table,
                                           std::string_view needle) {
    // No rank and no row leaves SQLite: FTS5 walks the phrase's position lists and SQLite counts the rowids.
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached("SELECT count(*) " + match_clause(table)));
    QM_TRY(stmt->bind_text(1, fts_quoted(needle)));
    QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
    if (!has_row) return sqlite::statement_layer_error("count(*) gave no row");
    QM_ASSIGN_OR_RETURN(const std::int64_t count, stmt->column_int64(0));
    return static_cast<std::uint64_t>(count);
}

Result<std::vector<std::int64_t>> phrase_match_ids(sqlite::Connection& conn, std::string_view table,
                                                   std::string_view needle) {
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached("SELECT rowid " + match_clause(table)));
    QM_TRY(stmt->bind_text(1, fts_quoted(needle)));
    std::vector<std::int64_t> ids;
    while (true) {
        QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
        if (!has_row) return ids;
        QM_ASSIGN_OR_RETURN(const std::int64_t rowid, stmt->column_int64(0));
        ids.push_back(rowid);
    }
}

}  // namespace quillmere::storage::fts
