// The relationships leaving one node read by one range over the keys of its property rows: destination, type,
// sequence number and, when asked, the stored property bytes, in key order. This is one B-tree search for the
// whole hop, against an adjacency row read plus a property-key range per type or per neighbour for the
// adjacency cursor. It sees property rows only: what it lists is what an expansion lists exactly when the type's
// facts (edge_facts.h) say its property rows are its relationships (`rows_are_relationships`); otherwise an
// adjacency entry without a row (an implicit relationship) is missed and an unlisted row is listed, and the
// caller reads through the adjacency rows instead.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "storage/edge/edge.h"

namespace quillmere::storage::edge {

// One relationship leaving the source. The views stay valid during the visit only.
struct OutEdge {
    NodeId dst;
    std::string_view type;
    std::uint64_t seq = 0;
    std::span<const std::uint8_t> properties;  // the encoded property map; empty unless asked for
};

// The property map of a relationship visited with its properties, decoded as get_edge_properties_at decodes the
// same row (and failing as it does on damaged bytes).
[[nodiscard]] Result<types::PropertyMap> out_edge_properties(const OutEdge& edge);

// Returns false to end the read there.
using OutEdgeVisitor = std::function<bool(const OutEdge& edge)>;

// Visits every property row of `src` under the prefix (src, destination, type, zero byte) of `type` (of any type
// when none is given: the type its key spells up to its first zero byte), in key order: by destination, then
// type bytes, then sequence number. The sequence number is the eight bytes after the prefix, as
// get_all_edge_props reads it (0 for a key too short to hold them). With `with_properties` the values are read
// and handed over; otherwise only keys are read. Reads in the caller's transaction (held rows are written
// first); the first read failure ends the read and is returned.
[[nodiscard]] Status visit_out_edges(Connection& conn, NodeId src, std::optional<std::string_view> type,
                                     bool with_properties, const OutEdgeVisitor& visit);

}  // namespace quillmere::storage::edge
