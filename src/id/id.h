// Allocation of node ids and edge sequence numbers from the `next_node_id` and `next_edge_seq` rows of
// `metadata` (8 big-endian bytes each). Both hand out the stored value and store the next one, inside the
// caller's write transaction, so a rollback returns the numbers it took.
#pragma once

#include <cstdint>

#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::id {

// The next node id (1 in a new database). A missing row is a Storage error; a value shorter than 8 bytes is
// "corrupt node ID bytes"; the largest value is "node ID space exhausted"; a stored value changed between the
// read and the update is "node ID conflict — concurrent writer".
[[nodiscard]] Result<std::uint64_t> next_node_id(storage::sqlite::Connection& conn);
// `count` (at least 1) consecutive node ids at once, as `count` calls of next_node_id would hand them out, with
// one read and one write of the row; returns the first. "node ID space exhausted" when the last would reach the
// largest value, and then nothing is taken.
[[nodiscard]] Result<std::uint64_t> reserve_node_ids(storage::sqlite::Connection& conn, std::uint64_t count);

// The next edge sequence number (0 in a new database). A missing row is re-created at one past
// the largest sequence number stored in `edge_props` (0 when there is no edge); a value shorter than
// 8 bytes is "corrupt edge seq bytes"; the largest value is "edge sequence space exhausted".
[[nodiscard]] Result<std::uint64_t> next_edge_seq(storage::sqlite::Connection& conn);
// The same for `count` (at least 1) consecutive sequence numbers; returns the first.
[[nodiscard]] Result<std::uint64_t> reserve_edge_seqs(storage::sqlite::Connection& conn, std::uint64_t count);

}  // namespace quillmere::id
