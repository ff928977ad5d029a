// Node, edge, path and node-record coders, label lists and property maps.
#include "storage/encoding/entity_codec.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "storage/encoding/value_codec.h"

namespace quillmere::storage::encoding {
namespace {

using types::Edge;
using types::Node;
using types::NodeId;
using types::NodeRecord;
using types::PathValue;
using types::PropertyMap;

// How a record is named in failure texts and which fields it has, in declared order.
struct RecordShape {
    std::string_view expected;
    std::string_view length_text;
    std::span<const std::string_view> names;
    int labels_field;                  // the `labels` field (default: none; also named "label"), or -1
    std::string_view first_from_byte;  // what the first field expects, when it is read from a bin's byte
};

constexpr std::array<std::string_view, 3> kNodeFields{"id", "labels", "properties"};
constexpr std::array<std::string_view, 4> kEdgeFields{"src", "dst", "label", "properties"};
constexpr std::array<std::string_view, 2> kPathFields{"nodes", "edges"};
constexpr std::array<std::string_view, 2> kNodeRecordFields{"labels", "properties"};

constexpr RecordShape kNodeShape{"struct Node", "struct Node with 3 elements", kNodeFields, 1, "tuple struct NodeId"};
constexpr RecordShape kEdgeShape{"struct Edge", "struct Edge with 4 elements", kEdgeFields, -1, "tuple struct NodeId"};
constexpr RecordShape kPathShape{"struct PathValue", "struct PathValue with 2 elements", kPathFields, -1,
                                 "a sequence"};
constexpr RecordShape kNodeRecordShape{"struct NodeRecord", "struct NodeRecord with 2 elements", kNodeRecordFields,
                                       0, "a string or list of strings"};

// The field a map key names, or -1 for a key that names none (its value is then skipped).
Result<int> field_of_key(Reader& r, const RecordShape& shape, const Head& key) {
    switch (key.family) {
        case Family::Str:
        case Family::Bin:
            // Compared as bytes, so a string that is not UTF-8 simply names no field.
            for (std::size_t i = 0; i < shape.names.size(); ++i) {
                if (shape.names[i] == key.bytes) return static_cast<int>(i);
            }
            if (shape.labels_field >= 0 && key.bytes == "label") return shape.labels_field;
            return -1;
        case Family::UInt:
            return key.uint < shape.names.size() ? static_cast<int>(key.uint) : -1;
        default:
            return r.invalid_type(key, "field identifier");
    }
}

types::GraphError missing_positional(const RecordShape& shape, std::size_t present) {
    for (std::size_t i = present; i < shape.names.size(); ++i) {
        if (static_cast<int>(i) != shape.labels_field) return failure::invalid_length(i, shape.length_text);
    }
    throw InternalError("every record has a required field");
}

// Reads a record in any of its forms, handing each field present to `read_field(index)`. A field left
// out keeps whatever default the caller gave it.
template <class ReadField>
Status read_record(Reader& r, const RecordShape& shape, ReadField read_field) {
    QM_ASSIGN_OR_RETURN(const Head head, r.read_head());
    const std::size_t field_count = shape.names.size();
    switch (head.family) {
        case Family::Array: {
            QM_TRY(r.enter());
            for (std::size_t i = 0; i < field_count; ++i) {
                if (i >= head.length) {
                    if (static_cast<int>(i) == shape.labels_field) continue;
                    return failure::invalid_length(i, shape.length_text);
                }
                QM_TRY(read_field(i));
            }
            if (head.length > field_count) return failure::length_mismatch(field_count);
            r.leave();
            return ok_status();
        }
        case Family::Map: {
            QM_TRY(r.enter());
            std::array<bool, 4> given{};
            for (std::uint32_t entry = 0; entry < head.length; ++entry) {
                QM_ASSIGN_OR_RETURN(const Head key, r.read_head());
                QM_ASSIGN_OR_RETURN(const int index, field_of_key(r, shape, key));
                if (index < 0) {
                    QM_TRY(r.skip_item());
                    continue;
                }
                const auto at = static_cast<std::size_t>(index);
                if (given[at]) return failure::duplicate_field(shape.names[at]);
                QM_TRY(read_field(at));
                given[at] = true;
            }
            for (std::size_t i = 0; i < field_count; ++i) {
                if (!given[i] && static_cast<int>(i) != shape.labels_field) {
                    return failure::missing_field(shape.names[i]);
                }
            }
            r.leave();
            return ok_status();
        }
        case Family::Bin:
            // A bin reads as a list of its bytes, and no first field takes a byte.
            if (head.bytes.empty()) return missing_positional(shape, 0);
            return failure::invalid_type(describe_uint(static_cast<std::uint8_t>(head.bytes.front())),
                                         shape.first_from_byte);
        default:
            return r.invalid_type(head, shape.expected);
    }
}

// The nodes or edges of a path: an array of bare records (or a bin, read as a list of its bytes).
template <class T, class ReadOne>
[[gnu::noinline]] Result<std::vector<T>> read_record_list(Reader& r, std::string_view element_expected, ReadOne read_one) {
    QM_ASSIGN_OR_RETURN(const Head head, r.read_head());
    std::vector<T> out;
    if (head.family == Family::Array) {
        QM_TRY(r.enter());
        out.reserve(std::min<std::size_t>(head.length, r.remaining()));
        for (std::uint32_t i = 0; i < head.length; ++i) {
            QM_ASSIGN_OR_RETURN(T item, read_one(r));
            out.push_back(std::move(item));
        }
        r.leave();
        return out;
    }
    if (head.family == Family::Bin) {
        if (head.bytes.empty()) return out;
        return failure::invalid_type(describe_uint(static_cast<std::uint8_t>(head.bytes.front())), element_expected);
    }
    return r.invalid_type(head, "a sequence");
}

}  // namespace

Status write_labels(Writer& w, const std::vector<std::string>& labels) {
    QM_TRY(w.begin_array(labels.size()));
    for (const std::string& label : labels) QM_TRY(w.write_str(label));
    w.end_container();
    return ok_status();
}

Status write_properties(Writer& w, const PropertyMap& properties) {
    QM_TRY(w.begin_map(properties.size()));
    for (const auto& [key, value] : properties) {
        QM_TRY(w.write_str(key));
        QM_TRY(write_value(w, value));
    }
    w.end_container();
    return ok_status();
}

Status write_node(Writer& w, const Node& node) {
    QM_TRY(w.begin_array(3));
    w.write_uint(node.id.value);
    QM_TRY(write_labels(w, node.labels));
    QM_TRY(write_properties(w, node.properties));
    w.end_container();
    return ok_status();
}

Status write_edge(Writer& w, const Edge& edge) {
    QM_TRY(w.begin_array(4));
    w.write_uint(edge.src.value);
    w.write_uint(edge.dst.value);
    QM_TRY(w.write_str(edge.label));
    QM_TRY(write_properties(w, edge.properties));
    w.end_container();
    return ok_status();
}

Status write_path(Writer& w, const PathValue& path) {
    QM_TRY(w.begin_array(2));
    QM_TRY(w.begin_array(path.nodes.size()));
    for (const Node& node : path.nodes) QM_TRY(write_node(w, node));
    w.end_container();
    QM_TRY(w.begin_array(path.edges.size()));
    for (const Edge& edge : path.edges) QM_TRY(write_edge(w, edge));
    w.end_container();
    w.end_container();
    return ok_status();
}

Status write_node_record(Writer& w, const NodeRecord& record) {
    QM_TRY(w.begin_array(2));
    QM_TRY(write_labels(w, record.labels));
    QM_TRY(write_properties(w, record.properties));
    w.end_container();
    return ok_status();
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
        labels.reserve(std::min<std::size_t>(head.length, r.remaining()));
        for (std::uint32_t i = 0; i < head.length; ++i) {
            QM_ASSIGN_OR_RETURN(const std::string_view text, r.read_text());
            labels.emplace_back(text);
        }
        r.leave();
        return labels;
    }
    return r.invalid_type(head, "a string or list of strings");
}

