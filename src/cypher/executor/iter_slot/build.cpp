// The builder of slot-iterator trees, and the node sources that decode stored rows straight into slots.
#include "cypher/executor/iter_slot/build.h"

#include <string>
#include <utility>
#include <vector>

#include "cypher/executor/exec.h"
#include "cypher/executor/iter_slot/convert.h"
#include "cypher/executor/read.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "storage/node/node.h"
#include "types/internal_error.h"

namespace quillmere::cypher::iter_slot {

namespace {

using record_v2::Record;
using record_v2::RecordSchema;

std::optional<types::NodeId> id_of_key(std::span<const std::uint8_t> key) {
    const std::optional<std::uint64_t> id = storage::kv::decode_be64_prefix(key);
    if (!id) return std::nullopt;
    return types::NodeId(*id);
}

Result<SlotIterPtr> build_scan(storage::sqlite::Connection& conn, const ir::Scan& scan, RecordSchema schema) {
    QM_ASSIGN_OR_RETURN(const std::vector<storage::kv::Row> rows,
                        storage::node::find_node_rows_by_label(conn, scan.label));
    const NodeSlots slots(schema, scan.variable);
    std::vector<Record> records;
    records.reserve(rows.size());
    for (const auto& [key, value] : rows) {
        const std::optional<types::NodeId> id = id_of_key(key);
        if (!id) return types::GraphError::serialization("", "corrupt node key bytes");
        Record record = schema.fresh_record();
        QM_TRY(slots.fill_from_bytes(*id, value, record));
        records.push_back(std::move(record));
    }
    return SlotIterPtr(std::make_unique<VecSlotIter>(std::move(schema), std::move(records)));
}

// The lookup's nodes in the order the index gives them; their labels are not compared with the lookup's.
Result<SlotIterPtr> build_index_lookup(storage::sqlite::Connection& conn, const ir::IndexLookup& lookup,
                                       RecordSchema schema) {
    QM_ASSIGN_OR_RETURN(const std::vector<types::NodeId> ids,
                        executor::read::index_lookup_ids(conn, lookup.label, lookup.index_properties, lookup.keys));
    const NodeSlots slots(schema, lookup.variable);
    std::vector<Record> records;
    records.reserve(ids.size());
    for (const types::NodeId id : ids) {
        const storage::kv::Be64 key = storage::kv::encode_be64(id.value);
        QM_ASSIGN_OR_RETURN(const std::optional<storage::kv::ValueInPlace> value,
                            storage::kv::get_in_place(conn, storage::kv::FixedTable::Nodes, key));
        if (!value) return types::GraphError::node_not_found(id);
        Record record = schema.fresh_record();
        QM_TRY(slots.fill_from_bytes(id, value->bytes, record));
        records.push_back(std::move(record));
    }
    SlotIterPtr iter = std::make_unique<VecSlotIter>(std::move(schema), std::move(records));
    if (lookup.residual) iter = std::make_unique<FilterSlotIter>(std::move(iter), *lookup.residual, conn);
    return iter;
}

// The whole operator on the interpreter; its rows fill the inferred schema by name.
Result<SlotIterPtr> build_materialized(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                                       const executor::ExecContext& ctx, RecordSchema schema) {
    QM_ASSIGN_OR_RETURN(executor::Rows rows, executor::exec(conn, op, ctx));
    return SlotIterPtr(std::make_unique<MaterializedSlotIter>(std::move(schema), std::move(rows)));
}

[[noreturn]] void unsupported(const ir::LogicalOp& op) {
    throw InternalError("internal error: entered unreachable code: build_slot_iter called on unsupported op `" +
                        std::string(op.op_name()) + "` \u2014 caller must gate with is_slot_supported()");
}

}  // namespace

Result<SlotIterPtr> build_slot_iter_inner(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                                          const executor::ExecContext& ctx, const schema_infer::PropertyRefs& refs) {
    const auto input_of = [&](const ir::LogicalOp& input) { return build_slot_iter_inner(conn, input, ctx, refs); };
    switch (op.kind()) {
        case ir::OpKind::SingleRow:
        case ir::OpKind::EmptyRow:
            return SlotIterPtr(std::make_unique<EmptyRowSlotIter>());
        case ir::OpKind::Scan:
            return build_scan(conn, *op.get_if<ir::Scan>(), schema_infer::infer_with_props(op, refs));
        case ir::OpKind::IndexLookup:
            return build_index_lookup(conn, *op.get_if<ir::IndexLookup>(), schema_infer::infer_with_props(op, refs));
        case ir::OpKind::Expand:
            // Until the named-row expansion iterator joins the tree, the expansion and its input run on the
            // interpreter and are handed on as slot records of the same schema.
            return build_materialized(conn, op, ctx, schema_infer::infer_with_props(op, refs));
        case ir::OpKind::Filter: {
            const auto& filter = *op.get_if<ir::Filter>();
            QM_ASSIGN_OR_RETURN(SlotIterPtr input, input_of(*filter.input));
            return SlotIterPtr(std::make_unique<FilterSlotIter>(std::move(input), filter.predicate, conn));
        }
        case ir::OpKind::Project: {
            const auto& project = *op.get_if<ir::Project>();
            QM_ASSIGN_OR_RETURN(SlotIterPtr input, input_of(*project.input));
            return SlotIterPtr(std::make_unique<ProjectSlotIter>(std::move(input), project.items,
                                                                 schema_infer::infer_with_props(op, refs), conn));
        }
        case ir::OpKind::Aggregate: {
            const auto& aggregate = *op.get_if<ir::Aggregate>();
            QM_ASSIGN_OR_RETURN(SlotIterPtr input, input_of(*aggregate.input));
            return SlotIterPtr(std::make_unique<AggregateSlotIter>(std::move(input), aggregate.group_keys,
                                                                   aggregate.aggregates,
                                                                   schema_infer::infer_with_props(op, refs), conn));
        }
        case ir::OpKind::Sort: {
            const auto& sort = *op.get_if<ir::Sort>();
            QM_ASSIGN_OR_RETURN(SlotIterPtr input, input_of(*sort.input));
            return SlotIterPtr(std::make_unique<SortSlotIter>(std::move(input), sort.items, conn));
        }
        case ir::OpKind::Distinct: {
            QM_ASSIGN_OR_RETURN(SlotIterPtr input, input_of(*op.get_if<ir::Distinct>()->input));
            return SlotIterPtr(std::make_unique<DistinctSlotIter>(std::move(input)));
        }
        case ir::OpKind::Skip: {
            const auto& skip = *op.get_if<ir::Skip>();
            QM_ASSIGN_OR_RETURN(SlotIterPtr input, input_of(*skip.input));
            return SlotIterPtr(std::make_unique<SkipSlotIter>(std::move(input), skip.count));
        }
        case ir::OpKind::Limit: {
            const auto& limit = *op.get_if<ir::Limit>();
            QM_ASSIGN_OR_RETURN(SlotIterPtr input, input_of(*limit.input));
            return SlotIterPtr(std::make_unique<LimitSlotIter>(std::move(input), limit.count));
        }
        case ir::OpKind::Unwind: {
            const auto& unwind = *op.get_if<ir::Unwind>();
            QM_ASSIGN_OR_RETURN(SlotIterPtr input, input_of(*unwind.input));
            return SlotIterPtr(std::make_unique<UnwindSlotIter>(std::move(input), unwind.variable, unwind.expr,
                                                                schema_infer::infer_with_props(op, refs), conn));
        }
        case ir::OpKind::CrossProduct:
        case ir::OpKind::CorrelatedJoin:
        case ir::OpKind::LeftOuterJoin:
        case ir::OpKind::CreateNode:
        case ir::OpKind::CreateEdge:
        case ir::OpKind::CreateSequence:
        case ir::OpKind::MatchCreate:
        case ir::OpKind::Delete:
        case ir::OpKind::SetProperty:
        case ir::OpKind::SetLabel:
        case ir::OpKind::SetProperties:
        case ir::OpKind::Remove:
        case ir::OpKind::Merge:
        case ir::OpKind::MatchMerge:
        case ir::OpKind::CreateIndex:
        case ir::OpKind::DropIndex:
            return build_materialized(conn, op, ctx, schema_infer::infer_with_props(op, refs));
        case ir::OpKind::IdLookup:
        case ir::OpKind::FullTextLookup:
        case ir::OpKind::MaterializePath:
        case ir::OpKind::Call:
        case ir::OpKind::ShortestPath:
        case ir::OpKind::Union:
            break;
    }
    unsupported(op);
}

}  // namespace quillmere::cypher::iter_slot
