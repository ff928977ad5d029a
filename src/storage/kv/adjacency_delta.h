// Adjacency rows (`adj_out`, `adj_in`: a key, an id list in the form of id_list.h) and the changes a write
// transaction makes to them. Inside a transaction the transaction layer began (begin_adjacency_deltas), the
// ids added to and taken out of a row are kept in memory, on the connection, and written once: when the
// transaction commits, before any read of that row, or early when they outgrow the connection's budget. The
// rows written are exactly those that writing each change at once would leave. Outside such a transaction
// every change is written at once. Every read and write of an adjacency row goes through this file.
// Two more things are held with them, for batches of new relationships: their property rows, written at commit
// in key order, and the nodes the transaction has found stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "storage/kv/kv.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::storage::kv {

// What the pending changes of one connection may take before the largest are written early: 64 MiB.
inline constexpr std::size_t kDefaultAdjacencyDeltaBudget = std::size_t{64} << 20;

// The tables accepted below are FixedTable::AdjOut and FixedTable::AdjIn; another is an InternalError.

// ---- Reads: the one way to read an adjacency row. Each first writes the pending changes of the rows it is
// about to read, so a transaction reads its own changes. Since that may write, do not hold a `ValueInPlace`
// of an adjacency row across another read or write of one.

// The row with this key, read in place (see kv::get_in_place); none when there is no such row.
[[nodiscard]] Result<std::optional<ValueInPlace>> read_adjacency_row(sqlite::Connection& conn, FixedTable table,
                                                                     std::span<const std::uint8_t> key);
// Every row whose key begins with `prefix`, in ascending key order (see kv::scan_prefix).
[[nodiscard]] Result<std::vector<Row>> scan_adjacency_rows(sqlite::Connection& conn, FixedTable table,
                                                           std::span<const std::uint8_t> prefix);

// ---- Writes. The row's list ends up as it would after writing each change at once: an added id listed once
// (the row is written also when it was listed already), a removed one gone, a row left empty deleted. On
// failure the change is not kept.

[[nodiscard]] Status add_adjacency_id(sqlite::Connection& conn, FixedTable table, const ByteString& key,
                                      std::uint64_t id);
// Adds `ids` (ascending, each once) as add_adjacency_id would one by one.
[[nodiscard]] Status add_adjacency_ids(sqlite::Connection& conn, FixedTable table, const ByteString& key,
                                       std::span<const std::uint64_t> ids);
[[nodiscard]] Status remove_adjacency_id(sqlite::Connection& conn, FixedTable table, const ByteString& key,
                                         std::uint64_t id);

// ---- The transaction's ends, called by the transaction layer (transaction/) alone.

// Starts keeping changes: called once the transaction has begun. Whatever an earlier transaction left is dropped.
void begin_adjacency_deltas(sqlite::Connection& conn);
// Writes every pending change, in key order; called before COMMIT. On failure what is not yet written stays
// pending, and the transaction stays open when SQLite left it open.
[[nodiscard]] Status flush_adjacency_deltas(sqlite::Connection& conn);
// Drops every pending change and stops keeping them: called when the transaction has ended (committed or
// rolled back). A transaction SQLite rolled back by itself is noticed without this call, on the next use.
void end_adjacency_deltas(sqlite::Connection& conn);

// Statement savepoints (transaction::StatementSavepoint): the changes made after `open` are undone by
// `roll_back`, which is called after ROLLBACK TO, and kept by `release`, called after RELEASE. Changes written
// to the file in between are undone by SQLite; those still pending, here. Savepoints nest.
void open_adjacency_savepoint(sqlite::Connection& conn);
void release_adjacency_savepoint(sqlite::Connection& conn);
void roll_back_adjacency_savepoint(sqlite::Connection& conn);

// ---- Relationship-property rows (FixedTable::EdgeProps) held like the changes above. A row handed over here
// is written with the other held rows in key order (the last of those with the same key wins): at commit (by
// flush_adjacency_deltas), before any other use of the table (storage/kv calls write_held_edge_props before each
// statement on it), or at once when the held rows outgrow the budget. The table then holds exactly what writing
// each row at once would leave. Outside a transaction that keeps changes the row is written at once. Statement
// savepoints undo the rows held after they opened, and make the rows written inside them held again when rolled
// back to (SQLite undoes those writes).
[[nodiscard]] Status hold_edge_props_row(sqlite::Connection& conn, std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> value);
// Writes every held row not yet written, in key order. On failure they stay held (a row written twice is the
// same row).
[[nodiscard]] Status write_held_edge_props(sqlite::Connection& conn);

// ---- Nodes the transaction has found stored, so that a batch need not read the node rows again. What is noted
// is forgotten, all of it, when a node row is deleted (storage/kv tells this file), when a statement savepoint
// is rolled back to, and when the transaction ends: what remains noted is stored.
// The ids among `ids` (ascending, each once) not noted as stored, in the same order.
std::vector<std::uint64_t> nodes_not_known_stored(sqlite::Connection& conn, std::span<const std::uint64_t> ids);
// Notes `ids` (ascending, each once) as stored nodes: the caller has just read their rows. Outside a
// transaction that keeps changes nothing is noted.
void note_stored_nodes(sqlite::Connection& conn, std::span<const std::uint64_t> ids);
// Forgets every node noted: a node row is being deleted.
void forget_stored_nodes(sqlite::Connection& conn);

// ---- The budget of the connection (bytes of pending changes, counted as they are held). Past it, the rows
// with the most pending changes are written until half of it is left. 0 writes every change at once. The held
// relationship-property rows have a budget of the same size of their own (past it all are written), and the
// nodes noted as stored too (past it they are forgotten).
void set_adjacency_delta_budget(sqlite::Connection& conn, std::size_t bytes);
// The bytes of pending changes the connection holds now.
std::size_t pending_adjacency_bytes(sqlite::Connection& conn);

}  // namespace quillmere::storage::kv
