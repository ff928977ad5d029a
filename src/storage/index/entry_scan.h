// Every entry of one property index read in one pass, as (node id, encoded values): for readers that want the
// indexed values of many nodes at once rather than the nodes of one value.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::storage::index {

// Called with each entry's node id and its key without the id (the stored encoding of the indexed values, in
// index order); returns false to stop. The view lasts for the call.
using EntryVisit = std::function<bool(types::NodeId id, std::span<const std::uint8_t> values)>;

// Visits the entries of index table `table` (a name the catalogue listed) in ascending key order. An entry whose
// key is too short to end in a node id stops the pass with `is_malformed` set, as nothing after it can be trusted
// to name its node. Reads in the caller's transaction; the connection's interrupt check is polled along the way.
// A missing table fails with SQLite's error.
[[nodiscard]] Status visit_index_entries(sqlite::Connection& conn, const std::string& table, bool& is_malformed,
                                         const EntryVisit& visit);

}  // namespace quillmere::storage::index
