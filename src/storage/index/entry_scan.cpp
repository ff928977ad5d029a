// The statement of one pass over a property index's keys.
#include "storage/index/entry_scan.h"

#include "storage/kv/kv.h"

namespace quillmere::storage::index {

Result<sqlite::CachedStatement> index_entries_feed(sqlite::Connection& conn, const std::string& table) {
    QM_TRY(kv::validate_table_name(table));
    std::string sql = "SELECT 1 FROM \"";
    // In key order even in a table whose rows do not lie in it.
    sql.append(table).append("\" WHERE qm_row_feed(?1, key) ORDER BY key");
    return conn.cached(sql);
}

}  // namespace quillmere::storage::index
