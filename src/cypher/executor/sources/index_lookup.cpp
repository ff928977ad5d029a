// The property-index lookup's pulls: the next id from the one index search (executor::read::IndexIdStream),
// then its node's stored record.
#include "cypher/executor/sources/index_lookup.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/util.h"
#include "storage/kv/adjacency_delta.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"

namespace quillmere::cypher::executor::sources {

namespace {

using record::Record;
using record::RecordSchema;

std::vector<std::string> key_properties(const ir::IndexLookup& lookup) {
    std::vector<std::string> properties;
    properties.reserve(lookup.keys.size());
    for (const auto& entry : lookup.keys) properties.push_back(entry.first);
    return properties;
}

}  // namespace

IndexLookup::IndexLookup(storage::sqlite::Connection& conn, const ir::IndexLookup& lookup,
                         RecordSchema schema, const record::VariableLayouts& layouts,
                         const executor::ExecContext& ctx, executor::QueryState& state,
                         types::MemoryBudget* budget)
    : conn_(conn), lookup_(lookup), schema_(std::move(schema)), slots_(layouts.of(lookup.variable)),
      ectx_(executor::make_eval_context(conn, ctx, state)),
      stream_(conn, lookup.label, lookup.index_properties, key_properties(lookup), budget,
              lookup.finds_same_values ? IndexIdStream::KeyMatch::SameValue
                                       : IndexIdStream::KeyMatch::Equal) {
    if (lookup.residual) residual_.emplace(*lookup.residual, schema_, layouts);
}

Status IndexLookup::open(const record::RecordView* row) {
    std::vector<types::Value> values;
    values.reserve(lookup_.keys.size());
    for (const auto& entry : lookup_.keys) {
        QM_ASSIGN_OR_RETURN(types::Value value, resolve_lookup_key(entry.second, row, ectx_));
        values.push_back(std::move(value));
    }
    return stream_.open(std::move(values));
}

Result<std::optional<Record>> IndexLookup::node_record(types::NodeId id,
                                                       std::optional<std::span<const std::uint8_t>> row) {
    if (!row) return types::GraphError::node_not_found(id);
    // Noted for a write later in the transaction (CREATE's relationship ends), which need not read it again.
    storage::kv::note_stored_nodes(conn_, std::span<const std::uint64_t>(&id.value, 1));
    Record record = schema_.fresh_record();
    QM_ASSIGN_OR_RETURN(const bool has_label, slots_.fill_from_bytes(id, *row, record, lookup_.label));
    if (!has_label) return std::optional<Record>();
    if (residual_) {
        QM_ASSIGN_OR_RETURN(const bool keep, residual_->test_full(record, ectx_));
        if (!keep) return std::optional<Record>();
    }
    return std::optional<Record>(std::move(record));
}

RowStep IndexLookup::next() {
    if (is_reopened_) {
        is_reopened_ = false;
        QM_TRY(open(nullptr));
    }
    while (true) {
        IndexIdStream::NodeRow row;
        QM_ASSIGN_OR_RETURN(const std::optional<types::NodeId> id, stream_.next(row));
        if (!id) return std::optional<Record>();
        std::optional<Record> record;
        if (row.is_read) {
            QM_ASSIGN_OR_RETURN(record, node_record(*id, row.bytes));
        } else {
            const storage::kv::Be64 key = storage::kv::encode_be64(id->value);
            QM_ASSIGN_OR_RETURN(const std::optional<storage::kv::ValueInPlace> value,
                                storage::kv::get_in_place(conn_, storage::kv::FixedTable::Nodes, key));
            std::optional<std::span<const std::uint8_t>> bytes;
            if (value) bytes = value->bytes;
            QM_ASSIGN_OR_RETURN(record, node_record(*id, bytes));
        }
        if (record) return record;
    }
}

Result<OperatorPtr> build_index_lookup(storage::sqlite::Connection& conn, const ir::IndexLookup& lookup,
                                       RecordSchema schema, const record::VariableLayouts& layouts,
                                       const executor::ExecContext& ctx, executor::QueryState& state,
                                       types::MemoryBudget* budget, const record::RecordView* row) {
    auto iter = std::make_unique<IndexLookup>(conn, lookup, std::move(schema), layouts, ctx, state, budget);
    QM_TRY(iter->open(row));
    return OperatorPtr(std::move(iter));
}

}  // namespace quillmere::cypher::executor::sources
