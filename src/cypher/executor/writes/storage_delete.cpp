// What DELETE deletes once every row has named its entities: relationships before nodes, so a relationship that a
// later row names is deleted before the node that an earlier row names, whatever the row order; what an earlier
// entry already deleted is passed over, while every other storage failure is returned.
#include "cypher/executor/writes/storage_writes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/comparison.h"
#include "cypher/executor/messages.h"
#include "storage/edge/edge.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "storage/node/node.h"
#include "types/node_id.h"

namespace quillmere::cypher::executor::writes {

namespace {

using storage::sqlite::Connection;

bool is_node_not_found(const types::GraphError& error) { return error.kind() == types::ErrorKind::NodeNotFound; }

Status delete_relationship(Connection& conn, const EdgeTarget& edge) {
    QM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> seq, live_edge_seq(conn, edge));
    if (!seq) return ok_status();
    return storage::edge::delete_single_edge(conn, edge.src, edge.dst, edge.type, *seq);
}

Status refuse_connected(Connection& conn, types::NodeId id) {
    for (const cypher::ast::RelDirection direction : {cypher::ast::RelDirection::Outgoing,
                                                      cypher::ast::RelDirection::Incoming}) {
        QM_ASSIGN_OR_RETURN(const std::vector<storage::edge::TypedNeighbors> typed,
                            storage::edge::get_all_edge_labels(conn, id, direction));
        if (!typed.empty()) return messages::delete_connected_node(types::to_string(id));
    }
    return ok_status();
}

Status delete_node(Connection& conn, types::NodeId id, bool detach) {
    if (!detach) QM_TRY(refuse_connected(conn, id));
    Result<types::Node> node = storage::node::get_node(conn, id);
    if (!node.ok()) {
        if (is_node_not_found(node.error())) return ok_status();  // deleted by an earlier entry
        return std::move(node).error();
    }
    for (const std::string& label : node->labels) {
        QM_TRY(storage::index::remove_indexes_for_label(conn, id, label, node->properties));
    }
    for (const std::string& label : node->labels) {
        QM_TRY(storage::fts::remove_fts_for_label(conn, id, label, node->properties));
    }
    return storage::node::delete_node(conn, id);
}

}  // namespace

Status collect_value_entities(const types::Value& value, DeletionLists& lists) {
    std::vector<const types::Value*> pending{&value};
    while (!pending.empty()) {
        const types::Value* next = pending.back();
        pending.pop_back();
        if (const types::Node* node = next->if_node()) {
            lists.nodes.push_back(node->id);
        } else if (const types::Edge* edge = next->if_edge()) {
            lists.edges.push_back(edge_target_of(*edge));
        } else if (const types::PathValue* path = next->if_path()) {
            for (const types::Edge& hop : path->edges) lists.edges.push_back(edge_target_of(hop));
            for (const types::Node& stop : path->nodes) lists.nodes.push_back(stop.id);
        } else if (const types::List* elements = next->if_list()) {
            // Reversed onto the stack so that elements are collected in list order.
            for (auto element = elements->rbegin(); element != elements->rend(); ++element) {
                pending.push_back(&*element);
            }
        } else if (!next->is_null()) {
            return messages::delete_not_entity(eval::comparison::value_type_name(*next));
        }
    }
    return ok_status();
}

Status delete_collected(Connection& conn, const DeletionLists& lists, bool detach) {
    for (const EdgeTarget& edge : lists.edges) QM_TRY(delete_relationship(conn, edge));
    for (const types::NodeId id : lists.nodes) QM_TRY(delete_node(conn, id, detach));
    return ok_status();
}

}  // namespace quillmere::cypher::executor::writes
