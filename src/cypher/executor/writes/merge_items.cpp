// MERGE's items on slot records: each SET form applied to a node (with its index and full-text upkeep) or to one
// relationship addressed by its sequence number, and the entity bound afresh in the record.
#include "cypher/executor/writes/merge_items.h"

#include <algorithm>
#include <span>
#include <variant>

#include "cypher/executor/messages.h"
#include "cypher/executor/writes/storage_writes.h"
#include "cypher/executor/writes/write_target.h"
#include "storage/catalogue/index_info.h"
#include "storage/edge/edge.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "storage/names.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::writes {

namespace {

using record::Record;
using record::SlotId;
using types::Value;

// A form that is not one of the first three is taken to be a MapMerge, because get, unlike get_if,
// has no way to say no. A new SetItem form therefore needs its own line above the last one. The
// name returned is borrowed from the item, which is one reason the items must outlive MergeItems.
std::string_view variable_of(const ast::SetItem& item) {
    if (const auto* property = item.get_if<ast::Assignment>()) return property->variable;
    if (const auto* label = item.get_if<ast::SetItem::Label>()) return label->variable;
    if (const auto* overwrite = item.get_if<ast::SetItem::MapOverwrite>()) return overwrite->variable;
    return item.get<ast::SetItem::MapMerge>().variable;
}

// The value expression of a property or map item; none for a label item.
const ast::Expr* value_of(const ast::SetItem& item) {
    if (const auto* property = item.get_if<ast::Assignment>()) return &property->value;
    if (const auto* overwrite = item.get_if<ast::SetItem::MapOverwrite>()) return &overwrite->value;
    if (const auto* merge = item.get_if<ast::SetItem::MapMerge>()) return &merge->value;
    // The null leaves Item::value empty for a label item. changes_properties_of tells label items
    // apart by that, and the apply functions dereference the value, so a label item has to be
    // dealt with before they evaluate.
    return nullptr;
}

// The map SET v = value / SET v += value stores: null gives {}, a map its entries, a node or relationship its
// properties; anything else (an integer included: it is no node id) fails.
Result<types::PropertyMap> to_map(const Value& value) {
    if (value.is_null()) return types::PropertyMap{};
    if (const types::PropertyMap* map = value.if_map()) return *map;
    if (const types::Node* node = value.if_node()) return node->properties;
    if (const types::Edge* edge = value.if_edge()) return edge->properties;
    return executor::messages::set_properties_requires_map();
}

// True when a property or full-text index of one of `labels` holds `key`: a write of `key` alone moves index
// entries only then.
Result<bool> is_indexed_key(storage::sqlite::Connection& conn, std::span<const std::string> labels,
                            std::string_view key) {
    // The key may stand anywhere in an index's property list: for an index over a and b, a write
    // of b alone counts as much as a write of a.
    const auto holds_key = [key](const std::vector<std::string>& properties) {
        return std::find(properties.begin(), properties.end(), key) != properties.end();
    };
    for (const std::string& label : labels) {
        QM_ASSIGN_OR_RETURN(const std::vector<storage::index::IndexInfo> indexes,
                            storage::index::list_indexes_for_label(conn, label));
        for (const storage::index::IndexInfo& index : indexes) {
            if (holds_key(index.properties)) return true;
        }
    }
    // Property indexes were listed per label above, but full-text indexes come as one list for the
    // whole store, so each is first matched against the node's labels. This list is read only when
    // no property index has settled the answer.
    QM_ASSIGN_OR_RETURN(const std::vector<storage::catalogue::FtsIndexInfo> texts,
                        storage::fts::list_all_fulltext_indexes(conn));
    for (const storage::catalogue::FtsIndexInfo& index : texts) {
        const bool is_of_labels = std::find(labels.begin(), labels.end(), index.label) != labels.end();
        if (is_of_labels && holds_key(index.properties)) return true;
    }
    return false;
}


// Storage takes an added label as given, and one holding ':' would read back as two labels: each is checked
// with the name rule before any is added.
Result<types::Node> set_node_labels(storage::sqlite::Connection& conn, types::NodeId id,
                                    const std::vector<std::string>& labels) {
    for (const std::string& label : labels) QM_TRY(storage::validate_name(label));
    return add_node_labels_indexed(conn, id, labels);
}

}  // namespace

