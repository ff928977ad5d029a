// The per-connection memo, kept in the connection's slot for it and compared on each use with the schema
// cookie and the connection's counts of rollbacks and undone statement savepoints it was filled at.
#include "storage/catalogue/schema_memo.h"

#include <cstdint>

#include "storage/sqlite/error.h"
#include "types/internal_error.h"

namespace quillmere::storage::catalogue {

struct SchemaMemoState {
    SchemaMemo memo;
    std::int64_t cookie = 0;
    std::uint64_t rollbacks = 0;  // the connection's rollback count when the memo was filled
    std::uint64_t statements_undone = 0;  // and its count of statement savepoints rolled back to
    // Whether the cookie was read while the connection may have held uncommitted writes of its own: the schema
    // it names may then be one that a rollback undoes, whose cookie value a later change can reuse. A cookie read
    // over no such writes names a committed schema, which a rollback leaves in place.
    bool is_over_own_writes = false;
    bool is_filled = false;
};

namespace {

Result<std::int64_t> read_cookie(sqlite::Connection& conn) {
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached(sqlite::StaticSql{"PRAGMA schema_version"}));
    QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
    if (!has_row) return sqlite::statement_layer_error("PRAGMA schema_version returned no row");
    return stmt->column_int64(0);
}

}  // namespace

Result<SchemaMemo*> schema_memo(sqlite::Connection& conn) {
    if (conn.handle() == nullptr) throw InternalError("schema memo asked for a closed connection");
    SchemaMemoState& state = conn.keepers().schema_memo.get_or_make();
    QM_ASSIGN_OR_RETURN(const std::int64_t cookie, read_cookie(conn));
    const std::uint64_t rollbacks = conn.rollback_count();
    const std::uint64_t statements_undone = conn.statements_undone();
    const bool is_undone = state.rollbacks != rollbacks || state.statements_undone != statements_undone;
    if (!state.is_filled || state.cookie != cookie || (is_undone && state.is_over_own_writes)) {
        state.memo = SchemaMemo{};
        state.cookie = cookie;
        state.is_over_own_writes = conn.holds_write_lock();
        state.is_filled = true;
    } else if (!is_undone && !conn.holds_write_lock()) {
        // The writes the cookie was read over, if any, ended in a commit: nothing was undone since, and the
        // write lock is gone.
        state.is_over_own_writes = false;
    }
    state.rollbacks = rollbacks;
    state.statements_undone = statements_undone;
    return &state.memo;
}

}  // namespace quillmere::storage::catalogue
