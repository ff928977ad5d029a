// Relationships created together: held encoded, then written grouped by property-row key and adjacency row.
#include "storage/edge/new_edges.h"

#include <algorithm>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "id/id.h"
#include "stats/stats.h"
#include "storage/edge/edge.h"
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

// (type, node, neighbour) of one direction; sorted, each adjacency row's neighbours are one run.
using EndTriples = std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>>;

// Adds every run's neighbours to its adjacency row, as one change of the row.
Status add_to_adjacency(sqlite::Connection& conn, kv::FixedTable table, const std::vector<std::string>& type_names,
                        EndTriples ends) {
    std::sort(ends.begin(), ends.end());
    std::vector<std::uint64_t> added;
    kv::ByteString key;  // one buffer for every row's key
    for (auto run = ends.begin(); run != ends.end();) {
        const auto [type, node, first_neighbour] = *run;
        added.clear();
        for (; run != ends.end() && std::get<0>(*run) == type && std::get<1>(*run) == node; ++run) {
            if (added.empty() || added.back() != std::get<2>(*run)) added.push_back(std::get<2>(*run));
        }
        build_adj_key(key, types::NodeId(node), type_names[type]);
        QM_TRY(kv::add_adjacency_ids(conn, table, key, added));
    }
    return ok_status();
}

}  // namespace

Status validate_new_edge(std::string_view type, const types::PropertyMap& properties) {
    QM_TRY(validate_name(type));
    for (const auto& [key, value] : properties) QM_TRY(validate_name(key));
    return ok_status();
}

Status NewEdges::add(types::NodeId src, types::NodeId dst, std::string_view type, std::uint64_t seq,
                     const types::PropertyMap& properties) {
    const std::size_t at = bytes_.size();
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
    // Property rows in key order (source, destination, type, sequence number), which keeps SQLite's inserts on
    // neighbouring pages when they are written. The types are ranked by name once, so the sort compares numbers
    // held side by side rather than reaching into the rows and their names.
    std::vector<std::uint32_t> rank_of(type_names.size());
    {
        std::vector<std::uint32_t> by_name(type_names.size());
        for (std::uint32_t type = 0; type < by_name.size(); ++type) by_name[type] = type;
        std::sort(by_name.begin(), by_name.end(),
                  [&type_names](std::uint32_t a, std::uint32_t b) { return type_names[a] < type_names[b]; });
        for (std::uint32_t rank = 0; rank < by_name.size(); ++rank) rank_of[by_name[rank]] = rank;
    }
    struct InKeyOrder {
        std::uint64_t src;
        std::uint64_t dst;
        std::uint32_t type_rank;
        std::uint64_t seq;
        std::size_t at;
    };
    std::vector<InKeyOrder> in_key_order;
    in_key_order.reserve(edges.size());
    for (std::size_t at = 0; at < edges.size(); ++at) {
        const Held& edge = edges[at];
        in_key_order.push_back(InKeyOrder{edge.src, edge.dst, rank_of[edge.type], edge.seq, at});
    }
    std::sort(in_key_order.begin(), in_key_order.end(), [](const InKeyOrder& x, const InKeyOrder& y) {
        return std::tie(x.src, x.dst, x.type_rank, x.seq) < std::tie(y.src, y.dst, y.type_rank, y.seq);
    });
    kv::ByteString key;  // one buffer for every row's key
    for (const InKeyOrder& row : in_key_order) {
        const Held& edge = edges[row.at];
        const std::span<const std::uint8_t> value(encoded.data() + edge.bytes_at, edge.bytes_size);
        build_edge_props_key(key, types::NodeId(edge.src), types::NodeId(edge.dst), type_names[edge.type], edge.seq);
        QM_TRY(kv::hold_edge_props_row(conn, key, value));
    }
    EndTriples outgoing;
    EndTriples incoming;
    outgoing.reserve(edges.size());
    incoming.reserve(edges.size());
    std::vector<std::uint64_t> per_type(type_names.size(), 0);
    for (const Held& edge : edges) {
        outgoing.emplace_back(edge.type, edge.src, edge.dst);
        incoming.emplace_back(edge.type, edge.dst, edge.src);
        ++per_type[edge.type];
    }
    QM_TRY(add_to_adjacency(conn, kv::FixedTable::AdjOut, type_names, std::move(outgoing)));
    QM_TRY(add_to_adjacency(conn, kv::FixedTable::AdjIn, type_names, std::move(incoming)));
    for (std::size_t type = 0; type < type_names.size(); ++type) {
        QM_TRY(stats::add_edge_type_count(conn, type_names[type], per_type[type]));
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
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const std::vector<std::uint64_t> unknown = kv::nodes_not_known_stored(conn, ids);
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
