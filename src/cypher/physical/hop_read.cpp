// The choice of a single hop's read (hop_read.h).
#include "cypher/physical/hop_read.h"

namespace quillmere::cypher::physical {

HopRead choose_hop_read(const ir::Expand& op, bool reads_relationship, bool reads_row_count, bool from_far_end) {
    if (op.var_length || op.rel_types.size() != 1) return HopRead::Cursor;
    if (op.direction != ast::RelDirection::Outgoing && op.direction != ast::RelDirection::Incoming) {
        return HopRead::Cursor;
    }
    if (!reads_relationship) return reads_row_count ? HopRead::Adjacency : HopRead::Neighbours;
    // The property rows are keyed by source first: only an outgoing hop finds its relationships in one range.
    const bool is_read_out = (op.direction == ast::RelDirection::Outgoing) != from_far_end;
    return is_read_out ? HopRead::SourceRange : HopRead::Cursor;
}

std::string_view hop_read_text(HopRead read) {
    switch (read) {
        case HopRead::Cursor: return "";
        case HopRead::SourceRange: return "key-range read";
        case HopRead::Adjacency: return "adjacency read";
        case HopRead::Neighbours: return "neighbour read";
    }
    return "";
}

}  // namespace quillmere::cypher::physical
