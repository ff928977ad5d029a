// The SET and REMOVE operators, the property-value check of SET, and the node and relationship changes that
// MERGE's actions share with them. Every change goes through storage first; the row's own keys then follow what
// was stored, so later clauses of the statement read the new state from the row.
#include "cypher/executor/write.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/subquery.h"
#include "cypher/record/reserved_keys.h"
#include "stats/stats.h"
#include "storage/edge/edge.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/failure.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "storage/kv/be64.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::write {

namespace {

using storage::sqlite::Connection;

// Gives "A:B" for the labels A and B, and an empty string for a node without labels.
std::string join_labels(const std::vector<std::string>& labels) {
    std::string joined;
    for (std::size_t at = 0; at < labels.size(); ++at) {
        if (at > 0) joined.push_back(':');
        joined.append(labels[at]);
    }
    return joined;
}

// Stores a node record under its id as given, the label column being its labels joined with ":".
Status put_node_record(Connection& conn, types::NodeId id, const types::NodeRecord& record) {
    storage::encoding::Bytes bytes;
    // The record is encoded before storage is touched, so one that cannot be encoded returns its
    // error with nothing written. The joined column and the encoded record take their labels from
    // the same `record`, which keeps the two in agreement.
    const Status encoded = storage::encoding::encode_node_record(record, bytes);
    if (!encoded.ok()) return storage::encoding::coder_failure(encoded.error());
    return storage::node::put_node(conn, storage::kv::encode_be64(id.value), join_labels(record.labels), bytes);
}

// Moves a node's property and full-text index entries from the old property map to `after`. Both
// calls get the same label list, so this fits only changes that leave the labels as they were. The
// node record itself is written by the callers.
Status move_index_entries(Connection& conn, const types::Node& before, const types::PropertyMap& after) {
    QM_TRY(storage::index::update_indexes_for_node(conn, before.id, before.labels, &before.properties, after));
    return storage::fts::update_fts_for_node(conn, before.id, before.labels, &before.properties, after);
}

// The property map `given` makes of `old`: merged into it, or replacing it (null entries skipped).
types::PropertyMap combine(const types::PropertyMap& old, const types::PropertyMap& given, bool merge) {
    // With old {a: 1, b: 2} and given {a: null, c: 3}, a merge yields {b: 2, c: 3} and a
    // replacement yields {c: 3}.
    types::PropertyMap out = merge ? old : types::PropertyMap{};
    for (const auto& [key, value] : given) {
        if (value.is_null()) {
            // A null deletes the key only when merging; a replacement starts from an empty map, so
            // skipping the entry is enough.
            if (merge) out.erase(key);
            continue;
        }
        out.insert_or_assign(key, value);
    }
    return out;
}

// Brings one property key of the row in line with a value already stored. A null removes the key
// rather than binding null, and a reserved name is passed over so that a property cannot overwrite
// the row's bookkeeping under the same key.
void set_row_property(record::NamedRecord& row, std::string_view variable, std::string_view key,
                      types::Value value) {
    if (record::is_reserved_property(key)) return;
    if (value.is_null()) {
        row.remove(field_key(variable, key));
    } else {
        row.set(field_key(variable, key), std::move(value));
    }
}

// Rewrites the row's label list and joined label text of `variable` with `change` applied to the list; a row
// that holds no label list keeps its keys.
template <class Change>
void rebind_labels(record::NamedRecord& row, std::string_view variable, Change change) {
    const std::string list_key = field_key(variable, "__labels");
    const types::Value* current = row.get(list_key);
    if (current == nullptr || current->if_list() == nullptr) return;
    // The list is copied because `current` points into the row, which the two sets below modify.
    types::List labels = *current->if_list();
    change(labels);
    // The text has to be built before the next line moves `labels` away.
    row.set(field_key(variable, "__label"), types::Value(joined_row_labels(labels)));
    row.set(list_key, types::Value(std::move(labels)));
}

// The label's text, or an empty view for an element that is not a string, which therefore sorts
// first. The view points into `label` and is good only while that value stays unchanged.
std::string_view label_text(const types::Value& label) {
    const std::string* text = label.if_string();
    return text != nullptr ? std::string_view(*text) : std::string_view();
}

// Applies one `variable.property = value` item: resolve and check the target, evaluate and
// validate the value, write it to storage, then update the row. The row comes last, so a failed
// write never shows in it.
Status set_property_item(Connection& conn, record::NamedRecord& row, const ast::Assignment& item,
                         eval::EvalContext& ectx) {
    const Target target = resolve_target(row, item.variable);
    QM_TRY(check_update_target(row, item.variable, target));
    if (const auto* edge = std::get_if<EdgeTarget>(&target)) {
        QM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> seq, live_edge_seq(conn, *edge));
        // A relationship without a live sequence number is skipped quietly, before its value is
        // evaluated, so an error in the expression does not surface either.
        if (!seq) return ok_status();
        QM_ASSIGN_OR_RETURN(types::Value value, eval::eval_expr(item.value, row, ectx));
        QM_TRY(validate_property_value(value));
        QM_TRY(storage::edge::set_edge_property_at(conn, edge->src, edge->dst, edge->type, *seq, item.property,
                                                   value));
        set_row_property(row, item.variable, item.property, std::move(value));
        return ok_status();
    }
    const auto* node = std::get_if<NodeTarget>(&target);
    // A target that passed the check but is neither a relationship nor a node leaves storage and
    // row as they are.
    if (node == nullptr) return ok_status();
    // The node is read before the value is evaluated, so a node that is gone fails without evaluating.
    QM_ASSIGN_OR_RETURN(const types::Node before, storage::node::get_node(conn, node->id));
    QM_ASSIGN_OR_RETURN(types::Value value, eval::eval_expr(item.value, row, ectx));
    QM_TRY(validate_property_value(value));
    // `before` is handed on so that the node is not read a second time; `value` is passed as a
    // copy because the row still needs it.
    QM_TRY(set_read_node_property(conn, before, item.property, value));
    set_row_property(row, item.variable, item.property, std::move(value));
    return ok_status();
}

