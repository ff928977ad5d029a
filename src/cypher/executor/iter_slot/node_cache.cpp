// The node-slot cache: one look into the connection's kept nodes per node reached, one storage read per node
// not kept.
#include "cypher/executor/iter_slot/node_cache.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/executor/iter_slot/node_record.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/value_codec.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "storage/kv/node_rows.h"

namespace quillmere::cypher::iter_slot {

Result<types::Node> decode_whole_node(types::NodeId id, std::span<const std::uint8_t> bytes) {
    namespace enc = storage::encoding;
    types::Node node;
    node.id = id;
    const auto on_labels = [&node](enc::Reader& reader) -> Status {
        QM_ASSIGN_OR_RETURN(node.labels, enc::read_labels(reader));
        return ok_status();
    };
    const auto on_property = [&node](std::string_view key, enc::Reader& reader) -> Status {
        QM_ASSIGN_OR_RETURN(types::Value value, enc::read_value(reader));
        node.properties.insert_or_assign(std::string(key), std::move(value));
        return ok_status();
    };
    QM_TRY(walk_node_record(bytes, on_labels, on_property));
    return node;
}

Status NodeSlotCache::fill(types::NodeId id, record_v2::Record& record) {
    storage::kv::NodeRows* rows = storage::kv::NodeRows::current(*conn_);
    const storage::kv::NodeVisit visit = rows != nullptr ? rows->visit(id.value) : storage::kv::NodeVisit{};
    if (visit.kept != nullptr) {
        slots_->fill_from_node(*visit.kept, record);
        return ok_status();
    }
    const storage::kv::Be64 key = storage::kv::encode_be64(id.value);
    QM_ASSIGN_OR_RETURN(const std::optional<storage::kv::ValueInPlace> row,
                        storage::kv::get_in_place(*conn_, storage::kv::FixedTable::Nodes, key));
    if (!row) return types::GraphError::node_not_found(id);
    if (visit.is_repeat) {
        // A row the whole decoding refuses (a damaged property nothing reads) is not kept, and the partial
        // decoding below gives the answer or the error it always gave.
        Result<types::Node> whole = decode_whole_node(id, row->bytes);
        if (whole.ok()) {
            slots_->fill_from_node(whole.value(), record);
            rows->keep(std::move(whole).value(), row->bytes.size());
            return ok_status();
        }
    }
    QM_TRY(slots_->fill_from_bytes(id, row->bytes, record));
    return ok_status();
}

}  // namespace quillmere::cypher::iter_slot
