// The storage-level changes the writing operators share (writes/ and MERGE). Each writes inside the
// caller's transaction and returns its result or an error; writes made before an error stay in the transaction for the
// caller to roll back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/executor/context.h"
#include "cypher/executor/run.h"
#include "cypher/executor/writes/indexed_node_creator.h"
#include "cypher/executor/writes/write_target.h"
#include "cypher/planner/ir.h"
#include "cypher/record/record_view.h"
#include "storage/sqlite/connection.h"
#include "types/node_id.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::writes {

// ---- shared by the operators that create entities (CREATE, MERGE) ----

// The stored property map of a new entity: every key of `expressions` whose value on `row` is not null. Values
// are stored as they come (no storable-type check, unlike SET). Fails with the first evaluation error.
[[nodiscard]] Result<types::PropertyMap> eval_new_properties(const ast::PropertyMap& expressions,
                                                             const record::RecordView& row,
                                                             eval::EvalContext& ectx);

// A node is created with its index entries by create_indexed_node (indexed_node_creator.h).

// ---- SET and REMOVE ----

// Ok for null, booleans, numbers, strings, temporal values and lists of those at any depth; a map, node,
// relationship or path anywhere fails with TypeError/InvalidPropertyType "maps, nodes, relationships, and paths
// cannot be stored as properties". Lists are walked on a heap work list, so any depth is safe.
[[nodiscard]] Status validate_property_value(const types::Value& value);

// ---- node and relationship changes shared with MERGE's actions ----
// None checks values; each fails with the storage error (NodeNotFound for a node that is gone).

// A property map before and after one change.
struct PropertyChange {
    types::PropertyMap old_properties;
    types::PropertyMap new_properties;
};

// Adds each label in order (one the node has is passed over) and enters the node into the indexes of its labels.
// Returns the node as stored afterwards.
[[nodiscard]] Result<types::Node> add_node_labels_indexed(storage::sqlite::Connection& conn, types::NodeId id,
                                                          std::span<const std::string> labels);
// Replaces the node's properties with `given` (without `merge`; null entries skipped) or merges `given` into
// them (with `merge`; a null entry removes its key), rewriting the record once with its keys as given, then
// moves the index and full-text entries.
[[nodiscard]] Result<PropertyChange> write_node_map(storage::sqlite::Connection& conn, types::NodeId id,
                                                    const types::PropertyMap& given, bool merge);
// The same for the relationship `edge` with the sequence number `seq`; no index upkeep (relationships have none).
[[nodiscard]] Result<PropertyChange> write_edge_map(storage::sqlite::Connection& conn, const EdgeTarget& edge,
                                                    std::uint64_t seq, const types::PropertyMap& given, bool merge);

// Sets `key` (null removes it) on the node as read into `before` and moves its index and full-text entries: for
// an update that reads the node before it evaluates the value. Fails with the storage error.
[[nodiscard]] Result<PropertyChange> set_read_node_property(storage::sqlite::Connection& conn,
                                                            const types::Node& before, std::string_view key,
                                                            types::Value value);
// Removes each label of `labels` the node has (in order) with its index and full-text entries and its label
// count; one it lacks leaves the record and the counters alone. Fails with the storage error (NodeNotFound).
[[nodiscard]] Status remove_node_labels_indexed(storage::sqlite::Connection& conn, types::NodeId id,
                                                std::span<const std::string> labels);
// Removes property `key` of node `id` and moves the node's index and full-text entries. Fails with the storage
// error (NodeNotFound).
[[nodiscard]] Status remove_node_property_indexed(storage::sqlite::Connection& conn, types::NodeId id,
                                                  std::string_view key);

// A row's label list after SET v:A:B (each label it lacks appended, then sorted by text, a non-string entry as
// the empty text) and after REMOVE v:A:B (every entry naming one removed), and the joined text of a list (its
// strings joined with ":", other entries passed over).
void add_row_labels(types::List& labels, std::span<const std::string> added);
void remove_row_labels(types::List& labels, std::span<const std::string> removed);
std::string joined_row_labels(const types::List& labels);

// ---- DELETE ----

// What one DELETE run deletes: relationships first, then nodes, each in collection order (repeats allowed).
struct DeletionLists {
    std::vector<EdgeTarget> edges;
    std::vector<types::NodeId> nodes;
};

// Appends the entities a value names: a node itself, a relationship itself (with its hidden sequence number when
// it has one), a path its relationships then its nodes, a list the entities of its elements at any depth (walked
// on a heap work list); null names nothing. Any other value (an integer included: it is no node id) fails with
// TypeError/InvalidArgumentType "Type mismatch: DELETE expected a Node, Relationship or Path but was T".
[[nodiscard]] Status collect_value_entities(const types::Value& value, DeletionLists& lists);

// Deletes the relationships of `lists`, then its nodes, in order; what is already gone is passed over. Without
// `detach` a node that still has relationships fails with ConstraintViolation/DeleteConnectedNode (what went
// before it stays deleted); a node's index and full-text entries go with it. Storage failures are returned.
[[nodiscard]] Status delete_collected(storage::sqlite::Connection& conn, const DeletionLists& lists, bool detach);

}  // namespace quillmere::cypher::executor::writes
