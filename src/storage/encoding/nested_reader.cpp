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

// Where a finished map or record goes.
enum class Into : std::uint8_t {
    Value,       // wrapped in a value, for the list or map below it, or as the value read
    Properties,  // a map: the properties field of the record below it
    Element,     // a node or edge: appended to the path's node or edge list below it
    Item,        // the item read: a property map row or a node record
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
// A node, edge, path or node record, filled field by field.
template <class T>
struct RecordFrame {
    RecordCursor fields;
    T record;
    Into into;
};
// The nodes or the edges of a path.
template <class T>
struct ElementsFrame {
    std::vector<T> items;
    std::uint32_t left;
};
using Frame = std::variant<ListFrame, MapFrame, RecordFrame<Node>, RecordFrame<Edge>, RecordFrame<PathValue>,
                           RecordFrame<NodeRecord>, ElementsFrame<Node>, ElementsFrame<Edge>>;

// What a path holds of its nodes and edges: their shape, and the list they are read into.
template <class T>
struct PathElement;
template <>
struct PathElement<Node> {
    static const RecordShape& shape() { return kNodeShape; }
    static std::vector<Node>& in(PathValue& path) { return path.nodes; }
};
template <>
struct PathElement<Edge> {
    static const RecordShape& shape() { return kEdgeShape; }
    static std::vector<Edge>& in(PathValue& path) { return path.edges; }
};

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
        QM_TRY(open_record<NodeRecord>(kNodeRecordShape, Into::Item));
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
            case Kind::Node: QM_TRY(open_record<Node>(kNodeShape, Into::Value)); return true;
            case Kind::Edge: QM_TRY(open_record<Edge>(kEdgeShape, Into::Value)); return true;
            case Kind::Path: QM_TRY(open_record<PathValue>(kPathShape, Into::Value)); return true;
            default: throw InternalError("a flat payload has no frame");
        }
    }

    Result<bool> begin_list(Value& slot) {
        // A bin reads as the list of its bytes, and no byte is a value.
        QM_ASSIGN_OR_RETURN(const bool is_pushed, open_sequence<ListFrame>("enum Value"));
        if (!is_pushed) slot = Value(List());
        return is_pushed;
    }

    // The items of a list, or the nodes or edges of a path: an array, whose frame is pushed, or a bin read as the
    // list of its bytes, of which only an empty one is valid (no byte is `byte_expected`). Returns whether a frame
    // was pushed.
    template <class SequenceFrame>
    Result<bool> open_sequence(std::string_view byte_expected) {
        QM_ASSIGN_OR_RETURN(const Head head, r_.read_head());
        if (head.family == Family::Array) {
            QM_TRY(r_.enter());
            SequenceFrame frame{{}, head.length};
            frame.items.reserve(std::min<std::size_t>(head.length, r_.remaining()));
            push(std::move(frame));
            return true;
        }
        if (head.family == Family::Bin) {
            if (head.bytes.empty()) return false;
            return failure::invalid_type(describe_uint(static_cast<std::uint8_t>(head.bytes.front())), byte_expected);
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

    template <class T>
    Status open_record(const RecordShape& shape, Into into) {
        QM_ASSIGN_OR_RETURN(RecordCursor fields, RecordCursor::open(r_, shape));
        push(RecordFrame<T>{fields, T{}, into});
        return ok_status();
    }

    // The nodes or edges of a path: an array of bare records, or a bin read as a list of its bytes.
    // Returns whether a frame was pushed; an empty bin is an empty list, and the path keeps its own.
    template <class T>
    Result<bool> open_elements() {
        return open_sequence<ElementsFrame<T>>(PathElement<T>::shape().expected);
    }

    // Reads field `field` of a record. A field that nests (a property map, a path's lists) gets its frame
    // pushed, and the result is true.
    Result<bool> read_field(Node& node, std::size_t field) {
        if (field == 0) {
            QM_ASSIGN_OR_RETURN(node.id, read_node_id(r_));
        } else if (field == 1) {
            QM_ASSIGN_OR_RETURN(node.labels, read_labels(r_));
        } else {
            return frame_pushed(open_properties(Into::Properties));
        }
        return false;
    }

    Result<bool> read_field(Edge& edge, std::size_t field) {
        if (field == 0) {
            QM_ASSIGN_OR_RETURN(edge.src, read_node_id(r_));
        } else if (field == 1) {
            QM_ASSIGN_OR_RETURN(edge.dst, read_node_id(r_));
        } else if (field == 2) {
            QM_ASSIGN_OR_RETURN(const std::string_view label, r_.read_text());
            edge.label.assign(label);
        } else {
            return frame_pushed(open_properties(Into::Properties));
        }
        return false;
    }

    Result<bool> read_field(PathValue&, std::size_t field) {
        if (field == 0) return open_elements<Node>();
        return open_elements<Edge>();
    }

    Result<bool> read_field(NodeRecord& record, std::size_t field) {
        if (field == 0) {
            QM_ASSIGN_OR_RETURN(record.labels, read_labels(r_));
            return false;
        }
        return frame_pushed(open_properties(Into::Properties));
    }

    static Result<bool> frame_pushed(Status pushed) {
        if (!pushed.ok()) return std::move(pushed).error();
        return true;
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
        if (auto* node = std::get_if<RecordFrame<Node>>(&below)) return node->record.properties;
        if (auto* edge = std::get_if<RecordFrame<Edge>>(&below)) return edge->record.properties;
        if (auto* row = std::get_if<RecordFrame<NodeRecord>>(&below)) return row->record.properties;
        throw InternalError("a property map finished outside a record");
    }

    // Hands a finished record down, as `into` says.
    template <class T>
    void hand_down_record(T done, Into into) {
        if constexpr (std::is_same_v<T, NodeRecord>) {
            record_ = std::move(done);
        } else if (into == Into::Value) {
            hand_down(Value(std::move(done)));
        } else if constexpr (!std::is_same_v<T, PathValue>) {
            std::get<ElementsFrame<T>>(stack_.back()).items.push_back(std::move(done));
        } else {
            throw InternalError("a path finished outside a value");
        }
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

    template <class T>
    Status step(RecordFrame<T>& frame) {
        while (true) {
            QM_ASSIGN_OR_RETURN(const std::optional<std::size_t> field, frame.fields.next_field(r_));
            if (!field) break;
            QM_ASSIGN_OR_RETURN(const bool opened, read_field(frame.record, *field));
            if (opened) return ok_status();
        }
        T done = std::move(frame.record);
        const Into into = frame.into;
        stack_.pop_back();
        hand_down_record(std::move(done), into);
        return ok_status();
    }

    template <class T>
    Status step(ElementsFrame<T>& frame) {
        if (frame.left > 0) {
            --frame.left;
            return open_record<T>(PathElement<T>::shape(), Into::Element);
        }
        r_.leave();
        std::vector<T> done = std::move(frame.items);
        stack_.pop_back();
        PathElement<T>::in(std::get<RecordFrame<PathValue>>(stack_.back()).record) = std::move(done);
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
