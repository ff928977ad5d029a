// What a variable of a row names for the updating operators (SET, REMOVE, DELETE, MERGE's actions): one stored
// relationship, one node, or nothing; and whether a named relationship is still stored, with the one sequence
// number to address it by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "storage/sqlite/connection.h"
#include "types/node_id.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::writes {

// A relationship by its stored key: ends in stored direction, type and, when the binding knew it, the sequence
// number that tells it apart from parallel relationships of the same type between the same nodes.
struct EdgeTarget {
    types::NodeId src;
    types::NodeId dst;
    std::string type;
    std::optional<std::uint64_t> seq;
};

// The relationship an `Edge` value names, with the value's hidden sequence number when it has one.
EdgeTarget edge_target_of(const types::Edge& value);

struct NodeTarget {
    types::NodeId id;
};

// monostate: the variable names nothing an update can act on (missing or null).
using Target = std::variant<std::monostate, NodeTarget, EdgeTarget>;

// What a row binds a pattern node's variable to, for CREATE's and MERGE's relationship ends.
struct RowNode {
    enum class State : std::uint8_t { Unbound, Null, Node };
    State state = State::Unbound;
    types::NodeId id;
};

// The stored state of the entity `value` holds (a node, or a relationship with the number it is addressed by),
// or nothing when it holds another kind or an entity no longer stored: what a later clause reads of an entity
// value after a change.
[[nodiscard]] Result<std::optional<types::Value>> refreshed_entity(storage::sqlite::Connection& conn,
                                                                   const types::Value& value);

// The sequence number to address `edge` by while it is still stored, or none when it is gone (deleted earlier in
// the statement, or never stored). With a known number n: n when its property row exists; for n = 0, also when
// the type has no property row between the ends but the adjacency lists them (storage reads such an edge as
// number 0). With no known number: the lowest number stored between the ends, else 0 when the adjacency lists
// them. Fails only on a storage failure.
[[nodiscard]] Result<std::optional<std::uint64_t>> live_edge_seq(storage::sqlite::Connection& conn,
                                                                 const EdgeTarget& edge);

}  // namespace quillmere::cypher::executor::writes
