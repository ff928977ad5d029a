// Reading the full-text catalogue back from the statements SQLite stores for the FTS5 tables, and the
// lookups built on it: tokenizer kind of a pair, table resolution, existence.
#include "storage/fts/fts_catalogue.h"

#include <algorithm>
#include <string>

#include "storage/catalogue/schema_memo.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "storage/names.h"
#include "storage/sqlite/statement.h"

namespace quillmere::storage::fts {
namespace {

using types::GraphError;

// The shadow tables FTS5 keeps beside each virtual table are plain tables; the second condition leaves them out.
constexpr const char* kCatalogueSql =
    "SELECT name, sql FROM sqlite_master WHERE type='table' AND (name LIKE 'node_fts_%') AND sql LIKE 'CREATE "
    "VIRTUAL TABLE%'";

// A fixed list of six ASCII blanks, so the result does not depend on the locale and a negative
// char is harmless, unlike with std::isspace.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Narrows the view from both ends and copies nothing, so the result points into the caller's text.
// Text made up wholly of trimmed characters comes back empty.
std::string_view trim_if(std::string_view text, auto should_trim) {
    while (!text.empty() && should_trim(text.front())) text.remove_prefix(1);
    while (!text.empty() && should_trim(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trim_blanks(std::string_view text) { return trim_if(text, is_blank); }

// The inverse of tokenize_option: the two must change together, or an index would be read back as
// another kind. "trigram case_sensitive 1" matches neither search and falls through to Trigram.
FtsTokenizerKind kind_of(std::string_view sql) {
    if (sql.find("unicode61") != std::string_view::npos) return FtsTokenizerKind::Word;
    if (sql.find("case_sensitive 0") != std::string_view::npos) return FtsTokenizerKind::TrigramCi;
    return FtsTokenizerKind::Trigram;
}

// Recovers the column names from the argument list of a stored statement. For `fts5("title",
// "body", tokenize='unicode61')` the body is cut to `"title", "body", `, then to `"title",
// "body"`, and yields title and body in column order. That order matters, because insert_row binds
// texts by position in this list.
std::vector<std::string> columns_of(std::string_view sql) {
    std::vector<std::string> columns;
    const std::size_t open = sql.find('(');
    if (open == std::string_view::npos) return columns;
    std::string_view body = sql.substr(open + 1);
    // The create functions write the tokenizer option last, so everything before it is columns.
    // Without the option the closing parenthesis ends the list.
    if (const std::size_t at = body.find("tokenize="); at != std::string_view::npos) {
        body = body.substr(0, at);
    } else if (const std::size_t close = body.rfind(')'); close != std::string_view::npos) {
        body = body.substr(0, close);
    }
    // Cutting at the option leaves a comma and a blank behind. The blank has to go first for the
    // comma to be seen at the end, and the second trim takes blanks that stood before the comma.
    body = trim_blanks(body);
    while (!body.empty() && body.back() == ',') body.remove_suffix(1);
    body = trim_blanks(body);
    std::size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop. An empty body makes one pass,
    // whose empty piece is dropped.
    while (start <= body.size()) {
        std::size_t end = body.find(',', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view piece = trim_blanks(body.substr(start, end - start));
        piece = trim_if(piece, [](char c) { return c == '"'; });
        piece = trim_if(piece, [](char c) { return c == '\''; });
        if (!piece.empty()) columns.emplace_back(piece);
        start = end + 1;
    }
    return columns;
}

Result<std::vector<FtsIndexInfo>> read_catalogue(sqlite::Connection& conn) {
    std::vector<FtsIndexInfo> entries;
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(kCatalogueSql));
    while (true) {
        QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
        if (!has_row) return entries;
        QM_ASSIGN_OR_RETURN(const std::string_view table, stmt->column_text(0));
        QM_ASSIGN_OR_RETURN(const std::string_view create_sql, stmt->column_text(1));
        // In LIKE an underscore stands for any character, so the query can return names outside
        // the three forms; the parser answers none for those and they are passed over. The entry
        // owns copies of its strings, which it needs because SQLite's column text lasts only until
        // the next step.
        if (std::optional<FtsIndexInfo> entry = parse_catalogue_row(table, create_sql)) {
            entries.push_back(std::move(*entry));
        }
    }
}

}  // namespace

std::string_view tokenize_option(FtsTokenizerKind kind) {
    switch (kind) {
        case FtsTokenizerKind::Trigram: return "trigram case_sensitive 1";
        case FtsTokenizerKind::TrigramCi: return "trigram case_sensitive 0";
        case FtsTokenizerKind::Word: return "unicode61";
    }
    // Reached only by a value outside the enumerators.
    return "unicode61";
}

std::optional<FtsIndexInfo> parse_catalogue_row(std::string_view table, std::string_view create_sql) {
    FtsIndexInfo entry;
    entry.table = std::string(table);
    entry.kind = kind_of(create_sql);
    // Splits at a one-character separator, which goes to neither side.
    const auto split_single = [&](std::string_view rest, std::size_t at) {
        entry.label = std::string(rest.substr(0, at));
        entry.properties.emplace_back(rest.substr(at + 1));
    };
    if (table.size() > 8 && table.starts_with("node_fts") && table[8] == '$') {
        const std::string_view rest = table.substr(9);
        // The first "$" ends the label: "node_fts$Doc$body" gives Doc and body.
        const std::size_t at = rest.find('$');
        if (at == std::string_view::npos) return std::nullopt;
        split_single(rest, at);
    } else if (table.size() >= 15 && table.starts_with("node_fts_multi_")) {
        // This form must be tested before the older one, whose prefix "node_fts_" it also starts
        // with.
        const std::string_view rest = table.substr(15);
        // Searched from the end, since a label may hold underscores itself: "My_Doc_2" gives the
        // label My_Doc. The properties are not in the name, so they come from the statement.
        const std::size_t at = rest.rfind('_');
        if (at == std::string_view::npos) return std::nullopt;
        entry.label = std::string(rest.substr(0, at));
        entry.properties = columns_of(create_sql);
    } else if (table.starts_with("node_fts_")) {
        const std::string_view rest = table.substr(9);
        const std::size_t at = rest.find('_');
        if (at == std::string_view::npos) return std::nullopt;
        split_single(rest, at);
    } else {
        return std::nullopt;
    }
    return entry;
}

// Reads the schema table only when the connection's memo holds no list. The pointer is borrowed
// from the memo, so it is good only while that list stays in place; list_all_fulltext_indexes
// hands out a copy instead.
Result<const std::vector<FtsIndexInfo>*> current_catalogue(sqlite::Connection& conn) {
    QM_ASSIGN_OR_RETURN(catalogue::SchemaMemo* memo, catalogue::schema_memo(conn));
    // A file without full-text indexes is remembered too, as an empty list. A failed read stores
    // nothing, so the next call tries again.
    if (!memo->fulltext) {
        QM_ASSIGN_OR_RETURN(std::vector<FtsIndexInfo> entries, read_catalogue(conn));
        memo->fulltext = std::move(entries);
    }
    return &*memo->fulltext;
}

Result<std::vector<FtsIndexInfo>> list_all_fulltext_indexes(Connection& conn) {
    QM_ASSIGN_OR_RETURN(const std::vector<FtsIndexInfo>* entries, current_catalogue(conn));
    return *entries;
}

// Covers single- and multi-property indexes alike, which is why both create functions use its
// success as their test for an existing index.
Result<FtsTokenizerKind> fts_tokenizer_kind(Connection& conn, std::string_view label, std::string_view property) {
    QM_ASSIGN_OR_RETURN(const std::vector<FtsIndexInfo>* entries, current_catalogue(conn));
    for (const FtsIndexInfo& entry : *entries) {
        if (entry.label == label &&
            std::find(entry.properties.begin(), entry.properties.end(), property) != entry.properties.end()) {
            return entry.kind;
        }
    }
    return GraphError::index_not_found(std::string(label), {std::string(property)},
                                       "no fulltext index covers this (label, property)");
}

Result<bool> fts_table_exists(Connection& conn, std::string_view table) { return index::table_exists(conn, table); }

Result<std::string> resolve_fts_table(Connection& conn, std::string_view label, std::string_view property) {
    QM_TRY(validate_name(label));
    QM_TRY(validate_name(property));
    std::string current = "node_fts$";
    current.append(label).append("$").append(property);
    QM_ASSIGN_OR_RETURN(const bool has_current, fts_table_exists(conn, current));
    if (has_current) return current;
    std::string older = "node_fts_";
    older.append(label).append("_").append(property);
    QM_ASSIGN_OR_RETURN(const bool has_older, fts_table_exists(conn, older));
    if (has_older) return older;
    // Success does not mean the table exists: drop_fulltext_index and existing_table check the
    // returned name with fts_table_exists before using it.
    return current;
}

}  // namespace quillmere::storage::fts