EntitySlots::EntitySlots(const record::RecordSchema& schema, std::string_view variable)
    : layout_(record::variable_layout(schema, variable)), node_(layout_) {
    // The variable's own slot is added by itself because the prefix scan cannot find it. For the
    // variable n and the names n, n.age and nm.age, the prefix "n." takes n.age alone: the dot
    // keeps out both n and the longer variable nm.
    if (layout_.own) all_.push_back(*layout_.own);
    const std::string prefix = std::string(variable) + ".";
    const std::span<const std::string> names = schema.names();
    for (std::size_t position = 0; position < names.size(); ++position) {
        if (names[position].starts_with(prefix)) all_.push_back(record::to_slot_id(position));
    }
}

void EntitySlots::bind_node(const types::Node& node, Record& record) const {
    // Clearing comes first so that a slot the fill does not write ends as null. Without it, n.age
    // would go on showing the old number after an item removed age from the node.
    for (const SlotId slot : all_) record[slot] = Value();
    node_.fill_from_node(node, record);
}

void EntitySlots::bind_edge(const types::Edge& edge, Record& record) const {
    for (const SlotId slot : all_) record[slot] = Value();
    // The sequence number is dereferenced unchecked, so the caller must pass a relationship that
    // has one. Both callers in MergeItems build theirs from an EdgeAddress, which carries it.
    fill_edge_slots(layout_, edge, *edge.seq, record);
}

MergeItems::MergeItems(std::span<const ast::SetItem> items, const record::RecordSchema& schema)
    : layout_(schema) {
    items_.reserve(items.size());
    for (const ast::SetItem& item : items) {
        const std::string_view variable = variable_of(item);
        // The slots and the value expression are resolved against the schema once, here, so that
        // applying an item to a record looks up no names. The last field, the index answer of a
        // property item, stays empty until the first node is written.
        Item bound{&item, variable, EntitySlots(schema, variable), std::nullopt, std::nullopt};
        if (const ast::Expr* value = value_of(item)) bound.value.emplace(*value, schema);
        items_.push_back(std::move(bound));
    }
}

// There are three outcomes: a target to write, an empty optional that tells apply to skip the
// item, and an error that ends the list. The update check runs before any of them is chosen, so
// its error wins over a skip.
Result<std::optional<EntityTarget>> MergeItems::target_in_record(storage::sqlite::Connection& conn, const Item& item,
                                                                 const Record& record) const {
    const record::VariableLayout& slots = item.slots.layout();
    const Target target = resolve_target(layout_, slots, record);
    QM_TRY(check_update_target(layout_, slots, record, target));
    if (const auto* node = std::get_if<NodeTarget>(&target)) {
        return std::optional<EntityTarget>(EntityTarget(node->id));
    }
    if (const auto* edge = std::get_if<EdgeTarget>(&target)) {
        QM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> seq, live_edge_seq(conn, *edge));
        // A relationship deleted earlier in the statement is passed over, not written back.
        if (!seq) return std::optional<EntityTarget>{};
        return std::optional<EntityTarget>(EntityTarget(EdgeAddress{edge->src, edge->dst, edge->type, *seq}));
    }
    // Reached when the variable resolves to neither a node nor a relationship. Only a slot that is
    // shown and holds null is skipped, as for a variable an optional match left empty; a missing
    // slot or any other value is an error.
    const Value* own = layout_.shown(record, slots.own);
    if (own != nullptr && own->is_null()) return std::optional<EntityTarget>{};
    return executor::messages::unbound_variable(item.variable);
}

