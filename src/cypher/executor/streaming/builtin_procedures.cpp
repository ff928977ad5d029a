// db.counts, db.indexes and fts.search.
#include "cypher/executor/streaming/builtin_procedures.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "cypher/executor/messages.h"
#include "stats/stats.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "storage/node/node.h"
#include "storage/sqlite/statement.h"

namespace quillmere::cypher::executor::streaming {

namespace {

using types::Value;

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new kind. The return after it covers a value outside the enumerators.
std::string_view fulltext_kind_text(storage::fts::FtsTokenizerKind kind) {
    switch (kind) {
        case storage::fts::FtsTokenizerKind::Trigram: return "fulltext";
        case storage::fts::FtsTokenizerKind::TrigramCi: return "fulltext_ci";
        case storage::fts::FtsTokenizerKind::Word: return "fulltext_word";
    }
    return "fulltext";
}

// Adds to the rows the caller already holds, so db_counts can build one list from two calls. When
// it fails, rows may already hold part of the counters, and the caller must drop them.
Status append_counts(storage::sqlite::Connection& conn, std::string_view prefix, std::string_view kind,
                     std::vector<ProcRow>& rows) {
    QM_ASSIGN_OR_RETURN(const auto counts, stats::collect_counts(conn, prefix));
    for (const auto& [name, count] : counts) {
        // The row value is a signed 64-bit integer. A count of 9223372036854775807 still fits; one
        // more would not, so the whole call fails instead of yielding a wrapped number.
        if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return executor::messages::counter_out_of_range(name, count);
        }
        const Value counted(static_cast<std::int64_t>(count));
        rows.push_back({{"kind", Value(kind)}, {"name", Value(name)}, {"count", counted}});
    }
    return {};
}

// Label rows come before relationship-type rows. A label and a type may share a name, so only the
// kind column tells their rows apart.
Result<std::vector<ProcRow>> db_counts(storage::sqlite::Connection& conn) {
    std::vector<ProcRow> rows;
    QM_TRY(append_counts(conn, stats::kLabelCountPrefix, "label", rows));
    QM_TRY(append_counts(conn, stats::kEdgeTypeCountPrefix, "edge_type", rows));
    return rows;
}

// Gives one row per index and covered property: an index over two properties yields two rows with
// the same label and kind. Both lists are read before any row is built, so a failure in either
// yields no rows.
Result<std::vector<ProcRow>> db_indexes(storage::sqlite::Connection& conn) {
    QM_ASSIGN_OR_RETURN(const std::vector<storage::index::IndexInfo> indexes, storage::index::list_all_indexes(conn));
    QM_ASSIGN_OR_RETURN(const std::vector<storage::fts::FtsIndexInfo> fulltext,
                        storage::fts::list_all_fulltext_indexes(conn));
    std::vector<ProcRow> rows;
    const auto add = [&rows](std::string_view label, std::string_view property, std::string_view kind) {
        rows.push_back({{"label", Value(label)}, {"property", Value(property)}, {"kind", Value(kind)}});
    };
    for (const auto& index : indexes) {
        for (const std::string& property : index.properties) add(index.label, property, "btree");
    }
    for (const auto& index : fulltext) {
        for (const std::string& property : index.properties) add(index.label, property, fulltext_kind_text(index.kind));
    }
    return rows;
}

// Double quotes doubled, so a name is one SQL identifier inside "...".
std::string quoted(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    out.push_back('"');
    return out;
}

// SQLite keeps only the message of the latest call on the connection, so this must run before any
// other call on it. The returned string is a copy that later calls cannot overwrite.
std::string sqlite_text(storage::sqlite::Connection& conn) { return sqlite3_errmsg(conn.handle()); }

Result<std::vector<ProcRow>> fts_search(storage::sqlite::Connection& conn, std::span<const Value> args) {
    static constexpr std::string_view kWhat[] = {"label", "property", "query"};
    const std::string* texts[3] = {nullptr, nullptr, nullptr};
    for (std::size_t i = 0; i < 3; ++i) {
        // A missing argument is treated like one that is not a string, and the error names the
        // first such argument in the order of kWhat.
        texts[i] = i < args.size() ? args[i].if_string() : nullptr;
        if (texts[i] == nullptr) return executor::messages::fts_argument_not_string(kWhat[i]);
    }
    const std::string& query = *texts[2];
    QM_ASSIGN_OR_RETURN(const FtsTarget target, resolve_fts_target(conn, *texts[0], *texts[1]));
    // The parentheses apply the column filter to the whole query: for column title and query a OR
    // b, the text is "title":(a OR b). Without them the filter would cover a alone.
    const std::string match = target.column ? fmt::format("{}:({})", quoted(*target.column), query) : query;
    const std::string table = quoted(target.table);
    // A table name cannot be a bound parameter, so it is quoted into the SQL, while the search
    // text is bound as ?1. FTS5's bm25 gives better matches lower numbers, so ascending order puts
    // the best first.
    const std::string sql = fmt::format("SELECT rowid, bm25({0}) AS rank FROM {0} WHERE {0} MATCH ?1 ORDER BY rank ASC",
                                        table);

    using executor::messages::FtsStep;
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(conn.handle(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    storage::sqlite::Statement stmt(raw);  // finalises on every path
    if (prepared != SQLITE_OK) return executor::messages::fts_sqlite_failure(FtsStep::Prepare, sqlite_text(conn), query);
    if (sqlite3_bind_text(raw, 1, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        return executor::messages::fts_sqlite_failure(FtsStep::Start, sqlite_text(conn), query);
    }
    std::vector<ProcRow> rows;
    // The search text is bound, so a syntax error in it shows up at the first step, not at
    // prepare. That is why a failed first step is reported as Start and a later one as Iterate.
    for (bool first = true;; first = false) {
        const int rc = sqlite3_step(raw);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            return executor::messages::fts_sqlite_failure(first ? FtsStep::Start : FtsStep::Iterate,
                                                          sqlite_text(conn), query);
        }
        // sqlite3_column_int64 converts other types silently, NULL to 0 for example, which would
        // then be looked up as a node id.
        if (sqlite3_column_type(raw, 0) != SQLITE_INTEGER) {
            return executor::messages::fts_sqlite_failure(FtsStep::Iterate, "rowid is not an integer", query);
        }
        const types::NodeId id = static_cast<types::NodeId>(sqlite3_column_int64(raw, 0));
        const double rank = sqlite3_column_double(raw, 1);
        Result<types::Node> node = storage::node::get_node(conn, id);
        if (!node) {
            if (node.error().kind() == types::ErrorKind::NodeNotFound) continue;  // indexed node since deleted
            return std::move(node).error();
        }
        ProcRow out;
        out.emplace("node", Value(std::move(*node)));
        // Negated so that a higher score means a better match: a rank of -2.5 becomes 2.5. The
        // rows therefore stay in descending score order.
        out.emplace("score", Value(-rank));
        rows.push_back(std::move(out));
    }
    return rows;
}

}  // namespace

Result<std::vector<ProcRow>> execute_builtin(storage::sqlite::Connection& conn, std::string_view name,
                                             std::span<const Value> args) {
    if (name == "db.counts") return db_counts(conn);
    if (name == "db.indexes") return db_indexes(conn);
    if (name == "fts.search") return fts_search(conn, args);
    return executor::messages::procedure_not_found(name);
}

Result<FtsTarget> resolve_fts_target(storage::sqlite::Connection& conn, std::string_view label,
                                     std::string_view property) {
    QM_ASSIGN_OR_RETURN(const std::vector<storage::fts::FtsIndexInfo> all,
                        storage::fts::list_all_fulltext_indexes(conn));
    // These point into all, which must stay alive and unmodified until the function returns; the
    // result holds its own copy of the table name.
    std::vector<const storage::fts::FtsIndexInfo*> of_label;
    for (const auto& index : all) {
        if (index.label == label) of_label.push_back(&index);
    }
    // With no column set, the search runs over the whole table. That needs exactly one index on
    // the label: none and several are separate errors.
    if (property == "*") {
        if (of_label.size() == 1) return FtsTarget{of_label.front()->table, std::nullopt};
        if (of_label.size() > 1) return executor::messages::fts_star_ambiguous(label);
        return executor::messages::fts_no_index_on_label(label);
    }
    // The first index in listing order that covers the property wins, even if a later one covers
    // it too.
    for (const auto* index : of_label) {
        for (const std::string& covered : index->properties) {
            if (covered != property) continue;
            std::optional<std::string> column;
            // Only tables with this prefix get a column restriction. For others the column stays
            // empty and fts_search passes the query on as written.
            if (index->table.starts_with("node_fts_multi_")) column = std::string(property);
            return FtsTarget{index->table, std::move(column)};
        }
    }
    return executor::messages::fts_no_index_covers(label, property);
}

}  // namespace quillmere::cypher::executor::streaming
