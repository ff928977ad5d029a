// MERGE: find the pattern or create it, then run its ON MATCH or ON CREATE items. The standalone operator runs
// its pattern once (merge.cpp), the operator after other clauses once per input row (merge_rows.cpp); both share
// the pattern's property evaluation and node search declared here, and the items (merge_actions.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/executor/context.h"
#include "cypher/executor/exec.h"
#include "cypher/planner/ir.h"
#include "cypher/record/named_record.h"
#include "cypher/record/record_view.h"
#include "storage/sqlite/connection.h"
#include "types/node_id.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::merge {

using storage::sqlite::Connection;

// The name a node pattern without a variable is bound under.
inline constexpr std::string_view kDefaultVariable = "_merge";

// ---- operators ----

// MERGE with no preceding clause: runs the pattern once and returns exactly one row.
[[nodiscard]] Result<Rows> exec_merge(Connection& conn, const ir::Merge& op, const ExecContext& ctx);

// MERGE after other clauses: runs the input, then merges the pattern for every input row; each output row is a
// copy of its input row with the merged entities bound.
[[nodiscard]] Result<Rows> exec_match_merge(Connection& conn, const ir::MatchMerge& op, const ExecContext& ctx);

// One stored relationship, addressed exactly: ends in stored direction, type, sequence number.
struct EdgeAddress {
    types::NodeId src;
    types::NodeId dst;
    std::string type;
    std::uint64_t seq = 0;
};

// ---- pattern search, shared by both operators ----

// True when `stored` holds every pair of `wanted` with an equal value (same variant and content).
bool holds_every_pair(const types::PropertyMap& stored, const types::PropertyMap& wanted);

// The pattern's properties evaluated against `row`, keys in key order. Evaluation errors are returned unchanged;
// a null value fails with "MERGE with null property value". Values are not checked further.
[[nodiscard]] Result<types::PropertyMap> eval_pattern_properties(const ast::PropertyMap& properties,
                                                                 const record_view::RecordView& row,
                                                                 eval::EvalContext& ectx);

// The stored nodes carrying every label of `labels` and every pair of `properties` (equal variant and content:
// 1 is not 1.0), in ascending id order. Reads through one single-property index of the first label when the
// first such pattern key (in key order) has one, else scans the first label (every node when there is none).
// An index entry naming a node that cannot be read fails with that read's error.
[[nodiscard]] Result<std::vector<types::Node>> find_matching_nodes(Connection& conn,
                                                                   std::span<const std::string> labels,
                                                                   const types::PropertyMap& properties);

// A node MERGE found or made, and which of the two happened.
struct MergedNode {
    types::Node node;
    bool was_created = false;
};

// The lowest-id node matching the pattern (its properties evaluated against `row`), or a new node made from it
// with its index and full-text entries.
[[nodiscard]] Result<MergedNode> find_or_create_merge_node(Connection& conn, const ast::NodePattern& pattern,
                                                           const record_view::RecordView& row,
                                                           eval::EvalContext& ectx);

// True when `node` carries every label of `labels` and holds every pair of `properties`.
bool node_matches(const types::Node& node, std::span<const std::string> labels,
                  const types::PropertyMap& properties);

// One match of a relationship pattern: its end nodes in written order and the relationship.
struct PatternMatch {
    types::NodeId first;
    types::NodeId last;
    EdgeAddress edge;
};

// What merging a relationship pattern for one row found, or the one match it created.
struct RelationshipMerge {
    std::vector<PatternMatch> matches;
    bool was_created = false;
};

// Merges the whole pattern `first`-`rel`-`last` for one row. An end given in `first_bound` / `last_bound` is that
// node whatever the end's labels and properties; any other end is a node carrying the end's labels and
// properties. Both ends naming one variable make a loop on one node. Every property map is evaluated against
// `row` first (a null value fails with "MERGE with null property value" before anything is read or written).
// The matches: every stored relationship of the pattern's type, in the arrow's direction (an undirected pattern
// in either), whose properties hold the pattern's and whose ends are such nodes; ordered by the first node
// searched (a bound end, else candidates by ascending id), then its neighbours, then sequence number. When there
// is none, each end not bound is created (the first, then the last) and then the relationship (from the first
// node to the last, reversed for an incoming arrow), and the one created match is returned.
[[nodiscard]] Result<RelationshipMerge> merge_relationship_pattern(
    Connection& conn, const ast::NodePattern& first, const ast::RelPattern& rel, const ast::NodePattern& last,
    std::optional<types::NodeId> first_bound, std::optional<types::NodeId> last_bound,
    const record_view::RecordView& row, eval::EvalContext& ectx);