// Evaluates the item with the node bound as it was before the item, writes the result and returns
// the node as it is afterwards, so the caller need not read it again. Label items must not come
// here, as they have no value to evaluate.
Result<types::Node> MergeItems::apply_to_node(storage::sqlite::Connection& conn, Item& item, bool is_merged,
                                              const types::Node& before, Record& record, eval::EvalContext& ectx) {
    // The reference is to either the record itself or scratch_, which the next item on an entity
    // other than the merged one overwrites. It must not be kept beyond this item.
    const Record& bound =
        evaluation_record(is_merged, record, [&](Record& into) { item.slots.bind_node(before, into); });
    QM_ASSIGN_OR_RETURN(Value value, item.value->evaluate(bound, ectx));
    if (const auto* property = item.item->get_if<ast::Assignment>()) {
        // The indexes of a label set stay as they are for the whole statement: asked once per set.
        if (!item.indexed_for || item.indexed_for->first != before.labels) {
            // Only the last label set is remembered. A thousand nodes in a row labelled Person
            // cost one lookup, while nodes alternating between two label sets cost one each.
            QM_ASSIGN_OR_RETURN(const bool is_indexed, is_indexed_key(conn, before.labels, property->property));
            item.indexed_for.emplace(before.labels, is_indexed);
        }
        return set_known_node_property(conn, before, property->property, std::move(value),
                                       item.indexed_for->second);
    }
    QM_ASSIGN_OR_RETURN(const types::PropertyMap given, to_map(value));
    const bool is_merge = item.item->is<ast::SetItem::MapMerge>();
    QM_ASSIGN_OR_RETURN(PropertyChange change,
                        write_node_map(conn, before.id, given, is_merge));
    // A map item changes properties only, so the labels carry over from the node before it.
    return types::Node{before.id, before.labels, std::move(change.new_properties)};
}

Status MergeItems::apply_to_edge(storage::sqlite::Connection& conn, Item& item, bool is_merged,
                                 const EdgeAddress& edge, Record& record, eval::EvalContext& ectx) {
    // A relationship has a type, not labels.
    if (item.item->is<ast::SetItem::Label>()) return ok_status();
    // Relationships have no counterpart to the known node: the properties are read for each item,
    // which is how a second item sees what the first one wrote.
    QM_ASSIGN_OR_RETURN(types::PropertyMap current,
                        storage::edge::get_edge_properties_at(conn, edge.src, edge.dst, edge.type, edge.seq));
    const types::Edge before{edge.src, edge.dst, edge.type, std::move(current), static_cast<std::int64_t>(edge.seq)};
    const Record& bound =
        evaluation_record(is_merged, record, [&](Record& into) { item.slots.bind_edge(before, into); });
    QM_ASSIGN_OR_RETURN(Value value, item.value->evaluate(bound, ectx));
    if (const auto* property = item.item->get_if<ast::Assignment>()) {
        // The sequence number picks out one relationship among those sharing both ends and the
        // type, so parallel ones keep their properties.
        return storage::edge::set_edge_property_at(conn, edge.src, edge.dst, edge.type, edge.seq, property->property,
                                                   std::move(value));
    }
    QM_ASSIGN_OR_RETURN(const types::PropertyMap given, to_map(value));
    const EdgeTarget target{edge.src, edge.dst, edge.type, edge.seq};
    QM_TRY(write_edge_map(conn, target, edge.seq, given, item.item->is<ast::SetItem::MapMerge>()));
    return ok_status();
}

Status MergeItems::rebind(storage::sqlite::Connection& conn, const Item& item, const EntityTarget& target,
                          const types::Node* now, Record& record) const {
    // An entity the record holds as a value stays one, its slots bound as for a matched one.
    const std::optional<SlotId> own = item.slots.own();
    // This has to be settled before the binding below, which clears the variable's own slot and
    // with it the sign that the record held the entity as a value.
    const bool is_value = own && (record[*own].if_node() != nullptr || record[*own].if_edge() != nullptr);
    if (now != nullptr) {
        item.slots.bind_node(*now, record);
        if (is_value) record[*own] = Value(*now);
        return ok_status();
    }
    // A null node means the target is a relationship. Its properties are read back from the store
    // because apply_to_edge returns only a status.
    const EdgeAddress& edge = *target.edge();
    QM_ASSIGN_OR_RETURN(types::PropertyMap properties,
                        storage::edge::get_edge_properties_at(conn, edge.src, edge.dst, edge.type, edge.seq));
    types::Edge stored{edge.src, edge.dst, edge.type, std::move(properties), static_cast<std::int64_t>(edge.seq)};
    item.slots.bind_edge(stored, record);
    if (is_value) record[*own] = Value(std::move(stored));
    return ok_status();
}

