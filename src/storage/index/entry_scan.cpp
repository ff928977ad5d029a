// One pass over a property index's keys, each split into its encoded values and the node id it ends in.
#include "storage/index/entry_scan.h"

#include "storage/kv/be64.h"
#include "storage/kv/kv.h"

namespace quillmere::storage::index {

Status visit_index_entries(sqlite::Connection& conn, const std::string& table, bool& is_malformed,
                           const EntryVisit& visit) {
    is_malformed = false;
    QM_TRY(kv::validate_table_name(table));
    std::string sql = "SELECT key FROM \"";
    // In key order even in a table whose rows do not lie in it.
    sql.append(table).append("\" ORDER BY key");
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(sql));
    std::uint64_t visited = 0;
    while (true) {
        QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
        if (!has_row) return ok_status();
        if ((++visited & 4095) == 0) QM_TRY(conn.poll_interrupt());
        QM_ASSIGN_OR_RETURN(const sqlite::Bytes key, stmt->column_blob(0));
        // An entry holds at least one encoded value (one byte or more) before the id.
        if (key.size() <= sizeof(std::uint64_t)) {
            is_malformed = true;
            return ok_status();
        }
        const std::size_t values_end = key.size() - sizeof(std::uint64_t);
        const std::optional<std::uint64_t> id = kv::decode_be64_exact(key.subspan(values_end));
        if (!id) {
            is_malformed = true;
            return ok_status();
        }
        if (!visit(types::NodeId(*id), key.first(values_end))) return ok_status();
    }
}

}  // namespace quillmere::storage::index
