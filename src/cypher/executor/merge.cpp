// Standalone MERGE, and the pattern evaluation and node search both MERGE operators share. A node pattern is found
// (lowest id first) or created; a relationship pattern finds or creates each end, then the relationship between
// them in the direction the arrow gives (an undirected pattern runs first to last).
#include "cypher/executor/merge.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/mod.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/subquery.h"
#include "cypher/executor/write.h"
#include "storage/edge/edge.h"
#include "storage/index/index.h"
#include "storage/node/node.h"
#include "types/internal_error.h"

namespace quillmere::cypher::executor::merge {

namespace {

bool has_every_label(const types::Node& node, std::span<const std::string> labels) {
    return std::all_of(labels.begin(), labels.end(), [&](const std::string& label) {
        return std::find(node.labels.begin(), node.labels.end(), label) != node.labels.end();
    });
}

// The first pattern key, in key order, that a single-property index of `label` covers.
Result<const std::string*> first_indexed_key(Connection& conn, std::string_view label,
                                             const types::PropertyMap& properties) {
    if (properties.empty()) return static_cast<const std::string*>(nullptr);
    QM_ASSIGN_OR_RETURN(std::vector<storage::index::IndexInfo> indexes,
                        storage::index::list_indexes_for_label(conn, label));
    for (const auto& entry : properties) {
        const std::string& key = entry.first;
        const bool is_indexed = std::any_of(indexes.begin(), indexes.end(), [&](const storage::index::IndexInfo& info) {
            return info.properties.size() == 1 && info.properties.front() == key;
        });
        if (is_indexed) return &key;
    }
    return static_cast<const std::string*>(nullptr);
}

// The relationship MERGE stands for, from the pattern's end nodes `first` and `last`.
EdgeAddress edge_between(const ast::RelPattern& rel, types::NodeId first, types::NodeId last) {
    std::string type = rel.rel_types.empty() ? std::string() : rel.rel_types.front();
    if (rel.direction == ast::RelDirection::Incoming) return EdgeAddress{last, first, std::move(type), 0};
    return EdgeAddress{first, last, std::move(type), 0};
}

// An end of a relationship pattern while it is searched: the node the row binds, or the pattern's labels and
// evaluated properties.
struct SearchEnd {
    const ast::NodePattern& pattern;
    std::optional<types::NodeId> bound;
    types::PropertyMap properties;
};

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
    if (is_loop) return std::vector<types::NodeId>{anchor};
    if (far.bound) return std::vector<types::NodeId>{*far.bound};
    QM_ASSIGN_OR_RETURN(std::vector<types::NodeId> neighbours,
                        storage::edge::get_neighbors(conn, anchor, type, direction));
    std::vector<types::NodeId> kept;
    for (const types::NodeId id : neighbours) {
        QM_ASSIGN_OR_RETURN(const types::Node node, storage::node::get_node(conn, id));
        if (node_matches(node, far.pattern.labels, far.properties)) kept.push_back(id);
    }
    return kept;
}

// Every match of the pattern, searched from a bound end when there is one, else from every node matching the
// first end. `direction` is the arrow as written, from `first` to `last`.
Result<std::vector<PatternMatch>> search_relationship(Connection& conn, const SearchEnd& first, const SearchEnd& last,
                                                      ast::RelDirection direction, const std::string& type,
                                                      const types::PropertyMap& wanted, bool is_loop) {
    const bool is_anchor_first = first.bound || !last.bound;
    const SearchEnd& near = is_anchor_first ? first : last;
    const SearchEnd& far = is_anchor_first ? last : first;
    const ast::RelDirection from_near = is_anchor_first ? direction : reversed(direction);
    std::vector<types::NodeId> anchors;
    if (near.bound) {
        anchors.push_back(*near.bound);
    } else {
        QM_ASSIGN_OR_RETURN(const std::vector<types::Node> found,
                            find_matching_nodes(conn, near.pattern.labels, near.properties));
        for (const types::Node& node : found) anchors.push_back(node.id);
    }
    std::vector<PatternMatch> matches;
    const auto add_edges = [&](types::NodeId src, types::NodeId dst, types::NodeId anchor,
                               types::NodeId other) -> Status {
        QM_ASSIGN_OR_RETURN(std::vector<EdgeAddress> edges,
                            find_matching_edges(conn, EdgeAddress{src, dst, type, 0}, wanted));
        for (EdgeAddress& edge : edges) {
            matches.push_back(is_anchor_first ? PatternMatch{anchor, other, std::move(edge)}
                                              : PatternMatch{other, anchor, std::move(edge)});
        }
        return ok_status();
    };
    for (const types::NodeId anchor : anchors) {
        QM_ASSIGN_OR_RETURN(const std::vector<types::NodeId> others,
                            far_candidates(conn, anchor, far, from_near, type, is_loop));
        for (const types::NodeId other : others) {
            if (from_near != ast::RelDirection::Incoming) QM_TRY(add_edges(anchor, other, anchor, other));
            // The reverse direction of an undirected pattern; for a loop it is the same relationships again.
            const bool is_reverse_searched = from_near == ast::RelDirection::Incoming ||
                                             (from_near == ast::RelDirection::Undirected && other != anchor);
            if (is_reverse_searched) QM_TRY(add_edges(other, anchor, anchor, other));
        }
    }
    return matches;
}

[[noreturn]] void unreachable_shape() {
    throw InternalError("internal error: entered unreachable code: MERGE pattern validated at plan time");
}

Result<record::NamedRecord> merge_node_form(Connection& conn, const ir::Merge& op, const ast::NodePattern& pattern,
                                            eval::EvalContext& ectx) {
    const record::NamedRecord empty;
    QM_ASSIGN_OR_RETURN(const MergedNode merged, find_or_create_merge_node(conn, pattern, empty, ectx));
    const std::string variable = pattern.variable.value_or(std::string(kDefaultVariable));
    record::NamedRecord row;
    QM_TRY(apply_merge_items(conn, merged.was_created ? op.on_create : op.on_match,
                             MergedEntity{variable, merged.node.id}, row, ectx));
    QM_TRY(bind_merged_node(conn, row, merged.node.id, variable, op.pattern.path_variable));
    return row;
}

// The whole pattern is matched; of several matches the first is the one merged, so the operator yields one row.
Result<record::NamedRecord> merge_relationship_form(Connection& conn, const ir::Merge& op,
                                                    const ast::NodePattern& first_pattern,
                                                    const ast::RelPattern& rel,
                                                    const ast::NodePattern& last_pattern, eval::EvalContext& ectx) {
    const record::NamedRecord empty;
    QM_ASSIGN_OR_RETURN(RelationshipMerge merged,
                        merge_relationship_pattern(conn, first_pattern, rel, last_pattern, std::nullopt,
                                                   std::nullopt, empty, ectx));
    const PatternMatch& match = merged.matches.front();
    record::NamedRecord row;
    QM_ASSIGN_OR_RETURN(const types::Node first, storage::node::get_node(conn, match.first));
    if (first_pattern.variable) rebind_node(row, first, *first_pattern.variable);
    if (last_pattern.variable && last_pattern.variable != first_pattern.variable) {
        QM_ASSIGN_OR_RETURN(const types::Node last, storage::node::get_node(conn, match.last));
        rebind_node(row, last, *last_pattern.variable);
    }
    // The items leave the ends they change bound afresh in the row.
    QM_TRY(apply_merge_items(conn, merged.was_created ? op.on_create : op.on_match,
                             MergedEntity{rel.variable, match.edge}, row, ectx));
    QM_ASSIGN_OR_RETURN(const types::Node first_now, storage::node::get_node(conn, match.first));
    QM_ASSIGN_OR_RETURN(const types::Node last_now, storage::node::get_node(conn, match.last));
    QM_TRY(bind_merged_edge(conn, row, match.edge, rel.variable, op.pattern.path_variable, first_now, last_now));
    return row;
}

}  // namespace