// Each item goes through the same steps: refresh the record, find the target, write it, note the
// change in the log, bind the entity afresh, then refresh the other variables. The note has to
// precede the last refresh, which goes by the log.
Status MergeItems::apply(storage::sqlite::Connection& conn, const MergedTarget& merged,
                         std::optional<types::Node>& known, Record& record, eval::EvalContext& ectx,
                         ItemWrites& writes) {
    for (Item& item : items_) {
        QM_ASSIGN_OR_RETURN(writes.since, writes.refresh.refresh(conn, record, writes.since));
        // An unnamed merged relationship matches no item's variable, so with one every item looks
        // up its target in the record instead.
        const bool is_merged = merged.variable && *merged.variable == item.variable;
        EntityTarget target = merged.target;
        if (!is_merged) {
            QM_ASSIGN_OR_RETURN(std::optional<EntityTarget> found, target_in_record(conn, item, record));
            // A skipped item writes nothing, so it also leaves no note in the log and needs no
            // rebinding.
            if (!found) continue;
            target = std::move(*found);
        }
        if (const types::NodeId* id = target.node()) {
            types::Node now;
            if (const auto* label = item.item->get_if<ast::SetItem::Label>()) {
                QM_ASSIGN_OR_RETURN(now, set_node_labels(conn, *id, label->labels));
            } else if (known && known->id == *id) {
                // The comparison is by id, not by variable. If m names the same node as the merged
                // n, an item on m starts from the known node and updates it. This matters because
                // a property write stores the whole property set: starting from an outdated copy
                // would undo the earlier item's change.
                QM_ASSIGN_OR_RETURN(now, apply_to_node(conn, item, is_merged, *known, record, ectx));
            } else {
                QM_ASSIGN_OR_RETURN(const types::Node before, storage::node::get_node(conn, *id));
                QM_ASSIGN_OR_RETURN(now, apply_to_node(conn, item, is_merged, before, record, ectx));
            }
            QM_TRY(writes.log.note_node(*id, writes.memory));
            // The node is lent to rebind here and only moved into the known node afterwards, so
            // these two steps cannot change places.
            QM_TRY(rebind(conn, item, target, &now, record));
            // A change to another node leaves the merged one as it was.
            if (known && known->id == now.id) known = std::move(now);
        } else {
            const EdgeAddress& edge = *target.edge();
            QM_TRY(apply_to_edge(conn, item, is_merged, edge, record, ectx));
            QM_TRY(writes.log.note_edge(edge.src, edge.dst, edge.type, writes.memory));
            QM_TRY(rebind(conn, item, target, nullptr, record));
        }
        // The item's own variable is passed along because rebind has just brought it up to date;
        // the refresh is for other variables bound to the same entity.
        QM_ASSIGN_OR_RETURN(writes.since, writes.refresh.refresh(conn, record, writes.since, item.variable));
    }
    return ok_status();
}

