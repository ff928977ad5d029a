// The work-list writer: one cursor per open list, property map or path, on a vector, over the item being
// written (which outlives the write, so cursors point into it). Records are written up to their property
// map at once; the map's cursor then also closes the record's array.
#include "storage/encoding/nested_writer.h"

#include <cstddef>
#include <variant>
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

struct ListCursor {
    const List* list;
    std::size_t next;
};
struct MapCursor {
    const PropertyMap* map;
    std::size_t next;
    int closes;  // containers ended with the map: the map, and the record around it if any
};
struct PathCursor {
    const PathValue* path;
    std::size_t next;
    bool on_edges;
};
using Cursor = std::variant<ListCursor, MapCursor, PathCursor>;

// Cursors for an item of ordinary depth, so that most writes allocate the work list once (and a value that
// nests nothing, not at all).
constexpr std::size_t kUsualDepth = 8;

// Null as the bare string, or the variant map around a payload that nests nothing.
Status write_flat_value(Writer& w, const Value& value) {
    if (value.is_null()) return w.write_str("Null");
    w.write_variant_key(types::name_of(value.kind()));
    return write_flat_payload(w, value);
}

class NestedWriter {
  public:
    explicit NestedWriter(Writer& w) : w_(w) {}

    Status value(const Value& value) {
        QM_TRY(begin_value(value));
        return run();
    }

    Status properties(const PropertyMap& properties) {
        QM_TRY(open_properties(properties, 1));
        return run();
    }

    Status node_record(const types::NodeRecord& record) {
        QM_TRY(w_.begin_array(2));
        QM_TRY(write_labels(w_, record.labels));
        QM_TRY(open_properties(record.properties, 2));
        return run();
    }

  private:
    void push(Cursor cursor) {
        if (stack_.capacity() == 0) stack_.reserve(kUsualDepth);
        stack_.push_back(cursor);
    }

    Status run() {
        while (!stack_.empty()) {
            QM_TRY(std::visit([this](auto& cursor) { return step(cursor); }, stack_.back()));
        }
        return ok_status();
    }

    // Writes a value that nests nothing whole; for a list, map or record, writes up to its first nested
    // item and pushes its cursor.
    Status begin_value(const Value& value) {
        if (!is_nesting(value.kind())) return write_flat_value(w_, value);
        w_.write_variant_key(types::name_of(value.kind()));
        switch (value.kind()) {
            case Kind::List: {
                const List& list = *value.if_list();
                QM_TRY(w_.begin_array(list.size()));
                push(ListCursor{&list, 0});
                return ok_status();
            }
            case Kind::Map: return open_properties(*value.if_map(), 1);
            case Kind::Node: return open_node(*value.if_node());
            case Kind::Edge: return open_edge(*value.if_edge());
            case Kind::Path: {
                const PathValue& path = *value.if_path();
                QM_TRY(w_.begin_array(2));
                QM_TRY(w_.begin_array(path.nodes.size()));
                push(PathCursor{&path, 0, false});
                return ok_status();
            }
            default: throw InternalError("a flat value has no cursor");
        }
    }

    Status open_properties(const PropertyMap& properties, int closes) {
        QM_TRY(w_.begin_map(properties.size()));
        push(MapCursor{&properties, 0, closes});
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

    // Each step writes on from where its cursor stopped, through the values that nest nothing, and
    // returns once it has pushed a cursor: the push may have moved the one it was given.
    Status step(ListCursor& cursor) {
        const std::size_t depth = stack_.size();
        while (cursor.next < cursor.list->size()) {
            QM_TRY(begin_value((*cursor.list)[cursor.next++]));
            if (stack_.size() != depth) return ok_status();
        }
        w_.end_container();
        stack_.pop_back();
        return ok_status();
    }

    Status step(MapCursor& cursor) {
        const std::size_t depth = stack_.size();
        while (cursor.next < cursor.map->size()) {
            const auto& [key, value] = cursor.map->entries()[cursor.next++];
            QM_TRY(w_.write_str(key));
            QM_TRY(begin_value(value));
            if (stack_.size() != depth) return ok_status();
        }
        for (int i = 0; i < cursor.closes; ++i) w_.end_container();
        stack_.pop_back();
        return ok_status();
    }

    Status step(PathCursor& cursor) {
        const PathValue& path = *cursor.path;
        if (!cursor.on_edges) {
            if (cursor.next < path.nodes.size()) return open_node(path.nodes[cursor.next++]);
            w_.end_container();
            QM_TRY(w_.begin_array(path.edges.size()));
            cursor.on_edges = true;
            cursor.next = 0;
            return ok_status();
        }
        if (cursor.next < path.edges.size()) return open_edge(path.edges[cursor.next++]);
        w_.end_container();  // the edge list
        w_.end_container();  // the path
        stack_.pop_back();
        return ok_status();
    }

    Writer& w_;
    std::vector<Cursor> stack_;
};

}  // namespace

Status write_nested_value(Writer& w, const Value& value) {
    // A scalar or temporal value (most index keys) is written without setting up a work list.
    if (!is_nesting(value.kind())) return write_flat_value(w, value);
    return NestedWriter(w).value(value);
}

Status write_nested_properties(Writer& w, const PropertyMap& properties) {
    return NestedWriter(w).properties(properties);
}

Status write_nested_node_record(Writer& w, const types::NodeRecord& record) {
    return NestedWriter(w).node_record(record);
}

}  // namespace quillmere::storage::encoding
