// The row feed's SQL function and the run of a statement that calls it.
#include "storage/sqlite/row_feed.h"

#include "storage/sqlite/error.h"

namespace quillmere::storage::sqlite {

namespace {

// The tag of the pointer bound to the function's first argument: sqlite3_value_pointer gives it back only to
// a reader that names the same tag.
constexpr const char* kFeedTag = "qm_row_feed";

// The function: 1 where the feed stops the scan at this row (the statement then gives it as a row), 0 to go on.
// Nothing thrown crosses SQLite: the feed keeps it, and the statement fails.
void call_feed(sqlite3_context* context, int count, sqlite3_value** values) {
    // The feed is found once per run and kept as the first argument's auxiliary data, which SQLite drops when the
    // statement is reset or the argument changes: each later row finds it there without comparing tags.
    auto* feed = static_cast<row_feed_detail::Feed*>(sqlite3_get_auxdata(context, 0));
    if (feed == nullptr && count >= 1) {
        feed = static_cast<row_feed_detail::Feed*>(sqlite3_value_pointer(values[0], kFeedTag));
        if (feed != nullptr) sqlite3_set_auxdata(context, 0, feed, nullptr);
    }
    if (feed == nullptr) {
        sqlite3_result_error(context, "qm_row_feed runs only in a statement the engine feeds", -1);
        return;
    }
    if (static_cast<std::size_t>(count - 1) != feed->names.size()) {
        sqlite3_result_error(context, "qm_row_feed was given another number of columns than named", -1);
        return;
    }
    try {
        const FedRow row(values + 1, feed->names);
        sqlite3_result_int(context, feed->call(feed->visit, row) ? 1 : 0);
    } catch (...) {
        feed->thrown = std::current_exception();
        sqlite3_result_error(context, "qm_row_feed: the reader failed", -1);
    }
}

}  // namespace

int register_row_feed(sqlite3* db) {
    return sqlite3_create_function_v2(db, kFeedTag, -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, &call_feed,
                                      nullptr, nullptr, nullptr);
}

Result<bool> row_feed_detail::run(Statement& stmt, Feed& feed) {
    const int bound = sqlite3_bind_pointer(stmt.handle(), 1, &feed, kFeedTag, nullptr);
    if (bound != SQLITE_OK) return error_from(sqlite3_db_handle(stmt.handle()), bound);
    const int rc = sqlite3_step(stmt.handle());
    if (feed.thrown) {
        sqlite3_reset(stmt.handle());
        std::rethrow_exception(feed.thrown);
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return error_from(sqlite3_db_handle(stmt.handle()), rc);
    // Rows are fed as the scan meets them: a statement that sorted fed them in another order than it names.
    return sqlite3_stmt_status(stmt.handle(), SQLITE_STMTSTATUS_SORT, 1) == 0;
}

types::GraphError unordered_feed_error() {
    return statement_layer_error("a fed scan was sorted, so its rows were not fed in their order");
}

}  // namespace quillmere::storage::sqlite
