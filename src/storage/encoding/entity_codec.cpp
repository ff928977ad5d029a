// Record shapes, the record cursor, label lists and node ids, and the top-level coders of node rows and
// edge property rows (their nesting is walked by the nested reader and writer).
#include "storage/encoding/entity_codec.h"

#include <algorithm>

#include "storage/encoding/nested_reader.h"
#include "storage/encoding/nested_writer.h"

namespace quillmere::storage::encoding {
namespace {

using types::NodeId;
using types::NodeRecord;
using types::PropertyMap;

// The field a map key names, or -1 for a key that names none (its value is then skipped).
Result<int> field_of_key(Reader& r, const RecordShape& shape, const Head& key) {
    switch (key.family) {
        case Family::Str:
        case Family::Bin:
            // Compared as bytes, so a string that is not UTF-8 simply names no field.
            for (std::size_t i = 0; i < shape.names.size(); ++i) {
                // A shape's own names are tried first, so an edge's "label" key finds field 2 here
                // and does not reach the alias test below.
                if (shape.names[i] == key.bytes) return static_cast<int>(i);
            }
            if (shape.labels_field >= 0 && key.bytes == "label") return shape.labels_field;
            return -1;
        case Family::UInt:
            // A key may also be a position: for a node, 2 names `properties`, while 3 names
            // nothing and is skipped. The range is tested on the unsigned value before the cast,
            // so a huge key cannot wrap into a valid index.
            return key.uint < shape.names.size() ? static_cast<int>(key.uint) : -1;
        default:
            return r.invalid_type(key, "field identifier");
    }
}

// Reports the first field at or after `present` that may not be left out. For an empty node
// record, field 0 (`labels`) is passed over and the failure carries length 1.
types::GraphError missing_positional(const RecordShape& shape, std::size_t present) {
    for (std::size_t i = present; i < shape.names.size(); ++i) {
        if (static_cast<int>(i) != shape.labels_field) return failure::invalid_length(i, shape.length_text);
    }
    throw InternalError("every record has a required field");
}

// A shape without labels holds -1 here, which no field index equals, so all its fields are
// required.
bool is_labels(const RecordShape& shape, std::size_t field) { return static_cast<int>(field) == shape.labels_field; }

}  // namespace

Result<RecordCursor> RecordCursor::open(Reader& r, const RecordShape& shape) {
    QM_ASSIGN_OR_RETURN(const Head head, r.read_head());
    switch (head.family) {
        case Family::Array:
        case Family::Map:
            QM_TRY(r.enter());
            return RecordCursor(shape, head.family == Family::Map, head.length);
        case Family::Bin:
            // A bin reads as a list of its bytes, and no first field takes a byte.
            if (head.bytes.empty()) return missing_positional(shape, 0);
            // The cast keeps a byte of 0xFF reading as 255 in the failure text, not as a negative
            // number where char is signed.
            return failure::invalid_type(describe_uint(static_cast<std::uint8_t>(head.bytes.front())),
                                         shape.first_from_byte);
        default:
            return r.invalid_type(head, shape.expected);
    }
}

Result<std::optional<std::size_t>> RecordCursor::next_field(Reader& r) {
    const std::size_t field_count = shape_->names.size();
    if (!is_map_) {
        while (read_ < field_count) {
            const std::size_t field = read_++;
            if (field < length_) return std::optional<std::size_t>(field);
            // Past the end of the array only the labels field may be absent. A node array of one
            // element yields field 0, passes over field 1 and fails at field 2 with length 2.
            if (!is_labels(*shape_, field)) return failure::invalid_length(field, shape_->length_text);
        }
        // Surplus elements show only once the known fields are read: a node array of 5 fails here
        // with 3. A caller must stop at the empty result, since another call would give the
        // nesting level back twice.
        if (length_ > field_count) return failure::length_mismatch(field_count);
        r.leave();
        return std::optional<std::size_t>();
    }
    while (read_ < length_) {
        ++read_;
        QM_ASSIGN_OR_RETURN(const Head key, r.read_head());
        QM_ASSIGN_OR_RETURN(const int index, field_of_key(r, *shape_, key));
        if (index < 0) {
            // The value has to be consumed, or its head would be read as the next key. Unknown
            // keys set no flag, so they may repeat.
            QM_TRY(r.skip_item());
            continue;
        }
        const auto field = static_cast<std::size_t>(index);
        // Flags go by field and not by key spelling, so "id" with 0, or "labels" with "label",
        // counts as a duplicate. Unlike in a property map, the later value does not win.
        if (given_[field]) return failure::duplicate_field(shape_->names[field]);
        given_[field] = true;
        return std::optional<std::size_t>(field);
    }
    // Runs in declared order, so of several missing fields the first declared one is named.
    for (std::size_t field = 0; field < field_count; ++field) {
        if (!given_[field] && !is_labels(*shape_, field)) return failure::missing_field(shape_->names[field]);
    }
    r.leave();
    return std::optional<std::size_t>();
}

Result<NodeId> read_node_id(Reader& r) {
    QM_ASSIGN_OR_RETURN(const Head head, r.read_head());
    QM_ASSIGN_OR_RETURN(const std::uint64_t id, r.u64_value(head));
    return NodeId(id);
}

Result<std::vector<std::string>> read_labels(Reader& r) {
    QM_ASSIGN_OR_RETURN(const Head head, r.read_head());
    std::vector<std::string> labels;
    if (head.family == Family::Str) {
        // One string is one label, taken whole; the empty string is no label.
        QM_ASSIGN_OR_RETURN(const std::string_view text, r.text_of(head));
        if (!text.empty()) labels.emplace_back(text);
        return labels;
    }
    if (head.family == Family::Array) {
        QM_TRY(r.enter());
        // The stored length is only a claim: a head announcing a billion labels with 10 bytes left
        // reserves room for 10.
        labels.reserve(std::min<std::size_t>(head.length, r.remaining()));
        for (std::uint32_t i = 0; i < head.length; ++i) {
            QM_ASSIGN_OR_RETURN(const std::string_view text, r.read_text());
            // Copies the text, so the labels do not depend on the reader's bytes. An empty string
            // inside an array is kept as a label, unlike a lone one.
            labels.emplace_back(text);
        }
        r.leave();
        return labels;
    }
    return r.invalid_type(head, "a string or list of strings");
}

// Writes an array even for one label or none; the single-string form is only read.
Status write_labels(Writer& w, const std::vector<std::string>& labels) {
    QM_TRY(w.begin_array(labels.size()));
    for (const std::string& label : labels) QM_TRY(w.write_str(label));
    w.end_container();
    return ok_status();
}

Status encode_node_record(const NodeRecord& record, Bytes& out) {
    return append_encoding(out, [&](Writer& w) { return write_nested_node_record(w, record); });
}

Status encode_node_record(const std::vector<std::string>& labels, const PropertyMap& properties, Bytes& out) {
    return append_encoding(out, [&](Writer& w) { return write_nested_node_record(w, labels, properties); });
}

Result<NodeRecord> decode_node_record(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    return read_nested_node_record(r);
}

Status encode_property_map(const PropertyMap& properties, Bytes& out) {
    return append_encoding(out, [&](Writer& w) { return write_nested_properties(w, properties); });
}

Result<PropertyMap> decode_property_map(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    return read_nested_properties(r);
}

Result<std::size_t> node_record_size(const std::vector<std::string>& labels, const PropertyMap& properties) {
    // Runs the same writer function as encode_node_record, so the count follows any change of
    // format; a separate size formula could drift from the bytes written.
    Writer counter = Writer::counting();
    QM_TRY(write_nested_node_record(counter, labels, properties));
    return counter.counted();
}

Result<std::size_t> property_map_size(const PropertyMap& properties) {
    Writer counter = Writer::counting();
    QM_TRY(write_nested_properties(counter, properties));
    return counter.counted();
}

}  // namespace quillmere::storage::encoding