// Applies a whole map to one entity, merged into its properties or replacing them as `op.merge`
// says. The write returns the old and new maps, and the row is rebound from those rather than from
// the given map, so keys that a replacement dropped leave the row too.
Status set_properties_row(Connection& conn, record::NamedRecord& row, const ir::SetProperties& op,
                          eval::EvalContext& ectx) {
    const Target target = resolve_target(row, op.variable);
    QM_TRY(check_update_target(row, op.variable, target));
    if (std::holds_alternative<std::monostate>(target)) return ok_status();
    const auto* edge = std::get_if<EdgeTarget>(&target);
    // Filled only for a relationship, and checked there, which is what allows the `*seq` further
    // down.
    std::optional<std::uint64_t> seq;
    if (edge != nullptr) {
        QM_ASSIGN_OR_RETURN(seq, live_edge_seq(conn, *edge));
        if (!seq) return ok_status();
    }
    QM_ASSIGN_OR_RETURN(const types::Value value, eval::eval_expr(op.value, row, ectx));
    // A null in place of the map changes nothing, even in the replacing form; other values that
    // are not maps are an error.
    if (value.is_null()) return ok_status();
    const types::PropertyMap* given = value.if_map();
    if (given == nullptr) return messages::set_properties_requires_map();
    PropertyChange change;
    if (edge != nullptr) {
        // The entries are checked before the write begins, so a bad one leaves the relationship's
        // properties unwritten.
        for (const auto& [key, entry] : *given) QM_TRY(validate_property_value(entry));
        QM_ASSIGN_OR_RETURN(change, write_edge_map(conn, *edge, *seq, *given, op.merge));
    } else {
        // The empty target and the relationship are ruled out by now; std::get would throw on
        // anything but a NodeTarget.
        QM_ASSIGN_OR_RETURN(change, write_node_map(conn, std::get<NodeTarget>(target).id, *given, op.merge));
    }
    rebind_properties(row, op.variable, change);
    return ok_status();
}

// Adds labels to a node in storage and its indexes, then repeats the change on the row's own label
// list. Relationships and empty targets that pass the check are left alone.
Status set_label_row(Connection& conn, record::NamedRecord& row, const ir::SetLabel& op) {
    const Target target = resolve_target(row, op.variable);
    QM_TRY(check_update_target(row, op.variable, target));
    const auto* node = std::get_if<NodeTarget>(&target);
    if (node == nullptr) return ok_status();
    QM_TRY(add_node_labels_indexed(conn, node->id, op.labels));
    rebind_labels(row, op.variable, [&](types::List& labels) { add_row_labels(labels, op.labels); });
    return ok_status();
}