Result<PropertyMap> read_properties(Reader& r) {
    QM_ASSIGN_OR_RETURN(const Head head, r.read_head());
    if (head.family != Family::Map) return r.invalid_type(head, "a map");
    QM_TRY(r.enter());
    // Collected first and ordered once: entries stored in another order than the map's own must not cost a
    // shift of the map per entry.
    std::vector<PropertyMap::Entry> entries;
    entries.reserve(std::min<std::size_t>(head.length, r.remaining()));
    for (std::uint32_t i = 0; i < head.length; ++i) {
        QM_ASSIGN_OR_RETURN(const std::string_view key, r.read_text());
        QM_ASSIGN_OR_RETURN(types::Value value, read_value(r));
        entries.emplace_back(std::string(key), std::move(value));
    }
    r.leave();
    return PropertyMap(std::move(entries));  // a key given twice keeps the later value
}

Result<Node> read_node(Reader& r) {
    Node node;
    QM_TRY(read_record(r, kNodeShape, [&](std::size_t field) -> Status {
        if (field == 0) {
            QM_ASSIGN_OR_RETURN(node.id, read_node_id(r));
        } else if (field == 1) {
            QM_ASSIGN_OR_RETURN(node.labels, read_labels(r));
        } else {
            QM_ASSIGN_OR_RETURN(node.properties, read_properties(r));
        }
        return ok_status();
    }));
    return node;
}

