// Path values: shortest paths over storage's breadth-first searches, the named-path assembly of MaterializePath
// from the bindings a record holds, and the Path built from a list of node ids.
#include "cypher/executor/expansion/path_values.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "cypher/executor/messages.h"
#include "cypher/record/variable_layout.h"
#include "storage/edge/edge.h"
#include "storage/edge/traversal.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::expansion {

namespace {

using storage::sqlite::Connection;
using types::NodeId;
using types::Value;

// The types a hop from `from` may take: the listed ones, or those present at the node in `direction`.
Result<std::vector<std::string>> hop_types(Connection& conn, NodeId from, std::span<const std::string> types,
                                           ast::RelDirection direction) {
    if (!types.empty()) return std::vector<std::string>(types.begin(), types.end());
    QM_ASSIGN_OR_RETURN(std::vector<storage::edge::TypedNeighbors> present,
                        storage::edge::get_all_edge_labels(conn, from, direction));
    std::vector<std::string> names;
    names.reserve(present.size());
    for (storage::edge::TypedNeighbors& typed : present) names.push_back(std::move(typed.first));
    return names;
}

// The stored (source, destination) of a `type` edge joining `from` to `to` in `direction`, if any.
Result<std::optional<std::pair<NodeId, NodeId>>> stored_ends(Connection& conn, NodeId from, NodeId to,
                                                             const std::string& type, ast::RelDirection direction) {
    using Ends = std::optional<std::pair<NodeId, NodeId>>;
    if (direction != ast::RelDirection::Incoming) {
        QM_ASSIGN_OR_RETURN(const bool forward, storage::edge::edge_exists(conn, from, to, type));
        if (forward) return Ends(std::pair{from, to});
    }
    if (direction != ast::RelDirection::Outgoing) {
        QM_ASSIGN_OR_RETURN(const bool backward, storage::edge::edge_exists(conn, to, from, type));
        if (backward) return Ends(std::pair{to, from});
    }
    return Ends();
}

// The edge of one hop: the first type joining the pair, its lowest-numbered stored edge.
Result<types::Edge> hop_edge(Connection& conn, NodeId from, NodeId to, std::span<const std::string> types,
                             ast::RelDirection direction) {
    QM_ASSIGN_OR_RETURN(const std::vector<std::string> candidates, hop_types(conn, from, types, direction));
    for (const std::string& type : candidates) {
        QM_ASSIGN_OR_RETURN(const auto ends, stored_ends(conn, from, to, type, direction));
        if (!ends) continue;
        types::Edge edge;
        edge.src = ends->first;
        edge.dst = ends->second;
        edge.label = type;
        QM_ASSIGN_OR_RETURN(std::vector<storage::edge::SequencedProperties> stored,
                            storage::edge::get_all_edge_props(conn, edge.src, edge.dst, type));
        // An adjacency entry without a property row is one edge with sequence number 0.
        edge.seq = stored.empty() ? 0 : static_cast<std::int64_t>(stored.front().first);
        if (!stored.empty()) edge.properties = std::move(stored.front().second);
        return edge;
    }
    return messages::path_hop_without_relationship(from.value, to.value);
}

// The stored properties of `edge` but those a rebuilt entity never shows (record::is_hidden_property).
Status read_edge_properties(Connection& conn, types::Edge& edge) {
    QM_ASSIGN_OR_RETURN(types::PropertyMap stored,
                        storage::edge::get_edge_properties_at(conn, edge.src, edge.dst, edge.label,
                                                              static_cast<std::uint64_t>(edge.seq.value_or(0))));
    types::PropertyMap shown;
    for (auto& [key, value] : stored) {
        if (!record::is_hidden_property(key)) shown.insert_or_assign(key, std::move(value));
    }
    edge.properties = std::move(shown);
    return ok_status();
}

}  // namespace

Result<std::optional<types::PathValue>> path_of_bindings(Connection& conn, std::span<const NodeBinding> nodes,
                                                         std::span<RelBinding> rels) {
    using Assembled = std::optional<types::PathValue>;
    types::PathValue path;
    for (const NodeBinding& node : nodes) {
        if (node.own != nullptr && node.own->is_null()) return Assembled{};
        if (node.id == nullptr || node.id->if_i64() == nullptr) continue;
        const NodeId node_id(static_cast<std::uint64_t>(*node.id->if_i64()));
        QM_ASSIGN_OR_RETURN(types::Node read, storage::node::get_node(conn, node_id));
        path.nodes.push_back(std::move(read));
    }
    bool has_walk = false;
    for (RelBinding& rel : rels) {
        if (rel.own != nullptr && rel.own->is_null()) return Assembled{};
        if (const types::List* list = rel.own != nullptr ? rel.own->if_list() : nullptr) {
            has_walk = true;
            for (const Value& item : *list) {
                if (const types::Edge* edge = item.if_edge()) path.edges.push_back(*edge);
            }
            continue;
        }
        if (!rel.edge) continue;
        // A record holds only the properties the plan reads: a single hop's whole properties are the stored ones.
        QM_TRY(read_edge_properties(conn, *rel.edge));
        path.edges.push_back(std::move(*rel.edge));
    }
    // No node bound: there is no walk to start from.
    if (path.nodes.empty()) return Assembled{};
    if (has_walk) {
        // The nodes inside a variable-length segment are in no row column: walk the edges from the first node,
        // each next node being the edge's end opposite the current one.
        std::vector<types::Node> walked{path.nodes.front()};
        for (const types::Edge& edge : path.edges) {
            const NodeId at = walked.back().id;
            const NodeId next = at == edge.src ? edge.dst : edge.src;
            QM_ASSIGN_OR_RETURN(types::Node node, storage::node::get_node(conn, next));
            walked.push_back(std::move(node));
        }
        if (path.nodes.size() > 1 && walked.size() > 1) walked.back() = path.nodes.back();
        path.nodes = std::move(walked);
    }
    return Assembled(std::move(path));
}

Result<types::PathValue> build_path_value(Connection& conn, std::vector<NodeId> ids,
                                          std::span<const std::string> types, ast::RelDirection direction) {
    types::PathValue path;
    path.nodes.reserve(ids.size());
    for (const NodeId id : ids) {
        QM_ASSIGN_OR_RETURN(types::Node node, storage::node::get_node(conn, id));
        path.nodes.push_back(std::move(node));
    }
    for (std::size_t at = 1; at < ids.size(); ++at) {
        QM_ASSIGN_OR_RETURN(types::Edge edge, hop_edge(conn, ids[at - 1], ids[at], types, direction));
        path.edges.push_back(std::move(edge));
    }
    return path;
}

Result<std::vector<types::PathValue>> shortest_paths_between(Connection& conn, const ir::ShortestPath& op, NodeId src,
                                                             NodeId dst) {
    std::vector<types::PathValue> paths;
    std::vector<std::vector<NodeId>> found;
    if (op.all) {
        QM_ASSIGN_OR_RETURN(found, storage::edge::all_shortest_paths(conn, src, dst, op.rel_types, op.direction,
                                                                     op.max_hops));
    } else {
        QM_ASSIGN_OR_RETURN(std::optional<std::vector<NodeId>> one,
                            storage::edge::shortest_path(conn, src, dst, op.rel_types, op.direction, op.max_hops));
        if (one) found.push_back(std::move(*one));
    }
    paths.reserve(found.size());
    for (std::vector<NodeId>& ids : found) {
        QM_ASSIGN_OR_RETURN(types::PathValue path, build_path_value(conn, std::move(ids), op.rel_types, op.direction));
        paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace quillmere::cypher::executor::expansion
