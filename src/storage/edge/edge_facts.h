// What a connection knows of how its relationship types are stored: per type, whether any two nodes are joined
// by parallel relationships, whether adjacency entries and property rows list the same pairs, and how many
// relationships an expansion would list. It is learned by one pass over the whole graph (the keys of the
// property rows and the `adj_out` rows), kept on the connection, and forgotten per type at any write to that
// type through edge storage on this connection, wholly when another connection's commit is seen (SQLite's data
// version), and wholly at a rollback or the undoing of a statement savepoint when it was learned while this
// connection held uncommitted writes (they may have been part of what it learned). Nothing is stored in the
// file. Writes made by SQL outside edge storage on this same connection are not seen: the engine makes none.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/edge/edge.h"

namespace quillmere::storage::edge {

// The facts of one type, as the reads of edge.h and traversal.h see the graph: an expansion lists each entry of
// an adjacency row once per property row of its (source, destination, type), or once with sequence number 0
// when there is none; property rows of a pair no adjacency row lists are never listed.
struct TypeFacts {
    // The relationships of the type an expansion over every node's `adj_out` row lists.
    std::uint64_t relationships = 0;
    // An `adj_out` entry of the type with two or more property rows.
    bool has_parallel = false;
    // An `adj_out` entry of the type without a property row (read as one relationship with sequence number 0).
    bool has_implicit = false;
    // A property row of the type whose (source, destination) no `adj_out` row of the type lists.
    bool has_unlisted_rows = false;

    // True when the property rows of the type alone list what an expansion lists: no implicit relationships and
    // no unlisted rows.
    bool rows_are_relationships() const { return !has_implicit && !has_unlisted_rows; }

    friend bool operator==(const TypeFacts&, const TypeFacts&) = default;
};

// The facts of `type` as the connection knows them now, learning them first when they are not known: one pass
// over the keys of every property row and one over every `adj_out` row (the transaction's held writes are
// written first), which learns every type at once. Reads in the caller's transaction; the connection's interrupt
// check is polled along the way (Interrupted). A type with no relationships has facts of all zeros.
[[nodiscard]] Result<TypeFacts> type_facts(Connection& conn, std::string_view type);

// The facts of `type` when known now, without learning; none when they must be learned.
std::optional<TypeFacts> known_type_facts(Connection& conn, std::string_view type);

// How a write changes the type counter edge storage keeps (edge.h: create_edge "raises the type's counter").
enum class EdgeWrite : std::uint8_t {
    // Creates or deletes relationships, moving the counter by the property rows it writes or deletes: on a
    // type whose property rows are its relationships, the counter keeps counting them.
    Counted,
    // Any other write (a property row written for an edge that may have had none).
    Uncounted,
};

// Forgets the facts of `type`: the writes of type_write.h, the only writers of relationship rows, call it as they
// are made, before they write. A `Counted` write keeps the knowledge that the type's counter equals its
// relationships when that was known; an `Uncounted` one ends it too.
void note_edge_write(Connection& conn, std::string_view type, EdgeWrite kind);

// True when the connection knows that the type counter of `type` equals the number of its relationships: the
// facts learned showed it and every write since was `Counted`.
bool is_counter_exact(Connection& conn, std::string_view type);

}  // namespace quillmere::storage::edge
