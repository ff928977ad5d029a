// Resolving an update's target from a row, and the "still stored" check that keeps an update from writing the
// property row of a deleted relationship back.
#include "cypher/executor/writes/write_target.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/comparison.h"
#include "cypher/executor/messages.h"
#include "cypher/record/variable_layout.h"
#include "storage/edge/edge.h"
#include "storage/kv/kv.h"
#include "storage/node/node.h"
#include "types/value.h"

namespace quillmere::cypher::executor::writes {

namespace {

using record::Field;

const types::Value* field_at(const record::RecordView& row, std::string_view variable, Field field) {
    return row.get_field(variable, record::field_key(field));
}

const std::int64_t* i64_at(const record::RecordView& row, std::string_view variable, Field field) {
    const types::Value* value = field_at(row, variable, field);
    return value != nullptr ? value->if_i64() : nullptr;
}

types::NodeId node_id(std::int64_t raw) { return types::NodeId(static_cast<std::uint64_t>(raw)); }

// The sequence number that ends an `edge_props` key, 8 big-endian bytes after the prefix; 0 when too short.
std::uint64_t seq_of_key(const storage::kv::ByteString& key, std::size_t prefix_size) {
    if (key.size() < prefix_size + 8) return 0;
    std::uint64_t seq = 0;
    for (std::size_t at = prefix_size; at < prefix_size + 8; ++at) seq = (seq << 8) | key[at];
    return seq;
}

}  // namespace

EdgeTarget edge_target_of(const types::Edge& value) {
    EdgeTarget edge{value.src, value.dst, value.label, std::nullopt};
    if (value.seq) edge.seq = static_cast<std::uint64_t>(*value.seq);
    return edge;
}

Target resolve_target(const record::RecordView& row, std::string_view variable) {
    const types::Value* own = row.get(variable);
    const std::int64_t* src = i64_at(row, variable, Field::Src);
    const std::int64_t* dst = i64_at(row, variable, Field::Dst);
    const types::Value* type = field_at(row, variable, Field::Type);
    if (src != nullptr && dst != nullptr && type != nullptr && type->if_string() != nullptr) {
        EdgeTarget edge{node_id(*src), node_id(*dst), *type->if_string(), std::nullopt};
        if (const std::int64_t* seq = i64_at(row, variable, Field::Seq)) {
            edge.seq = static_cast<std::uint64_t>(*seq);
        } else if (const types::Edge* value = own != nullptr ? own->if_edge() : nullptr; value && value->seq) {
            edge.seq = static_cast<std::uint64_t>(*value->seq);
        }
        return edge;
    }
    if (const std::int64_t* id = i64_at(row, variable, Field::Id)) return NodeTarget{node_id(*id)};
    if (own == nullptr) return std::monostate{};
    if (const types::Node* node = own->if_node()) return NodeTarget{node->id};
    if (const types::Edge* value = own->if_edge()) return edge_target_of(*value);
    return std::monostate{};
}

Status check_update_target(const record::RecordView& row, std::string_view variable, const Target& target) {
    if (!std::holds_alternative<std::monostate>(target)) return ok_status();
    const types::Value* own = row.get(variable);
    if (own == nullptr || own->is_null()) return ok_status();
    return messages::update_target_not_entity(variable, eval::comparison::value_type_name(*own));
}

Result<RowNode> resolve_pattern_node(const record::RecordView& row, std::string_view variable) {
    const types::Value* own = row.get(variable);
    if (const std::int64_t* id = i64_at(row, variable, Field::Id)) return RowNode{RowNode::State::Node, node_id(*id)};
    if (own == nullptr) return RowNode{};
    if (own->is_null()) return RowNode{RowNode::State::Null, types::NodeId(0)};
    if (const types::Node* node = own->if_node()) return RowNode{RowNode::State::Node, node->id};
    // A relationship bound by a match holds its type under "v"; it is named as what it is. Its source is an id:
    // a row may keep the field for a variable that holds a plain value (an UNWIND's), null there.
    const bool is_bound_edge = i64_at(row, variable, Field::Src) != nullptr;
    return messages::pattern_node_not_node(variable,
                                           is_bound_edge ? "Relationship" : eval::comparison::value_type_name(*own));
}

Result<std::optional<types::Value>> refreshed_entity(storage::sqlite::Connection& conn, const types::Value& value) {
    if (const types::Node* node = value.if_node()) {
        Result<types::Node> now = storage::node::get_node(conn, node->id);
        if (!now.ok()) {
            if (now.error().kind() == types::ErrorKind::NodeNotFound) return std::optional<types::Value>{};
            return std::move(now).error();
        }
        return std::optional<types::Value>{types::Value(std::move(now).value())};
    }
    if (const types::Edge* held = value.if_edge()) {
        const EdgeTarget edge = edge_target_of(*held);
        QM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> seq, live_edge_seq(conn, edge));
        if (!seq) return std::optional<types::Value>{};
        types::Edge now = *held;
        QM_ASSIGN_OR_RETURN(now.properties,
                            storage::edge::get_edge_properties_at(conn, edge.src, edge.dst, edge.type, *seq));
        now.seq = static_cast<std::int64_t>(*seq);
        return std::optional<types::Value>{types::Value(std::move(now))};
    }
    return std::optional<types::Value>{};
}

Result<std::optional<std::uint64_t>> live_edge_seq(storage::sqlite::Connection& conn, const EdgeTarget& edge) {
    using storage::kv::FixedTable;
    if (edge.seq) {
        const storage::kv::ByteString key = storage::edge::edge_props_key(edge.src, edge.dst, edge.type, *edge.seq);
        QM_ASSIGN_OR_RETURN(std::optional<storage::kv::ByteString> row,
                            storage::kv::get(conn, FixedTable::EdgeProps, key));
        if (row) return edge.seq;
        if (*edge.seq != 0) return std::optional<std::uint64_t>{};
    }
    const storage::kv::ByteString prefix = storage::edge::edge_props_prefix(edge.src, edge.dst, edge.type);
    QM_ASSIGN_OR_RETURN(std::vector<storage::kv::Row> rows,
                        storage::kv::scan_prefix(conn, FixedTable::EdgeProps, prefix));
    if (!rows.empty()) {
        // A known number 0 without its row names an edge that is gone while parallel ones remain.
        if (edge.seq) return std::optional<std::uint64_t>{};
        return std::optional<std::uint64_t>{seq_of_key(rows.front().first, prefix.size())};
    }
    QM_ASSIGN_OR_RETURN(const bool listed, storage::edge::edge_exists(conn, edge.src, edge.dst, edge.type));
    if (!listed) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{0};
}

}  // namespace quillmere::cypher::executor::writes
