// Unwind: one record per element of a list evaluated for each input record.
#include "cypher/executor/streaming/unwind.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

#include "cypher/eval/built_size.h"
#include "cypher/eval/column_name.h"
#include "cypher/eval/function_names.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/context.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/operator.h"
#include "cypher/record/compound_binding.h"
#include "cypher/record/reserved_keys.h"
#include "types/hash.h"
#include "types/internal_error.h"
#include "types/text.h"
#include "types/value_drop.h"

namespace quillmere::cypher::executor::streaming {

namespace {

using record::Record;
using record::RecordSchema;
using types::Value;

// value_bytes of a list holding `list`, its elements summed between polls of the interrupt: a list of millions
// takes a while.
Result<std::uint64_t> list_bytes(const types::List& list, const eval::EvalContext& ectx) {
    std::uint64_t bytes = sizeof(Value);
    for (std::size_t at = 0; at < list.size(); ++at) {
        if (at % eval::kPollEvery == eval::kPollEvery - 1) QM_TRY(ectx.poll_interrupt());
        bytes += types::value_bytes(list[at]);
    }
    return bytes;
}

}  // namespace

Unwind::Unwind(OperatorPtr input, const std::string& variable, const ast::Expr& expr, RecordSchema schema,
               const record::VariableLayouts& layouts, const record::VariableLayouts& input_layouts,
               storage::sqlite::Connection& conn, const executor::ExecContext& ctx, executor::QueryState& state)
    : input_(std::move(input)), expr_(expr, input_->schema(), input_layouts), schema_(std::move(schema)),
      layout_(layouts.of(variable)), node_slots_(layout_),
      ectx_(executor::make_eval_context(conn, ctx, state)),
      is_parameter_(expr.kind.get_if<ast::ExprKind::Parameter>() != nullptr), held_(&state.memory) {
    input_to_output_ = slot_map(input_->schema(), schema_);
    input_is_prefix_ = schema_.starts_with(input_->schema());
    for (const auto& field : layout_.properties) {
        if (record::is_hidden_property(field.first)) hidden_fields_.push_back(field);
    }
}

void Unwind::bind_element(const Value& element, Record& out) {
    const types::PropertyMap* properties = element.if_node() != nullptr ? &element.if_node()->properties
                                           : element.if_edge() != nullptr ? &element.if_edge()->properties
                                                                          : nullptr;
    // An entity value leaves out its hidden properties (record::is_hidden_property), which a scan or an
    // expansion binds: they are read from storage.
    for (const auto& [field, slot] : hidden_fields_) {
        if (properties == nullptr) break;
        if (properties->find(field) != nullptr) continue;
        if (std::optional<Value> hidden = eval::hidden_entity_property(element, field, ectx_)) {
            out[slot] = std::move(*hidden);
        }
    }
    if (const types::Node* node = element.if_node()) {
        // The id, labels, properties and the whole entity, as a scan binds the node.
        node_slots_.fill_from_node(*node, out);
        return;
    }
    if (layout_.own) out[*layout_.own] = element;
    const types::PropertyMap* fields = nullptr;
    if (const types::Edge* edge = element.if_edge()) {
        // A relationship read from storage keeps its sequence number: it stays that one stored relationship.
        if (layout_.entity) out[*layout_.entity] = edge_entity(*edge, edge->seq);
        if (layout_.seq && edge->seq) out[*layout_.seq] = Value(*edge->seq);
        if (layout_.src) out[*layout_.src] = Value(static_cast<std::int64_t>(edge->src.value));
        if (layout_.dst) out[*layout_.dst] = Value(static_cast<std::int64_t>(edge->dst.value));
        if (layout_.type) out[*layout_.type] = Value(edge->label);
        fields = &edge->properties;
    } else {
        // Any other value leaves its "v.k" slots Null: property access reads the value itself (a date's
        // accessors, the error of an integer).
        fields = element.if_map();
    }
    if (fields == nullptr) return;
    for (const auto& [field, slot] : layout_.properties) {
        if (const Value* value = fields->find(field)) out[slot] = *value;
    }
}

Unwind::~Unwind() { drop_list(); }

void Unwind::drop_list() {
    // The list's own vector goes to the reclaimer, which frees a vector a piece at a time; a list others share
    // loses one owner here.
    if (list_) types::hand_over_if_long(held_.reclaimer(), *list_);
    list_.reset();
    elements_ = nullptr;
    held_.reset();
}

void Unwind::rewind() {
    drop_list();
    next_element_ = 0;
    input_->rewind();
}

RowStep Unwind::next() {
    while (elements_ == nullptr || next_element_ >= elements_->size()) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> input, input_->next());
        if (!input) return input;
        Value scratch;
        QM_ASSIGN_OR_RETURN(const Value* value, expr_.evaluate_ref(*input, scratch, ectx_));
        // held_ counts the list from here on, built or not.
        ectx_.release_built();
        if (value->is_null()) continue;
        if (value->if_list() == nullptr) return executor::messages::unwind_requires_list(types::to_string(*value));
        // The list stays for as many pulls as it has elements: held like what a breaker keeps.
        drop_list();
        if (is_parameter_ && value != &scratch) {
            // The statement's parameter map holds the list, and is counted, until the run ends: no copy to hold.
            elements_ = value->if_list();
        } else {
            // A list read in place (a variable, a constant) is shared, not copied.
            list_ = value == &scratch ? std::move(scratch) : *value;
            const auto charge = [&]() -> Status {
                QM_ASSIGN_OR_RETURN(const std::uint64_t bytes, list_bytes(*list_->if_list(), ectx_));
                return held_.grow(bytes);
            };
            if (Status charged = charge(); !charged.ok()) {
                // Interrupted while it was measured, or past the budget: the list goes.
                drop_list();
                return charged.error();
            }
            elements_ = list_->if_list();
        }
        // The input record is not read again (the list is held apart from it): its values are laid out as the
        // records' first slots.
        if (input_is_prefix_ && input->size() == input_to_output_.size()) {
            base_ = std::move(*input);
            base_.resize(schema_.size());
        } else {
            base_ = schema_.fresh_record();
            for (std::size_t position = 0; position < input_to_output_.size(); ++position) {
                if (input_to_output_[position]) base_[*input_to_output_[position]] = input->at(position);
            }
        }
        next_element_ = 0;
    }
    const Value& element = (*elements_)[next_element_++];
    // The last element's record takes the input's values; the others copy them.
    Record out;
    if (next_element_ < elements_->size()) {
        out = base_;
    } else {
        out = std::move(base_);
    }
    bind_element(element, out);
    return std::optional<Record>(std::move(out));
}

}  // namespace quillmere::cypher::executor::streaming
