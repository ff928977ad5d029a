// MERGE: find the pattern or create it, then run its ON MATCH or ON CREATE items. The standalone operator runs
// its pattern once (merge.cpp), the operator after other clauses once per input row (merge_rows.cpp); both share
// the pattern's property evaluation and node search declared here, and the items (merge_actions.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/executor/context.h"
#include "cypher/executor/exec.h"
#include "cypher/planner/ir.h"
#include "cypher/record/named_record.h"
#include "cypher/record/record_view.h"
#include "storage/sqlite/connection.h"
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

// ---- pattern search, shared by both operators ----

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

// The lowest-id node matching the pattern (its properties evaluated against `row`), or a new node made from it
// with its index and full-text entries. `was_created` (when given) tells which happened.
[[nodiscard]] Result<types::Node> find_or_create_merge_node(Connection& conn, const ast::NodePattern& pattern,
                                                            const record_view::RecordView& row,
                                                            eval::EvalContext& ectx, bool* was_created = nullptr);

// ---- ON CREATE / ON MATCH items ----

// One stored relationship, addressed exactly.
struct EdgeAddress {
    types::NodeId src;
    types::NodeId dst;
    std::string type;
    std::uint64_t seq = 0;
};

// What MERGE found or created, and the variable the pattern gave it (none for an unnamed relationship).
struct MergedEntity {
    std::optional<std::string> variable;
    std::variant<types::NodeId, EdgeAddress> target;
};

// Applies `items` in order. Each item acts on the entity its variable names: the merged one, else a node or
// relationship `context` binds; a variable `context` holds as null is passed over, one it does not hold at all
// fails with "unbound variable: {}". While an item is evaluated its target is bound afresh under the item's
// variable in a copy of `context`, so `v.p` reads the state after the earlier items. Values are stored unchecked.
// Returns the variables of `context` whose nodes the items changed (so the caller can refresh their keys); the
// first failing item's error ends the list, earlier writes stay in the transaction.
[[nodiscard]] Result<std::vector<std::string>> apply_merge_items(Connection& conn,
                                                                 std::span<const ast::SetItem> items,
                                                                 const MergedEntity& merged,
                                                                 const record::NamedRecord& context,
                                                                 eval::EvalContext& ectx);

// One item on node `id`, with the indexes and full-text indexes brought up to date.
[[nodiscard]] Status apply_merge_set_item_node(Connection& conn, const ast::SetItem& item, types::NodeId id,
                                               const record::NamedRecord& context, eval::EvalContext& ectx);

// One item on one relationship; labels on a relationship do nothing.
[[nodiscard]] Status apply_merge_set_item_edge(Connection& conn, const ast::SetItem& item, const EdgeAddress& edge,
                                               const record::NamedRecord& context, eval::EvalContext& ectx);

// The map SET v = value / SET v += value stores: null gives {}, a map its entries, a node or relationship its
// properties, an integer the properties of the node with that id (NodeNotFound when there is none). Anything
// else fails with "SET properties requires a map value".
[[nodiscard]] Result<types::PropertyMap> resolve_to_map(Connection& conn, const ast::Expr& value,
                                                        const record_view::RecordView& row, eval::EvalContext& ectx);

// Moves the node's index and full-text entries from `before` (its labels and old properties) to `properties`.
[[nodiscard]] Status maintain_indexes_after_prop_change(Connection& conn, const types::Node& before,
                                                        const types::PropertyMap& properties);

// ---- row keys ----

// Binds a node into `row` as the read operators do, first dropping every "v.*" key `row` held for `variable`.
void rebind_node(record::NamedRecord& row, const types::Node& node, std::string_view variable);

// Binds a relationship with its current properties, first dropping every "v.*" key `row` held for `variable`.
void rebind_relationship(record::NamedRecord& row, const EdgeAddress& edge, types::PropertyMap properties,
                         std::string_view variable);

}  // namespace quillmere::cypher::executor::merge
