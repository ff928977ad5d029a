// MERGE's ON CREATE and ON MATCH items: each SET form applied to a node (with its index and full-text upkeep) or to
// one relationship addressed by its sequence number. Unlike the SET clause, values are stored as they come.
#include "cypher/executor/merge.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/mod.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/util.h"
#include "cypher/executor/write.h"
#include "cypher/executor/write_target.h"
#include "storage/edge/edge.h"
#include "storage/names.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::merge {

namespace {

// Drops every "variable.*" key of `row`.
void drop_keys_of(record::NamedRecord& row, std::string_view variable) {
    // Names are copied out first so that `row` is not changed while its own fields are being
    // walked. The character right after the prefix must be '.': for variable `n`, the key `n.age`
    // is dropped, while `n` itself and `nm.age` stay.
    std::vector<std::string> stale;
    for (const auto& [name, value] : row.fields()) {
        if (name.size() > variable.size() && name.starts_with(variable) && name[variable.size()] == '.') {
            stale.push_back(name);
        }
    }
    for (const std::string& name : stale) row.remove(name);
}

// The result is a view and copies nothing, so `item` must outlive it.
std::string_view variable_of(const ast::SetItem& item) {
    if (const auto* property = item.get_if<ast::Assignment>()) return property->variable;
    if (const auto* label = item.get_if<ast::SetItem::Label>()) return label->variable;
    if (const auto* overwrite = item.get_if<ast::SetItem::MapOverwrite>()) return overwrite->variable;
    // The last form is taken without a test, so an item that is none of the three above must be a
    // MapMerge. A new SetItem form needs its own branch here.
    return item.get<ast::SetItem::MapMerge>().variable;
}

// Storage takes an added label as given, and one holding ':' would read back as two labels: each is checked
// with the name rule before any is added.
Status set_node_labels(Connection& conn, types::NodeId id, const std::vector<std::string>& labels) {
    for (const std::string& label : labels) QM_TRY(storage::validate_name(label));
    QM_TRY(write::add_node_labels_indexed(conn, id, labels));
    return ok_status();
}

write::EdgeTarget edge_target(const EdgeAddress& edge) {
    return write::EdgeTarget{edge.src, edge.dst, edge.type, edge.seq};
}

// What an item's variable names when it is not the merged entity's; none when the item is passed over.
Result<std::optional<EntityTarget>> target_in_row(Connection& conn, const record::NamedRecord& context,
                                                  std::string_view variable) {
    const write::Target target = write::resolve_target(context, variable);
    // The check comes before the target is used, so a variable it refuses fails the item before
    // storage is read or written for it.
    QM_TRY(write::check_update_target(context, variable, target));
    if (const auto* node = std::get_if<write::NodeTarget>(&target)) {
        return std::optional<EntityTarget>(EntityTarget(node->id));
    }
    if (const auto* edge = std::get_if<write::EdgeTarget>(&target)) {
        QM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> seq, write::live_edge_seq(conn, *edge));
        // A relationship deleted earlier in the statement is passed over, not written back.
        if (!seq) return std::optional<EntityTarget>{};
        // The address carries the sequence number just looked up, not the one in the row's target,
        // so later reads and writes use the live one.
        return std::optional<EntityTarget>(EntityTarget(EdgeAddress{edge->src, edge->dst, edge->type, *seq}));
    }
    // Reached when the variable resolved to neither a node nor a relationship. A null held under
    // the bare name passes the item over without an error; anything else that got past the check
    // above is reported as unbound.
    const types::Value* own = context.get(variable);
    if (own != nullptr && own->is_null()) return std::optional<EntityTarget>{};
    return messages::unbound_variable(variable);
}

}  // namespace

// The old keys go first because a property may have been removed since the row was filled: if
// `n.age` was bound and the node now has only `name`, `n.age` would otherwise keep its old value.
void rebind_node(record::NamedRecord& row, const types::Node& node, std::string_view variable) {
    drop_keys_of(row, variable);
    util::populate_node_bindings(row, node, variable);
}

void rebind_relationship(record::NamedRecord& row, const EdgeAddress& edge, types::PropertyMap properties,
                         std::string_view variable) {
    drop_keys_of(row, variable);
    write::bind_relationship(row, variable, edge.src, edge.dst, edge.type, static_cast<std::int64_t>(edge.seq),
                             std::move(properties));
}

// Gives the map for the two whole-map forms. Null counts as an empty map, and a node or
// relationship stands for a copy of its properties, so `SET n = m` can take another entity on its
// right side. Any other value is an error.
Result<types::PropertyMap> resolve_to_map(const ast::Expr& value, const record_view::RecordView& row,
                                          eval::EvalContext& ectx) {
    QM_ASSIGN_OR_RETURN(types::Value resolved, eval::eval_expr(value, row, ectx));
    if (resolved.is_null()) return types::PropertyMap{};
    if (const types::PropertyMap* map = resolved.if_map()) return *map;
    if (const types::Node* node = resolved.if_node()) return node->properties;
    if (const types::Edge* edge = resolved.if_edge()) return edge->properties;
    return messages::set_properties_requires_map();
}

