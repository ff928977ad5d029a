// The work-list reader: one frame per open list, map, record or path list, on a vector. A frame reads
// its items in a loop as long as they nest nothing; at an item that opens a container it pushes the
// container's frame and yields, and it resumes where it stopped once that frame has finished and handed
// its result down.
#include "storage/encoding/nested_reader.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "storage/encoding/entity_codec.h"
#include "storage/encoding/value_codec.h"

namespace quillmere::storage::encoding {
namespace {

using types::Edge;
using types::List;
using types::Node;
using types::NodeRecord;
using types::PathValue;
using types::PropertyMap;
using types::Value;
using Kind = types::Value::Kind;

// Where a finished map, node or edge goes.
enum class Into : std::uint8_t {
    Value,       // wrapped in a value, for the list or map below it, or as the value read
    Properties,  // the properties field of the record below it
    Element,     // appended to the node or edge list below it
    Item,        // the item read: a property map row
};

struct ListFrame {
    List items;
    std::uint32_t left;
};
struct MapFrame {
    std::vector<PropertyMap::Entry> entries;
    std::uint32_t left;
    Into into;
};
struct NodeFrame {
    RecordCursor fields;
    Node node;
    Into into;
};
struct EdgeFrame {
    RecordCursor fields;
    Edge edge;
    Into into;
};
struct PathFrame {
    RecordCursor fields;
    PathValue path;
};
struct NodeListFrame {
    std::vector<Node> nodes;
    std::uint32_t left;
};
struct EdgeListFrame {
    std::vector<Edge> edges;
    std::uint32_t left;
};
struct NodeRecordFrame {
    RecordCursor fields;
    NodeRecord record;
};
using Frame =
    std::variant<ListFrame, MapFrame, NodeFrame, EdgeFrame, PathFrame, NodeListFrame, EdgeListFrame, NodeRecordFrame>;

// Frames for an item of ordinary depth, so that most reads allocate the work list once (and a value that
// nests nothing, not at all).
constexpr std::size_t kUsualDepth = 8;

// One read of one item. Every step either consumes input or finishes a frame, and every frame holds a
// nesting level of the reader, so the work list stays within the budget and the loop ends.
class NestedReader {
  public:
    explicit NestedReader(Reader& r) : r_(r) {}

    // A value whose variant tag, `kind`, has been read and names a list, map or record.
    Result<Value> nested_value(Kind kind) {
        QM_TRY(begin_nested(kind, value_));
        QM_TRY(run());
        return std::move(value_);
    }

    Result<PropertyMap> properties() {
        QM_TRY(open_properties(Into::Item));
        QM_TRY(run());
        return std::move(properties_);
    }

    Result<NodeRecord> node_record() {
        QM_ASSIGN_OR_RETURN(RecordCursor fields, RecordCursor::open(r_, kNodeRecordShape));
        push(NodeRecordFrame{fields, NodeRecord{}});
        QM_TRY(run());
        return std::move(record_);
    }

  private:
    template <class F>
    void push(F frame) {
        if (stack_.capacity() == 0) stack_.reserve(kUsualDepth);
        stack_.emplace_back(std::move(frame));
    }

    Status run() {
        while (!stack_.empty()) {
            QM_TRY(std::visit([this](auto& frame) { return step(frame); }, stack_.back()));
        }
        return ok_status();
    }

    // Reads the value at the reader's position into `slot`, which holds Null and lies in a list's or
    // map's own storage (or is the value read), so that pushing a frame does not move it. A value that
    // nests nothing is stored at once; a list, map or record gets its frame pushed (the result is then
    // true) and is stored in the slot when that frame finishes.
    Result<bool> begin_value(Value& slot) {
        QM_ASSIGN_OR_RETURN(const VariantTag tag, read_variant_tag(r_));
        if (!tag.has_payload) return false;
        if (!is_nesting(tag.kind)) {
            QM_ASSIGN_OR_RETURN(slot, read_flat_payload(r_, tag.kind));
            return false;
        }
        return begin_nested(tag.kind, slot);
    }

    // The payload of a list, map or record: its frame is pushed (true), or an empty bin's list is stored.
    Result<bool> begin_nested(Kind kind, Value& slot) {
        switch (kind) {
            case Kind::List: return begin_list(slot);
            case Kind::Map: QM_TRY(open_properties(Into::Value)); return true;
            case Kind::Node: QM_TRY(open_record<NodeFrame>(kNodeShape)); return true;
            case Kind::Edge: QM_TRY(open_record<EdgeFrame>(kEdgeShape)); return true;
            case Kind::Path: QM_TRY(open_record<PathFrame>(kPathShape)); return true;
            default: throw InternalError("a flat payload has no frame");
        }
    }

