// MERGE's searches and creations on storage, which the slot operator (iter_slot/merge_iter.h) runs per record: the
// nodes matching a node pattern, and a whole relationship pattern found or created (each end, then the
// relationship between them in the direction the arrow gives; an undirected pattern runs first to last).
#include "cypher/executor/merge.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cypher/executor/write.h"
#include "storage/edge/edge.h"
#include "storage/index/index.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::merge {

namespace {

// Holds for an empty `labels`, so a pattern without labels accepts any node; labels the node has
// beyond the wanted ones do not count against it.
bool has_every_label(const types::Node& node, std::span<const std::string> labels) {
    return std::all_of(labels.begin(), labels.end(), [&](const std::string& label) {
        return std::find(node.labels.begin(), node.labels.end(), label) != node.labels.end();
    });
}

// The relationship MERGE stands for, from the pattern's end nodes `first` and `last`.
EdgeAddress edge_between(const ast::RelPattern& rel, types::NodeId first, types::NodeId last) {
    // Only an incoming arrow swaps the ends: for (a)<-[:R]-(b) with a = 10 and b = 11 the address
    // runs from 11 to 10. Sequence number 0 is a placeholder until the relationship has been
    // created.
    std::string type = rel.rel_types.empty() ? std::string() : rel.rel_types.front();
    if (rel.direction == ast::RelDirection::Incoming) return EdgeAddress{last, first, std::move(type), 0};
    return EdgeAddress{first, last, std::move(type), 0};
}

// An end of a relationship pattern while it is searched: the node the row binds, or the pattern's labels and
// evaluated properties.
struct SearchEnd {
    // Held by reference, so the pattern must outlive the search.
    const ast::NodePattern& pattern;
    // When set, neither the pattern's labels nor `properties` are tested against the node: the
    // binding alone decides.
    std::optional<types::NodeId> bound;
    types::PropertyMap properties;
};

// Turns the arrow round for a search that starts at the last end; an undirected pattern reads the
// same from both sides and is returned as it is.
ast::RelDirection reversed(ast::RelDirection direction) {
    if (direction == ast::RelDirection::Outgoing) return ast::RelDirection::Incoming;
    if (direction == ast::RelDirection::Incoming) return ast::RelDirection::Outgoing;
    return direction;
}

// The nodes the far end of the pattern may be, seen from `anchor`: the bound node, the anchor itself for a loop,
// else the anchor's neighbours over `type` in `direction` that match the end's pattern.
Result<std::vector<types::NodeId>> far_candidates(Connection& conn, types::NodeId anchor, const SearchEnd& far,
                                                  ast::RelDirection direction, const std::string& type,
                                                  bool is_loop) {
    // Neither a loop nor a bound end is checked here for a relationship to the anchor: the one
    // candidate is handed on, and the edge search that follows yields nothing when there is none.
    if (is_loop) return std::vector<types::NodeId>{anchor};
    if (far.bound) return std::vector<types::NodeId>{*far.bound};
    QM_ASSIGN_OR_RETURN(std::vector<types::NodeId> neighbours,
                        storage::edge::get_neighbors(conn, anchor, type, direction));
    std::vector<types::NodeId> kept;
    for (const types::NodeId id : neighbours) {
        QM_ASSIGN_OR_RETURN(const types::Node node, storage::node::get_node(conn, id));
        // The neighbour search knows only type and direction, so each neighbour is read to test
        // the far end's labels and properties.
        if (node_matches(node, far.pattern.labels, far.properties)) kept.push_back(id);
    }
    return kept;
}

// Every match of the pattern, searched from a bound end when there is one, else from every node matching the
// first end. `direction` is the arrow as written, from `first` to `last`.
Result<std::vector<PatternMatch>> search_relationship(Connection& conn, const SearchEnd& first, const SearchEnd& last,
                                                      ast::RelDirection direction, const std::string& type,
                                                      const types::PropertyMap& wanted, bool is_loop,
                                                      NodeSearch& first_search) {
    // The last end is the anchor only when it alone is bound; with both bound, or neither, the
    // search starts at the first.
    const bool is_anchor_first = first.bound || !last.bound;
    const SearchEnd& near = is_anchor_first ? first : last;
    const SearchEnd& far = is_anchor_first ? last : first;
    // Seen from the anchor: for (a)-[:R]->(b) with only b bound, the search starts at b and the
    // outgoing arrow becomes incoming.
    const ast::RelDirection from_near = is_anchor_first ? direction : reversed(direction);
    std::vector<types::NodeId> anchors;
    if (near.bound) {
        anchors.push_back(*near.bound);
    } else {
        // Neither end is bound: the search starts at the first.
        QM_TRY(first_search.settle(near.properties));
        // The way must be settled before this call, since that is what builds the stream the
        // search reads.
        QM_ASSIGN_OR_RETURN(const std::vector<types::Node> found, first_search.find(near.properties));
        for (const types::Node& node : found) anchors.push_back(node.id);
    }
    std::vector<PatternMatch> matches;
    // `src` and `dst` are the stored direction to look in, `anchor` and `other` the order of the
    // search. The two pairs differ for an incoming arrow, so both are passed.
    const auto add_edges = [&](types::NodeId src, types::NodeId dst, types::NodeId anchor,
                               types::NodeId other) -> Status {
        QM_ASSIGN_OR_RETURN(std::vector<EdgeAddress> edges,
                            find_matching_edges(conn, EdgeAddress{src, dst, type, 0}, wanted));
        for (EdgeAddress& edge : edges) {
            // Puts the nodes back in written order: when the search began at the last end, the
            // anchor is the match's last node.
            matches.push_back(is_anchor_first ? PatternMatch{anchor, other, std::move(edge)}
                                              : PatternMatch{other, anchor, std::move(edge)});
        }
        return ok_status();
    };
    for (const types::NodeId anchor : anchors) {
        QM_ASSIGN_OR_RETURN(const std::vector<types::NodeId> others,
                            far_candidates(conn, anchor, far, from_near, type, is_loop));
        for (const types::NodeId other : others) {
            // With anchor 3 and other 5, outgoing looks at 3 to 5, incoming at 5 to 3, and
            // undirected at both in that order.
            if (from_near != ast::RelDirection::Incoming) QM_TRY(add_edges(anchor, other, anchor, other));
            // The reverse direction of an undirected pattern; for a loop it is the same relationships again.
            const bool is_reverse_searched = from_near == ast::RelDirection::Incoming ||
                                             (from_near == ast::RelDirection::Undirected && other != anchor);
            if (is_reverse_searched) QM_TRY(add_edges(other, anchor, anchor, other));
        }
    }
    return matches;
}

}  // namespace

