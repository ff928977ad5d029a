// The property-index lookup's pulls: the next id from the one index search (executor::read::IndexIdStream),
// then its node's stored record.
#include "cypher/executor/sources/index_lookup.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/executor/context.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/operator.h"
#include "cypher/eval/messages.h"
#include "cypher/executor/util.h"
#include "storage/kv/adjacency_delta.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "types/internal_error.h"

namespace quillmere::cypher::executor::sources {

namespace {

using record::Record;
using record::RecordSchema;

// Keeps the order of `lookup.keys`, because the stream pairs property names with the values of
// open() by position: name 0 is tested against key_values_[0], and so on.
std::vector<std::string> key_properties(const ir::IndexLookup& lookup) {
    std::vector<std::string> properties;
    properties.reserve(lookup.keys.size());
    for (const auto& entry : lookup.keys) properties.push_back(entry.first);
    return properties;
}

// Whether `schema` holds a key of `variable` ("variable.…").
bool has_keys(const RecordSchema& schema, std::string_view variable) {
    // The size test comes first so that name[variable.size()] stays in range. The dot keeps
    // variable `n` from claiming a key of `nm`: "n.age" counts, "nm.age" and a bare "n" do not.
    return std::any_of(schema.names().begin(), schema.names().end(), [variable](const std::string& name) {
        return name.size() > variable.size() && name.starts_with(variable) && name[variable.size()] == '.';
    });
}

}  // namespace

IndexLookup::IndexLookup(storage::sqlite::Connection& conn, const ir::IndexLookup& lookup,
                         RecordSchema schema, const record::VariableLayouts& layouts,
                         const executor::ExecContext& ctx, executor::QueryState& state,
                         types::MemoryBudget* budget, const RecordSchema* argument)
    : conn_(conn), lookup_(lookup), schema_(std::move(schema)), slots_(layouts.of(lookup.variable)),
      ectx_(executor::make_eval_context(conn, ctx, state)), argument_(argument),
      stream_(conn, lookup.label, lookup.index_properties, key_properties(lookup), budget,
              lookup.finds_same_values ? IndexIdStream::KeyMatch::SameValue
                                       : IndexIdStream::KeyMatch::Equal) {
    // Bound to the member schema_, since the parameter `schema` has already been moved from here.
    if (lookup.residual) residual_.emplace(*lookup.residual, schema_, layouts);
    if (argument_ == nullptr) return;
    for (const auto& entry : lookup.keys) {
        std::optional<record::SlotId> slot;
        if (const auto* expression = std::get_if<ir::LookupKey::Expression>(&entry.second.value)) {
            const auto* variable = expression->expr.kind.get_if<ast::ExprKind::Variable>();
            // A variable with keys of its own ("v.…") is an entity the evaluation rebuilds from them.
            if (variable != nullptr && !has_keys(*argument_, variable->name)) slot = argument_->find(variable->name);
        }
        // Pushed for each key, with an empty slot for one that must be evaluated, so
        // key_slots_[at] lines up with lookup_.keys[at].
        key_slots_.push_back(slot);
    }
}

// Resolves the keys in their order, each copied from its argument slot or else evaluated, then
// hands them to the stream. It may be called again at any point of an earlier opening, which it
// abandons.
Status IndexLookup::open(const Record* argument) {
    std::optional<record::SlotView> view;
    if (argument != nullptr) {
        // Without the schema the view could not be built, and key_slots_ would be empty while the
        // loop below indexes it.
        if (argument_ == nullptr) throw InternalError("an index lookup opened over a record without its schema");
        view.emplace(*argument_, *argument);
    }
    key_values_.clear();
    for (std::size_t at = 0; at < lookup_.keys.size(); ++at) {
        if (argument != nullptr && key_slots_[at]) {
            key_values_.push_back((*argument)[*key_slots_[at]]);
            continue;
        }
        QM_ASSIGN_OR_RETURN(types::Value value,
                            resolve_lookup_key(lookup_.keys[at].second, view ? *view : no_bindings(), ectx_));
        key_values_.push_back(std::move(value));
    }
    return open_stream();
}

Status IndexLookup::open_stream() {
    if (!lookup_.seeks_each_element) return stream_.open(key_values_);
    // Each element is handed to the stream as the whole key, which leaves no room for a second
    // one.
    if (key_values_.size() != 1) throw InternalError("a list seek without exactly one key");
    elements_.clear();
    // The iterator is reused across openings: ids left from the previous one would make this one
    // drop nodes it should give.
    found_ids_.clear();
    element_at_ = 0;
    const types::Value& list = key_values_.front();
    if (!list.is_null()) {
        const types::List* elements = list.if_list();
        // A null list falls through and finds nothing, while any other value that is not a list is
        // an error.
        if (elements == nullptr) return eval::messages::in_requires_list(list);
        // `x IN list` never holds through a null element, so no seek is made for one.
        for (const types::Value& element : *elements) {
            if (!element.is_null()) elements_.push_back(element);
        }
    }
    // The stream has to be opened even then, or it would carry on with the previous opening's
    // keys; front() below also needs an element.
    if (elements_.empty()) elements_.emplace_back();  // null: a seek that finds nothing
    return stream_.open(std::span<const types::Value>(&elements_.front(), 1));
}

// For the list [3, 3, 5], the second seek finds the nodes of the first again and found_ids_ drops
// them; then the seek for 5 runs. Ids ascend within one element's seek, not across the list.
Result<std::optional<types::NodeId>> IndexLookup::next_id(IndexIdStream::NodeRow& row) {
    while (true) {
        QM_ASSIGN_OR_RETURN(const std::optional<types::NodeId> id, stream_.next(row));
        // With a single element no other seek can repeat an id, so nothing is recorded in
        // found_ids_.
        if (!lookup_.seeks_each_element || elements_.size() < 2) return id;
        if (id) {
            if (found_ids_.insert(id->value).second) return id;
            continue;
        }
        // The stream is done with this element. After the last one the empty id goes out as the
        // end, and a further pull ends here again.
        if (++element_at_ >= elements_.size()) return id;
        QM_TRY(stream_.open(std::span<const types::Value>(&elements_[element_at_], 1)));
    }
}

Result<std::optional<Record>> IndexLookup::node_record(types::NodeId id,
                                                       std::optional<std::span<const std::uint8_t>> row) {
    // An index entry whose node has no row is reported as an error, unlike a node that merely
    // fails a test.
    if (!row) return types::GraphError::node_not_found(id);
    // Noted for a write later in the transaction (CREATE's relationship ends), which need not read it again.
    storage::kv::note_stored_nodes(conn_, std::span<const std::uint64_t>(&id.value, 1));
    Record record = schema_.fresh_record();
    // One pass over the stored bytes both fills the slots and tests the label; the residual needs
    // those slots, so it runs afterwards.
    QM_ASSIGN_OR_RETURN(const bool has_label, slots_.fill_from_bytes(id, *row, record, lookup_.label));
    if (!has_label) return std::optional<Record>();
    if (residual_) {
        QM_ASSIGN_OR_RETURN(const bool keep, residual_->test_full(record, ectx_));
        // Empty here means "not this node", which next() answers by pulling another id; it does
        // not end the lookup.
        if (!keep) return std::optional<Record>();
    }
    return std::optional<Record>(std::move(record));
}

RowStep IndexLookup::next() {
    // The flag is cleared before open(), so a failed opening is not tried again by the next pull.
    if (is_reopened_) {
        is_reopened_ = false;
        QM_TRY(open(nullptr));
    }
    while (true) {
        IndexIdStream::NodeRow row;
        QM_ASSIGN_OR_RETURN(const std::optional<types::NodeId> id, next_id(row));
        if (!id) return std::optional<Record>();
        std::optional<Record> record;
        // The stream leaves the row unread when it holds bare ids, or when a write has made the
        // row its cursor read out of date.
        if (row.is_read) {
            QM_ASSIGN_OR_RETURN(record, node_record(*id, row.bytes));
        } else {
            const storage::kv::Be64 key = storage::kv::encode_be64(id->value);
            QM_ASSIGN_OR_RETURN(const std::optional<storage::kv::ValueInPlace> value,
                                storage::kv::get_in_place(conn_, storage::kv::FixedTable::Nodes, key));
            // Stays empty when the key has no row, which node_record turns into its error. The
            // span owns nothing, so `value` must stay in scope until that call returns.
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
                                       types::MemoryBudget* budget, bool fills_labels) {
    // No argument schema is passed, so this iterator can be opened only without a record.
    auto iter = std::make_unique<IndexLookup>(conn, lookup, std::move(schema), layouts, ctx, state, budget);
    if (!fills_labels) iter->leave_label_slots();
    // Opening here makes a key that cannot be resolved fail the build instead of the first pull.
    QM_TRY(iter->open(nullptr));
    return OperatorPtr(std::move(iter));
}

}  // namespace quillmere::cypher::executor::sources
