// The SET and REMOVE operators, the property-value check of SET, and the node and relationship changes that
// MERGE's actions share with them. Every change goes through storage first; the row's own keys then follow what
// was stored, so later clauses of the statement read the new state from the row.
#include "cypher/executor/writes/storage_writes.h"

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
#include "cypher/executor/context.h"
#include "cypher/executor/messages.h"
#include "cypher/record/reserved_keys.h"
#include "stats/stats.h"
#include "storage/edge/edge.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor::writes {

namespace {

using storage::sqlite::Connection;

// Stores a node record under its id as given, the label column being its labels joined with ":".
Status put_node_record(Connection& conn, types::NodeId id, const types::NodeRecord& record) {
    return storage::node::put_node_record(conn, id, record.labels, record.properties);
}

// Gives the property indexes and then the full-text index both the old and the new map, under the
// labels of `before`, so it serves changes of properties and not of labels. Callers run it after
// the storage write, so a failed write leaves the index entries untouched.
Status move_index_entries(Connection& conn, const types::Node& before, const types::PropertyMap& after) {
    QM_TRY(storage::index::update_indexes_for_node(conn, before.id, before.labels, &before.properties, after));
    return storage::fts::update_fts_for_node(conn, before.id, before.labels, &before.properties, after);
}

// The property map `given` makes of `old`: merged into it, or replacing it (null entries skipped).
types::PropertyMap combine(const types::PropertyMap& old, const types::PropertyMap& given, bool merge) {
    // With old {a: 1, b: 2} and given {b: null, c: 3}, merging yields {a: 1, c: 3} and replacing
    // yields {c: 3}. A null erases only when merging, as a replacement starts empty and has
    // nothing to erase.
    types::PropertyMap out = merge ? old : types::PropertyMap{};
    for (const auto& [key, value] : given) {
        if (value.is_null()) {
            if (merge) out.erase(key);
            continue;
        }
        out.insert_or_assign(key, value);
    }
    return out;
}

// The view points into `label` and lives no longer than it. A value that is not a string gives an
// empty view, which sorts ahead of named labels.
std::string_view label_text(const types::Value& label) {
    const std::string* text = label.if_string();
    return text != nullptr ? std::string_view(*text) : std::string_view();
}

}  // namespace

