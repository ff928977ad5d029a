// Node deletion: the node's edges in both directions, then its row and its label counts.
#include <string>
#include <vector>

#include "stats/stats.h"
#include "storage/edge/edge.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "storage/node/node.h"

namespace quillmere::storage::node {

Status delete_node(Connection& conn, types::NodeId id) {
    QM_ASSIGN_OR_RETURN(const types::Node node, get_node(conn, id));
    using edge::RelDirection;
    QM_ASSIGN_OR_RETURN(const std::vector<edge::TypedNeighbors> outgoing,
                        edge::get_all_edge_labels(conn, id, RelDirection::Outgoing));
    for (const auto& [type, others] : outgoing) {
        for (const types::NodeId other : others) QM_TRY(edge::delete_edge(conn, id, other, type));
    }
    // Read after the outgoing deletions, so a self-loop already gone is not met again.
    QM_ASSIGN_OR_RETURN(const std::vector<edge::TypedNeighbors> incoming,
                        edge::get_all_edge_labels(conn, id, RelDirection::Incoming));
    for (const auto& [type, others] : incoming) {
        for (const types::NodeId other : others) QM_TRY(edge::delete_edge(conn, other, id, type));
    }
    QM_TRY(kv::remove(conn, "nodes", kv::encode_be64(id.value)));
    for (const std::string& label : node.labels) QM_TRY(stats::decrement_label_count(conn, label));
    return ok_status();
}

}  // namespace quillmere::storage::node
