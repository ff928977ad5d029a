// Reads of the relationships of some types in key order, for readers that visit most of the graph at once,
// where forward passes cost less than reads per node: the adjacency rows of many nodes of one direction, and the
// parallel relationships (more than one property row between the same two nodes) of the whole graph.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "storage/edge/edge.h"

namespace quillmere::storage::edge {

// Calls `visit(node, type_index, ids)` for every adjacency row of `direction` (adj_in for Incoming, adj_out
// otherwise) of a node of `nodes` (ascending, each once) whose type is one of `types` (non-empty, each once), in
// ascending (node, type) key order; `type_index` is the type's position in `types` and `ids` the row's list as
// read_adjacency_row gives it. The rows are read by one range per block of 256 ids holding any of `nodes`, so
// at most one block's rows are held at a time. The transaction's held changes are written first, so it reads
// its own changes. `visit` returns a Status; its first failure, or a read's, ends the scan and is returned.
using AdjacencyRowVisitor =
    std::function<Status(NodeId node, std::size_t type_index, std::span<const std::uint64_t> ids)>;
[[nodiscard]] Status visit_adjacency_rows(Connection& conn, RelDirection direction, std::span<const std::string> types,
                                          std::span<const std::uint64_t> nodes, const AdjacencyRowVisitor& visit);

// The relationship rows of one (source, destination, type) where an expansion lists more than one relationship:
// `leaving` counts the rows an expansion from the source reads (their keys of the exact form), `arriving` those
// an expansion from the destination reads (every key beginning with the (source, destination, type) prefix).
struct ParallelRows {
    NodeId src;
    NodeId dst;
    std::size_t type_index = 0;
    std::uint64_t leaving = 0;
    std::uint64_t arriving = 0;
};

// Calls `visit` for every (source, destination, type of `types`) whose `leaving` or `arriving` count is 2 or
// more, in key order, by one pass over the keys of the property rows (their values are not read). Every other
// listed pair is one relationship each way (one row, or none: an implicit relationship). Errors as
// visit_adjacency_rows.
using ParallelRowsVisitor = std::function<Status(const ParallelRows& rows)>;
[[nodiscard]] Status visit_parallel_rows(Connection& conn, std::span<const std::string> types,
                                         const ParallelRowsVisitor& visit);

}  // namespace quillmere::storage::edge
