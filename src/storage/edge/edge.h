// Edge storage. An edge has no row of its own: it is listed in the `adj_out` row of (source, type) and the
// `adj_in` row of (destination, type), each an ascending id list holding a neighbour once however many
// parallel edges there are, and it has one `edge_props` row keyed by (source, destination, type, sequence
// number) holding its property map. Sequence numbers come from one counter for the whole database, so they
// tell parallel edges apart. An adjacency entry without any `edge_props` row reads as one edge with sequence
// number 0 and no properties. Every operation runs inside the caller's transaction; a missing edge is never an
// error (reads give empty results, deletions change nothing). Adjacency rows are read and written through
// storage/kv/adjacency_delta.h: inside a transaction the transaction layer began, their changes are written once,
// at commit or before the row is next read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/ast/direction.h"
#include "storage/kv/kv.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::storage::edge {

using cypher::ast::RelDirection;
using sqlite::Connection;
using types::NodeId;

// Key builders (integers as 8 big-endian bytes, the type as its bytes):
// adj_key = node, type. edge_props_prefix = source, destination, type, one zero byte (so KNOWS never matches
// KNOWS_X). edge_props_key = the prefix, then the sequence number.
kv::ByteString adj_key(NodeId node, std::string_view type);
kv::ByteString edge_props_prefix(NodeId src, NodeId dst, std::string_view type);
kv::ByteString edge_props_key(NodeId src, NodeId dst, std::string_view type, std::uint64_t seq);

// Creates one edge: checks the type and then every property key with the name rule (nothing is read, written
// or drawn when one fails), lists the ends in both adjacency rows, draws a sequence number, writes the property
// row and raises the type's counter. The nodes table is not read: the caller passes ids of existing nodes.
// Returns the sequence number drawn, as the signed integer with the same 64 bits (the form rows carry).
[[nodiscard]] Result<std::int64_t> create_edge(Connection& conn, NodeId src, NodeId dst, std::string_view type,
                                               types::PropertyMap properties);

// Deletes every parallel edge of (src, dst, type): both adjacency entries and every property row; the type's
// counter falls by the number of rows deleted.
[[nodiscard]] Status delete_edge(Connection& conn, NodeId src, NodeId dst, std::string_view type);

// Deletes the edge with this sequence number (the counter falls by one when its row existed). The adjacency
// entries go only when no parallel edge is left, also when there was no row to delete.
[[nodiscard]] Status delete_single_edge(Connection& conn, NodeId src, NodeId dst, std::string_view type,
                                        std::uint64_t seq);

// True when the `adj_out` row of (src, type) lists dst.
[[nodiscard]] Result<bool> edge_exists(Connection& conn, NodeId src, NodeId dst, std::string_view type);

// The neighbours over one type: `Outgoing` the destinations, `Incoming` the sources, both ascending;
// `Undirected` the destinations followed by the sources not already listed (so each node appears once, a node
// that is both at its outgoing position).
[[nodiscard]] Result<std::vector<NodeId>> get_neighbors(Connection& conn, NodeId node, std::string_view type,
                                                        RelDirection direction);

// The ids one adjacency row lists, ascending: the `adj_in` row of (node, type) for `Incoming`, the `adj_out` row
// otherwise; `out` is replaced (empty when there is no row). Every neighbour read goes through this one row read.
[[nodiscard]] Status read_adjacency_row(Connection& conn, NodeId node, std::string_view type, RelDirection direction,
                                        std::vector<std::uint64_t>& out);
// (type, ids) of every row of the node in `adj_in` for `Incoming`, `adj_out` otherwise, one prefix range read,
// types in ascending byte order. A type that is not UTF-8 fails as in get_all_edge_labels.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::vector<NodeId>>>> read_adjacency_rows(
    Connection& conn, NodeId node, RelDirection direction);
// Appends to `out` the sequence numbers of the stored edges of (src, dst, type), ascending: the keys of their
// property rows, whose values are not read.
[[nodiscard]] Status read_edge_seqs(Connection& conn, NodeId src, NodeId dst, std::string_view type,
                                    std::vector<std::uint64_t>& out);

// Appends to `out` (destination, sequence number) of every stored edge of `type` leaving `src`, ascending: one
// range over the keys of the property rows of `src`'s edges (of every type), whose values are not read.
[[nodiscard]] Status read_leaving_edge_seqs(Connection& conn, NodeId src, std::string_view type,
                                            std::vector<std::pair<std::uint64_t, std::uint64_t>>& out);

// (type, neighbour ids) of every adjacency row of the node, types in ascending byte order. `Undirected` gives
// the outgoing pairs, then the incoming pairs of types without outgoing edges (a type with both keeps only its
// outgoing ids). A type that is not UTF-8 fails with a `Serialization` error.
using TypedNeighbors = std::pair<std::string, std::vector<NodeId>>;
[[nodiscard]] Result<std::vector<TypedNeighbors>> get_all_edge_labels(Connection& conn, NodeId node,
                                                                      RelDirection direction);

// The property map of the first stored edge (smallest sequence number) of (src, dst, type); empty when none.
[[nodiscard]] Result<types::PropertyMap> get_edge_properties(Connection& conn, NodeId src, NodeId dst,
                                                             std::string_view type);
// The property map of one edge; empty when it has no row.
[[nodiscard]] Result<types::PropertyMap> get_edge_properties_at(Connection& conn, NodeId src, NodeId dst,
                                                                std::string_view type, std::uint64_t seq);
// (sequence number, property map) of every parallel edge of (src, dst, type), ascending by sequence number.
using SequencedProperties = std::pair<std::uint64_t, types::PropertyMap>;
[[nodiscard]] Result<std::vector<SequencedProperties>> get_all_edge_props(Connection& conn, NodeId src, NodeId dst,
                                                                          std::string_view type);

// Sets one property of the first stored edge (sequence number 0 when there is none), or removes it when
// `value` is null. The key is not checked; the row is written in every case.
[[nodiscard]] Status set_edge_property(Connection& conn, NodeId src, NodeId dst, std::string_view type,
                                       std::string_view key, types::Value value);
// The same for the edge with this sequence number.
[[nodiscard]] Status set_edge_property_at(Connection& conn, NodeId src, NodeId dst, std::string_view type,
                                          std::uint64_t seq, std::string_view key, types::Value value);
// Replaces the whole stored map of one edge with `properties`, as given (keys unchecked, nulls kept).
[[nodiscard]] Status set_all_edge_properties_at(Connection& conn, NodeId src, NodeId dst, std::string_view type,
                                                std::uint64_t seq, types::PropertyMap properties);

}  // namespace quillmere::storage::edge
