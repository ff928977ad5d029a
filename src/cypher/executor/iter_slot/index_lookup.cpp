// The property-index lookup's pulls: the next id from the index, then its node's stored record.
#include "cypher/executor/iter_slot/index_lookup.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "cypher/executor/iter_slot/convert.h"
#include "cypher/executor/read.h"
#include "cypher/executor/subquery.h"
#include "storage/kv/adjacency_delta.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"

namespace quillmere::cypher::iter_slot {

namespace {

using record_v2::Record;
using record_v2::RecordSchema;

class IndexLookupSlotIter final : public SlotRecordIter {
  public:
    IndexLookupSlotIter(storage::sqlite::Connection& conn, const ir::IndexLookup& lookup,
                        executor::read::IndexIdStream ids, RecordSchema schema)
        : conn_(conn), label_(lookup.label), ids_(std::move(ids)), slots_(schema, lookup.variable),
          schema_(std::move(schema)) {}

    SlotStep next_slot() override {
        while (true) {
            QM_ASSIGN_OR_RETURN(const std::optional<types::NodeId> id, ids_.next());
            if (!id) return std::optional<Record>();
            const storage::kv::Be64 key = storage::kv::encode_be64(id->value);
            QM_ASSIGN_OR_RETURN(const std::optional<storage::kv::ValueInPlace> value,
                                storage::kv::get_in_place(conn_, storage::kv::FixedTable::Nodes, key));
            if (!value) return types::GraphError::node_not_found(*id);
            // Noted for a write later in the transaction (CREATE's relationship ends), which need not read it again.
            storage::kv::note_stored_nodes(conn_, std::span<const std::uint64_t>(&id->value, 1));
            Record record = schema_.fresh_record();
            QM_ASSIGN_OR_RETURN(const bool has_label, slots_.fill_from_bytes(*id, value->bytes, record, label_));
            if (has_label) return std::optional<Record>(std::move(record));
        }
    }
    const RecordSchema& schema() const override { return schema_; }

  private:
    storage::sqlite::Connection& conn_;
    std::string_view label_;
    executor::read::IndexIdStream ids_;
    NodeSlots slots_;
    RecordSchema schema_;
};

}  // namespace

Result<SlotIterPtr> build_index_lookup(storage::sqlite::Connection& conn, const ir::IndexLookup& lookup,
                                       RecordSchema schema, const executor::ExecContext& ctx,
                                       executor::MemoryBudget* budget, const record_view::RecordView* row) {
    eval::EvalContext key_ectx = executor::subquery::make_eval_context(conn, ctx);
    QM_ASSIGN_OR_RETURN(executor::read::IndexIdStream ids,
                        executor::read::IndexIdStream::open(conn, lookup.label, lookup.index_properties, lookup.keys,
                                                            row, key_ectx, budget));
    SlotIterPtr iter = std::make_unique<IndexLookupSlotIter>(conn, lookup, std::move(ids), std::move(schema));
    if (lookup.residual) iter = std::make_unique<FilterSlotIter>(std::move(iter), *lookup.residual, conn, ctx);
    return iter;
}

}  // namespace quillmere::cypher::iter_slot
