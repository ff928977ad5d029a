// The work-list writer: one cursor per open list, property map or path, over the item being written
// (which outlives the write, so cursors point into it). Records are written up to their property map at
// once; the map's cursor then also closes the record's array.
#include "storage/encoding/nested_writer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/encoding/entity_codec.h"
#include "storage/encoding/value_codec.h"

namespace quillmere::storage::encoding {
namespace {

using types::Edge;
using types::List;
using types::Node;
using types::PathValue;
using types::PropertyMap;
using types::Value;
using Kind = types::Value::Kind;

// Where the writing of one open container stands. Made only by the three functions below; it has no
// member defaults, so the cursors kept in place cost nothing until used.
struct Cursor {
    enum class Over : std::uint8_t { List, Map, PathNodes, PathEdges };
    Over over;
    int closes;  // Map: containers ended with the map (the map, and the record around it if any)
    std::size_t next;
    const List* list;
    const PropertyMap* map;
    const PathValue* path;
};

Cursor over_list(const List& list) { return Cursor{Cursor::Over::List, 0, 0, &list, nullptr, nullptr}; }
Cursor over_map(const PropertyMap& map, int closes) {
    return Cursor{Cursor::Over::Map, closes, 0, nullptr, &map, nullptr};
}
Cursor over_path(const PathValue& path) { return Cursor{Cursor::Over::PathNodes, 0, 0, nullptr, nullptr, &path}; }

// The cursors of open containers, innermost last. The first few are kept in place, so that an item of
// ordinary depth is written without a heap allocation; deeper ones go to a vector, where a push may move
// them (the cursors in place never move).
class CursorStack {
  public:
    bool empty() const { return size_ == 0; }
    Cursor& back() { return size_ <= kInPlace ? in_place_[size_ - 1] : beyond_.back(); }
    void push(const Cursor& cursor) {
        if (size_ < kInPlace) {
            in_place_[size_] = cursor;
        } else {
            beyond_.push_back(cursor);
        }
        ++size_;
    }
    void pop() {
        if (size_ > kInPlace) beyond_.pop_back();
        --size_;
    }

  private:
    static constexpr std::size_t kInPlace = 8;
    std::array<Cursor, kInPlace> in_place_;
    std::vector<Cursor> beyond_;
    std::size_t size_ = 0;
};

// Null as the bare string, or the variant map around a payload that nests nothing.
Status write_flat_value(Writer& w, const Value& value) {
    if (value.is_null()) return w.write_str("Null");
    w.write_variant_key(types::name_of(value.kind()));
    return write_flat_payload(w, value);
}

class NestedWriter {
  public:
    explicit NestedWriter(Writer& w) : w_(w) {}

    // A value whose variant nests values.
    Status nested_value(const Value& value) {
        QM_TRY(begin_nested(value));
        return run();
    }

    Status properties(const PropertyMap& properties) {
        QM_TRY(open_properties(properties, 1));
        return run();
    }

    Status node_record(const std::vector<std::string>& labels, const PropertyMap& properties) {
        QM_TRY(w_.begin_array(2));
        QM_TRY(write_labels(w_, labels));
        QM_TRY(open_properties(properties, 2));
        return run();
    }

  private:
    Status run() {
        while (!stack_.empty()) {
            Cursor& cursor = stack_.back();
            switch (cursor.over) {
                case Cursor::Over::List: QM_TRY(step_list(cursor)); break;
                case Cursor::Over::Map: QM_TRY(step_map(cursor)); break;
                default: QM_TRY(step_path(cursor)); break;
            }
        }
        return ok_status();
    }

