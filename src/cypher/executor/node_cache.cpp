// The node-slot cache: one hash lookup per node reached, a look into the connection's kept nodes per node first
// reached by the operator, and one storage read per node neither holds.
#include "cypher/executor/node_cache.h"

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "cypher/executor/node_record.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/value_codec.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "storage/kv/node_rows.h"
#include "storage/node/node.h"

namespace quillmere::cypher::executor {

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

void NodeSlotCache::clear() {
    table_.clear();
    writes_.clear();
    bytes_ = 0;
}

void NodeSlotCache::drop_if_stale() {
    const storage::sqlite::WriteMark now = storage::sqlite::WriteMark::of(*conn_);
    const std::uint64_t runs = runs_ != nullptr ? *runs_ : 0;
    if (now == seen_ && runs == seen_runs_) return;
    clear();
    seen_ = now;
    seen_runs_ = runs;
    has_asked_rows_ = false;
}

namespace {

// Writes node `id` into `record` from its stored record `bytes`, the whole decoding kept on `rows` where `visit`
// says the node was visited before. A row the whole decoding refuses (a damaged property nothing reads) is not
// kept, and the partial decoding gives the answer or the error it always gave.
Status fill_from_read_row(storage::kv::NodeRows* rows, const storage::kv::NodeVisit& visit, const NodeSlots& slots,
                          types::NodeId id, std::span<const std::uint8_t> bytes, record::Record& record) {
    if (rows != nullptr && visit.is_repeat) {
        Result<types::Node> whole = decode_whole_node(id, bytes);
        if (whole.ok()) {
            slots.fill_from_node(whole.value(), record);
            rows->keep(std::move(whole).value(), bytes.size());
            return ok_status();
        }
    }
    QM_TRY(slots.fill_from_bytes(id, bytes, record));
    return ok_status();
}

}  // namespace

Result<bool> fill_through_kept(storage::sqlite::Connection& conn, storage::kv::NodeRows* rows,
                               storage::node::LabelColumnReader& labels, const NodeSlots& slots, types::NodeId id,
                               record::Record& record) {
    const storage::kv::NodeVisit visit = rows != nullptr ? rows->visit(id.value) : storage::kv::NodeVisit{};
    if (visit.kept != nullptr) {
        slots.fill_from_node(*visit.kept, record);
        return true;
    }
    if (!slots.names_properties()) {
        // The labels alone: the label column, not the record with every property (which may be large), so such a
        // node is written from the connection only where another reader kept it.
        QM_ASSIGN_OR_RETURN(const std::optional<std::string> column, labels.read(id));
        if (!column) return false;
        slots.fill_from_label_column(id, *column, record);
        return true;
    }
    const storage::kv::Be64 key = storage::kv::encode_be64(id.value);
    QM_ASSIGN_OR_RETURN(const std::optional<storage::kv::ValueInPlace> row,
                        storage::kv::get_in_place(conn, storage::kv::FixedTable::Nodes, key));
    if (!row) return false;
    QM_TRY(fill_from_read_row(rows, visit, slots, id, row->bytes, record));
    return true;
}

Result<bool> fill_row_through_kept(storage::kv::NodeRows* rows, const NodeSlots& slots, types::NodeId id,
                                   std::optional<std::span<const std::uint8_t>> row, record::Record& record) {
    const storage::kv::NodeVisit visit = rows != nullptr ? rows->visit(id.value) : storage::kv::NodeVisit{};
    if (visit.kept != nullptr) {
        slots.fill_from_node(*visit.kept, record);
        return true;
    }
    if (!row) return false;
    QM_TRY(fill_from_read_row(rows, visit, slots, id, *row, record));
    return true;
}

Status NodeSlotCache::fill_first(types::NodeId id, record::Record& record) {
    // What the connection keeps changes only with a write, a rollback or another transaction, each of which
    // moves the mark or the run: it is asked once in between.
    if (!has_asked_rows_) {
        rows_ = storage::kv::NodeRows::current(*conn_);
        has_asked_rows_ = true;
    }
    QM_ASSIGN_OR_RETURN(const bool is_found, fill_through_kept(*conn_, rows_, label_columns_, *slots_, id, record));
    if (!is_found) return types::GraphError::node_not_found(id);
    return ok_status();
}

Result<std::size_t> NodeSlotCache::read_writes(types::NodeId id) {
    if (!slots_->names_properties()) {
        QM_ASSIGN_OR_RETURN(const std::optional<std::string> column, label_columns_.read(id));
        if (!column) return types::GraphError::node_not_found(id);
        slots_->label_column_writes(id, *column, decoded_);
        return column->size();
    }
    const storage::kv::Be64 key = storage::kv::encode_be64(id.value);
    QM_ASSIGN_OR_RETURN(const std::optional<storage::kv::ValueInPlace> row,
                        storage::kv::get_in_place(*conn_, storage::kv::FixedTable::Nodes, key));
    if (!row) return types::GraphError::node_not_found(id);
    QM_TRY(slots_->decode_writes(id, row->bytes, decoded_));
    return row->bytes.size();
}

Status NodeSlotCache::fill(types::NodeId id, record::Record& record) {
    drop_if_stale();
    if (id.value == std::numeric_limits<std::uint64_t>::max()) return fill_first(id, record);
    Bucket* found = &table_.find(id.value);
    if (found->id_plus_one == 0) {
        // A first visit is only noted: most nodes of a one-hop read are reached once, and keeping them would
        // cost more than it saves.
        QM_TRY(fill_first(id, record));
        if (table_.size() >= kMaxEntries) clear();
        table_.insert(id.value);
        return ok_status();
    }
    if (!found->is_kept) {
        QM_ASSIGN_OR_RETURN(const std::size_t read, read_writes(id));
        if (bytes_ + read > kMaxBytes) {
            clear();
            found = &table_.insert(id.value);
        }
        found->is_kept = true;
        found->first = static_cast<std::uint32_t>(writes_.size());
        found->count = static_cast<std::uint32_t>(decoded_.size());
        for (auto& write : decoded_) writes_.push_back(std::move(write));
        bytes_ += read;
    }
    const auto* write = writes_.data() + found->first;
    for (const auto* end = write + found->count; write != end; ++write) record[write->first] = write->second;
    return ok_status();
}

}  // namespace quillmere::cypher::executor
