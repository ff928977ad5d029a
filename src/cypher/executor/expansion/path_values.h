// Path values: the shortest paths between two nodes (storage's breadth-first searches over a type list), the
// named-path assembly of MaterializePath (from the nodes and relationships a row holds), and the Path built from
// node ids.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cypher/ast/direction.h"
#include "cypher/executor/context.h"
#include "cypher/executor/run.h"
#include "cypher/planner/ir.h"
#include "cypher/record/record_view.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::expansion {

// The Path through `ids` (walk order; consumed), nodes read from storage. Each hop takes the first type of
// `types` (empty: the types present at the hop's first node in `direction`) with an edge joining the pair in
// `direction` (Undirected: the forward edge first); the edge shows the stored direction and the properties
// and hidden sequence number of the lowest-numbered such edge. No ids give the empty path. Fails with a read's
// error (NodeNotFound for a missing node), or with an internal error when no edge joins a pair.
[[nodiscard]] Result<types::PathValue> build_path_value(storage::sqlite::Connection& conn,
                                                        std::vector<types::NodeId> ids,
                                                        std::span<const std::string> types,
                                                        ast::RelDirection direction);

// The shortest paths (every one in `all` mode, else at most one) of at most `max_hops` hops from `src` to `dst`;
// none when no such path exists. Storage's and the path reads' errors end the call.
[[nodiscard]] Result<std::vector<types::PathValue>> shortest_paths_between(storage::sqlite::Connection& conn,
                                                                           const ir::ShortestPath& op,
                                                                           types::NodeId src, types::NodeId dst);

// One node variable of op.node_variables as a row holds it: its own column and its "v.__id" (nullptr: none).
struct NodeBinding {
    const types::Value* own = nullptr;
    const types::Value* id = nullptr;
};
// One relationship variable of op.rel_variables: its own column (nullptr: none) and the single-hop relationship the
// row rebuilds under its name (record::build_compound_binding; none where that is no relationship).
struct RelBinding {
    const types::Value* own = nullptr;
    std::optional<types::Edge> edge;
};

// The path of a MaterializePath's variables from the bindings a row holds for them, in the order of
// op.node_variables and op.rel_variables (`rels` are consumed): null when a node or relationship variable holds
// null or no node is bound; with a relationship list, the nodes are re-read along the walk (its last node the
// bound end node when there is one); a single hop's properties are those stored for the relationship its ends,
// type and sequence number name. A failed node or relationship read is returned, never a shortened path.
[[nodiscard]] Result<std::optional<types::PathValue>> path_of_bindings(storage::sqlite::Connection& conn,
                                                                       std::span<const NodeBinding> nodes,
                                                                       std::span<RelBinding> rels);

}  // namespace quillmere::cypher::executor::expansion
