// The whole-table node read and the wide-label rule (node_table_pass.h).
#include "storage/node/node_table_pass.h"

#include <optional>

#include "stats/stats.h"
#include "storage/kv/be64.h"
#include "storage/node/label_cursor.h"
#include "types/error.h"

namespace quillmere::storage::node {

namespace {

// The primary key's order: no sort.
constexpr sqlite::StaticSql kEveryRowSql{"SELECT key, label, value FROM nodes ORDER BY key"};

}  // namespace

// Each occurrence counts only when ':' or an end of the column bounds it on both sides. For A in
// "AB:A", the hit at 0 fails because B follows, and the search resumes at 1 and accepts the hit at
// 3.
bool column_holds_label(std::string_view column, std::string_view label) {
    if (label.empty()) return true;
    for (std::size_t at = column.find(label); at != std::string_view::npos; at = column.find(label, at + 1)) {
        const std::size_t end = at + label.size();
        if ((at == 0 || column[at - 1] == ':') && (end == column.size() || column[end] == ':')) return true;
    }
    return false;
}

Result<bool> is_wide_label(sqlite::Connection& conn, std::string_view label) {
    if (label.empty()) return false;
    QM_ASSIGN_OR_RETURN(const auto counts, stats::collect_counts(conn, stats::kLabelCountPrefix));
    // The total sums label counters, so a node with two labels adds two to it.
    std::uint64_t total = 0;
    std::uint64_t own = 0;
    for (const auto& [counted, count] : counts) {
        total += count;
        if (counted == label) own = count;
    }
    // A label without a counter keeps `own` at 0; with no counters at all, 0 >= 0 answers true.
    return own >= total / NodeLabelCursor::kWideLabelShare;
}

Status visit_every_node_row(sqlite::Connection& conn, const NodeTableVisit& visit) {
    // The lease lasts for the whole loop and resets the statement on every return. If `visit`
    // starts this same read again, the cache prepares a separate statement for it.
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(kEveryRowSql));
    while (true) {
        QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
        if (!has_row) return ok_status();
        QM_ASSIGN_OR_RETURN(const sqlite::Bytes key, stmt->column_blob(0));
        const std::optional<std::uint64_t> id = kv::decode_be64_prefix(key);
        if (!id) return types::GraphError::serialization("", "corrupt node key bytes");
        QM_ASSIGN_OR_RETURN(const std::string_view column, stmt->column_text(1));
        QM_ASSIGN_OR_RETURN(const sqlite::Bytes record, stmt->column_blob(2));
        // The statement is still on its row here, so Connection::has_stepping_statement() is true
        // while `visit` runs.
        QM_TRY(visit(types::NodeId(*id), column, record));
    }
}

}  // namespace quillmere::storage::node
