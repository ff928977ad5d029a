// The property-index lookup's pulls: the next id from the index, then its node's stored record.
#include "cypher/executor/iter_slot/index_lookup.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "cypher/executor/equal_forms.h"
#include "cypher/executor/subquery.h"
#include "cypher/executor/util.h"
#include "storage/encoding/value_codec.h"
#include "storage/index/index.h"
#include "storage/kv/adjacency_delta.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"

namespace quillmere::cypher::iter_slot {

namespace {

using record_v2::Record;
using record_v2::RecordSchema;

// The most combinations of forms probed here; keys with more are the stream's (which probes up to its own,
// larger limit, so the answer is the same).
constexpr std::size_t kMaxFormProbes = 64;

}  // namespace

IndexLookupSlotIter::IndexLookupSlotIter(storage::sqlite::Connection& conn, const ir::IndexLookup& lookup,
                                         RecordSchema schema, const executor::ExecContext& ctx,
                                         types::MemoryBudget* budget)
    : conn_(conn), lookup_(lookup), budget_(budget), schema_(std::move(schema)), slots_(schema_, lookup.variable),
      ectx_(executor::subquery::make_eval_context(conn, ctx)) {
    if (lookup.residual) residual_.emplace(*lookup.residual, schema_);
}

Status IndexLookupSlotIter::open(const record_view::RecordView* row) {
    source_ = Source::Nothing;
    stream_.reset();
    is_started_ = false;
    last_.reset();
    probes_ = 0;
    values_.clear();
    for (const auto& entry : lookup_.keys) {
        QM_ASSIGN_OR_RETURN(types::Value value, executor::util::resolve_lookup_key(entry.second, row, ectx_));
        values_.push_back(std::move(value));
    }
    // With keys for only a part of the index the stream tests the label instead; it decides every other case
    // the forms cannot answer.
    if (lookup_.keys.size() == lookup_.index_properties.size()) {
        QM_ASSIGN_OR_RETURN(const bool is_probed, open_forms());
        if (is_probed) return ok_status();
    }
    QM_ASSIGN_OR_RETURN(executor::read::IndexIdStream stream,
                        executor::read::IndexIdStream::open(conn_, lookup_.label, lookup_.index_properties,
                                                            lookup_.keys, row, ectx_, budget_));
    stream_.emplace(std::move(stream));
    source_ = Source::Stream;
    return ok_status();
}

Result<bool> IndexLookupSlotIter::open_forms() {
    namespace forms = executor::equal_forms;
    std::vector<forms::Probe> probes;
    probes.reserve(values_.size());
    std::size_t count = 1;
    for (const types::Value& value : values_) {
        probes.push_back(forms::probe_for(value, kMaxFormProbes));
        const forms::Probe& probe = probes.back();
        if (probe.kind == forms::Probe::Kind::Nothing) return true;  // `=` holds for nothing: no rows
        if (probe.kind == forms::Probe::Kind::Recheck || probe.forms.size() > kMaxFormProbes / count) return false;
        count *= probe.forms.size();
    }
    if (!table_) {
        QM_ASSIGN_OR_RETURN(std::string table,
                            storage::index::resolve_index_table(conn_, lookup_.label, lookup_.index_properties));
        kinds_.emplace(conn_, table);
        table_ = std::move(table);
    }
    // Every combination of one form per key, first key varying slowest, as the stream orders its probes.
    if (prefixes_.size() < count) prefixes_.resize(count);
    first_kinds_.resize(count);
    for (std::size_t at = 0; at < count; ++at) {
        std::vector<std::uint8_t>& prefix = prefixes_[at];
        prefix.clear();
        std::size_t rest = at;
        std::size_t stride = count;
        for (const forms::Probe& probe : probes) {
            stride /= probe.forms.size();
            const types::Value& form = probe.forms[rest / stride];
            if (&probe == &probes.front()) first_kinds_[at] = form.kind();
            QM_TRY(storage::encoding::encode_value(form, prefix));
            rest %= stride;
        }
    }
    while (cursors_.size() < count) {
        cursors_.emplace_back(conn_, *table_, std::vector<std::uint8_t>(),
                              storage::index::IndexEntryCursor::Rows::WithNodeRows);
    }
    probes_ = count;
    source_ = Source::Forms;
    return true;
}

Result<std::optional<types::NodeId>> IndexLookupSlotIter::next_probed(
    std::optional<std::span<const std::uint8_t>>& row, bool& has_read_row) {
    if (!is_started_) {
        // A form whose first value is of another kind than the key's is probed only where the index holds a
        // first value of that kind (an index of integers holds no float form of an integer key).
        is_probed_.assign(probes_, true);
        const types::Value::Kind key_kind = values_.front().kind();
        for (std::size_t at = 0; at < probes_; ++at) {
            if (first_kinds_[at] == key_kind) continue;
            QM_ASSIGN_OR_RETURN(const bool is_held, kinds_->holds(first_kinds_[at]));
            is_probed_[at] = is_held;
        }
        for (std::size_t at = 0; at < probes_; ++at) {
            if (is_probed_[at]) cursors_[at].seek(prefixes_[at]);
        }
        last_.reset();
        is_started_ = true;
    }
    QM_ASSIGN_OR_RETURN(const storage::index::IndexEntryCursor* chosen,
                        executor::read::next_merged(std::span(cursors_).first(probes_), is_probed_, last_));
    if (chosen == nullptr) {
        last_.reset();
        return std::optional<types::NodeId>();
    }
    last_ = chosen->id();
    // A row read before a later write may be stale: the caller reads it again.
    has_read_row = chosen->is_current();
    if (has_read_row) row = chosen->node_row();
    return last_;
}

Result<std::optional<Record>> IndexLookupSlotIter::node_record(types::NodeId id,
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

SlotStep IndexLookupSlotIter::next_slot() {
    if (is_reopened_) {
        is_reopened_ = false;
        QM_TRY(open(nullptr));
    }
    while (true) {
        std::optional<types::NodeId> id;
        std::optional<std::span<const std::uint8_t>> row;
        bool has_read_row = false;
        switch (source_) {
            case Source::Nothing: return std::optional<Record>();
            case Source::Forms: {
                QM_ASSIGN_OR_RETURN(id, next_probed(row, has_read_row));
                break;
            }
            case Source::Stream: {
                QM_ASSIGN_OR_RETURN(id, stream_->next());
                break;
            }
        }
        if (!id) return std::optional<Record>();
        std::optional<Record> record;
        if (has_read_row) {
            QM_ASSIGN_OR_RETURN(record, node_record(*id, row));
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

Result<SlotIterPtr> build_index_lookup(storage::sqlite::Connection& conn, const ir::IndexLookup& lookup,
                                       RecordSchema schema, const executor::ExecContext& ctx,
                                       types::MemoryBudget* budget, const record_view::RecordView* row) {
    auto iter = std::make_unique<IndexLookupSlotIter>(conn, lookup, std::move(schema), ctx, budget);
    QM_TRY(iter->open(row));
    return SlotIterPtr(std::move(iter));
}

}  // namespace quillmere::cypher::iter_slot
