// Full-text indexes: creation with backfill, multi-property numbering, drop, the upkeep of one node's rows
// and BM25 lookups.
#include "storage/fts/fts.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>

#include "storage/fts/fts_catalogue.h"
#include "storage/names.h"
#include "storage/node/node.h"
#include "storage/sqlite/error.h"
#include "storage/sqlite/statement.h"

namespace quillmere::storage::fts {
namespace {

using types::GraphError;
using types::NodeId;
using types::PropertyMap;

constexpr std::string_view kMultiPrefix = "node_fts_multi_";
constexpr const char* kNotFoundHint = "no fulltext index on this (label, property)";

std::string quoted_list(std::span<const std::string> names) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out.append(", ");
        out.append(fts_quoted(name));
    }
    return out;
}

std::string delete_sql(std::string_view table) { return "DELETE FROM " + fts_quoted(table) + " WHERE rowid=?1"; }

std::string single_insert_sql(std::string_view table) {
    return "INSERT INTO " + fts_quoted(table) + " (rowid, content) VALUES (?1, ?2)";
}

std::string multi_insert_sql(std::string_view table, std::span<const std::string> properties) {
    std::string placeholders;
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (i > 0) placeholders.append(", ");
        placeholders.append("?").append(std::to_string(i + 2));
    }
    return "INSERT INTO " + fts_quoted(table) + " (rowid, " + quoted_list(properties) + ") VALUES (?1, " +
           placeholders + ")";
}

// FTS5 rowids are signed; a node id keeps its 64 bits.
std::int64_t rowid_of(NodeId id) { return static_cast<std::int64_t>(id.value); }

// The string a map holds under `key`; none when absent or not a string.
std::optional<std::string_view> text_of(const PropertyMap* properties, std::string_view key) {
    if (properties == nullptr) return std::nullopt;
    const types::Value* value = properties->find(key);
    if (value == nullptr) return std::nullopt;
    return value->if_text();
}

using Texts = std::vector<std::optional<std::string_view>>;

Texts texts_of(const PropertyMap* properties, std::span<const std::string> names) {
    Texts texts;
    texts.reserve(names.size());
    for (const std::string& name : names) texts.push_back(text_of(properties, name));
    return texts;
}

bool any_present(const Texts& texts) {
    return std::any_of(texts.begin(), texts.end(), [](const auto& text) { return text.has_value(); });
}

// Binds (id, texts...) to an insert; an absent text stays unbound, which SQLite reads as NULL.
Status bind_row(sqlite::Statement& stmt, NodeId id, const Texts& texts) {
    QM_TRY(stmt.bind_int64(1, rowid_of(id)));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i]) QM_TRY(stmt.bind_text(static_cast<int>(i + 2), *texts[i]));
    }
    return ok_status();
}

// Inserts one row per node of the label that holds a string in at least one of `properties`, in the order the
// label's rows are read (each decoded where it lies), through one statement prepared for the whole fill. The rows
// go one to a statement: a statement inserting several opens a statement journal, at whose start FTS5 writes
// the rows it holds in memory as a segment of their own, so the table would be stored in other segments.
Status backfill(Connection& conn, std::string_view label, std::span<const std::string> properties,
                const std::string& insert_sql) {
    std::optional<sqlite::Statement> insert;
    Texts texts;  // a node's texts, kept for its capacity
    return node::visit_node_rows_by_label(conn, label, [&](NodeId id, std::span<const std::uint8_t> record) -> Status {
        QM_ASSIGN_OR_RETURN(const types::Node stored, node::decode_node(id, record));
        texts.clear();
        for (const std::string& name : properties) texts.push_back(text_of(&stored.properties, name));
        if (!any_present(texts)) return ok_status();
        if (!insert) {
            QM_ASSIGN_OR_RETURN(sqlite::Statement prepared, conn.prepare(insert_sql));
            insert.emplace(std::move(prepared));
        }
        QM_TRY(bind_row(*insert, id, texts));
        QM_TRY(insert->run());
        insert->reset();
        return ok_status();
    });
}