Status NodeSearch::settle(const types::PropertyMap& properties) {
    if (is_settled_) return ok_status();
    is_settled_ = true;
    const std::string label = labels_.empty() ? std::string() : labels_.front();
    std::vector<storage::index::IndexInfo> indexes;
    // Without properties there is no key to probe an index with, so the indexes are not listed and
    // the label is scanned.
    if (!properties.empty()) {
        QM_ASSIGN_OR_RETURN(indexes, storage::index::list_indexes_for_label(*conn_, label));
    }
    for (const auto& entry : properties) {
        const std::string& key = entry.first;
        // An index over several properties is passed over even when it contains the key. With
        // indexes on (name) and (age, city), the keys age and name settle on name.
        const bool is_indexed = std::any_of(indexes.begin(), indexes.end(), [&](const storage::index::IndexInfo& info) {
            return info.properties.size() == 1 && info.properties.front() == key;
        });
        if (!is_indexed) continue;
        // `key_` and `indexed_` are set together: find() picks its stream by whether `key_` is
        // present.
        key_ = key;
        indexed_ = std::make_unique<read::IndexIdStream>(*conn_, label, std::vector<std::string>{key},
                                                         std::vector<std::string>{key}, nullptr,
                                                         read::IndexIdStream::KeyMatch::SameValue);
        return ok_status();
    }
    // Every node of the label is a candidate: the pattern's test follows.
    scan_ = std::make_unique<read::IndexIdStream>(*conn_, label, std::vector<std::string>(), std::vector<std::string>(),
                                                  nullptr, read::IndexIdStream::KeyMatch::SameValue);
    return ok_status();
}

// Needs settle() to have run. The stream it built is opened again on each search with that
// search's value, so one NodeSearch serves many rows.
Result<std::vector<types::Node>> NodeSearch::find(const types::PropertyMap& properties) {
    read::IndexIdStream* stream = nullptr;
    if (key_) {
        stream = indexed_.get();
        // `properties` must hold the settled key on every search, because the result of the lookup
        // is dereferenced unchecked.
        QM_TRY(stream->open(std::vector<types::Value>{*properties.find(*key_)}));
    } else {
        stream = scan_.get();
        QM_TRY(stream->open({}));
    }
    std::vector<types::Node> found;
    while (true) {
        read::IndexIdStream::NodeRow row;
        QM_ASSIGN_OR_RETURN(const std::optional<types::NodeId> id, stream->next(row));
        if (!id) break;
        types::Node node;
        // The stream may have read the node's row on its way. If not, the node is fetched by id;
        // if it looked and found no row, that is an error; otherwise the bytes are decoded without
        // a second read.
        if (!row.is_read) {
            QM_ASSIGN_OR_RETURN(node, storage::node::get_node(*conn_, *id));
        } else if (!row.bytes) {
            return types::GraphError::node_not_found(*id);
        } else {
            QM_ASSIGN_OR_RETURN(node, storage::node::decode_node(*id, *row.bytes));
        }
        // The stream narrows by one key or by the first label at most. For labels A and B with {x:
        // 1, y: 2} and an index on x, label B and the pair y are tested only here.
        if (node_matches(node, labels_, properties)) found.push_back(std::move(node));
    }
    return found;
}

