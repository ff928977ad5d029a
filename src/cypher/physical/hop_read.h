// Which read a single hop may use for its relationships: the adjacency cursor (every hop, every graph), one range
// over the source's property-row keys, or the adjacency entries alone. The plan is built without a connection, so
// it only says which read the hop may use, from what the hop is and what the operators above read of it; the
// operator takes the faster read only where the connection's facts of the type make it exact
// (storage/edge/edge_facts.h), and the cursor otherwise.
#pragma once

#include <cstdint>
#include <string_view>

#include "cypher/planner/ir.h"

namespace quillmere::cypher::physical {

enum class HopRead : std::uint8_t {
    // The adjacency cursor: an adjacency row, then the sequence numbers from the property-row keys (one range over
    // the source's keys for an outgoing hop, one probe per neighbour for an incoming one).
    Cursor,
    // An outgoing hop over one type whose relationship is read: one range over the source's property-row keys
    // (with their values when the relationship's properties are read), where the type's property rows are its
    // relationships; the cursor otherwise.
    SourceRange,
    // A hop over one type, either way, whose relationship nothing reads: the adjacency entries alone, where the
    // type holds no parallel relationships (one relationship per entry); else, going out, the source range where
    // that is exact; else the cursor. A row that binds the relationship or must avoid others of its pattern tells
    // relationships apart, and so never reads entries alone.
    Adjacency,
    // The same hop whose rows are read only for whether one comes: the adjacency entries alone, each neighbour
    // once whatever the parallel relationships (which only repeat its row), on any graph; the cursor for a row
    // that tells relationships apart.
    Neighbours,
};

// The read a single hop `op` may use when the operators above read its relationship (`reads_relationship`) or not,
// and how many times each row comes (`reads_row_count`) or not: a hop of one named type, outgoing or incoming; the
// cursor for a walk, several types or none, or an undirected hop. With `from_far_end` the hop is read the other
// way round, from its destination (expand_into.h).
HopRead choose_hop_read(const ir::Expand& op, bool reads_relationship, bool reads_row_count,
                        bool from_far_end = false);

// EXPLAIN's words for a read other than the cursor ("key-range read", "adjacency read"); empty for the cursor.
std::string_view hop_read_text(HopRead read);

}  // namespace quillmere::cypher::physical
