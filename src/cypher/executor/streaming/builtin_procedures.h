// The procedures every database has: db.counts (the label and relationship-type counters), db.indexes (the
// property and full-text indexes) and fts.search (BM25-ranked full-text search). Their signatures are what the
// planner checks a CALL against (cypher/procedure/builtin_signature.h); their rows are what CALL yields. Everything here only reads storage.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/procedure/builtin_signature.h"
#include "cypher/procedure/procedure.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::streaming {

// One result row: column name to value; callers look columns up by name.
using ProcRow = procedure::ProcedureDef::Row;

// The rows of the built-in `name` (one that builtin_signature knows) for these argument values.
[[nodiscard]] Result<std::vector<ProcRow>> execute_builtin(storage::sqlite::Connection& conn, std::string_view name,
                                                           std::span<const types::Value> args);

// The full-text table fts.search reads and, for a multi-property table searched on one property, the column the
// search is restricted to.
struct FtsTarget {
    std::string table;
    std::optional<std::string> column;
};

// The table of `label`'s full-text index covering `property`, or of its only index for "*".
[[nodiscard]] Result<FtsTarget> resolve_fts_target(storage::sqlite::Connection& conn, std::string_view label,
                                                   std::string_view property);

}  // namespace quillmere::cypher::executor::streaming
