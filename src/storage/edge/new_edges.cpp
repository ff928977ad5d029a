// Relationships created together: held encoded, then handed to the transaction as property rows in key order
// and adjacency pairs.
#include "storage/edge/new_edges.h"

#include <algorithm>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "id/id.h"
#include "storage/edge/edge.h"
#include "storage/edge/type_write.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/failure.h"
#include "storage/kv/adjacency_delta.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "storage/names.h"
#include "types/internal_error.h"

namespace quillmere::storage::edge {

namespace {

// The widest range of ids, per id looked for, that missing_nodes reads whole rather than id by id.
constexpr std::uint64_t kDenseSpan = 8;

}  // namespace

Status validate_new_edge(std::string_view type, const types::PropertyMap& properties) {
    QM_TRY(validate_name(type));
    for (const auto& [key, value] : properties) QM_TRY(validate_name(key));
    return ok_status();
}

Status NewEdges::add(types::NodeId src, types::NodeId dst, std::string_view type, std::uint64_t seq,
                     const types::PropertyMap& properties) {
    const Result<std::size_t> size = encoding::property_map_size(properties);
    if (!size.ok()) return encoding::coder_failure(size.error());
    QM_TRY(held_charge_.add(*size));
    const std::size_t at = bytes_.size();
    encoding::make_room(bytes_, *size);
    const Status encoded = encoding::encode_property_map(properties, bytes_);
    if (!encoded.ok()) return encoding::coder_failure(encoded.error());
    auto known = std::find(types_.begin(), types_.end(), type);
    if (known == types_.end()) known = types_.insert(types_.end(), std::string(type));
    edges_.push_back(Held{src.value, dst.value, static_cast<std::uint32_t>(known - types_.begin()), seq, at,
                          bytes_.size() - at});
    return ok_status();
}

Status NewEdges::write(sqlite::Connection& conn) {
    if (edges_.empty()) return ok_status();
    // Taken out first, so that after a failure nothing is held to be written twice.
    const std::vector<Held> edges = std::exchange(edges_, {});
    const std::vector<std::string> type_names = std::exchange(types_, {});
    const std::vector<std::uint8_t> encoded = std::exchange(bytes_, {});
    // Its charge goes with them, when they are written or dropped.
    const sqlite::HeldRowBytes charge = std::move(held_charge_);
    // Each type's property rows and adjacency pairs are handed over in the order held: the transaction sorts
    // them once, with those of every other call, when it writes them.
    std::vector<std::uint64_t> per_type(type_names.size(), 0);
    for (const Held& edge : edges) ++per_type[edge.type];
    std::vector<kv::NewEdgePropsRow> property_rows;
    std::vector<kv::AdjacencyPair> outgoing;
    std::vector<kv::AdjacencyPair> incoming;
    for (std::uint32_t type = 0; type < type_names.size(); ++type) {
        CountedWrite write(conn, type_names[type]);
        property_rows.clear();
        outgoing.clear();
        incoming.clear();
        property_rows.reserve(per_type[type]);
        outgoing.reserve(per_type[type]);
        incoming.reserve(per_type[type]);
        for (const Held& edge : edges) {
            if (edge.type != type) continue;
            property_rows.push_back(kv::NewEdgePropsRow{
                edge.src, edge.dst, edge.seq,
                std::span<const std::uint8_t>(encoded.data() + edge.bytes_at, edge.bytes_size)});
            outgoing.push_back(kv::AdjacencyPair{edge.src, edge.dst});
            incoming.push_back(kv::AdjacencyPair{edge.dst, edge.src});
        }
        QM_TRY(write.add_held(property_rows, outgoing, incoming));
    }
    return ok_status();
}

Result<std::uint64_t> SeqRun::draw(sqlite::Connection& conn) {
    if (drawn_ == 0) {
        QM_ASSIGN_OR_RETURN(first_, id::next_edge_seq(conn));
    }
    return first_ + drawn_++;
}

Status SeqRun::settle(sqlite::Connection& conn) {
    const std::uint64_t rest = drawn_ > 0 ? drawn_ - 1 : 0;
    drawn_ = 0;
    if (rest == 0) return ok_status();
    QM_ASSIGN_OR_RETURN(const std::uint64_t next, id::reserve_edge_seqs(conn, rest));
    if (next != first_ + 1) {
        throw InternalError("internal error: edge sequence numbers were drawn while a run of them was open");
    }
    return ok_status();
}

Result<std::vector<std::uint64_t>> missing_nodes(sqlite::Connection& conn, std::vector<std::uint64_t> ids) {
    // Only the ids not yet known to be stored are sorted: after the first calls of a load, few or none.
    std::vector<std::uint64_t> unknown = kv::nodes_not_known_stored(conn, ids);
    std::sort(unknown.begin(), unknown.end());
    unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
    std::vector<std::uint64_t> stored;
    std::vector<std::uint64_t> missing;
    if (unknown.empty()) return missing;
    stored.reserve(unknown.size());
    // Ids dense in their range are checked by one read of the node keys from the lowest to the highest, merged
    // with them; that read passes at most one row per id in the range. Sparse ids are looked up one by one, in
    // key order, which reads no row between them.
    const std::uint64_t low = unknown.front();
    const std::uint64_t high = unknown.back();
    if (high - low < kDenseSpan * unknown.size()) {
        auto next = unknown.begin();
        const kv::Be64 from = kv::encode_be64(low);
        kv::ByteString to(from.size() + 1, 0);  // just past the key of `high`: its bytes and one more
        const kv::Be64 last = kv::encode_be64(high);
        std::copy(last.begin(), last.end(), to.begin());
        QM_TRY(kv::visit_range_keys(conn, kv::FixedTable::Nodes, from, to, [&](std::span<const std::uint8_t> key) {
            const std::optional<std::uint64_t> id = kv::decode_be64_exact(key);
            if (!id) return true;  // no node's key
            for (; next != unknown.end() && *next < *id; ++next) missing.push_back(*next);
            if (next != unknown.end() && *next == *id) stored.push_back(*next++);
            return next != unknown.end();
        }));
        missing.insert(missing.end(), next, unknown.end());
    } else {
        for (const std::uint64_t id : unknown) {
            const kv::Be64 key = kv::encode_be64(id);
            QM_ASSIGN_OR_RETURN(const std::optional<kv::ValueInPlace> row,
                                kv::get_in_place(conn, kv::FixedTable::Nodes, key));
            (row ? stored : missing).push_back(id);
        }
    }
    kv::note_stored_nodes(conn, stored);
    return missing;
}

}  // namespace quillmere::storage::edge