// A decimal unsigned 64-bit number with at most one leading "+"; none for anything else.
std::optional<std::uint64_t> parse_table_number(std::string_view text) {
    if (text.starts_with("+")) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

// The name of the label's next multi-property table: the lowest number from 1 that no table uses.
Result<std::string> next_multi_table(Connection& conn, std::string_view label) {
    std::string prefix(kMultiPrefix);
    prefix.append(label).append("_");
    QM_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                        conn.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE ?1"));
    QM_TRY(stmt.bind_text(1, prefix + "%"));
    std::vector<std::uint64_t> numbers;
    while (true) {
        QM_ASSIGN_OR_RETURN(const bool has_row, stmt.step());
        if (!has_row) break;
        QM_ASSIGN_OR_RETURN(const std::string_view name, stmt.column_text(0));
        if (name.size() <= prefix.size() || !name.starts_with(prefix)) continue;
        if (const std::optional<std::uint64_t> number = parse_table_number(name.substr(prefix.size()))) {
            numbers.push_back(*number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    std::uint64_t candidate = 1;
    for (const std::uint64_t number : numbers) {
        if (number == candidate) ++candidate;
        else if (number > candidate) break;
    }
    return prefix + std::to_string(candidate);
}

Status delete_row(Connection& conn, std::string_view table, NodeId id) {
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(delete_sql(table)));
    QM_TRY(stmt->bind_int64(1, rowid_of(id)));
    return stmt->run();
}

Status insert_row(Connection& conn, const FtsIndexInfo& index, NodeId id, const Texts& texts) {
    if (index.table.starts_with(kMultiPrefix)) {
        QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(multi_insert_sql(index.table, index.properties)));
        QM_TRY(bind_row(*stmt, id, texts));
        return stmt->run();
    }
    // A single-property table takes the first text there is.
    const auto first = std::find_if(texts.begin(), texts.end(), [](const auto& text) { return text.has_value(); });
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(single_insert_sql(index.table)));
    QM_TRY(stmt->bind_int64(1, rowid_of(id)));
    QM_TRY(stmt->bind_text(2, **first));
    return stmt->run();
}

// Characters (scalar values) of UTF-8 text, counted up to `limit`; bytes that are not UTF-8 count one each.
std::size_t count_characters_up_to(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++count >= limit) return count;
    }
    return count;
}

// The pair's single-property table; `IndexNotFound` when there is none.
Result<std::string> existing_table(Connection& conn, std::string_view label, std::string_view property) {
    QM_ASSIGN_OR_RETURN(std::string table, resolve_fts_table(conn, label, property));
    QM_ASSIGN_OR_RETURN(const bool exists, fts_table_exists(conn, table));
    if (!exists) return GraphError::index_not_found(std::string(label), {std::string(property)}, kNotFoundHint);
    return table;
}

}  // namespace

std::string fts_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string single_property_table_sql(std::string_view table, FtsTokenizerKind kind) {
    return "CREATE VIRTUAL TABLE " + fts_quoted(table) + " USING fts5(content, tokenize='" +
           std::string(tokenize_option(kind)) + "')";
}

Status create_fulltext_index_impl(Connection& conn, std::string_view label, std::string_view property,
                                  FtsTokenizerKind kind) {
    QM_TRY(validate_name(label));
    QM_TRY(validate_name(property));
    const std::string current = "node_fts$" + std::string(label) + "$" + std::string(property);
    const std::string older = "node_fts_" + std::string(label) + "_" + std::string(property);
    QM_ASSIGN_OR_RETURN(bool exists, fts_table_exists(conn, current));
    if (!exists) {
        QM_ASSIGN_OR_RETURN(exists, fts_table_exists(conn, older));
    }
    if (exists) {
        return GraphError::index_exists(std::string(label), {std::string(property)},
                                        "a fulltext index on this (label, property) already exists");
    }
    if (fts_tokenizer_kind(conn, label, property).ok()) {
        return GraphError::index_exists(std::string(label), {std::string(property)},
                                        "a multi-property fulltext index already covers this (label, property)");
    }
    QM_TRY(conn.execute_batch(single_property_table_sql(current, kind)));
    const std::string properties[] = {std::string(property)};
    return backfill(conn, label, properties, single_insert_sql(current));
}