// The counterpart of set_label_row: storage, indexes and label counts change first, then the row's
// list loses the same labels.
Status remove_labels(Connection& conn, record::NamedRecord& row, const ast::RemoveItem::Label& item) {
    const Target target = resolve_target(row, item.variable);
    QM_TRY(check_update_target(row, item.variable, target));
    const auto* node = std::get_if<NodeTarget>(&target);
    if (node == nullptr) return ok_status();
    QM_TRY(remove_node_labels_indexed(conn, node->id, item.labels));
    rebind_labels(row, item.variable, [&](types::List& labels) { remove_row_labels(labels, item.labels); });
    return ok_status();
}

// Removes one property from a relationship or node and then drops its key from the row. Nothing is
// evaluated here, so no evaluation context is needed.
Status remove_property(Connection& conn, record::NamedRecord& row, const ast::RemoveItem::Property& item) {
    const Target target = resolve_target(row, item.variable);
    QM_TRY(check_update_target(row, item.variable, target));
    if (const auto* edge = std::get_if<EdgeTarget>(&target)) {
        QM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> seq, live_edge_seq(conn, *edge));
        if (!seq) return ok_status();
        // A null value goes through the same storage call that SET uses when its expression yields
        // null.
        QM_TRY(storage::edge::set_edge_property_at(conn, edge->src, edge->dst, edge->type, *seq, item.property,
                                                   types::Value()));
    } else if (const auto* node = std::get_if<NodeTarget>(&target)) {
        QM_TRY(remove_node_property_indexed(conn, node->id, item.property));
    } else {
        return ok_status();
    }
    row.remove(field_key(item.variable, item.property));
    return ok_status();
}

// Runs the input, then `per_row` on each row in order; the first failure ends the operator.
template <class PerRow>
Result<Rows> for_each_input_row(Connection& conn, const ir::LogicalOp& input, const ExecContext& ctx,
                                PerRow per_row) {
    // The input runs to its end before the first row is changed, so its reads do not meet this
    // operator's writes.
    QM_ASSIGN_OR_RETURN(Rows rows, run_subtree(conn, input, ctx));
    // One evaluation context serves the whole run, while the rows are edited in place and returned
    // in input order.
    eval::EvalContext ectx = subquery::make_eval_context(conn, ctx);
    for (record::NamedRecord& row : rows) {
        // Polled once per row, so a long update can be stopped between rows; what earlier rows
        // wrote stays in the transaction.
        QM_TRY(conn.poll_interrupt());
        QM_TRY(per_row(row, ectx));
    }
    return rows;
}

}  // namespace

// Rejects maps, nodes, relationships and paths, at the top or inside lists at any depth; null and
// the remaining kinds pass, as does an empty list. An explicit stack replaces recursion, so deep
// nesting does not consume the call stack. For [1, [2, {a: 3}]] the 1 passes, the inner list is
// opened, the 2 passes and the map fails.
Status validate_property_value(const types::Value& value) {
    // The pointers refer into `value`, which is only read here, so they stay valid throughout.
    std::vector<const types::Value*> pending{&value};
    while (!pending.empty()) {
        const types::Value* next = pending.back();
        pending.pop_back();
        switch (next->kind()) {
            case types::Value::Kind::Map:
            case types::Value::Kind::Node:
            case types::Value::Kind::Edge:
            case types::Value::Kind::Path:
                return messages::invalid_property_type();
            case types::Value::Kind::List: {
                const types::List& elements = *next->if_list();
                // Pushed in reverse so that the elements come off the stack in list order.
                for (auto element = elements.rbegin(); element != elements.rend(); ++element) {
                    pending.push_back(&*element);
                }
                break;
            }
            default:
                break;
        }
    }
    return ok_status();
}

// Changes one property of a node the caller has already read. `before` must match what is stored,
// since its properties tell the index upkeep which entries are being replaced. With {a: 1, b: 2},
// setting b to null returns the old map and {a: 1}.
Result<PropertyChange> set_read_node_property(Connection& conn, const types::Node& before, std::string_view key,
                                              types::Value value) {
    PropertyChange change{before.properties, before.properties};
    if (value.is_null()) {
        change.new_properties.erase(key);
    } else {
        // The map takes a copy, because the storage call below moves `value` away.
        change.new_properties.insert_or_assign(std::string(key), value);
    }
    QM_TRY(storage::node::set_node_property(conn, before.id, key, std::move(value)));
    QM_TRY(move_index_entries(conn, before, change.new_properties));
    return change;
}

