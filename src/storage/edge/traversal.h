// Walks over the adjacency lists: breadth-first reachable nodes, depth-first enumeration of variable-length
// paths with relationship uniqueness, a property filter, a result limit and a work budget, and breadth-first
// shortest paths (one, or all of them). They read through the neighbour operations of edge storage, write
// nothing, and keep nothing between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/edge/edge.h"

namespace quillmere::storage::edge {

// One hop of a path: the stored edge (src, dst, label, seq; seq 0 for an edge with adjacency entries but no
// property row) and the node the hop reaches (`dst` along the edge, `src` against it).
struct PathStep {
    std::string label;
    NodeId src;
    NodeId dst;
    std::uint64_t seq = 0;
    NodeId target;

    friend bool operator==(const PathStep&, const PathStep&) = default;
};

// A path found by `traverse_paths`: its end node and its steps in walk order.
using FoundPath = std::pair<NodeId, std::vector<PathStep>>;

// The distinct nodes first met as neighbours of nodes expanded at depths from min_hops - 1 to max_hops - 1, in
// discovery order; each node is expanded once, at the first depth that reaches it, and the start is never
// reported. With a limit, returns as soon as that many ids are reported.
[[nodiscard]] Result<std::vector<NodeId>> traverse(Connection& conn, NodeId start, std::string_view type,
                                                   RelDirection direction, std::uint32_t min_hops,
                                                   std::uint32_t max_hops, std::optional<std::uint64_t> limit);

// The traversal work one query has spent: a single count every walk of the query charges, so that a cap bounds
// the sum of the query's walks, not each walk. One thread at a time (one query). Moving keeps the count; copying
// would split one query's count in two, so there is none.
class WorkCount {
  public:
    WorkCount() = default;
    WorkCount(WorkCount&&) = default;
    WorkCount& operator=(WorkCount&&) = default;
    WorkCount(const WorkCount&) = delete;
    WorkCount& operator=(const WorkCount&) = delete;

    // Takes `units` more against a cap of `max_units` (0: unlimited). Fails, taking nothing, with
    // traversal_work_exceeded(max_units) when that would pass the cap.
    [[nodiscard]] Status spend(std::uint64_t units, std::uint64_t max_units);

    std::uint64_t spent() const { return spent_; }

  private:
    std::uint64_t spent_ = 0;
};

// What a walk charges its steps to: its query's count (borrowed, must outlive the walk; null: nothing is
// counted) and the query's cap (0: unlimited). A default one charges nothing.
struct WorkBudget {
    WorkCount* count = nullptr;
    std::uint64_t max_units = 0;

    [[nodiscard]] Status spend(std::uint64_t units) const {
        return count == nullptr ? ok_status() : count->spend(units, max_units);
    }
};

// Every path of min_hops to max_hops steps from `start` over `types` (all types present at each node when
// empty) that uses no stored edge twice and whose edges each hold every entry of `filter` (an edge without a
// property row holds none). Paths are recorded as they are extended, in candidate order (types, neighbours,
// parallel edges), and expanded last-in first-out, so a node's last candidate is continued first. A limit ends
// the walk once that many paths are found. Each candidate edge examined costs one unit of `work`, and each path
// found costs one more unit per step before its last, so the walks of one count copy out at most its cap of
// steps; running out is `LimitExceeded` "variable-length traversal work" and discards what was found (the units
// spent before stay spent). The connection's interrupt check is polled at every candidate (Interrupted).
[[nodiscard]] Result<std::vector<FoundPath>> traverse_paths(Connection& conn, NodeId start,
                                                            std::span<const std::string> types,
                                                            RelDirection direction, std::uint32_t min_hops,
                                                            std::uint32_t max_hops, const types::PropertyMap& filter,
                                                            std::optional<std::uint64_t> limit, WorkBudget work);

// The same walk with a count of its own: `work_budget` units for this walk alone (0: unlimited).
[[nodiscard]] Result<std::vector<FoundPath>> traverse_paths(Connection& conn, NodeId start,
                                                            std::span<const std::string> types,
                                                            RelDirection direction, std::uint32_t min_hops,
                                                            std::uint32_t max_hops, const types::PropertyMap& filter,
                                                            std::optional<std::uint64_t> limit,
                                                            std::uint64_t work_budget);

// The error of a walk that ran out of its work budget of `budget` units.
types::GraphError traversal_work_exceeded(std::uint64_t budget);

// The shortest searches walk breadth-first over `types` (empty: every type): a node's neighbours are those of
// each type in turn (the listed order; for none, the order `get_all_edge_labels` gives for the node and
// direction), each neighbour once, at its first place. With one type that is `get_neighbors`' order. They find
// the distance by searching from both ends, growing the smaller frontier, then replay that walk over the nodes of
// shortest paths alone; a call reads each adjacency row at most once and holds what it read until it returns.

// The node ids of one shortest path from `src` to `dst` (source first) of at most max_hops steps, ties going to
// the first discoverer; none when there is none. Equal ends give the one-node path without reading anything.
[[nodiscard]] Result<std::optional<std::vector<NodeId>>> shortest_path(Connection& conn, NodeId src, NodeId dst,
                                                                       std::span<const std::string> types,
                                                                       RelDirection direction,
                                                                       std::uint32_t max_hops);

// Every shortest path from `src` to `dst` of at most max_hops steps, as node-id lists (source first), unfolded
// from the destination's predecessors last-in first-out; empty when there is none.
[[nodiscard]] Result<std::vector<std::vector<NodeId>>> all_shortest_paths(Connection& conn, NodeId src, NodeId dst,
                                                                          std::span<const std::string> types,
                                                                          RelDirection direction,
                                                                          std::uint32_t max_hops);

}  // namespace quillmere::storage::edge