// Writes one item to storage and leaves `context` as it was; apply_merge_items brings the row up
// to date afterwards. Labels return early because they have no expression to evaluate, so neither
// the node nor a copy of the row is needed.
Status apply_merge_set_item_node(Connection& conn, const ast::SetItem& item, types::NodeId id,
                                 const record::NamedRecord& context, eval::EvalContext& ectx) {
    if (const auto* label = item.get_if<ast::SetItem::Label>()) return set_node_labels(conn, id, label->labels);
    QM_ASSIGN_OR_RETURN(const types::Node before, storage::node::get_node(conn, id));
    // The expression is evaluated against a copy of the row in which the variable shows the node
    // as stored now. With a stored `n.count` of 4, `n.count = n.count + 1` writes 5 whatever older
    // value the row held.
    record::NamedRecord row = context;
    rebind_node(row, before, variable_of(item));
    if (const auto* property = item.get_if<ast::Assignment>()) {
        QM_ASSIGN_OR_RETURN(types::Value value, eval::eval_expr(property->value, row, ectx));
        QM_TRY(write::set_node_property_indexed(conn, id, property->property, std::move(value)));
        return ok_status();
    }
    const auto* overwrite = item.get_if<ast::SetItem::MapOverwrite>();
    const ast::Expr& value = overwrite != nullptr ? overwrite->value : item.get<ast::SetItem::MapMerge>().value;
    QM_ASSIGN_OR_RETURN(const types::PropertyMap given, resolve_to_map(value, row, ectx));
    // Both map forms share this call: `=` passes merge as false and `+=` passes it as true.
    QM_TRY(write::write_node_map(conn, id, given, /*merge=*/overwrite == nullptr));
    return ok_status();
}

Status apply_merge_set_item_edge(Connection& conn, const ast::SetItem& item, const EdgeAddress& edge,
                                 const record::NamedRecord& context, eval::EvalContext& ectx) {
    // A relationship has a type, not labels.
    if (item.is<ast::SetItem::Label>()) return ok_status();
    // The sequence number is part of the address because source, target and type alone can fit
    // several parallel relationships.
    QM_ASSIGN_OR_RETURN(types::PropertyMap current,
                        storage::edge::get_edge_properties_at(conn, edge.src, edge.dst, edge.type, edge.seq));
    record::NamedRecord row = context;
    // As for nodes, the right side sees the stored properties through a private copy of the row.
    rebind_relationship(row, edge, std::move(current), variable_of(item));
    if (const auto* property = item.get_if<ast::Assignment>()) {
        QM_ASSIGN_OR_RETURN(types::Value value, eval::eval_expr(property->value, row, ectx));
        return storage::edge::set_edge_property_at(conn, edge.src, edge.dst, edge.type, edge.seq, property->property,
                                                   std::move(value));
    }
    const auto* overwrite = item.get_if<ast::SetItem::MapOverwrite>();
    const ast::Expr& value = overwrite != nullptr ? overwrite->value : item.get<ast::SetItem::MapMerge>().value;
    QM_ASSIGN_OR_RETURN(const types::PropertyMap given, resolve_to_map(value, row, ectx));
    QM_TRY(write::write_edge_map(conn, edge_target(edge), edge.seq, given, /*merge=*/overwrite == nullptr));
    return ok_status();
}

// Items run in order, and `context` is refreshed after each one, so a later item sees earlier
// writes: `n.a = 1, n.b = n.a + 1` leaves `n.b` at 2. The first failure ends the loop and is
// returned; nothing here undoes the items already written.
Status apply_merge_items(Connection& conn, std::span<const ast::SetItem> items, const MergedEntity& merged,
                         record::NamedRecord& context, eval::EvalContext& ectx) {
    for (const ast::SetItem& item : items) {
        const std::string_view variable = variable_of(item);
        EntityTarget target = merged.target;
        // An item may name another variable of the row, and a merged relationship may have no
        // variable at all. In both cases the target comes from the row instead of the merge.
        if (!merged.variable || *merged.variable != variable) {
            QM_ASSIGN_OR_RETURN(std::optional<EntityTarget> found, target_in_row(conn, context, variable));
            // A passed-over item leaves both storage and the row untouched, and the next item
            // still runs.
            if (!found) continue;
            target = std::move(*found);
        }
        if (const types::NodeId* id = target.node()) {
            QM_TRY(apply_merge_set_item_node(conn, item, *id, context, ectx));
        } else {
            QM_TRY(apply_merge_set_item_edge(conn, item, *target.edge(), context, ectx));
        }
        // The row is refreshed in the shape it already has. A variable held as a whole node or
        // relationship value is reread as one; otherwise its bindings are rebuilt from a fresh
        // read of storage, so they show what was really stored.
        const types::Value* own = context.get(variable);
        if (own != nullptr && (own->if_node() != nullptr || own->if_edge() != nullptr)) {
            // An entity the row holds as a value stays one, read afresh.
            QM_TRY(write::refresh_entity_value(conn, context, variable));
        } else if (const types::NodeId* id = target.node()) {
            QM_ASSIGN_OR_RETURN(const types::Node now, storage::node::get_node(conn, *id));
            rebind_node(context, now, variable);
        } else {
            const EdgeAddress& edge = *target.edge();
            QM_ASSIGN_OR_RETURN(types::PropertyMap now,
                                storage::edge::get_edge_properties_at(conn, edge.src, edge.dst, edge.type, edge.seq));
            rebind_relationship(context, edge, std::move(now), variable);
        }
    }
    return ok_status();
}

}  // namespace quillmere::cypher::executor::merge