Result<types::PropertyMap> eval_pattern_properties(const ast::PropertyMap& properties,
                                                   const record_view::RecordView& row, eval::EvalContext& ectx) {
    types::PropertyMap out;
    out.reserve(properties.size());
    for (const auto& [key, expression] : properties) {
        QM_ASSIGN_OR_RETURN(types::Value value, eval::eval_expr(expression, row, ectx));
        if (value.is_null()) return messages::merge_null_property();
        out.insert_or_assign(key, std::move(value));
    }
    return out;
}

Result<std::vector<types::Node>> find_matching_nodes(Connection& conn, std::span<const std::string> labels,
                                                     const types::PropertyMap& properties) {
    const std::string_view first_label = labels.empty() ? std::string_view() : std::string_view(labels.front());
    QM_ASSIGN_OR_RETURN(const std::string* indexed_key, first_indexed_key(conn, first_label, properties));
    std::vector<types::Node> candidates;
    if (indexed_key != nullptr) {
        QM_ASSIGN_OR_RETURN(const std::vector<types::NodeId> ids,
                            storage::index::index_lookup(conn, first_label, *indexed_key,
                                                         *properties.find(*indexed_key)));
        candidates.reserve(ids.size());
        for (const types::NodeId id : ids) {
            QM_ASSIGN_OR_RETURN(types::Node node, storage::node::get_node(conn, id));
            candidates.push_back(std::move(node));
        }
    } else {
        QM_ASSIGN_OR_RETURN(candidates, storage::node::find_nodes_by_label(conn, first_label));
    }
    std::erase_if(candidates, [&](const types::Node& node) { return !node_matches(node, labels, properties); });
    return candidates;
}

