// A relationship variable's binding as the row holds it: the one edge of a single hop or the exact walk a list
// of relationships names. The expansions read it before they follow a relationship the row already binds.
#include "cypher/executor/sources/node_search.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace quillmere::cypher::executor::sources {

// Turns what a row holds for a relationship variable into the edges it names. A null pointer
// leaves the result unbound, while a present value that yields no usable edge sets names_nothing,
// so both flags matter before edges is read. A single hop gives at most one edge, a walk its edges
// in list order.
BoundRelationship bound_single_hop(const types::Value* own, const types::Value* src, const types::Value* dst,
                                   const types::Value* type, const types::Value* seq) {
    BoundRelationship bound;
    if (own == nullptr) return bound;
    bound.is_bound = true;
    const types::Edge* edge_value = own->if_edge();
    // The three columns win over the variable's own value, but only together: with one missing or
    // of another kind, the edge value decides alone, seq included.
    if (src != nullptr && src->if_i64() != nullptr && dst != nullptr && dst->if_i64() != nullptr &&
        type != nullptr && type->if_string() != nullptr) {
        NamedEdge edge{*type->if_string(), types::NodeId(static_cast<std::uint64_t>(*src->if_i64())),
                       types::NodeId(static_cast<std::uint64_t>(*dst->if_i64())), std::nullopt};
        // With neither source, seq stays empty and names() accepts each parallel edge.
        if (seq != nullptr && seq->if_i64() != nullptr) {
            edge.seq = *seq->if_i64();
        } else if (edge_value != nullptr) {
            edge.seq = edge_value->seq;
        }
        bound.edges.push_back(std::move(edge));
    } else if (edge_value != nullptr) {
        bound.edges.push_back(NamedEdge{edge_value->label, edge_value->src, edge_value->dst, edge_value->seq});
    } else {
        bound.names_nothing = true;
    }
    return bound;
}

BoundRelationship bound_walk(const types::Value* own) {
    BoundRelationship bound;
    if (own == nullptr) return bound;
    bound.is_bound = true;
    const types::List* list = own->if_list();
    if (list == nullptr) {
        bound.names_nothing = true;
        return bound;
    }
    // An empty list stays bound with no edges and names_nothing false, unlike a value that is no
    // list.
    for (const types::Value& element : *list) {
        const types::Edge* edge = element.if_edge();
        if (edge == nullptr) {
            bound.names_nothing = true;
            // Edges gathered before the bad element go too, so [edge, 5] leaves no partial walk.
            bound.edges.clear();
            return bound;
        }
        bound.edges.push_back(NamedEdge{edge->label, edge->src, edge->dst, edge->seq});
    }
    return bound;
}

const types::List* walk_binding(const types::Value& value) {
    const types::List* list = value.if_list();
    // all_of holds for an empty list, so emptiness is ruled out first.
    if (list == nullptr || list->empty()) return nullptr;
    const bool all_edges =
        std::all_of(list->begin(), list->end(), [](const types::Value& item) { return item.if_edge() != nullptr; });
    return all_edges ? list : nullptr;
}

}  // namespace quillmere::cypher::executor::sources