Result<Edge> read_edge(Reader& r) {
    Edge edge;
    QM_TRY(read_record(r, kEdgeShape, [&](std::size_t field) -> Status {
        if (field == 0) {
            QM_ASSIGN_OR_RETURN(edge.src, read_node_id(r));
        } else if (field == 1) {
            QM_ASSIGN_OR_RETURN(edge.dst, read_node_id(r));
        } else if (field == 2) {
            QM_ASSIGN_OR_RETURN(const std::string_view label, r.read_text());
            edge.label.assign(label);
        } else {
            QM_ASSIGN_OR_RETURN(edge.properties, read_properties(r));
        }
        return ok_status();
    }));
    return edge;
}

Result<PathValue> read_path(Reader& r) {
    PathValue path;
    QM_TRY(read_record(r, kPathShape, [&](std::size_t field) -> Status {
        if (field == 0) {
            QM_ASSIGN_OR_RETURN(path.nodes, read_record_list<Node>(r, "struct Node", read_node));
        } else {
            QM_ASSIGN_OR_RETURN(path.edges, read_record_list<Edge>(r, "struct Edge", read_edge));
        }
        return ok_status();
    }));
    return path;
}

Result<NodeRecord> read_node_record(Reader& r) {
    NodeRecord record;
    QM_TRY(read_record(r, kNodeRecordShape, [&](std::size_t field) -> Status {
        if (field == 0) {
            QM_ASSIGN_OR_RETURN(record.labels, read_labels(r));
        } else {
            QM_ASSIGN_OR_RETURN(record.properties, read_properties(r));
        }
        return ok_status();
    }));
    return record;
}

Status encode_node_record(const NodeRecord& record, Bytes& out) {
    return append_encoding(out, [&](Writer& w) { return write_node_record(w, record); });
}

Result<NodeRecord> decode_node_record(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    return read_node_record(r);
}

Status encode_property_map(const PropertyMap& properties, Bytes& out) {
    return append_encoding(out, [&](Writer& w) { return write_properties(w, properties); });
}

Result<PropertyMap> decode_property_map(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    return read_properties(r);
}

}  // namespace quillmere::storage::encoding