Status create_fulltext_index_word_multi(Connection& conn, std::string_view label,
                                        std::span<const std::string> properties) {
    // A list with no property or with one twice is a fault of the arguments, whatever indexes exist.
    if (properties.empty()) {
        return GraphError::invalid_index("a full-text index needs at least one property; the property list is empty");
    }
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (std::find(properties.begin(), it, *it) != it) {
            return GraphError::invalid_index("duplicate property in full-text index: " + *it);
        }
    }
    for (const std::string& property : properties) {
        if (fts_tokenizer_kind(conn, label, property).ok()) {
            return GraphError::index_exists(std::string(label), {property},
                                            "another fulltext index already covers (label, property)");
        }
    }
    for (const std::string& property : properties) QM_TRY(validate_name(property));
    QM_TRY(validate_name(label));
    QM_ASSIGN_OR_RETURN(const std::string table, next_multi_table(conn, label));
    QM_TRY(conn.execute_batch("CREATE VIRTUAL TABLE " + fts_quoted(table) + " USING fts5(" +
                              quoted_list(properties) + ", tokenize='" +
                              std::string(tokenize_option(FtsTokenizerKind::Word)) + "')"));
    return backfill(conn, label, properties, multi_insert_sql(table, properties));
}

Status drop_fulltext_index(Connection& conn, std::string_view label, std::string_view property) {
    QM_ASSIGN_OR_RETURN(const std::string table, resolve_fts_table(conn, label, property));
    QM_ASSIGN_OR_RETURN(const bool exists, fts_table_exists(conn, table));
    if (!exists) return GraphError::index_not_found(std::string(label), {std::string(property)}, kNotFoundHint);
    return conn.execute_batch("DROP TABLE " + fts_quoted(table));
}

Status update_fts_for_node(Connection& conn, NodeId id, std::span<const std::string> labels,
                           const PropertyMap* old_properties, const PropertyMap& new_properties) {
    if (labels.empty()) return ok_status();
    QM_ASSIGN_OR_RETURN(const std::vector<FtsIndexInfo>* catalogue, current_catalogue(conn));
    for (auto label = labels.begin(); label != labels.end(); ++label) {
        // A label the node carries twice names the same indexes; a second pass would insert a second row
        // for a text that only the new map holds, which FTS5 refuses.
        if (std::find(labels.begin(), label, *label) != label) continue;
        for (const FtsIndexInfo& index : *catalogue) {
            if (index.label != *label) continue;
            const Texts old_texts = texts_of(old_properties, index.properties);
            const Texts new_texts = texts_of(&new_properties, index.properties);
            if (old_texts == new_texts) continue;
            const bool has_new = any_present(new_texts);
            // Without an old map the node may already have a row (a label was added to a node that was in
            // this index through another label, or the caller does not know): clear it before inserting, as
            // FTS5 refuses a second row with the same rowid.
            if (any_present(old_texts) || (old_properties == nullptr && has_new)) {
                QM_TRY(delete_row(conn, index.table, id));
            }
            if (has_new) QM_TRY(insert_row(conn, index, id, new_texts));
        }
    }
    return ok_status();
}

Result<NewNodeFtsWriter> NewNodeFtsWriter::open(Connection& conn, std::string_view label) {
    QM_ASSIGN_OR_RETURN(const std::vector<FtsIndexInfo>* catalogue, current_catalogue(conn));
    std::vector<FtsIndexInfo> indexes;
    for (const FtsIndexInfo& index : *catalogue) {
        if (index.label == label) indexes.push_back(index);
    }
    return NewNodeFtsWriter(conn, std::move(indexes));
}

Status NewNodeFtsWriter::add(NodeId id, const PropertyMap& properties) {
    for (const FtsIndexInfo& index : indexes_) {
        const Texts texts = texts_of(&properties, index.properties);
        if (any_present(texts)) QM_TRY(insert_row(*conn_, index, id, texts));
    }
    return ok_status();
}