bool node_matches(const types::Node& node, std::span<const std::string> labels,
                  const types::PropertyMap& properties) {
    return has_every_label(node, labels) && holds_every_pair(node.properties, properties);
}

Result<RelationshipMerge> merge_relationship_pattern(Connection& conn, const ast::NodePattern& first,
                                                     const ast::RelPattern& rel, const ast::NodePattern& last,
                                                     std::optional<types::NodeId> first_bound,
                                                     std::optional<types::NodeId> last_bound,
                                                     const record_view::RecordView& row, eval::EvalContext& ectx) {
    const bool is_loop = first.variable && first.variable == last.variable;
    if (is_loop && !last_bound) last_bound = first_bound;
    SearchEnd first_end{first, first_bound, {}};
    SearchEnd last_end{last, last_bound, {}};
    if (!first_bound) {
        QM_ASSIGN_OR_RETURN(first_end.properties, eval_pattern_properties(first.properties, row, ectx));
    }
    if (!last_bound) {
        QM_ASSIGN_OR_RETURN(last_end.properties, eval_pattern_properties(last.properties, row, ectx));
    }
    QM_ASSIGN_OR_RETURN(const types::PropertyMap wanted, eval_pattern_properties(rel.properties, row, ectx));
    const std::string type = rel.rel_types.empty() ? std::string() : rel.rel_types.front();

    RelationshipMerge merged;
    QM_ASSIGN_OR_RETURN(merged.matches, search_relationship(conn, first_end, last_end, rel.direction, type, wanted,
                                                            is_loop));
    if (!merged.matches.empty()) return merged;

    merged.was_created = true;
    PatternMatch created{types::NodeId(0), types::NodeId(0), {}};
    if (first_bound) {
        created.first = *first_bound;
    } else {
        QM_ASSIGN_OR_RETURN(const types::Node node,
                            write::create_indexed_node(conn, first.labels, std::move(first_end.properties)));
        created.first = node.id;
    }
    if (is_loop) {
        created.last = created.first;
    } else if (last_bound) {
        created.last = *last_bound;
    } else {
        QM_ASSIGN_OR_RETURN(const types::Node node,
                            write::create_indexed_node(conn, last.labels, std::move(last_end.properties)));
        created.last = node.id;
    }
    created.edge = edge_between(rel, created.first, created.last);
    QM_ASSIGN_OR_RETURN(created.edge.seq, create_merge_edge(conn, created.edge, wanted));
    merged.matches.push_back(std::move(created));
    return merged;
}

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
    for (const auto& [seq, properties] : parallel) {
        if (holds_every_pair(properties, wanted)) found.push_back(EdgeAddress{ends.src, ends.dst, ends.type, seq});
    }
    return found;
}