    Result<bool> begin_list(Value& slot) {
        QM_ASSIGN_OR_RETURN(const Head head, r_.read_head());
        if (head.family == Family::Array) {
            QM_TRY(r_.enter());
            ListFrame frame{List(), head.length};
            frame.items.reserve(std::min<std::size_t>(head.length, r_.remaining()));
            push(std::move(frame));
            return true;
        }
        if (head.family == Family::Bin) {
            // A bin reads as the list of its bytes, and no byte is a value.
            if (head.bytes.empty()) {
                slot = Value(List());
                return false;
            }
            return failure::invalid_type(describe_uint(static_cast<std::uint8_t>(head.bytes.front())), "enum Value");
        }
        return r_.invalid_type(head, "a sequence");
    }

    Status open_properties(Into into) {
        QM_ASSIGN_OR_RETURN(const Head head, r_.read_head());
        if (head.family != Family::Map) return r_.invalid_type(head, "a map");
        QM_TRY(r_.enter());
        // Collected first and ordered once: entries stored in another order than the map's own must not
        // cost a shift of the map per entry.
        MapFrame frame{{}, head.length, into};
        frame.entries.reserve(std::min<std::size_t>(head.length, r_.remaining()));
        push(std::move(frame));
        return ok_status();
    }

    template <class RecordFrame>
    Status open_record(const RecordShape& shape) {
        QM_ASSIGN_OR_RETURN(RecordCursor fields, RecordCursor::open(r_, shape));
        if constexpr (std::is_same_v<RecordFrame, PathFrame>) {
            push(PathFrame{fields, PathValue{}});
        } else {
            push(RecordFrame{fields, {}, Into::Value});
        }
        return ok_status();
    }

    // The nodes or edges of a path: an array of bare records, or a bin read as a list of its bytes.
    // Returns whether a frame was pushed; an empty bin is an empty list, and the path keeps its own.
    template <class ListOfRecords>
    Result<bool> open_record_list(std::string_view element_expected) {
        QM_ASSIGN_OR_RETURN(const Head head, r_.read_head());
        if (head.family == Family::Array) {
            QM_TRY(r_.enter());
            ListOfRecords frame{{}, head.length};
            if constexpr (std::is_same_v<ListOfRecords, NodeListFrame>) {
                frame.nodes.reserve(std::min<std::size_t>(head.length, r_.remaining()));
            } else {
                frame.edges.reserve(std::min<std::size_t>(head.length, r_.remaining()));
            }
            push(std::move(frame));
            return true;
        }
        if (head.family == Family::Bin) {
            if (head.bytes.empty()) return false;
            return failure::invalid_type(describe_uint(static_cast<std::uint8_t>(head.bytes.front())),
                                         element_expected);
        }
        return r_.invalid_type(head, "a sequence");
    }

    // Stores a finished value in the slot begin_value() was given: the last element of the list or the
    // last entry of the map below, or the value read.
    void hand_down(Value value) {
        if (stack_.empty()) {
            value_ = std::move(value);
            return;
        }
        Frame& below = stack_.back();
        if (auto* list = std::get_if<ListFrame>(&below)) {
            list->items.back() = std::move(value);
        } else if (auto* map = std::get_if<MapFrame>(&below)) {
            map->entries.back().second = std::move(value);
        } else {
            throw InternalError("a value finished where a record field was due");
        }
    }

    PropertyMap& properties_below() {
        Frame& below = stack_.back();
        if (auto* node = std::get_if<NodeFrame>(&below)) return node->node.properties;
        if (auto* edge = std::get_if<EdgeFrame>(&below)) return edge->edge.properties;
        if (auto* record = std::get_if<NodeRecordFrame>(&below)) return record->record.properties;
        throw InternalError("a property map finished outside a record");
    }

    // Each step reads on from where its frame stopped. Once it has pushed a frame it returns at once: the
    // push may have moved the frame it was given.
    Status step(ListFrame& frame) {
        while (frame.left > 0) {
            --frame.left;
            QM_ASSIGN_OR_RETURN(const bool opened, begin_value(frame.items.emplace_back()));
            if (opened) return ok_status();
        }
        r_.leave();
        Value done(std::move(frame.items));
        stack_.pop_back();
        hand_down(std::move(done));
        return ok_status();
    }

    Status step(MapFrame& frame) {
        while (frame.left > 0) {
            --frame.left;
            QM_ASSIGN_OR_RETURN(const std::string_view key, r_.read_text());
            QM_ASSIGN_OR_RETURN(const bool opened, begin_value(frame.entries.emplace_back(key, Value()).second));
            if (opened) return ok_status();
        }
        r_.leave();
        PropertyMap done(std::move(frame.entries));  // a key given twice keeps the later value
        const Into into = frame.into;
        stack_.pop_back();
        if (into == Into::Value) {
            hand_down(Value(std::move(done)));
        } else if (into == Into::Properties) {
            properties_below() = std::move(done);
        } else {
            properties_ = std::move(done);
        }
        return ok_status();
    }