Status validate_property_value(const types::Value& value) {
    // An explicit stack replaces recursion, so deeply nested lists do not deepen the call stack.
    // It holds pointers into `value`, which stays unchanged during the walk.
    std::vector<const types::Value*> pending{&value};
    while (!pending.empty()) {
        const types::Value* next = pending.back();
        pending.pop_back();
        switch (next->kind()) {
            case types::Value::Kind::Map:
            case types::Value::Kind::Node:
            case types::Value::Kind::Edge:
            case types::Value::Kind::Path:
                // Nested values end up here too: for [1, [2, {a: 3}]] the walk pops the outer
                // list, 1, the inner list, 2 and then the map, which fails the whole value.
                return messages::invalid_property_type();
            case types::Value::Kind::List: {
                const types::List& elements = *next->if_list();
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

Result<PropertyChange> set_read_node_property(Connection& conn, const types::Node& before, std::string_view key,
                                              types::Value value) {
    // `before` has to be the node as now stored, because nothing is read here: both the returned
    // change and the index update are worked out from it.
    PropertyChange change{before.properties, before.properties};
    if (value.is_null()) {
        change.new_properties.erase(key);
    } else {
        // The value is copied here because the storage call below takes the original by move.
        change.new_properties.insert_or_assign(std::string(key), value);
    }
    QM_TRY(storage::node::set_node_property(conn, before.id, key, std::move(value)));
    QM_TRY(move_index_entries(conn, before, change.new_properties));
    return change;
}

Status remove_node_labels_indexed(Connection& conn, types::NodeId id, std::span<const std::string> labels) {
    QM_ASSIGN_OR_RETURN(types::Node stored, storage::node::get_node(conn, id));
    types::NodeRecord record{std::move(stored.labels), std::move(stored.properties)};
    for (const std::string& label : labels) {
        QM_TRY(storage::index::remove_indexes_for_label(conn, id, label, record.properties));
        QM_TRY(storage::fts::remove_fts_for_label(conn, id, label, record.properties));
        const auto kept = std::remove(record.labels.begin(), record.labels.end(), label);
        // A label the node does not hold, or one listed a second time, stops here, so the count
        // drops once per label really taken off. For a node with [A, B] and a request for [A, A],
        // the first pass leaves [B] and the second finds nothing.
        if (kept == record.labels.end()) continue;
        record.labels.erase(kept, record.labels.end());
        // The record is written before the count is lowered, so a failed write returns with the
        // count for this label unchanged.
        QM_TRY(put_node_record(conn, id, record));
        QM_TRY(stats::decrement_label_count(conn, label));
    }
    return ok_status();
}

Status remove_node_property_indexed(Connection& conn, types::NodeId id, std::string_view key) {
    // Read before the removal, because the index update needs the old map and storage no longer
    // has it afterwards.
    QM_ASSIGN_OR_RETURN(types::Node before, storage::node::get_node(conn, id));
    QM_TRY(storage::node::remove_node_property(conn, id, key));
    types::PropertyMap after = before.properties;
    after.erase(key);
    return move_index_entries(conn, before, after);
}

// `labels` grows as the loop runs, so a label repeated in `added` goes in once. Adding [C, A, C]
// to [B, A] gives [B, A, C], which the sort turns into [A, B, C].
void add_row_labels(types::List& labels, std::span<const std::string> added) {
    for (const std::string& label : added) {
        const bool present = std::any_of(labels.begin(), labels.end(), [&](const types::Value& held) {
            return held.if_string() != nullptr && *held.if_string() == label;
        });
        if (!present) labels.emplace_back(label);
    }
    std::stable_sort(labels.begin(), labels.end(), [](const types::Value& a, const types::Value& b) {
        return label_text(a) < label_text(b);
    });
}

// Entries that are not strings are kept, and what remains stays in its order, so a sorted list
// needs no new sort.
void remove_row_labels(types::List& labels, std::span<const std::string> removed) {
    std::erase_if(labels, [&](const types::Value& held) {
        const std::string* text = held.if_string();
        return text != nullptr && std::find(removed.begin(), removed.end(), *text) != removed.end();
    });
}

std::string joined_row_labels(const types::List& labels) {
    std::string joined;
    // A flag rather than the position decides on the separator, since skipped entries must not
    // leave a stray colon: ["A", 1, "B"] gives "A:B".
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

Result<types::Node> add_node_labels_indexed(Connection& conn, types::NodeId id, std::span<const std::string> labels) {
    // All labels are stored before the node is read back, so the index updates below and the
    // caller get the full label set.
    for (const std::string& label : labels) QM_TRY(storage::node::add_node_label(conn, id, label));
    QM_ASSIGN_OR_RETURN(types::Node node, storage::node::get_node(conn, id));
    QM_TRY(storage::index::update_indexes_for_node(conn, id, node.labels, nullptr, node.properties));
    QM_TRY(storage::fts::update_fts_for_node(conn, id, node.labels, nullptr, node.properties));
    return node;
}

Result<PropertyChange> write_node_map(Connection& conn, types::NodeId id, const types::PropertyMap& given,
                                      bool merge) {
    QM_ASSIGN_OR_RETURN(const types::Node before, storage::node::get_node(conn, id));
    PropertyChange change{before.properties, combine(before.properties, given, merge)};
    // The record holds labels and properties together, so the labels just read are written back
    // with the new map. The map is copied, as the index update and the caller still need it.
    QM_TRY(put_node_record(conn, id, types::NodeRecord{before.labels, change.new_properties}));
    QM_TRY(move_index_entries(conn, before, change.new_properties));
    return change;
}

// `seq` singles out one relationship among those with the same ends and type. Unlike
// write_node_map, this makes no index update.
Result<PropertyChange> write_edge_map(Connection& conn, const EdgeTarget& edge, std::uint64_t seq,
                                      const types::PropertyMap& given, bool merge) {
    QM_ASSIGN_OR_RETURN(types::PropertyMap old,
                        storage::edge::get_edge_properties_at(conn, edge.src, edge.dst, edge.type, seq));
    PropertyChange change{std::move(old), {}};
    // Reads the old map from `change`, since `old` was moved from on the line before.
    change.new_properties = combine(change.old_properties, given, merge);
    QM_TRY(storage::edge::set_all_edge_properties_at(conn, edge.src, edge.dst, edge.type, seq,
                                                     change.new_properties));
    return change;
}

}  // namespace quillmere::cypher::executor::writes