// A node by its id, or one relationship.
class EntityTarget {
  public:
    EntityTarget(types::NodeId id) : node_(id) {}
    EntityTarget(EdgeAddress edge) : edge_(std::move(edge)), is_edge_(true) {}

    // The node, or nullptr for a relationship; valid while this value lives.
    const types::NodeId* node() const { return is_edge_ ? nullptr : &node_; }
    // The relationship, or nullptr for a node.
    const EdgeAddress* edge() const { return is_edge_ ? &edge_ : nullptr; }

  private:
    types::NodeId node_;
    EdgeAddress edge_;
    bool is_edge_ = false;
};

// What MERGE found or created, and the variable the pattern gave it (none for an unnamed relationship).
struct MergedEntity {
    std::optional<std::string> variable;
    EntityTarget target;
};

// The relationships of `ends`' type from its source to its destination whose properties hold every pair of
// `wanted` (all of them when it is empty), ascending by sequence number. `ends.seq` is not read.
[[nodiscard]] Result<std::vector<EdgeAddress>> find_matching_edges(Connection& conn, const EdgeAddress& ends,
                                                                   const types::PropertyMap& wanted);

// Creates the relationship `ends` names with `properties`; returns its sequence number.
[[nodiscard]] Result<std::uint64_t> create_merge_edge(Connection& conn, const EdgeAddress& ends,
                                                      types::PropertyMap properties);

// ---- ON CREATE / ON MATCH items ----

// Applies `items` in order. Each item acts on the entity its variable names: the merged one, else a node or
// relationship `context` binds; a variable `context` holds as null, or a relationship deleted earlier in the
// statement, is passed over; a variable `context` does not bind fails with "unbound variable: {}". Items are
// evaluated against `context`, in which every entity an item changed (the merged one included) is then bound
// afresh under the item's variable, so a later item, and a later clause reading the row, see the state after
// the change. Values are stored unchecked. The first failing item's error ends the list; earlier writes stay in
// the transaction.
[[nodiscard]] Status apply_merge_items(Connection& conn, std::span<const ast::SetItem> items,
                                       const MergedEntity& merged, record::NamedRecord& context,
                                       eval::EvalContext& ectx);

// One item on node `id`, with the indexes and full-text indexes brought up to date (through the node changes SET
// uses, without its value check).
[[nodiscard]] Status apply_merge_set_item_node(Connection& conn, const ast::SetItem& item, types::NodeId id,
                                               const record::NamedRecord& context, eval::EvalContext& ectx);

// One item on one relationship; labels on a relationship do nothing.
[[nodiscard]] Status apply_merge_set_item_edge(Connection& conn, const ast::SetItem& item, const EdgeAddress& edge,
                                               const record::NamedRecord& context, eval::EvalContext& ectx);

// The map SET v = value / SET v += value stores: null gives {}, a map its entries, a node or relationship its
// properties. Anything else (an integer included: it is no node id) fails with "SET properties requires a map
// value".
[[nodiscard]] Result<types::PropertyMap> resolve_to_map(const ast::Expr& value, const record_view::RecordView& row,
                                                        eval::EvalContext& ectx);

// ---- row keys ----

// Binds a node into `row` as the read operators do, first dropping every "v.*" key `row` held for `variable`.
void rebind_node(record::NamedRecord& row, const types::Node& node, std::string_view variable);

// Binds a relationship with its current properties, first dropping every "v.*" key `row` held for `variable`.
void rebind_relationship(record::NamedRecord& row, const EdgeAddress& edge, types::PropertyMap properties,
                         std::string_view variable);

// Binds merged node `id` as stored now under `variable`, and under `path_variable` (when given) the path of that
// node alone.
[[nodiscard]] Status bind_merged_node(Connection& conn, record::NamedRecord& row, types::NodeId id,
                                      std::string_view variable, const std::optional<std::string>& path_variable);

// Binds merged relationship `edge` as stored now under `variable` (when given), and under `path_variable` (when
// given) the one-hop path from `first` to `last`, the pattern's end nodes in written order.
[[nodiscard]] Status bind_merged_edge(Connection& conn, record::NamedRecord& row, const EdgeAddress& edge,
                                      const std::optional<std::string>& variable,
                                      const std::optional<std::string>& path_variable, const types::Node& first,
                                      const types::Node& last);

}  // namespace quillmere::cypher::executor::merge
