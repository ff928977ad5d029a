// Slot records from named rows and stored nodes, and named rows from slot records.
#include "cypher/executor/iter_slot/convert.h"

#include <algorithm>
#include <cstddef>

#include "cypher/record/key_buffer.h"
#include "cypher/record/reserved_keys.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/failure.h"
#include "storage/encoding/reader.h"
#include "storage/encoding/value_codec.h"
#include "types/internal_error.h"

namespace quillmere::cypher::iter_slot {

namespace {

using record_v2::Record;
using record_v2::SlotId;
using types::Value;

// Copies values between positional records and name-keyed rows, and writes a node's values into
// the slots a schema gives it. NodeSlots resolves the variable's names to slots once in its
// constructor; its fill methods then use those cached slots, so a record passed to them must be as
// wide as that schema. Node data arrives decoded or as stored bytes, and both routes write the
// same kinds of slot. Slots with no source value are left untouched, so the caller decides what
// they hold beforehand.
constexpr std::string_view kShortRecord = "slot record shorter than its schema";

// Bounds-checked access: a slot equal to the record's size already throws, so a record narrower
// than the schema is caught here instead of being written past its end.
Value& slot_at(Record& record, SlotId slot) {
    if (slot >= record.size()) throw InternalError(std::string(kShortRecord));
    return record[slot];
}

Value id_value(types::NodeId id) { return Value(static_cast<std::int64_t>(id.value)); }

// Keeps the stored label order: labels A and B give "A:B", and no labels give an empty string, not
// Null.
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

}  // namespace

// A name's position is its slot, so the two spans are walked together; values beyond the last name
// are ignored.
record::NamedRecord materialize_named(std::span<const std::string> names, std::span<const Value> values) {
    if (values.size() < names.size()) throw InternalError(std::string(kShortRecord));
    record::NamedRecord row;
    for (std::size_t position = 0; position < names.size(); ++position) {
        row.set(names[position], values[record_v2::to_slot_id(position)]);
    }
    return row;
}

Record named_to_slot(std::span<const std::string> names, const record::NamedRecord& row) {
    Record record(names.size());
    for (std::size_t position = 0; position < names.size(); ++position) {
        if (const Value* value = row.get(names[position])) record[record_v2::to_slot_id(position)] = *value;
    }
    return record;
}

// Resolves the slots anew on each call, so a caller converting many nodes should keep one
// NodeSlots instead. An empty schema returns before that work.
Record node_to_slot_record(const types::Node& node, std::string_view variable,
                           const record_v2::RecordSchema& schema) {
    Record record = schema.fresh_record();
    if (schema.empty()) return record;
    NodeSlots(schema, variable).fill_from_node(node, record);
    return record;
}

NodeSlots::NodeSlots(const record_v2::RecordSchema& schema, std::string_view variable) {
    record::KeyBuffer key;
    variable_ = schema.find(variable);
    id_ = schema.find(key.set(variable, "__id"));
    label_ = schema.find(key.set(variable, "__label"));
    labels_ = schema.find(key.set(variable, "__labels"));
    // The dot belongs to the prefix so that variable "n" takes "n.age" as property "age" but does
    // not take "nn.age".
    const std::string prefix = std::string(variable) + ".";
    const std::vector<std::string>& names = schema.names();
    for (std::size_t position = 0; position < names.size(); ++position) {
        if (!names[position].starts_with(prefix)) continue;
        std::string property = names[position].substr(prefix.size());
        // Tested on the name without its prefix; a skipped key such as "__id" has its slot in its
        // own field, not in the property list.
        if (record::is_reserved_property(property)) continue;
        properties_.emplace_back(std::move(property), record_v2::to_slot_id(position));
    }
    // property_slot searches by halving, which requires this order.
    std::sort(properties_.begin(), properties_.end());
}

// lower_bound gives the first key not less than the wanted one, so equality must still be checked:
// with "age" and "name" stored, "city" lands on "name" and yields nothing.
std::optional<SlotId> NodeSlots::property_slot(std::string_view key) const {
    const auto at = std::lower_bound(properties_.begin(), properties_.end(), key,
                                     [](const auto& entry, std::string_view wanted) { return entry.first < wanted; });
    if (at == properties_.end() || at->first != key) return std::nullopt;
    return at->second;
}

void NodeSlots::fill_id(types::NodeId id, Record& record) const {
    if (variable_) slot_at(record, *variable_) = id_value(id);
    if (id_) slot_at(record, *id_) = id_value(id);
}

// A schema property the node lacks keeps whatever its slot held, so reusing a record across nodes
// needs those slots reset first.
void NodeSlots::fill_from_node(const types::Node& node, Record& record) const {
    if (variable_) slot_at(record, *variable_) = id_value(node.id);
    if (id_) slot_at(record, *id_) = id_value(node.id);
    if (label_) slot_at(record, *label_) = Value(joined_labels(node.labels));
    if (labels_) slot_at(record, *labels_) = label_list(node.labels);
    if (properties_.empty()) return;
    for (const auto& [key, value] : node.properties) {
        if (std::optional<SlotId> slot = property_slot(key)) slot_at(record, *slot) = value;
    }
}

// Walks the record's fields once, decoding property values directly into their slots and holding
// the labels back until the end, since both the label test and the label slots need them.
Result<bool> NodeSlots::fill_from_bytes(types::NodeId id, std::span<const std::uint8_t> bytes, Record& record,
                                        std::string_view required_label) const {
    namespace enc = storage::encoding;
    const auto failed = [](const types::GraphError& error) -> Result<bool> { return enc::coder_failure(error); };
    enc::Reader reader(bytes);
    Result<enc::RecordCursor> opened = enc::RecordCursor::open(reader, enc::kNodeRecordShape);
    if (!opened.ok()) return failed(opened.error());
    enc::RecordCursor cursor = std::move(opened).value();
    std::vector<std::string> labels;
    while (true) {
        Result<std::optional<std::size_t>> field = cursor.next_field(reader);
        if (!field.ok()) return failed(field.error());
        if (!field.value()) break;
        // Field 0 holds the labels; any other field is read as the property map.
        if (*field.value() == 0) {
            Result<std::vector<std::string>> read = enc::read_labels(reader);
            if (!read.ok()) return failed(read.error());
            labels = std::move(read).value();
            continue;
        }
        Result<enc::Head> head = reader.read_head();
        if (!head.ok()) return failed(head.error());
        if (head.value().family != enc::Family::Map) return failed(reader.invalid_type(head.value(), "a map"));
        if (Status entered = reader.enter(); !entered.ok()) return failed(entered.error());
        for (std::uint32_t entry = 0; entry < head.value().length; ++entry) {
            Result<std::string_view> key = reader.read_text();
            if (!key.ok()) return failed(key.error());
            const std::optional<SlotId> slot = property_slot(key.value());
            // The value must be consumed even when unwanted, or the next key would be read from
            // the middle of it.
            if (!slot) {
                if (Status skipped = reader.skip_item(); !skipped.ok()) return failed(skipped.error());
                continue;
            }
            Result<Value> value = enc::read_value(reader);
            if (!value.ok()) return failed(value.error());
            slot_at(record, *slot) = std::move(value).value();
        }
        reader.leave();
    }
    // Tested after the loop, once the labels are known; a record without a label field counts as
    // having none. The id and label slots are written only past this point.
    if (!required_label.empty() && std::find(labels.begin(), labels.end(), required_label) == labels.end()) return false;
    if (variable_) slot_at(record, *variable_) = id_value(id);
    if (id_) slot_at(record, *id_) = id_value(id);
    if (label_) slot_at(record, *label_) = Value(joined_labels(labels));
    if (labels_) slot_at(record, *labels_) = label_list(labels);
    return true;
}

}  // namespace quillmere::cypher::iter_slot
