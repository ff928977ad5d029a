// MERGE's tests and creations on storage: whether a found entity holds the pattern's very values, and a
// relationship pattern created whole. The operator that searches per record (through the pattern's read plan) and
// runs the ON CREATE / ON MATCH items is the slot engine's (writes/merge.h).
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

namespace quillmere::cypher::executor::writes {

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

// True when `stored` holds every pair of `wanted` with an equal value (same variant and content).
bool holds_every_pair(const types::PropertyMap& stored, const types::PropertyMap& wanted);

// True when `node` carries every label of `labels` and holds every pair of `properties`.
bool node_matches(const types::Node& node, std::span<const std::string> labels,
                  const types::PropertyMap& properties);

// One match of a relationship pattern: its end nodes in written order and the relationship.
struct PatternMatch {
    types::NodeId first;
    types::NodeId last;
    EdgeAddress edge;
};

// The evaluated property maps of a relationship pattern; an end the row binds has none.
struct PatternProperties {
    types::PropertyMap first;
    types::PropertyMap last;
    types::PropertyMap rel;
};

// True when both ends name one variable: the pattern is a loop on one node.
bool is_loop_pattern(const ast::NodePattern& first, const ast::NodePattern& last);

// Creates the pattern `first`-`rel`-`last` for one row whose search found nothing, its property maps evaluated by
// the caller (a null value fails with "MERGE with null property value" before this is called). An end given in
// `first_bound` / `last_bound` is that node; each other end is created (the first, then the last) with its labels
// and properties, one node for a loop (both ends naming one variable); then the relationship, from the first
// node to the last, reversed for an incoming arrow. Returns the match created.
[[nodiscard]] Result<PatternMatch> create_relationship_pattern(Connection& conn, const ast::NodePattern& first,
                                                               const ast::RelPattern& rel,
                                                               const ast::NodePattern& last,
                                                               std::optional<types::NodeId> first_bound,
                                                               std::optional<types::NodeId> last_bound,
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

// Creates the relationship `ends` names with `properties`; returns its sequence number.
[[nodiscard]] Result<std::uint64_t> create_merge_edge(Connection& conn, const EdgeAddress& ends,
                                                      types::PropertyMap properties);

}  // namespace quillmere::cypher::executor::writes
