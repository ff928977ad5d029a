// SQLite result codes to Storage errors.
#include "storage/sqlite/error.h"

#include <sqlite3.h>

namespace quillmere::storage::sqlite {

types::SqliteFailure failure_from(sqlite3* db, int rc) {
    int extended = rc;
    std::optional<std::string> message;
    if (db != nullptr) {
        // The connection's last code replaces `rc` only when their low bytes, the primary codes,
        // agree: for `rc` 11, a last code of 267 is taken (267 & 0xff = 11), while 5, left by
        // something else, is not.
        const int last = sqlite3_extended_errcode(db);
        if ((last & 0xff) == (rc & 0xff)) extended = last;
        // Copied at once: SQLite owns this text and may overwrite it on the connection's next
        // call.
        message = sqlite3_errmsg(db);
    } else {
        message = sqlite3_errstr(rc);
    }
    return types::SqliteFailure::sqlite(extended, std::move(message));
}

types::GraphError error_from(sqlite3* db, int rc) { return types::GraphError::storage(failure_from(db, rc)); }

types::GraphError own_error(int code, std::string message, std::optional<std::string> hint) {
    return types::GraphError::storage(types::SqliteFailure::sqlite(code, std::move(message)), std::move(hint));
}

types::GraphError statement_layer_error(std::string message) {
    return types::GraphError::storage(types::SqliteFailure::statement_layer(std::move(message)));
}

}  // namespace quillmere::storage::sqlite
