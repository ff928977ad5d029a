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
#include "cypher/executor/exec.h"
#include "cypher/planner/ir.h"
#include "cypher/record/named_record.h"
#include "cypher/record/record_view.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::path {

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

// What a row whose relationships name one stored relationship twice yields.
enum class RepeatedRelationship {
    Keep,     // expansions that never bind one relationship twice
    DropRow,  // bindings that may come from different clauses
};

// Where the properties of a path's single-hop relationships come from.
enum class EdgeProperties {
    FromRow,      // the row's "r.k" columns: a named row holds every property of the relationship it binds
    FromStorage,  // the stored relationship its ends, type and sequence number name: a slot record holds only the
                  // properties the plan reads
};

// What one row's path is: the row dropped, or the path (none: null).
struct RowPath {
    bool drop = false;
    std::optional<types::PathValue> path;
};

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
// bound end node when there is one). A row naming one stored relationship twice is dropped under DropRow. A
// failed node or relationship read is returned, never a shortened path.
[[nodiscard]] Result<RowPath> path_of_bindings(storage::sqlite::Connection& conn, std::span<const NodeBinding> nodes,
                                               std::span<RelBinding> rels, RepeatedRelationship repeated,
                                               EdgeProperties properties);

}  // namespace quillmere::cypher::executor::path
