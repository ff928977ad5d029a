// Raising the index generation.
#include "transaction/index_generation.h"

#include "storage/sqlite/static_sql.h"
#include "types/internal_error.h"

namespace quillmere::transaction {

namespace {

// Read at the start of every transaction: found by its address.
constexpr storage::sqlite::StaticSql kSchemaVersion{"PRAGMA schema_version"};

}  // namespace

void IndexGeneration::raise_for_index_change() {
    value_.fetch_add(1, std::memory_order_acq_rel);
    changed_in_transaction_ = true;
}

void IndexGeneration::end_transaction(bool committed) {
    // With generation 5, creating an index gives 6 and rolling back gives 7, so plans cached under
    // 6 no longer match. Returning to 5 would let a later index change reuse 6.
    if (changed_in_transaction_ && !committed) value_.fetch_add(1, std::memory_order_acq_rel);
    changed_in_transaction_ = false;
}

Status IndexGeneration::observe_schema_cookie(storage::sqlite::Connection& conn) {
    QM_TRY(hold_schema_cookie(conn));
    return ok_status();
}

Result<storage::sqlite::CachedStatement> IndexGeneration::hold_schema_cookie(storage::sqlite::Connection& conn) {
    QM_ASSIGN_OR_RETURN(storage::sqlite::CachedStatement stmt, conn.cached(kSchemaVersion));
    QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
    if (!has_row) throw InternalError("PRAGMA schema_version read no row");
    QM_ASSIGN_OR_RETURN(const std::int64_t cookie, stmt->column_int64(0));
    // The first reading has nothing to compare with and is only recorded. The handle's own schema
    // changes move the cookie too, so they can raise the value again here, which costs only a new
    // plan.
    if (last_cookie_ && *last_cookie_ != cookie) value_.fetch_add(1, std::memory_order_acq_rel);
    last_cookie_ = cookie;
    return stmt;
}

}  // namespace quillmere::transaction