// For callers that hold only the id: reads the current node and leaves the rest to
// set_read_node_property.
Result<PropertyChange> set_node_property_indexed(Connection& conn, types::NodeId id, std::string_view key,
                                                 types::Value value) {
    QM_ASSIGN_OR_RETURN(const types::Node before, storage::node::get_node(conn, id));
    return set_read_node_property(conn, before, key, std::move(value));
}

// Takes labels off one at a time, keeping record, indexes and label counts in step. For a node
// labelled A and B, removing A, A and C rewrites the record once, as B, and lowers the count of A
// once; the repeated A and the absent C change neither.
Status remove_node_labels_indexed(Connection& conn, types::NodeId id, std::span<const std::string> labels) {
    QM_ASSIGN_OR_RETURN(types::Node stored, storage::node::get_node(conn, id));
    types::NodeRecord record{std::move(stored.labels), std::move(stored.properties)};
    for (const std::string& label : labels) {
        // The index entries are removed with the node's properties, which this function leaves
        // unchanged, and before it is known whether the node carries the label.
        QM_TRY(storage::index::remove_indexes_for_label(conn, id, label, record.properties));
        QM_TRY(storage::fts::remove_fts_for_label(conn, id, label, record.properties));
        const auto kept = std::remove(record.labels.begin(), record.labels.end(), label);
        // std::remove returns the end when nothing matched. Without this exit, a label the node
        // lacks would still lower that label's count.
        if (kept == record.labels.end()) continue;
        record.labels.erase(kept, record.labels.end());
        QM_TRY(put_node_record(conn, id, record));
        QM_TRY(stats::decrement_label_count(conn, label));
    }
    return ok_status();
}

Status remove_node_property_indexed(Connection& conn, types::NodeId id, std::string_view key) {
    // Read before the removal, because the index upkeep needs the old value of the property.
    QM_ASSIGN_OR_RETURN(types::Node before, storage::node::get_node(conn, id));
    QM_TRY(storage::node::remove_node_property(conn, id, key));
    types::PropertyMap after = before.properties;
    after.erase(key);
    return move_index_entries(conn, before, after);
}

// Adds the missing labels to a row's list and sorts it by bytes, the order in which storage keeps
// them. ["Person"] with Admin and Person added becomes ["Admin", "Person"].
void add_row_labels(types::List& labels, std::span<const std::string> added) {
    for (const std::string& label : added) {
        // The search covers labels appended earlier in this loop, so a name repeated in `added`
        // goes in once.
        const bool present = std::any_of(labels.begin(), labels.end(), [&](const types::Value& held) {
            return held.if_string() != nullptr && *held.if_string() == label;
        });
        if (!present) labels.emplace_back(label);
    }
    std::stable_sort(labels.begin(), labels.end(), [](const types::Value& a, const types::Value& b) {
        return label_text(a) < label_text(b);
    });
}

// Drops matching strings and keeps elements that are not strings. The remaining order is
// untouched, so no sort is needed afterwards.
void remove_row_labels(types::List& labels, std::span<const std::string> removed) {
    std::erase_if(labels, [&](const types::Value& held) {
        const std::string* text = held.if_string();
        return text != nullptr && std::find(removed.begin(), removed.end(), *text) != removed.end();
    });
}

std::string joined_row_labels(const types::List& labels) {
    std::string joined;
    // A flag rather than the position decides on the separator, since skipped elements would
    // otherwise leave a stray colon: ["A", null, "B"] gives "A:B".
    bool first = true;
    for (const types::Value& label : labels) {
        const std::string* text = label.if_string();
        if (text == nullptr) continue;
        if (!first) joined.push_back(':');
        joined.append(*text);
        first = false;
    }
    return joined;
}

// Stores the labels first and reads the node back once, so that the indexes are updated in a
// single pass with the full label list as stored. An error part way leaves the labels already
// added in the transaction.
Result<types::Node> add_node_labels_indexed(Connection& conn, types::NodeId id, std::span<const std::string> labels) {
    for (const std::string& label : labels) QM_TRY(storage::node::add_node_label(conn, id, label));
    QM_ASSIGN_OR_RETURN(types::Node node, storage::node::get_node(conn, id));
    QM_TRY(storage::index::update_indexes_for_node(conn, id, node.labels, nullptr, node.properties));
    QM_TRY(storage::fts::update_fts_for_node(conn, id, node.labels, nullptr, node.properties));
    return node;
}