    Status step(NodeFrame& frame) {
        while (true) {
            QM_ASSIGN_OR_RETURN(const std::optional<std::size_t> field, frame.fields.next_field(r_));
            if (!field) break;
            if (*field == 0) {
                QM_ASSIGN_OR_RETURN(frame.node.id, read_node_id(r_));
            } else if (*field == 1) {
                QM_ASSIGN_OR_RETURN(frame.node.labels, read_labels(r_));
            } else {
                return open_properties(Into::Properties);
            }
        }
        Node done = std::move(frame.node);
        const Into into = frame.into;
        stack_.pop_back();
        if (into == Into::Value) {
            hand_down(Value(std::move(done)));
        } else {
            std::get<NodeListFrame>(stack_.back()).nodes.push_back(std::move(done));
        }
        return ok_status();
    }

    Status step(EdgeFrame& frame) {
        while (true) {
            QM_ASSIGN_OR_RETURN(const std::optional<std::size_t> field, frame.fields.next_field(r_));
            if (!field) break;
            if (*field == 0) {
                QM_ASSIGN_OR_RETURN(frame.edge.src, read_node_id(r_));
            } else if (*field == 1) {
                QM_ASSIGN_OR_RETURN(frame.edge.dst, read_node_id(r_));
            } else if (*field == 2) {
                QM_ASSIGN_OR_RETURN(const std::string_view label, r_.read_text());
                frame.edge.label.assign(label);
            } else {
                return open_properties(Into::Properties);
            }
        }
        Edge done = std::move(frame.edge);
        const Into into = frame.into;
        stack_.pop_back();
        if (into == Into::Value) {
            hand_down(Value(std::move(done)));
        } else {
            std::get<EdgeListFrame>(stack_.back()).edges.push_back(std::move(done));
        }
        return ok_status();
    }

    Status step(PathFrame& frame) {
        while (true) {
            QM_ASSIGN_OR_RETURN(const std::optional<std::size_t> field, frame.fields.next_field(r_));
            if (!field) break;
            bool opened = false;
            if (*field == 0) {
                QM_ASSIGN_OR_RETURN(opened, open_record_list<NodeListFrame>(kNodeShape.expected));
            } else {
                QM_ASSIGN_OR_RETURN(opened, open_record_list<EdgeListFrame>(kEdgeShape.expected));
            }
            if (opened) return ok_status();
        }
        PathValue done = std::move(frame.path);
        stack_.pop_back();
        hand_down(Value(std::move(done)));
        return ok_status();
    }

    Status step(NodeListFrame& frame) {
        if (frame.left > 0) {
            --frame.left;
            QM_ASSIGN_OR_RETURN(RecordCursor fields, RecordCursor::open(r_, kNodeShape));
            push(NodeFrame{fields, Node{}, Into::Element});
            return ok_status();
        }
        r_.leave();
        std::vector<Node> done = std::move(frame.nodes);
        stack_.pop_back();
        std::get<PathFrame>(stack_.back()).path.nodes = std::move(done);
        return ok_status();
    }

    Status step(EdgeListFrame& frame) {
        if (frame.left > 0) {
            --frame.left;
            QM_ASSIGN_OR_RETURN(RecordCursor fields, RecordCursor::open(r_, kEdgeShape));
            push(EdgeFrame{fields, Edge{}, Into::Element});
            return ok_status();
        }
        r_.leave();
        std::vector<Edge> done = std::move(frame.edges);
        stack_.pop_back();
        std::get<PathFrame>(stack_.back()).path.edges = std::move(done);
        return ok_status();
    }

    Status step(NodeRecordFrame& frame) {
        while (true) {
            QM_ASSIGN_OR_RETURN(const std::optional<std::size_t> field, frame.fields.next_field(r_));
            if (!field) break;
            if (*field == 0) {
                QM_ASSIGN_OR_RETURN(frame.record.labels, read_labels(r_));
            } else {
                return open_properties(Into::Properties);
            }
        }
        record_ = std::move(frame.record);
        stack_.pop_back();
        return ok_status();
    }

    Reader& r_;
    std::vector<Frame> stack_;
    // The item read, once its last frame has finished.
    Value value_;
    PropertyMap properties_;
    NodeRecord record_;
};

}  // namespace

Result<Value> read_nested_value(Reader& r) {
    QM_ASSIGN_OR_RETURN(const VariantTag tag, read_variant_tag(r));
    if (!tag.has_payload) return Value();
    // A scalar or temporal value (most index keys) is read without setting up a work list.
    if (!is_nesting(tag.kind)) return read_flat_payload(r, tag.kind);
    return NestedReader(r).nested_value(tag.kind);
}

Result<PropertyMap> read_nested_properties(Reader& r) { return NestedReader(r).properties(); }

Result<NodeRecord> read_nested_node_record(Reader& r) { return NestedReader(r).node_record(); }

}  // namespace quillmere::storage::encoding
