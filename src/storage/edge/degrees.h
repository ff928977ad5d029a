// Counting the relationships of one type without listing them: per node (its in- or out-degree) and in all.
// Each count is what enumerating the relationships through an expansion would count (edge_facts.h says how an
// expansion lists them), parallel relationships each counted.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "storage/edge/edge.h"

namespace quillmere::storage::edge {

// A node and how many relationships of the type an expansion from it lists.
struct NodeDegree {
    std::uint64_t node = 0;
    std::uint64_t degree = 0;

    friend bool operator==(const NodeDegree&, const NodeDegree&) = default;
};

// The degree of every node with at least one relationship of `type` listed from it in `direction`: `Outgoing`
// the relationships leaving it, `Incoming` those arriving (a self-loop counts in each); ascending by node.
// Reads the direction's adjacency rows of the type in one pass and, only when the type's facts show parallel
// relationships, the property-row keys in one more pass (the facts are learned first when not known).
// `Undirected` is an InternalError: which pairs it joins is the caller's choice.
[[nodiscard]] Result<std::vector<NodeDegree>> read_degrees(Connection& conn, std::string_view type,
                                                           RelDirection direction);

// A node's degree counting only the relationships whose other end a test keeps, with the least such end.
struct KeptDegree {
    std::uint64_t node = 0;
    std::uint64_t degree = 0;
    std::uint64_t least_other = 0;

    friend bool operator==(const KeptDegree&, const KeptDegree&) = default;
};

// Tells whether relationships to the other end `other` are counted.
using OtherEndTest = std::function<bool(std::uint64_t other)>;

// What read_degrees gives, counting only the relationships whose other end (the node its entry lists) `keeps`
// accepts (an empty test accepts every one), each node with the least other end counted: nodes with none are
// left out. The same reads as read_degrees; each listed id is decoded and tested once.
[[nodiscard]] Result<std::vector<KeptDegree>> read_kept_degrees(Connection& conn, std::string_view type,
                                                                RelDirection direction, const OtherEndTest& keeps);
// Calls `visit(node, ids)` for every adjacency row of `type` in `direction` (`Outgoing` the `adj_out` rows,
// `Incoming` the `adj_in` rows), ascending by node: `ids` are the neighbours the row lists, each once, as
// read_adjacency_row gives them, valid during the call only. An entry stands for one relationship, or for as
// many as its pair has property rows (ParallelRows in edge_scan.h tells which pairs have more than one). One pass
// over the direction's table, the transaction's held adjacency changes written first; the connection's
// interrupt check is polled along the way. `visit` returns a Status; its first failure ends the pass and is
// returned. `Undirected` is an InternalError, as for read_degrees.
using AdjacencyListVisitor = std::function<Status(std::uint64_t node, std::span<const std::uint64_t> ids)>;
[[nodiscard]] Status visit_adjacency_lists(Connection& conn, std::string_view type, RelDirection direction,
                                           const AdjacencyListVisitor& visit);

// The number of relationships of `type`: the type's counter (one read) where the connection knows it equals
// them (edge_facts.h: is_counter_exact), else the count the type's facts hold, learning them when not known.
[[nodiscard]] Result<std::uint64_t> count_relationships(Connection& conn, std::string_view type);

}  // namespace quillmere::storage::edge
