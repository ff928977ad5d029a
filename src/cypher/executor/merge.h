// MERGE's searches and creations on storage: the nodes a node pattern matches (through the search the index
// lookup runs), and a relationship pattern found or created whole. The operator that runs them per record, with the ON CREATE / ON MATCH items, is the slot
// engine's (iter_slot/merge_iter.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/executor/read.h"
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

// The nodes of a node pattern: those carrying every label of `labels` and every pair of the pattern's evaluated
// properties (equal variant and content: 1 is not 1.0), in ascending id order. The candidates come from the one
// search of nodes by property values (read::IndexIdStream, matching the very values): through a single-property
// index of the first label on the first pattern key (in key order) that one covers, else among the first label's
// nodes (every node when there is none). The way is settled at the first search, for the pattern's keys are the
// same on every search and no index comes or goes within a statement. `labels` and `conn` are borrowed and must
// outlive it.
class NodeSearch {
  public:
    NodeSearch(Connection& conn, std::span<const std::string> labels) : conn_(&conn), labels_(labels) {}

    // Settles the way for the keys of `properties` (only the first call does anything).
    [[nodiscard]] Status settle(const types::PropertyMap& properties);
    // The key the search reads an index of, once settled; null when it scans the label.
    const std::string* indexed_key() const { return key_ ? &*key_ : nullptr; }

    // The matching nodes. Errors: storage's, the record reader's, NodeNotFound for an index entry whose node has
    // no row.
    [[nodiscard]] Result<std::vector<types::Node>> find(const types::PropertyMap& properties);

  private:
    Connection* conn_;
    std::span<const std::string> labels_;
    bool is_settled_ = false;
    std::optional<std::string> key_;
    std::unique_ptr<read::IndexIdStream> indexed_;  // through the index, when there is one
    std::unique_ptr<read::IndexIdStream> scan_;     // the label's nodes, where there is none
};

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
// `first_search` searches the first end's pattern (when neither end is bound, the search starts there).
[[nodiscard]] Result<RelationshipMerge> merge_relationship_pattern(
    Connection& conn, const ast::NodePattern& first, const ast::RelPattern& rel, const ast::NodePattern& last,
    std::optional<types::NodeId> first_bound, std::optional<types::NodeId> last_bound,
    PatternProperties properties, NodeSearch& first_search);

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
