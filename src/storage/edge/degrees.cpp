// Degrees from adjacency-row lengths, with the parallel relationships added from the property-row keys.
#include "storage/edge/degrees.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "stats/stats.h"
#include "storage/edge/edge_facts.h"
#include "storage/edge/edge_scan.h"
#include "storage/kv/adjacency_delta.h"
#include "storage/kv/be64.h"
#include "storage/kv/id_list.h"
#include "types/internal_error.h"

namespace quillmere::storage::edge {

namespace {

bool is_row_of_type(std::span<const std::uint8_t> key, std::string_view type) {
    return key.size() == 8 + type.size() &&
           (type.empty() || std::memcmp(key.data() + 8, type.data(), type.size()) == 0);
}

// True when the `direction` row of `node` lists `other`.
Result<bool> lists(Connection& conn, std::uint64_t node, std::uint64_t other, std::string_view type,
                   RelDirection direction, std::vector<std::uint64_t>& ids) {
    QM_TRY(read_adjacency_row(conn, NodeId(node), type, direction, ids));
    return std::find(ids.begin(), ids.end(), other) != ids.end();
}

// Calls `visit(node, list)` for every adjacency row of `type` in `direction`, ascending by node, with the row's
// id list as stored (valid during the call only): visit_adjacency_lists' pass, the lists not decoded.
template <class Visit>
Status visit_adjacency_rows(Connection& conn, std::string_view type, RelDirection direction, Visit&& visit) {
    if (direction == RelDirection::Undirected) throw InternalError("visit_adjacency_lists: a direction is required");
    QM_TRY(kv::write_pending_adjacency(conn));
    const kv::FixedTable table = direction == RelDirection::Incoming ? kv::FixedTable::AdjIn : kv::FixedTable::AdjOut;
    std::uint64_t visited = 0;
    Status failed = ok_status();
    QM_TRY(kv::visit_range_rows(conn, table, {}, std::nullopt,
                                [&](std::span<const std::uint8_t> key, std::span<const std::uint8_t> value) {
                                    if ((++visited & 4095) == 0) {
                                        failed = conn.poll_interrupt();
                                        if (!failed.ok()) return false;
                                    }
                                    if (!is_row_of_type(key, type)) return true;
                                    failed = visit(*kv::decode_be64_prefix(key), value);
                                    return failed.ok();
                                }));
    return failed;
}

// Adds to the counted degrees (in node order) the relationships that parallel ones add beyond their pair's entry.
Status add_parallel_relationships(Connection& conn, std::string_view type, RelDirection direction,
                                  const TypeFacts& facts, const OtherEndTest& keeps, std::vector<KeptDegree>& degrees) {
    // A listed pair with n property rows is n relationships: n - 1 more than its entry counted. A pair is
    // listed from the source when the facts show no unlisted rows; otherwise, and always from the destination
    // (whose `adj_in` row the facts did not read), its row is read to see.
    const std::string types[] = {std::string(type)};
    std::vector<std::uint64_t> ids;
    return visit_parallel_rows(conn, types, [&](const ParallelRows& rows) -> Status {
        const bool is_out = direction == RelDirection::Outgoing;
        const std::uint64_t node = is_out ? rows.src.value : rows.dst.value;
        const std::uint64_t other = is_out ? rows.dst.value : rows.src.value;
        if (keeps && !keeps(other)) return ok_status();
        if (!is_out || facts.has_unlisted_rows) {
            QM_ASSIGN_OR_RETURN(const bool is_listed, lists(conn, node, other, type, direction, ids));
            if (!is_listed) return ok_status();
        }
        const auto at = std::lower_bound(
            degrees.begin(), degrees.end(), node,
            [](const KeptDegree& held, std::uint64_t wanted) { return held.node < wanted; });
        if (at == degrees.end() || at->node != node) return ok_status();
        at->degree += rows.arriving - 1;
        return ok_status();
    });
}

}  // namespace

Result<std::vector<NodeDegree>> read_degrees(Connection& conn, std::string_view type, RelDirection direction) {
    QM_ASSIGN_OR_RETURN(const std::vector<KeptDegree> kept, read_kept_degrees(conn, type, direction, {}));
    std::vector<NodeDegree> degrees;
    degrees.reserve(kept.size());
    for (const KeptDegree& each : kept) degrees.push_back(NodeDegree{each.node, each.degree});
    return degrees;
}

Result<std::vector<KeptDegree>> read_kept_degrees(Connection& conn, std::string_view type, RelDirection direction,
                                                  const OtherEndTest& keeps) {
    if (direction == RelDirection::Undirected) throw InternalError("read_degrees: a direction is required");
    QM_ASSIGN_OR_RETURN(const TypeFacts facts, type_facts(conn, type));
    // Each entry of a row is one listed pair: without parallel relationships, one relationship each.
    std::vector<KeptDegree> degrees;
    if (!keeps) {
        // Every listed end counts: the row is summed up as it is read, never listed.
        QM_TRY(visit_adjacency_rows(conn, type, direction,
                                    [&](std::uint64_t node, std::span<const std::uint8_t> list) -> Status {
                                        const encoding::IdListSummary listed = encoding::summarize_id_list(list);
                                        if (listed.count > 0) degrees.push_back({node, listed.count, listed.least});
                                        return ok_status();
                                    }));
    } else {
        QM_TRY(visit_adjacency_lists(conn, type, direction,
                                     [&](std::uint64_t node, std::span<const std::uint64_t> listed) -> Status {
                                         KeptDegree degree{node, 0, 0};
                                         for (const std::uint64_t other : listed) {
                                             if (!keeps(other)) continue;
                                             if (degree.degree == 0 || other < degree.least_other) {
                                                 degree.least_other = other;
                                             }
                                             ++degree.degree;
                                         }
                                         if (degree.degree > 0) degrees.push_back(degree);
                                         return ok_status();
                                     }));
    }
    if (facts.has_parallel) QM_TRY(add_parallel_relationships(conn, type, direction, facts, keeps, degrees));
    return degrees;
}

Status visit_adjacency_lists(Connection& conn, std::string_view type, RelDirection direction,
                             const AdjacencyListVisitor& visit) {
    std::vector<std::uint64_t> ids;
    return visit_adjacency_rows(conn, type, direction,
                                [&](std::uint64_t node, std::span<const std::uint8_t> list) -> Status {
                                    encoding::decode_id_list(list, ids);
                                    if (ids.empty()) return ok_status();
                                    return visit(node, ids);
                                });
}

Result<std::uint64_t> count_relationships(Connection& conn, std::string_view type) {
    if (const std::optional<TypeFacts> known = known_type_facts(conn, type)) return known->relationships;
    if (is_counter_exact(conn, type)) return stats::get_edge_type_count(conn, type);
    QM_ASSIGN_OR_RETURN(const TypeFacts facts, type_facts(conn, type));
    return facts.relationships;
}

}  // namespace quillmere::storage::edge