// Writes the combined map as one record instead of property by property. The node is read from
// storage, not from the row, so changes made through another row that binds the same node are
// kept.
Result<PropertyChange> write_node_map(Connection& conn, types::NodeId id, const types::PropertyMap& given,
                                      bool merge) {
    QM_ASSIGN_OR_RETURN(const types::Node before, storage::node::get_node(conn, id));
    PropertyChange change{before.properties, combine(before.properties, given, merge)};
    // The record is replaced whole, so the unchanged labels have to be written along with the new
    // properties.
    QM_TRY(put_node_record(conn, id, types::NodeRecord{before.labels, change.new_properties}));
    QM_TRY(move_index_entries(conn, before, change.new_properties));
    return change;
}

// The relationship form of write_node_map. `seq` singles out one relationship among those that
// share ends and type.
Result<PropertyChange> write_edge_map(Connection& conn, const EdgeTarget& edge, std::uint64_t seq,
                                      const types::PropertyMap& given, bool merge) {
    QM_ASSIGN_OR_RETURN(types::PropertyMap old,
                        storage::edge::get_edge_properties_at(conn, edge.src, edge.dst, edge.type, seq));
    PropertyChange change{std::move(old), {}};
    // Combined from `change.old_properties`, because `old` was moved from on the line before.
    change.new_properties = combine(change.old_properties, given, merge);
    QM_TRY(storage::edge::set_all_edge_properties_at(conn, edge.src, edge.dst, edge.type, seq,
                                                     change.new_properties));
    return change;
}

// Clears the old property keys before setting the new ones. With old {a: 1, b: 2} and new {b: 3},
// v.a and v.b are removed and v.b is set to 3; without the first loop v.a would linger. Reserved
// names are skipped in both loops, in the second by set_row_property.
void rebind_properties(record::NamedRecord& row, std::string_view variable, const PropertyChange& change) {
    for (const auto& [key, value] : change.old_properties) {
        if (!record::is_reserved_property(key)) row.remove(field_key(variable, key));
    }
    for (const auto& [key, value] : change.new_properties) set_row_property(row, variable, key, value);
}

Result<Rows> exec_set_property(Connection& conn, const ir::SetProperty& op, const ExecContext& ctx) {
    return for_each_input_row(conn, *op.input, ctx, [&](record::NamedRecord& row, eval::EvalContext& ectx) -> Status {
        // Items run in written order and each finishes its row update before the next is
        // evaluated: in `SET n.a = 1, n.b = n.a` the row already holds 1 under n.a when the second
        // value is computed.
        for (const ast::Assignment& item : op.items) {
            QM_TRY(set_property_item(conn, row, item, ectx));
            QM_TRY(refresh_entity_value(conn, row, item.variable));
        }
        return ok_status();
    });
}

Result<Rows> exec_set_label(Connection& conn, const ir::SetLabel& op, const ExecContext& ctx) {
    return for_each_input_row(conn, *op.input, ctx, [&](record::NamedRecord& row, eval::EvalContext&) -> Status {
        QM_TRY(set_label_row(conn, row, op));
        // Runs after the row's label keys have been rewritten, and also for targets that
        // set_label_row left alone.
        return refresh_entity_value(conn, row, op.variable);
    });
}

Result<Rows> exec_set_properties(Connection& conn, const ir::SetProperties& op, const ExecContext& ctx) {
    return for_each_input_row(conn, *op.input, ctx, [&](record::NamedRecord& row, eval::EvalContext& ectx) -> Status {
        QM_TRY(set_properties_row(conn, row, op, ectx));
        return refresh_entity_value(conn, row, op.variable);
    });
}

Result<Rows> exec_remove(Connection& conn, const ir::Remove& op, const ExecContext& ctx) {
    return for_each_input_row(conn, *op.input, ctx, [&](record::NamedRecord& row, eval::EvalContext&) -> Status {
        // Label and property removals are applied in the order written, with the variable
        // refreshed after each, so a later item starts from a row that reflects the earlier ones.
        for (const ast::RemoveItem& item : op.items) {
            if (const auto* label = item.get_if<ast::RemoveItem::Label>()) {
                QM_TRY(remove_labels(conn, row, *label));
                QM_TRY(refresh_entity_value(conn, row, label->variable));
            } else if (const auto* property = item.get_if<ast::RemoveItem::Property>()) {
                QM_TRY(remove_property(conn, row, *property));
                QM_TRY(refresh_entity_value(conn, row, property->variable));
            }
        }
        return ok_status();
    });
}

}  // namespace quillmere::cypher::executor::write
