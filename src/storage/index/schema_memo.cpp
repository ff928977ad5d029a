// The per-connection memo: a registry from SQLite connections to their memos. An entry is made on first use
// and removed when SQLite closes the connection (through the destructor of a marker function registered on
// it), so a later connection at the same address never finds a stale memo.
#include "storage/index/schema_memo.h"

#include <sqlite3.h>

#include <memory>
#include <mutex>

#include "storage/sqlite/error.h"
#include "types/internal_error.h"

namespace quillmere::storage::index {
namespace {

struct Slot {
    sqlite3* db = nullptr;
    SchemaMemo memo;
    std::int64_t cookie = 0;
    bool is_filled = false;
    bool was_rolled_back = false;  // set by the rollback hook, acted on at the next use
};

// Connections may live on different threads; the registry is the only state they share. Neither it nor its
// mutex is ever destroyed: connections held by static objects close after function-local statics are gone.
std::mutex& registry_mutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::unordered_map<sqlite3*, std::unique_ptr<Slot>>& registry() {
    static auto* slots = new std::unordered_map<sqlite3*, std::unique_ptr<Slot>>();
    return *slots;
}

void on_rollback(void* arg) { static_cast<Slot*>(arg)->was_rolled_back = true; }

// Runs when the connection closes (or when registering the marker fails).
void on_close(void* arg) {
    auto* slot = static_cast<Slot*>(arg);
    std::unique_ptr<Slot> doomed;
    std::lock_guard<std::mutex> lock(registry_mutex());
    auto found = registry().find(slot->db);
    if (found != registry().end() && found->second.get() == slot) {
        doomed = std::move(found->second);
        registry().erase(found);
    }
}

void marker(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_null(ctx); }

constexpr const char* kMarkerName = "quillmere_schema_memo";

Result<Slot*> slot_for(sqlite::Connection& conn) {
    sqlite3* db = conn.handle();
    if (db == nullptr) throw InternalError("schema memo asked for a closed connection");
    {
        std::lock_guard<std::mutex> lock(registry_mutex());
        auto found = registry().find(db);
        if (found != registry().end()) return found->second.get();
    }
    auto owned = std::make_unique<Slot>();
    Slot* slot = owned.get();
    slot->db = db;
    {
        std::lock_guard<std::mutex> lock(registry_mutex());
        registry().emplace(db, std::move(owned));
    }
    // Outside the lock: a failing registration calls on_close, which takes it.
    const int rc = sqlite3_create_function_v2(db, kMarkerName, 0, SQLITE_UTF8, slot, marker, nullptr, nullptr,
                                              on_close);
    if (rc != SQLITE_OK) return sqlite::error_from(db, rc);
    if (sqlite3_rollback_hook(db, on_rollback, slot) != nullptr) {
        throw InternalError("the connection's rollback hook was already taken");
    }
    return slot;
}

Result<std::int64_t> read_cookie(sqlite::Connection& conn) {
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, conn.cached("PRAGMA schema_version"));
    QM_ASSIGN_OR_RETURN(const bool has_row, stmt->step());
    if (!has_row) return sqlite::statement_layer_error("PRAGMA schema_version returned no row");
    return stmt->column_int64(0);
}

}  // namespace

Result<SchemaMemo*> schema_memo(sqlite::Connection& conn) {
    QM_ASSIGN_OR_RETURN(Slot* slot, slot_for(conn));
    QM_ASSIGN_OR_RETURN(const std::int64_t cookie, read_cookie(conn));
    if (!slot->is_filled || slot->was_rolled_back || slot->cookie != cookie) {
        slot->memo = SchemaMemo{};
        slot->cookie = cookie;
        slot->is_filled = true;
        slot->was_rolled_back = false;
    }
    return &slot->memo;
}

}  // namespace quillmere::storage::index
