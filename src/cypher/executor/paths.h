// Path values: the ShortestPath operator (storage's breadth-first searches over a type list), the named-path
// assembly of MaterializePath (from the nodes and relationships a row holds), and the Path built from node ids.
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

// The shortest paths (every one in `all` mode, else at most one) of at most `max_hops` hops between the two node
// ends `row` binds (a node id or node value under op.src and op.dst); none when an end is not a node or no such
// path exists. Storage's and the path reads' errors end the call.
[[nodiscard]] Result<std::vector<types::PathValue>> shortest_paths_of_row(storage::sqlite::Connection& conn,
                                                                          const ir::ShortestPath& op,
                                                                          const record_view::RecordView& row);
// The same between two node ends already read.
[[nodiscard]] Result<std::vector<types::PathValue>> shortest_paths_between(storage::sqlite::Connection& conn,
                                                                           const ir::ShortestPath& op,
                                                                           types::NodeId src, types::NodeId dst);

// One row per row of `input` holding two node ends (per shortest path in `all` mode): a copy with the path
// under `path_variable`. A row whose ends no path of at most `max_hops` hops joins, or with an end that is not
// a node, gives nothing. Storage's and the path reads' errors end the call.
[[nodiscard]] Result<Rows> shortest_paths(storage::sqlite::Connection& conn, const ir::ShortestPath& op,
                                          std::span<const record::NamedRecord> input);

// The outer row a correlated ShortestPath's input is run for: `outer` without the keys of the end names the
// planner gives a shortest path's unnamed ends, which another clause's shortest path holds as well; none when
// `outer` holds no such key (use `outer` itself).
std::optional<record::NamedRecord> outer_without_unnamed_ends(const ir::ShortestPath& op,
                                                              const record::NamedRecord& outer);

// What a row whose relationships name one stored relationship twice yields.
enum class RepeatedRelationship {
    Keep,     // expansions that never bind one relationship twice
    DropRow,  // a correlated run, whose bindings may come from the outer row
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

// The path of `op`'s variables in `row`, as materialize_paths describes it; `row` is a named row or a slot
// record's view (where a Null slot stands for an unbound column). Errors: the node and relationship reads'.
[[nodiscard]] Result<RowPath> path_of_row(storage::sqlite::Connection& conn, const ir::MaterializePath& op,
                                          const record_view::RecordView& row, RepeatedRelationship repeated,
                                          EdgeProperties properties);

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

// path_of_row over the bindings a row holds for op's variables, in the order of op.node_variables and
// op.rel_variables; `rels` are consumed.
[[nodiscard]] Result<RowPath> path_of_bindings(storage::sqlite::Connection& conn, std::span<const NodeBinding> nodes,
                                               std::span<RelBinding> rels, RepeatedRelationship repeated,
                                               EdgeProperties properties);

// Each row of `rows` with the path of `op`'s variables set under `op.path_variable`: null when a node or
// relationship variable holds null or no node is bound; with a relationship list, the nodes are re-read along
// the walk. A failed node read is returned, never a shortened path.
[[nodiscard]] Result<Rows> materialize_paths(storage::sqlite::Connection& conn, const ir::MaterializePath& op,
                                             Rows rows, RepeatedRelationship repeated);

}  // namespace quillmere::cypher::executor::path