bool node_matches(const types::Node& node, std::span<const std::string> labels,
                  const types::PropertyMap& properties) {
    return has_every_label(node, labels) && holds_every_pair(node.properties, properties);
}

// The pattern is found whole or created whole. If a node fits an unbound end but no matching
// relationship joins it to the other end, that node is not reused: a new one is created for the
// end.
Result<RelationshipMerge> merge_relationship_pattern(Connection& conn, const ast::NodePattern& first,
                                                     const ast::RelPattern& rel, const ast::NodePattern& last,
                                                     std::optional<types::NodeId> first_bound,
                                                     std::optional<types::NodeId> last_bound,
                                                     PatternProperties properties, NodeSearch& first_search) {
    const bool is_loop = is_loop_pattern(first, last);
    if (is_loop && !last_bound) last_bound = first_bound;
    SearchEnd first_end{first, first_bound, std::move(properties.first)};
    SearchEnd last_end{last, last_bound, std::move(properties.last)};
    // Serves first as the filter of the search and then as the new relationship's properties, so
    // it is kept apart from the maps that are moved into created nodes.
    const types::PropertyMap wanted = std::move(properties.rel);
    const std::string type = rel.rel_types.empty() ? std::string() : rel.rel_types.front();

    RelationshipMerge merged;
    QM_ASSIGN_OR_RETURN(merged.matches, search_relationship(conn, first_end, last_end, rel.direction, type, wanted,
                                                            is_loop, first_search));
    // One match or more ends the merge with nothing written and `was_created` still false.
    if (!merged.matches.empty()) return merged;

    merged.was_created = true;
    // The zero ids are placeholders; each branch below sets them before they are used.
    PatternMatch created{types::NodeId(0), types::NodeId(0), {}};
    if (first_bound) {
        created.first = *first_bound;
    } else {
        QM_ASSIGN_OR_RETURN(const types::Node node,
                            write::create_indexed_node(conn, first.labels, std::move(first_end.properties)));
        created.first = node.id;
    }
    // Tested before the last end's binding, so that an unbound loop creates one node and not two.
    if (is_loop) {
        created.last = created.first;
    } else if (last_bound) {
        created.last = *last_bound;
    } else {
        QM_ASSIGN_OR_RETURN(const types::Node node,
                            write::create_indexed_node(conn, last.labels, std::move(last_end.properties)));
        created.last = node.id;
    }
    // The address follows the stored direction, while `created.first` and `created.last` stay in
    // written order.
    created.edge = edge_between(rel, created.first, created.last);
    QM_ASSIGN_OR_RETURN(created.edge.seq, create_merge_edge(conn, created.edge, wanted));
    merged.matches.push_back(std::move(created));
    return merged;
}

// The test runs one way: stored {x: 1, y: 2} holds wanted {x: 1}, but not the reverse. An empty
// `wanted` is held by anything.
bool holds_every_pair(const types::PropertyMap& stored, const types::PropertyMap& wanted) {
    return std::all_of(wanted.begin(), wanted.end(), [&](const auto& entry) {
        const types::Value* value = stored.find(entry.first);
        return value != nullptr && *value == entry.second;
    });
}

Result<std::vector<EdgeAddress>> find_matching_edges(Connection& conn, const EdgeAddress& ends,
                                                     const types::PropertyMap& wanted) {
    QM_ASSIGN_OR_RETURN(const std::vector<storage::edge::SequencedProperties> parallel,
                        storage::edge::get_all_edge_props(conn, ends.src, ends.dst, ends.type));
    std::vector<EdgeAddress> found;
    // Several relationships may share ends and type, and only the sequence number tells them
    // apart, so each result carries its own.
    for (const auto& [seq, properties] : parallel) {
        if (holds_every_pair(properties, wanted)) found.push_back(EdgeAddress{ends.src, ends.dst, ends.type, seq});
    }
    return found;
}

Result<std::uint64_t> create_merge_edge(Connection& conn, const EdgeAddress& ends, types::PropertyMap properties) {
    QM_ASSIGN_OR_RETURN(const std::int64_t seq,
                        storage::edge::create_edge(conn, ends.src, ends.dst, ends.type, std::move(properties)));
    // Storage hands out a signed number, while an address keeps it unsigned.
    return static_cast<std::uint64_t>(seq);
}

// The first test is needed because two ends without a variable would compare equal, and
// ()-[:R]->() would be taken for a loop.
bool is_loop_pattern(const ast::NodePattern& first, const ast::NodePattern& last) {
    return first.variable && first.variable == last.variable;
}

}  // namespace quillmere::cypher::executor::merge