// Walks the expression with an explicit stack instead of recursion. With n excluded, m.age + 1
// pushes m.age and 1 and passes, whereas n.age + 1 fails once n.age is popped.
bool is_record_local(const ast::Expr& expr, std::string_view excluded) {
    using Kind = ast::ExprKindCases;
    std::vector<const ast::Expr*> pending{&expr};
    while (!pending.empty()) {
        // The reference stays valid after the pop, since the stack holds only pointers and the
        // node itself belongs to the expression tree.
        const ast::ExprKind& kind = pending.back()->kind;
        pending.pop_back();
        if (kind.is<Kind::Literal>() || kind.is<Kind::Parameter>()) continue;
        if (const auto* property = kind.get_if<Kind::Property>()) {
            if (property->variable == excluded) return false;
        } else if (const auto* variable = kind.get_if<Kind::Variable>()) {
            if (variable->name == excluded) return false;
        } else if (const auto* binary = kind.get_if<Kind::BinaryOp>()) {
            pending.push_back(&*binary->left);
            pending.push_back(&*binary->right);
        } else if (const auto* negated = kind.get_if<Kind::Not>()) {
            pending.push_back(&*negated->operand);
        } else if (const auto* is_null = kind.get_if<Kind::IsNull>()) {
            pending.push_back(&*is_null->operand);
        } else if (const auto* is_not_null = kind.get_if<Kind::IsNotNull>()) {
            pending.push_back(&*is_not_null->operand);
        } else {
            // Any kind not listed above is refused, function calls and subqueries among them. A
            // new expression kind is thus refused until someone adds it here.
            return false;
        }
    }
    return true;
}

// An empty list gives true, as it does in the two checks that follow. A label item, a map item or
// an item on another variable gives false.
bool MergeItems::sets_properties_from_record(std::string_view variable) const {
    return std::all_of(items_.begin(), items_.end(), [variable](const Item& item) {
        const auto* property = item.item->get_if<ast::Assignment>();
        return property != nullptr && property->variable == variable && is_record_local(property->value, variable);
    });
}

bool MergeItems::sets_properties_locally(std::string_view variable) const {
    return std::all_of(items_.begin(), items_.end(), [variable](const Item& item) {
        const auto* property = item.item->get_if<ast::Assignment>();
        // Nothing is excluded here, so n.count = n.count + 1 passes this check for n but fails
        // sets_properties_from_record.
        return property != nullptr && property->variable == variable && is_record_local(property->value, {});
    });
}

// Having a value is what marks an item as a property or map item, so map forms count here, unlike
// in the two checks above.
bool MergeItems::changes_properties_of(std::string_view variable) const {
    return std::all_of(items_.begin(), items_.end(),
                       [variable](const Item& item) { return item.value && item.variable == variable; });
}

Status MergeItems::apply_to_properties(types::PropertyMap& properties, const Record& record,
                                       eval::EvalContext& ectx) {
    for (Item& item : items_) {
        // Callers must have checked the list with sets_properties_from_record, since every item is
        // taken to be an assignment. The record is not updated between items, so an item that read
        // the variable itself would miss the earlier ones.
        const ast::Assignment& property = item.item->get<ast::Assignment>();
        QM_ASSIGN_OR_RETURN(Value value, item.value->evaluate(record, ectx));
        // The name is checked after the value is evaluated, the same order as when the item is
        // applied to a stored node, so an item wrong in both ways reports the evaluation error
        // either way.
        QM_TRY(storage::validate_name(property.property));
        if (value.is_null()) {
            properties.erase(property.property);
        } else {
            properties.insert_or_assign(property.property, std::move(value));
        }
    }
    return ok_status();
}

Result<types::Node> set_known_node_property(storage::sqlite::Connection& conn, const types::Node& before,
                                            std::string_view key, Value value, bool is_indexed) {
    QM_TRY(storage::validate_name(key));
    // The change is made on a copy because the index updates below need the properties from before
    // the write as well as those after it.
    types::Node after = before;
    if (value.is_null()) {
        after.properties.erase(key);
    } else {
        after.properties.insert_or_assign(std::string(key), std::move(value));
    }
    // The record is rewritten with the full property set, not the one key, so anything missing
    // from the node passed in is lost from the store.
    QM_TRY(storage::node::rewrite_node_properties(conn, after.id, after.labels, after.properties));
    // An index without the key keeps its entry as it is.
    if (is_indexed) {
        QM_TRY(storage::index::update_indexes_for_node(conn, after.id, after.labels, &before.properties,
                                                       after.properties));
        QM_TRY(storage::fts::update_fts_for_node(conn, after.id, after.labels, &before.properties,
                                                 after.properties));
    }
    return after;
}

}  // namespace quillmere::cypher::executor::writes
