// Turning SQLite result codes into engine errors: every SQLite failure becomes a `Storage` error that carries
// the primary and extended result codes and SQLite's message, without hint.
#pragma once

#include <string>

#include "types/error.h"

struct sqlite3;

namespace quillmere::storage::sqlite {

// The failure SQLite reports for `rc` on `db` (db may be null, e.g. when opening ran out of memory). The
// extended code is the connection's when it agrees with `rc`, else `rc` itself; the message is SQLite's.
types::SqliteFailure failure_from(sqlite3* db, int rc);

// `failure_from` wrapped as a `Storage` error.
types::GraphError error_from(sqlite3* db, int rc);

// A `Storage` error of the engine's own, with a chosen result code (e.g. SQLITE_CANTOPEN) and message.
types::GraphError own_error(int code, std::string message, std::optional<std::string> hint = std::nullopt);

// A failure of the statement layer itself (wrong column type, bad column index, no row), as a `Storage` error.
types::GraphError statement_layer_error(std::string message);

}  // namespace quillmere::storage::sqlite
