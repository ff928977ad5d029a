// An entity value read afresh, and the "still stored" check that keeps an update from writing the property row of a
// deleted relationship back.
#include "cypher/executor/writes/write_target.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "storage/edge/edge.h"
#include "storage/kv/kv.h"
#include "storage/node/node.h"
#include "types/value.h"

namespace quillmere::cypher::executor::writes {

namespace {

// The sequence number that ends an `edge_props` key, 8 big-endian bytes after the prefix; 0 when too short.
std::uint64_t seq_of_key(const storage::kv::ByteString& key, std::size_t prefix_size) {
    if (key.size() < prefix_size + 8) return 0;
    std::uint64_t seq = 0;
    // Each step shifts the number up one byte and adds the next, highest byte first: a key ending
    // in six zero bytes, then 1 and 2, gives 1 * 256 + 2 = 258.
    for (std::size_t at = prefix_size; at < prefix_size + 8; ++at) seq = (seq << 8) | key[at];
    return seq;
}

}  // namespace

EdgeTarget edge_target_of(const types::Edge& value) {
    EdgeTarget edge{value.src, value.dst, value.label, std::nullopt};
    // An absent number stays absent instead of becoming 0, because live_edge_seq treats a known 0
    // and an unknown number differently.
    if (value.seq) edge.seq = static_cast<std::uint64_t>(*value.seq);
    return edge;
}

Result<std::optional<types::Value>> refreshed_entity(storage::sqlite::Connection& conn, const types::Value& value) {
    if (const types::Node* node = value.if_node()) {
        Result<types::Node> now = storage::node::get_node(conn, node->id);
        if (!now.ok()) {
            // A node that is gone is an ordinary outcome and gives nothing; any other error is
            // passed on.
            if (now.error().kind() == types::ErrorKind::NodeNotFound) return std::optional<types::Value>{};
            return std::move(now).error();
        }
        return std::optional<types::Value>{types::Value(std::move(now).value())};
    }
    if (const types::Edge* held = value.if_edge()) {
        const EdgeTarget edge = edge_target_of(*held);
        // The number is settled first, so the properties below are read only for a relationship
        // that is still stored, and under the number it is really addressed by.
        QM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> seq, live_edge_seq(conn, edge));
        if (!seq) return std::optional<types::Value>{};
        // Ends and type are copied from the held value, as they are part of the stored key; only
        // the properties and the number are replaced.
        types::Edge now = *held;
        QM_ASSIGN_OR_RETURN(now.properties,
                            storage::edge::get_edge_properties_at(conn, edge.src, edge.dst, edge.type, *seq));
        now.seq = static_cast<std::int64_t>(*seq);
        return std::optional<types::Value>{types::Value(std::move(now))};
    }
    return std::optional<types::Value>{};
}

Result<std::optional<std::uint64_t>> live_edge_seq(storage::sqlite::Connection& conn, const EdgeTarget& edge) {
    using storage::kv::FixedTable;
    if (edge.seq) {
        const storage::kv::ByteString key = storage::edge::edge_props_key(edge.src, edge.dst, edge.type, *edge.seq);
        QM_ASSIGN_OR_RETURN(std::optional<storage::kv::ByteString> row,
                            storage::kv::get(conn, FixedTable::EdgeProps, key));
        if (row) return edge.seq;
        // A missing row settles the matter for any number but 0. Number 0 goes on, since such a
        // relationship may be stored in the adjacency alone.
        if (*edge.seq != 0) return std::optional<std::uint64_t>{};
    }
    const storage::kv::ByteString prefix = storage::edge::edge_props_prefix(edge.src, edge.dst, edge.type);
    QM_ASSIGN_OR_RETURN(std::vector<storage::kv::Row> rows,
                        storage::kv::scan_prefix(conn, FixedTable::EdgeProps, prefix));
    if (!rows.empty()) {
        // A known number 0 without its row names an edge that is gone while parallel ones remain.
        if (edge.seq) return std::optional<std::uint64_t>{};
        // Big-endian numbers sort by bytes as they do by value, so the first row in key order
        // carries the lowest number.
        return std::optional<std::uint64_t>{seq_of_key(rows.front().first, prefix.size())};
    }
    // Reached only when there is no property row between the ends for this type, with the number
    // either unknown or 0. The adjacency then decides, and 0 is the only number that can be given.
    QM_ASSIGN_OR_RETURN(const bool listed, storage::edge::edge_exists(conn, edge.src, edge.dst, edge.type));
    if (!listed) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{0};
}

}  // namespace quillmere::cypher::executor::writes