Result<std::uint64_t> create_merge_edge(Connection& conn, const EdgeAddress& ends, types::PropertyMap properties) {
    QM_ASSIGN_OR_RETURN(const std::int64_t seq,
                        storage::edge::create_edge(conn, ends.src, ends.dst, ends.type, std::move(properties)));
    return static_cast<std::uint64_t>(seq);
}

Status bind_merged_node(Connection& conn, record::NamedRecord& row, types::NodeId id, std::string_view variable,
                        const std::optional<std::string>& path_variable) {
    QM_ASSIGN_OR_RETURN(types::Node node, storage::node::get_node(conn, id));
    rebind_node(row, node, variable);
    if (path_variable) row.set(*path_variable, types::Value(types::PathValue::single(std::move(node))));
    return ok_status();
}

Status bind_merged_edge(Connection& conn, record::NamedRecord& row, const EdgeAddress& edge,
                        const std::optional<std::string>& variable, const std::optional<std::string>& path_variable,
                        const types::Node& first, const types::Node& last) {
    QM_ASSIGN_OR_RETURN(types::PropertyMap properties,
                        storage::edge::get_edge_properties_at(conn, edge.src, edge.dst, edge.type, edge.seq));
    if (path_variable) {
        types::PathValue path;
        path.nodes = {first, last};
        path.edges.push_back(types::Edge{edge.src, edge.dst, edge.type, properties,
                                         static_cast<std::int64_t>(edge.seq)});
        row.set(*path_variable, types::Value(std::move(path)));
    }
    if (variable) rebind_relationship(row, edge, std::move(properties), *variable);
    return ok_status();
}

Result<MergedNode> find_or_create_merge_node(Connection& conn, const ast::NodePattern& pattern,
                                             const record_view::RecordView& row, eval::EvalContext& ectx) {
    QM_ASSIGN_OR_RETURN(types::PropertyMap properties, eval_pattern_properties(pattern.properties, row, ectx));
    QM_ASSIGN_OR_RETURN(std::vector<types::Node> found, find_matching_nodes(conn, pattern.labels, properties));
    if (!found.empty()) return MergedNode{std::move(found.front()), false};
    QM_ASSIGN_OR_RETURN(types::Node created, write::create_indexed_node(conn, pattern.labels, std::move(properties)));
    return MergedNode{std::move(created), true};
}

Result<Rows> exec_merge(Connection& conn, const ir::Merge& op, const ExecContext& ctx) {
    eval::EvalContext ectx = subquery::make_eval_context(conn, ctx);
    const std::vector<ast::PatternElement>& elements = op.pattern.elements;
    Rows rows;
    if (elements.size() == 1) {
        const auto* node = elements.front().get_if<ast::NodePattern>();
        if (node == nullptr) unreachable_shape();
        QM_ASSIGN_OR_RETURN(record::NamedRecord row, merge_node_form(conn, op, *node, ectx));
        rows.push_back(std::move(row));
        return rows;
    }
    if (elements.size() != 3) unreachable_shape();
    const auto* first = elements[0].get_if<ast::NodePattern>();
    const auto* rel = elements[1].get_if<ast::RelPattern>();
    const auto* last = elements[2].get_if<ast::NodePattern>();
    if (first == nullptr || rel == nullptr || last == nullptr) unreachable_shape();
    if (rel->rel_types.size() != 1 || rel->var_length) unreachable_shape();
    QM_ASSIGN_OR_RETURN(record::NamedRecord row, merge_relationship_form(conn, op, *first, *rel, *last, ectx));
    rows.push_back(std::move(row));
    return rows;
}

}  // namespace quillmere::cypher::executor::merge