    // Writes the variant key of a list, map or record and its payload up to the first value nested in
    // it, and pushes its cursor.
    Status begin_nested(const Value& value) {
        w_.write_variant_key(types::name_of(value.kind()));
        switch (value.kind()) {
            case Kind::List: {
                const List& list = *value.if_list();
                QM_TRY(w_.begin_array(list.size()));
                stack_.push(over_list(list));
                return ok_status();
            }
            case Kind::Map: return open_properties(*value.if_map(), 1);
            case Kind::Node: return open_node(*value.if_node());
            case Kind::Edge: return open_edge(*value.if_edge());
            case Kind::Path: {
                const PathValue& path = *value.if_path();
                QM_TRY(w_.begin_array(2));
                QM_TRY(w_.begin_array(path.nodes.size()));
                stack_.push(over_path(path));
                return ok_status();
            }
            default: throw InternalError("a flat value has no cursor");
        }
    }

    Status open_properties(const PropertyMap& properties, int closes) {
        QM_TRY(w_.begin_map(properties.size()));
        stack_.push(over_map(properties, closes));
        return ok_status();
    }

    Status open_node(const Node& node) {
        QM_TRY(w_.begin_array(3));
        w_.write_uint(node.id.value);
        QM_TRY(write_labels(w_, node.labels));
        return open_properties(node.properties, 2);
    }

    Status open_edge(const Edge& edge) {
        QM_TRY(w_.begin_array(4));
        w_.write_uint(edge.src.value);
        w_.write_uint(edge.dst.value);
        QM_TRY(w_.write_str(edge.label));
        return open_properties(edge.properties, 2);
    }

    // Each step writes on from where its cursor stopped, through the values that nest nothing. At a value
    // that nests, it moves its cursor past that value before the value's own cursor is pushed (which
    // may move this one), and returns.
    Status step_list(Cursor& cursor) {
        const List& list = *cursor.list;
        for (std::size_t at = cursor.next; at < list.size(); ++at) {
            if (is_nesting(list[at].kind())) {
                cursor.next = at + 1;
                return begin_nested(list[at]);
            }
            QM_TRY(write_flat_value(w_, list[at]));
        }
        w_.end_container();
        stack_.pop();
        return ok_status();
    }

    Status step_map(Cursor& cursor) {
        const std::vector<PropertyMap::Entry>& entries = cursor.map->entries();
        for (std::size_t at = cursor.next; at < entries.size(); ++at) {
            const auto& [key, value] = entries[at];
            QM_TRY(w_.write_str(key));
            if (is_nesting(value.kind())) {
                cursor.next = at + 1;
                return begin_nested(value);
            }
            QM_TRY(write_flat_value(w_, value));
        }
        for (int i = 0; i < cursor.closes; ++i) w_.end_container();
        stack_.pop();
        return ok_status();
    }

    // A path's nodes, then its edges: every one holds a property map, so each is one step.
    Status step_path(Cursor& cursor) {
        const PathValue& path = *cursor.path;
        if (cursor.over == Cursor::Over::PathNodes) {
            if (cursor.next < path.nodes.size()) return open_node(path.nodes[cursor.next++]);
            w_.end_container();
            QM_TRY(w_.begin_array(path.edges.size()));
            cursor.over = Cursor::Over::PathEdges;
            cursor.next = 0;
            return ok_status();
        }
        if (cursor.next < path.edges.size()) return open_edge(path.edges[cursor.next++]);
        w_.end_container();  // the edge list
        w_.end_container();  // the path
        stack_.pop();
        return ok_status();
    }

    Writer& w_;
    CursorStack stack_;
};

}  // namespace

Status write_nested_value(Writer& w, const Value& value) {
    // A scalar or temporal value (most index keys) is written without setting up a work list.
    if (!is_nesting(value.kind())) return write_flat_value(w, value);
    return NestedWriter(w).nested_value(value);
}

Status write_nested_properties(Writer& w, const PropertyMap& properties) {
    return NestedWriter(w).properties(properties);
}

Status write_nested_node_record(Writer& w, const types::NodeRecord& record) {
    return NestedWriter(w).node_record(record.labels, record.properties);
}

Status write_nested_node_record(Writer& w, const std::vector<std::string>& labels,
                                const types::PropertyMap& properties) {
    return NestedWriter(w).node_record(labels, properties);
}

}  // namespace quillmere::storage::encoding
