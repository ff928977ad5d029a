// Slot records from stored nodes, and records moved between schemas.
#include "cypher/executor/convert.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <variant>

#include "cypher/executor/node_record.h"
#include "cypher/executor/picked_properties.h"
#include "cypher/record/key_buffer.h"
#include "cypher/record/reserved_keys.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/failure.h"
#include "storage/encoding/reader.h"
#include "storage/encoding/value_codec.h"
#include "types/internal_error.h"

namespace quillmere::cypher::executor {

namespace {

using record::Record;
using record::SlotId;
using types::Value;

constexpr std::string_view kShortRecord = "slot record shorter than its schema";

[[noreturn]] [[gnu::cold]] [[gnu::noinline]] void short_record() { throw InternalError(std::string(kShortRecord)); }

Value& slot_at(Record& record, SlotId slot) {
    if (slot >= record.size()) short_record();
    return record[slot];
}

Value id_value(types::NodeId id) { return Value(static_cast<std::int64_t>(id.value)); }

// Writes node `id` into `slot` in place, with no value made to be moved in.
void write_id(Record& record, SlotId slot, types::NodeId id) {
    Value::Repr& repr = slot_at(record, slot).repr();
    const auto number = static_cast<std::int64_t>(id.value);
    if (std::int64_t* held = std::get_if<std::int64_t>(&repr)) {
        *held = number;
    } else {
        repr.emplace<std::int64_t>(number);
    }
}

std::string joined_labels(std::span<const std::string> labels) {
    std::string joined;
    for (std::size_t at = 0; at < labels.size(); ++at) {
        if (at != 0) joined += ':';
        joined += labels[at];
    }
    return joined;
}

Value label_list(std::span<const std::string> labels) {
    types::List list;
    list.reserve(labels.size());
    for (const std::string& label : labels) list.emplace_back(label);
    return Value(std::move(list));
}

types::PropertyMap visible_properties(const types::PropertyMap& properties) {
    types::PropertyMap visible;
    visible.reserve(properties.size());
    for (const auto& [key, value] : properties) {
        if (!record::is_hidden_property(key)) visible.insert_or_assign(key, value);
    }
    return visible;
}

// Reads past a stored label field as storage::encoding::read_labels reads it, failing where that fails, without
// keeping the labels. True when `wanted` is among them.
Result<bool> pass_labels(storage::encoding::Reader& reader, std::string_view wanted) {
    namespace enc = storage::encoding;
    QM_ASSIGN_OR_RETURN(const enc::Head head, reader.read_head());
    if (head.family == enc::Family::Str) {
        QM_ASSIGN_OR_RETURN(const std::string_view text, reader.text_of(head));
        return text == wanted;
    }
    if (head.family != enc::Family::Array) return reader.invalid_type(head, "a string or list of strings");
    QM_TRY(reader.enter());
    bool is_found = false;
    for (std::uint32_t label = 0; label < head.length; ++label) {
        QM_ASSIGN_OR_RETURN(const std::string_view text, reader.read_text());
        is_found = is_found || text == wanted;
    }
    reader.leave();
    return is_found;
}

// Reads a stored label field, into `labels` when `keeps` (else checked as read and dropped): true when the node
// has label `required`, or `required` is empty.
Result<bool> read_label_field(storage::encoding::Reader& reader, bool keeps, std::string_view required,
                              std::vector<std::string>& labels) {
    if (!keeps) {
        QM_ASSIGN_OR_RETURN(const bool is_found, pass_labels(reader, required));
        return required.empty() || is_found;
    }
    QM_ASSIGN_OR_RETURN(labels, storage::encoding::read_labels(reader));
    return required.empty() || std::find(labels.begin(), labels.end(), required) != labels.end();
}

}  // namespace

Value node_entity(types::NodeId id, std::span<const std::string> labels, types::PropertyMap properties) {
    types::Node node;
    node.id = id;
    // Labels are names without ':', so splitting the joined text gives them back as they are.
    node.labels.assign(labels.begin(), labels.end());
    const bool has_hidden = std::any_of(properties.begin(), properties.end(),
                                        [](const auto& entry) { return record::is_hidden_property(entry.first); });
    node.properties = has_hidden ? visible_properties(properties) : std::move(properties);
    return Value(std::move(node));
}

Value node_entity(const types::Node& node) { return node_entity(node.id, node.labels, node.properties); }

Value edge_entity(const types::Edge& edge, std::optional<std::int64_t> seq) {
    types::Edge entity;
    entity.src = edge.src;
    entity.dst = edge.dst;
    entity.label = edge.label;
    entity.properties = visible_properties(edge.properties);
    entity.seq = seq;
    return Value(std::move(entity));
}

const record::RecordView& no_bindings() {
    static const record::RecordSchema kNoColumns;
    static const Record kNoValues;
    static const record::SlotView kView(kNoColumns, kNoValues);
    return kView;
}

std::vector<std::optional<SlotId>> slot_map(const record::RecordSchema& from, const record::RecordSchema& to) {
    std::vector<std::optional<SlotId>> map;
    map.reserve(from.size());
    if (to.starts_with(from)) {
        // A layout built on `from` by adding names (at once where it shares them): each slot stays where it is.
        for (std::size_t position = 0; position < from.size(); ++position) {
            map.push_back(record::to_slot_id(position));
        }
        return map;
    }
    for (const std::string& name : from.names()) map.push_back(to.find(name));
    return map;
}

void copy_mapped(const Record& from, std::span<const std::optional<SlotId>> map, Record& to) {
    if (from.size() < map.size()) throw InternalError(std::string(kShortRecord));
    for (std::size_t position = 0; position < map.size(); ++position) {
        if (map[position]) slot_at(to, *map[position]) = from[position];
    }
}

Record node_to_slot_record(const types::Node& node, std::string_view variable,
                           const record::RecordSchema& schema) {
    Record record = schema.fresh_record();
    if (schema.empty()) return record;
    NodeSlots(schema, variable).fill_from_node(node, record);
    return record;
}

void NodeSlots::fill_id(types::NodeId id, Record& record) const {
    if (layout_.own) write_id(record, *layout_.own, id);
    if (layout_.id) write_id(record, *layout_.id, id);
}

template <typename Write>
void NodeSlots::from_label_column(types::NodeId id, std::string_view column, Write&& write) const {
    if (names_properties()) throw InternalError("a node's properties filled from its label column");
    if (layout_.own) write(*layout_.own, id_value(id));
    if (layout_.id) write(*layout_.id, id_value(id));
    if (layout_.label) write(*layout_.label, Value(std::string(column)));
    if (!layout_.labels) return;
    types::List list;
    if (!column.empty()) {
        for (std::size_t from = 0;;) {
            const std::size_t end = column.find(':', from);
            list.emplace_back(std::string(column.substr(from, end - from)));
            if (end == std::string_view::npos) break;
            from = end + 1;
        }
    }
    write(*layout_.labels, Value(std::move(list)));
}

void NodeSlots::fill_from_label_column(types::NodeId id, std::string_view column, Record& record) const {
    from_label_column(id, column, [&record](SlotId slot, Value value) { slot_at(record, slot) = std::move(value); });
}

void NodeSlots::label_column_writes(types::NodeId id, std::string_view column,
                                    std::vector<std::pair<SlotId, Value>>& writes) const {
    writes.clear();
    from_label_column(id, column, [&writes](SlotId slot, Value value) { writes.emplace_back(slot, std::move(value)); });
}

void NodeSlots::fill_from_node(const types::Node& node, Record& record) const {
    if (layout_.own) write_id(record, *layout_.own, node.id);
    if (layout_.id) write_id(record, *layout_.id, node.id);
    if (layout_.label) slot_at(record, *layout_.label) = Value(joined_labels(node.labels));
    if (layout_.labels) slot_at(record, *layout_.labels) = label_list(node.labels);
    if (layout_.entity) slot_at(record, *layout_.entity) = node_entity(node);
    // Each key is once in the node's map: look up the few the schema names.
    for (const auto& [key, slot] : layout_.properties) {
        if (const Value* value = node.properties.find(key)) slot_at(record, slot) = *value;
    }
}

// The most properties decode_picked picks; a schema naming more of one node goes through the general walk.
constexpr std::size_t kPickedAtMost = 8;

template <typename Write>
std::optional<bool> NodeSlots::decode_picked(std::span<const std::uint8_t> bytes, std::string_view required_label,
                                             std::vector<std::string>& labels, Write& write) const {
    namespace enc = storage::encoding;
    const std::size_t count = layout_.properties.size();
    if (layout_.entity || count > kPickedAtMost) return std::nullopt;
    // The labels lead the record: an array of its two fields, the labels then the property map. They are read
    // (checked as the general walk checks them) even where nothing keeps them; where nothing does, in place.
    Result<bool> has_required = false;
    if (layout_.label || layout_.labels) {
        enc::Reader reader(bytes);
        Result<enc::Head> shape = reader.read_head();
        if (!shape.ok() || shape->family != enc::Family::Array || shape->length != 2 || !reader.enter().ok()) {
            return std::nullopt;
        }
        has_required = read_label_field(reader, true, required_label, labels);
        if (!has_required.ok()) return std::nullopt;
    } else {
        const std::optional<bool> has_label = has_label_in_place(bytes, required_label);
        if (!has_label) return std::nullopt;
        has_required = required_label.empty() || *has_label;
    }
    std::array<std::string_view, kPickedAtMost> names;
    for (std::size_t at = 0; at < count; ++at) names[at] = layout_.properties[at].first;
    std::array<PickedProperty, kPickedAtMost> picked;
    if (!pick_properties(bytes, std::span(names).first(count), std::span(picked).first(count))) return std::nullopt;
    // The whole record has been read as the general walk reads it: only now is a node without the label turned
    // away, as that walk turns it away after reading it.
    if (!*has_required) return false;
    for (std::size_t at = 0; at < count; ++at) {
        PickedProperty& each = picked[at];
        write(layout_.properties[at].second, each.text ? Value(std::string(*each.text)) : std::move(each.value));
    }
    return true;
}

template <typename Write>
Result<bool> NodeSlots::decode(types::NodeId id, std::span<const std::uint8_t> bytes, std::string_view required_label,
                               Write&& write) const {
    namespace enc = storage::encoding;
    std::vector<std::string> labels;
    types::PropertyMap whole;  // the entity's properties, when the schema has its slot
    // A record in the store's own form has its properties picked; any other goes through the general walk.
    std::optional<bool> has_required = decode_picked(bytes, required_label, labels, write);
    // The labels are kept only for a slot that shows them; the required label is looked for in place.
    const auto on_labels = [&](enc::Reader& reader) -> Status {
        QM_ASSIGN_OR_RETURN(has_required, read_label_field(reader, layout_.label || layout_.labels || layout_.entity,
                                                            required_label, labels));
        return ok_status();
    };
    const auto on_property = [&](std::string_view key, enc::Reader& reader) -> Status {
        const std::optional<SlotId> slot = property_slot(key);
        const bool is_whole = layout_.entity && !record::is_hidden_property(key);
        if (!slot && !is_whole) return reader.skip_item();
        QM_ASSIGN_OR_RETURN(Value value, enc::read_value(reader));
        if (!is_whole) {
            write(*slot, std::move(value));
            return ok_status();
        }
        if (slot) write(*slot, Value(value));
        whole.insert_or_assign(std::string(key), std::move(value));
        return ok_status();
    };
    if (!has_required) {
        // A record without a label field has no labels.
        labels.clear();
        has_required = required_label.empty();
        QM_TRY(walk_node_record(bytes, on_labels, on_property));
    }
    if (!*has_required) return false;
    if (layout_.own) write(*layout_.own, id_value(id));
    if (layout_.id) write(*layout_.id, id_value(id));
    if (layout_.label) write(*layout_.label, Value(joined_labels(labels)));
    if (layout_.labels) write(*layout_.labels, label_list(labels));
    if (layout_.entity) write(*layout_.entity, node_entity(id, labels, std::move(whole)));
    return true;
}

Result<bool> NodeSlots::fill_from_bytes(types::NodeId id, std::span<const std::uint8_t> bytes, Record& record,
                                        std::string_view required_label) const {
    return decode(id, bytes, required_label, [&record](SlotId slot, Value value) { slot_at(record, slot) = std::move(value); });
}

Status NodeSlots::decode_writes(types::NodeId id, std::span<const std::uint8_t> bytes,
                                std::vector<std::pair<SlotId, Value>>& writes) const {
    writes.clear();
    QM_TRY(decode(id, bytes, {}, [&writes](SlotId slot, Value value) { writes.emplace_back(slot, std::move(value)); }));
    return ok_status();
}

}  // namespace quillmere::cypher::executor
