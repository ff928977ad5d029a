// The fixed tables of a database file (nodes, adj_out, adj_in, edge_props, metadata), their creation, the
// schema version kept in `metadata`, and the migrations that bring files of versions 1 and 2 to version 3.
// The checks run inside the read transaction that opening the database holds; the creation and migrations run
// inside its write transaction, so a failed or interrupted migration leaves the file as it was.
#pragma once

#include <cstdint>

#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::schema {

// The SQLite header fields of our files: application id "QLMR" as a big-endian integer, and user version 1.
inline constexpr std::int32_t kApplicationId = 1363955026;
inline constexpr std::int32_t kUserVersion = 1;
// The schema version in `metadata` that this build writes and reads.
inline constexpr std::uint64_t kSchemaVersion = 3;

// The schema version stored in `metadata`: 0 when the table or row is missing, the value is not an 8-byte BLOB,
// or it cannot be read. Reads only.
std::uint64_t read_schema_version(storage::sqlite::Connection& conn);

// Refuses a stored schema version newer than this build (SchemaVersionMismatch). Reads only, so it can run
// before anything is written to a file that may be refused.
[[nodiscard]] Status check_schema_version(storage::sqlite::Connection& conn);

// True when the file has every table, index and metadata row that init_schema makes and the schema version
// of this build, so that init_schema would write nothing. Reads only; a missing `metadata` table is an answer
// (false), not an error. Call inside a read transaction, so the answer is of one state of the file.
[[nodiscard]] Result<bool> is_current(storage::sqlite::Connection& conn);

// Creates missing tables and metadata rows, reads the version, refuses a newer one (SchemaVersionMismatch) and
// migrates an older one. Precondition: a write transaction is open on `conn`; the caller commits or rolls back.
[[nodiscard]] Status init_schema(storage::sqlite::Connection& conn);

// Rebuilds `nodes` with its `label` column filled from each stored node record (the empty text for a value that
// does not decode), recreates idx_nodes_label and stores version 2. Same precondition as init_schema.
[[nodiscard]] Status migrate_v1_to_v2(storage::sqlite::Connection& conn);

// Sets the edge-type counters from the keys of `edge_props` and stores version 3. Same precondition.
[[nodiscard]] Status migrate_v2_to_v3(storage::sqlite::Connection& conn);

}  // namespace quillmere::schema