Status remove_fts_for_label(Connection& conn, NodeId id, std::string_view label, const PropertyMap& properties) {
    QM_ASSIGN_OR_RETURN(const std::vector<FtsIndexInfo>* catalogue, current_catalogue(conn));
    if (properties.empty()) return ok_status();
    for (const FtsIndexInfo& index : *catalogue) {
        if (index.label != label) continue;
        const bool holds_text =
            std::any_of(index.properties.begin(), index.properties.end(),
                        [&](const std::string& name) { return text_of(&properties, name).has_value(); });
        if (holds_text) QM_TRY(delete_row(conn, index.table, id));
    }
    return ok_status();
}

bool is_trigram_searchable(std::string_view needle) {
    return needle.find('\0') == std::string_view::npos && count_characters_up_to(needle, 3) >= 3;
}

Result<std::optional<FtsHits>> fulltext_lookup(Connection& conn, std::string_view label, std::string_view property,
                                               std::string_view needle) {
    if (!is_trigram_searchable(needle)) return std::optional<FtsHits>{};
    QM_ASSIGN_OR_RETURN(const std::string table, existing_table(conn, label, property));
    const std::string quoted = fts_quoted(table);
    QM_ASSIGN_OR_RETURN(
        sqlite::CachedStatement stmt,
        conn.cached("SELECT rowid, bm25(" + quoted + ") AS rank FROM " + quoted + " WHERE content MATCH ?1"));
    QM_TRY(stmt->bind_text(1, fts_quoted(needle)));  // the needle as one phrase
    FtsHits hits;
    while (true) {
        QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
        if (!has_row) return std::optional<FtsHits>(std::move(hits));
        QM_ASSIGN_OR_RETURN(const std::int64_t rowid, stmt->column_int64(0));
        double rank = 0;
        if (stmt->column_type(1) == sqlite::ColumnType::Integer) {
            QM_ASSIGN_OR_RETURN(const std::int64_t whole, stmt->column_int64(1));
            rank = static_cast<double>(whole);
        } else if (stmt->column_type(1) == sqlite::ColumnType::Float) {
            rank = sqlite3_column_double(stmt->handle(), 1);
        } else {
            return sqlite::statement_layer_error("bm25 rank is not a number");
        }
        hits.emplace_back(rowid, rank);
    }
}

Result<std::optional<std::vector<std::int64_t>>> fulltext_candidate_ids(Connection& conn, std::string_view label,
                                                                      std::string_view property,
                                                                      std::string_view needle,
                                                                      CandidateSource source, std::size_t most) {
    using Ids = std::optional<std::vector<std::int64_t>>;
    const bool is_match = source == CandidateSource::Match;
    if (is_match && !is_trigram_searchable(needle)) return Ids{};
    QM_ASSIGN_OR_RETURN(const std::string table, existing_table(conn, label, property));
    if (!is_match) {
        // A table made elsewhere may keep no copy of its texts.
        QM_ASSIGN_OR_RETURN(const bool has_texts, fts_table_exists(conn, table + "_content"));
        if (!has_texts) return Ids{};
    }
    const std::string quoted = fts_quoted(table);
    // No rank: bm25 reads every matching row's statistics, which a caller without scores does not need. The
    // scan's test runs inside SQLite, so a text that fails it never leaves the statement; instr on a blob
    // compares bytes, and a NUL byte in either side is a byte like any other.
    // The scan reads the table FTS5 keeps the indexed texts in ("<table>_content": the rowid as `id`, the
    // first column as `c0`) rather than the virtual table, which copies every text it hands out.
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt,
                        conn.cached(is_match ? "SELECT rowid FROM " + quoted + " WHERE content MATCH ?1"
                                             : "SELECT id FROM " + fts_quoted(table + "_content") +
                                                   " WHERE instr(CAST(c0 AS BLOB), ?1) > 0 ORDER BY id"));
    if (is_match) {
        QM_TRY(stmt->bind_text(1, fts_quoted(needle)));
    } else {
        QM_TRY(stmt->bind_blob(1, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(needle.data()),
                                                                 needle.size())));
    }
    std::vector<std::int64_t> ids;
    while (true) {
        QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
        if (!has_row) return Ids(std::move(ids));
        if (ids.size() == most) return Ids{};
        QM_ASSIGN_OR_RETURN(const std::int64_t rowid, stmt->column_int64(0));
        ids.push_back(rowid);
    }
}

}  // namespace quillmere::storage::fts
