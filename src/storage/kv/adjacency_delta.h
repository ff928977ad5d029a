// Adjacency rows (`adj_out`, `adj_in`: a key, an id list in the form of id_list.h) and the changes a write
// transaction makes to them. Inside a transaction the transaction layer began (begin_adjacency_deltas), the
// ids added to and taken out of rows are kept in memory, on the connection, as a flat log per table in the order
// they were made, and written together, each touched row once and in key order: when the transaction commits,
// before a read that may meet them, or early when they outgrow the connection's budget. The rows written are
// exactly those that writing each change at once would leave. Outside such a transaction every change is
// written at once. Every read and write of an adjacency row goes through this file.
// Two more things are held with them, for batches of new relationships: their property rows, written at commit
// in key order, and the nodes the transaction has found stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "storage/kv/adjacency_log.h"
#include "storage/kv/held_edge_props.h"
#include "storage/kv/kv.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::storage::kv {

// What the pending changes of one connection may take before the largest are written early: 64 MiB.
inline constexpr std::size_t kDefaultAdjacencyDeltaBudget = std::size_t{64} << 20;

// The tables accepted below are FixedTable::AdjOut and FixedTable::AdjIn; another is an InternalError.

// ---- Reads: the one way to read an adjacency row. Each first writes the pending changes of the table when any
// of them may concern the rows it is about to read, so a transaction reads its own changes. Since that may
// write, do not hold a `ValueInPlace` of an adjacency row across another read or write of one.

// The row with this key, read in place (see kv::get_in_place); none when there is no such row.
[[nodiscard]] Result<std::optional<ValueInPlace>> read_adjacency_row(sqlite::Connection& conn, FixedTable table,
                                                                     std::span<const std::uint8_t> key);
// Every row whose key begins with `prefix`, in ascending key order (see kv::scan_prefix).
[[nodiscard]] Result<std::vector<Row>> scan_adjacency_rows(sqlite::Connection& conn, FixedTable table,
                                                           std::span<const std::uint8_t> prefix);

// Writes every pending change of both tables and every held relationship-property row now, for a reader about
// to pass over whole tables with kv's own reads (which then see what this file's reads would).
[[nodiscard]] Status write_pending_adjacency(sqlite::Connection& conn);

// ---- Writes. The row's list ends up as it would after writing each change at once: an added id listed once
// (the row is written also when it was listed already), a removed one gone, a row left empty deleted. On
// failure the change is not kept.

// A key is a node's eight bytes and a suffix (the relationship type); a shorter key is an InternalError.
[[nodiscard]] Status add_adjacency_id(sqlite::Connection& conn, FixedTable table, const ByteString& key,
                                      std::uint64_t id);
// Adds each pair's id to the row whose key is the pair's node (eight bytes) followed by `suffix`, as
// add_adjacency_id would one by one: pairs in any order, repeats allowed.
[[nodiscard]] Status add_adjacency_pairs(sqlite::Connection& conn, FixedTable table,
                                         std::span<const std::uint8_t> suffix, std::span<const AdjacencyPair> pairs);
[[nodiscard]] Status remove_adjacency_id(sqlite::Connection& conn, FixedTable table, const ByteString& key,
                                         std::uint64_t id);

// ---- The transaction's ends, called by the transaction layer (transaction/) alone.

// Starts keeping changes: called once the transaction has begun. Whatever an earlier transaction left is dropped.
void begin_adjacency_deltas(sqlite::Connection& conn);
// Writes every pending change, each row once, in key order; called before COMMIT. On failure what is not yet
// written stays pending, and the transaction stays open when SQLite left it open.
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

// ---- Relationship-property rows (FixedTable::EdgeProps) of new relationships, held like the changes above
// (held_edge_props.h). A row handed over here is written with the other held rows in key order (the last of those
// with the same key wins): at commit (by flush_adjacency_deltas), before any other use of the table (storage/kv
// calls write_held_edge_props before each statement on it), or at once when the held rows outgrow the budget; a row
// past the budget on its own is not held but written at once, after those held. The table then holds exactly what
// writing each row at once would leave. Outside a transaction that keeps changes the rows are written at once.
// Statement savepoints undo the rows held after they opened, and make the rows written inside them held again when
// rolled back to (SQLite undoes those writes).
// Holds the rows of relationships of `type` (the type's bytes; keys as edge::edge_props_key builds them).
[[nodiscard]] Status hold_edge_props_rows(sqlite::Connection& conn, std::span<const std::uint8_t> type,
                                          std::span<const NewEdgePropsRow> rows);
// Writes every held row not yet written, in key order. On failure they stay held (a row written twice is the
// same row).
[[nodiscard]] Status write_held_edge_props(sqlite::Connection& conn);

// ---- Nodes the transaction has found stored, so that a batch need not read the node rows again. What is noted
// is forgotten, all of it, when a node row is deleted (storage/kv tells this file), when a statement savepoint
// is rolled back to, and when the transaction ends: what remains noted is stored.
// The ids among `ids` not noted as stored, in the same order (repeats kept).
std::vector<std::uint64_t> nodes_not_known_stored(sqlite::Connection& conn, std::span<const std::uint64_t> ids);
// Notes `ids` as stored nodes: the caller has just read their rows. Outside a transaction that keeps changes
// nothing is noted.
void note_stored_nodes(sqlite::Connection& conn, std::span<const std::uint64_t> ids);
// Forgets every node noted: a node row is being deleted.
void forget_stored_nodes(sqlite::Connection& conn);

// ---- The budget of the connection (bytes of pending changes, counted as they are held: 8 for a change whose
// node and id both fit in 32 bits, 16 otherwise, and 8 more for a removal). Past it, every pending change is
// written. 0 writes every change at once. The held relationship-property rows have a budget of the same size of
// their own (16 or 32 bytes a row and the values held since the last write; past it all are written), and the
// nodes noted as stored too (past it they are forgotten).
void set_adjacency_delta_budget(sqlite::Connection& conn, std::size_t bytes);
// The bytes of pending changes the connection holds now.
std::size_t pending_adjacency_bytes(sqlite::Connection& conn);

}  // namespace quillmere::storage::kv
