// MERGE's searches and creations on storage: the nodes a node pattern matches, and a relationship pattern found
// or created whole. The operator that runs them per record, with the ON CREATE / ON MATCH items, is the slot
// engine's (iter_slot/merge_iter.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "storage/sqlite/connection.h"
#include "types/node_id.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::merge {

using storage::sqlite::Connection;

// The name MERGE's items know a node pattern without a variable by (no record binds it).
inline constexpr std::string_view kDefaultVariable = "_merge";

// One stored relationship, addressed exactly: ends in stored direction, type, sequence number.
struct EdgeAddress {
    types::NodeId src;
    types::NodeId dst;
    std::string type;
    std::uint64_t seq = 0;
};

// ---- pattern search ----

// True when `stored` holds every pair of `wanted` with an equal value (same variant and content).
bool holds_every_pair(const types::PropertyMap& stored, const types::PropertyMap& wanted);

// The stored nodes carrying every label of `labels` and every pair of `properties` (equal variant and content:
// 1 is not 1.0), in ascending id order. Reads through one single-property index of the first label when the
// first such pattern key (in key order) has one, else scans the first label (every node when there is none).
// An index entry naming a node that cannot be read fails with that read's error.
[[nodiscard]] Result<std::vector<types::Node>> find_matching_nodes(Connection& conn,
                                                                   std::span<const std::string> labels,
                                                                   const types::PropertyMap& properties);

// The first key of `properties`, in key order, that a single-property index of `label` covers; nullptr when none
// does (or `properties` is empty). The pointer is into `properties`.
[[nodiscard]] Result<const std::string*> first_indexed_key(Connection& conn, std::string_view label,
                                                           const types::PropertyMap& properties);

// The nodes of `ids`, read in order, carrying every label of `labels` and every pair of `properties`: the
// search through an index, its ids given. A node that cannot be read fails with that read's error.
[[nodiscard]] Result<std::vector<types::Node>> matching_nodes_among(Connection& conn,
                                                                    std::span<const types::NodeId> ids,
                                                                    std::span<const std::string> labels,
                                                                    const types::PropertyMap& properties);

// The same among the nodes of the first label (every node when there is none), in ascending id order: the
// search without an index.
[[nodiscard]] Result<std::vector<types::Node>> matching_nodes_of_label(Connection& conn,
                                                                       std::span<const std::string> labels,
                                                                       const types::PropertyMap& properties);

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

// The evaluated property maps of a relationship pattern; an end the row binds has none.
struct PatternProperties {
    types::PropertyMap first;
    types::PropertyMap last;
    types::PropertyMap rel;
};

// True when both ends name one variable: the pattern is a loop on one node.
bool is_loop_pattern(const ast::NodePattern& first, const ast::NodePattern& last);

// Merges the whole pattern `first`-`rel`-`last` for one row, its property maps evaluated by the caller (a null
// value fails with "MERGE with null property value" before this is called). An end given in `first_bound` /
// `last_bound` is that node whatever the end's labels and properties; any other end is a node carrying the end's
// labels and properties. Both ends naming one variable make a loop on one node.
// The matches: every stored relationship of the pattern's type, in the arrow's direction (an undirected pattern
// in either), whose properties hold the pattern's and whose ends are such nodes; ordered by the first node
// searched (a bound end, else candidates by ascending id), then its neighbours, then sequence number. When there
// is none, each end not bound is created (the first, then the last) and then the relationship (from the first
// node to the last, reversed for an incoming arrow), and the one created match is returned.
[[nodiscard]] Result<RelationshipMerge> merge_relationship_pattern(
    Connection& conn, const ast::NodePattern& first, const ast::RelPattern& rel, const ast::NodePattern& last,
    std::optional<types::NodeId> first_bound, std::optional<types::NodeId> last_bound,
    PatternProperties properties);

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

// The relationships of `ends`' type from its source to its destination whose properties hold every pair of
// `wanted` (all of them when it is empty), ascending by sequence number. `ends.seq` is not read.
[[nodiscard]] Result<std::vector<EdgeAddress>> find_matching_edges(Connection& conn, const EdgeAddress& ends,
                                                                   const types::PropertyMap& wanted);

// Creates the relationship `ends` names with `properties`; returns its sequence number.
[[nodiscard]] Result<std::uint64_t> create_merge_edge(Connection& conn, const EdgeAddress& ends,
                                                      types::PropertyMap properties);

}  // namespace quillmere::cypher::executor::merge
