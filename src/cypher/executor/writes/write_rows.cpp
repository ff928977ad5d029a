// The record layout, target resolution and slot upkeep the writing operators share.
#include "cypher/executor/writes/write_rows.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>

#include "cypher/eval/comparison.h"
#include "cypher/executor/messages.h"
#include "cypher/executor/operator.h"
#include "cypher/record/compound_binding.h"

namespace quillmere::cypher::executor::writes {

namespace {


using record::Record;
using record::SlotId;
using record::VariableLayout;
using types::Value;

// Reads the signed integer of a record back as its 64 bits, so -1 becomes the highest unsigned id
// rather than an error.
types::NodeId node_id(std::int64_t raw) { return types::NodeId(static_cast<std::uint64_t>(raw)); }

// Gives a pointer into the record, valid until that slot is written. Null covers three cases
// alike: no slot, a slot the layout does not show, and a value that is not an integer.
const std::int64_t* shown_i64(const WriteLayout& layout, const Record& record, std::optional<SlotId> slot) {
    const Value* value = layout.shown(record, slot);
    return value != nullptr ? value->if_i64() : nullptr;
}

}  // namespace

WriteLayout::WriteLayout(const record::RecordSchema& schema) : schema_(&schema) {
    // Only the entity slots are listed: a layout costs what it keeps whole, not the width of its rows.
    for (const SlotId entity : schema.entity_slots()) {
        // An entity slot whose variable has no slot of its own is left out, so fill_entities can
        // read the owner without checking for it.
        if (const std::optional<SlotId> owner = schema.owner(entity)) entities_.emplace_back(entity, *owner);
    }
}

const Value* WriteLayout::shown(const Record& record, std::optional<SlotId> slot) const {
    if (!slot) return nullptr;
    const Value& value = record[*slot];
    // A value that is not Null is shown whatever its owner holds; only a Null needs the owner to
    // decide. With v = Null and v.x = Null the Null itself is returned, while with v holding a
    // node and v.x = Null the answer is nullptr.
    if (!value.is_null()) return &value;
    const std::optional<SlotId> owner = schema_->owner(*slot);
    if (owner && !record[*owner].is_null()) return nullptr;
    return &value;
}

void WriteLayout::fill_entities(Record& record) const {
    for (const auto& [entity, owner] : entities_) {
        // An entity already present is kept, and a Null variable has nothing to build from.
        if (!record[entity].is_null() || record[owner].is_null()) continue;
        const std::string& variable = schema_->names()[owner];
        // Built through the view rather than from the raw record, so Null slots under a bound
        // variable count as absent fields and do not end up as properties.
        std::optional<Value> whole = record::build_compound_binding(WriteRowView(*this, record), variable);
        // Anything that does not build into a node or a relationship leaves the slot Null, as for
        // a variable bound to a plain value.
        if (whole && (whole->if_node() != nullptr || whole->if_edge() != nullptr)) record[entity] = std::move(*whole);
    }
}

const Value* WriteRowView::get(std::string_view name) const {
    if (layout_.schema().empty()) return nullptr;
    return layout_.shown(record_, layout_.schema().find(name));
}

void WriteRowView::for_each_field(record::FieldVisitor visit) const {
    const std::span<const std::string> names = layout_.schema().names();
    for (std::size_t position = 0; position < names.size(); ++position) {
        // Visits fields in slot order and skips those that get would also report as absent, so
        // both ways of reading the row agree.
        if (const Value* value = layout_.shown(record_, record::to_slot_id(position))) visit(names[position], *value);
    }
}

Target resolve_target(const WriteLayout& layout, const VariableLayout& slots, const Record& record) {
    const Value* own = layout.shown(record, slots.own);
    const std::int64_t* src = shown_i64(layout, record, slots.src);
    const std::int64_t* dst = shown_i64(layout, record, slots.dst);
    const Value* type = layout.shown(record, slots.type);
    // The relationship test needs all three parts and comes before the id and the value under the
    // variable. A matched relationship holds only its type, a string, under its own slot, so that
    // slot alone could not identify it.
    if (src != nullptr && dst != nullptr && type != nullptr && type->if_string() != nullptr) {
        EdgeTarget edge{node_id(*src), node_id(*dst), *type->if_string(), std::nullopt};
        if (const std::int64_t* seq = shown_i64(layout, record, slots.seq)) {
            // The number in its slot wins over the one carried by an Edge value. When neither is
            // there, seq stays empty and live_edge_seq has to choose the number.
            edge.seq = static_cast<std::uint64_t>(*seq);
        } else if (const types::Edge* value = own != nullptr ? own->if_edge() : nullptr; value && value->seq) {
            edge.seq = static_cast<std::uint64_t>(*value->seq);
        }
        return edge;
    }
    if (const std::int64_t* id = shown_i64(layout, record, slots.id)) return NodeTarget{node_id(*id)};
    if (own == nullptr) return std::monostate{};
    if (const types::Node* node = own->if_node()) return NodeTarget{node->id};
    if (const types::Edge* value = own->if_edge()) return edge_target_of(*value);
    return std::monostate{};
}

Status check_update_target(const WriteLayout& layout, const VariableLayout& slots, const Record& record,
                           const Target& target) {
    // An entity was found, so the slots need no further look. What remains is either a missing or
    // Null variable, which passes and leaves the update nothing to do, or a plain value, which is
    // the error.
    if (!std::holds_alternative<std::monostate>(target)) return ok_status();
    const Value* own = layout.shown(record, slots.own);
    if (own == nullptr || own->is_null()) return ok_status();
    return executor::messages::update_target_not_entity(slots.name, eval::comparison::value_type_name(*own));
}

Result<RowNode> resolve_pattern_node(const WriteLayout& layout, const VariableLayout& slots,
                                     const Record& record) {
    const Value* own = layout.shown(record, slots.own);
    // The id is tried before the variable's own value, so a node bound by its id slot is accepted
    // even when the record shows nothing under the variable.
    if (const std::int64_t* id = shown_i64(layout, record, slots.id)) return RowNode{RowNode::State::Node, node_id(*id)};
    if (own == nullptr) return RowNode{};
    // Null is kept apart from Unbound so that the caller can tell a variable bound to nothing from
    // one not bound yet. The id 0 only fills the field here and names no node.
    if (own->is_null()) return RowNode{RowNode::State::Null, types::NodeId(0)};
    if (const types::Node* node = own->if_node()) return RowNode{RowNode::State::Node, node->id};
    // A relationship bound by a match holds its type under "v"; it is named as what it is.
    const bool is_bound_edge = layout.shown(record, slots.src) != nullptr;
    return executor::messages::pattern_node_not_node(
        slots.name, is_bound_edge ? "Relationship" : eval::comparison::value_type_name(*own));
}

void set_property_slot(const VariableLayout& slots, Record& record, std::string_view key, Value value) {
    if (const std::optional<SlotId> slot = slots.property(key)) record[*slot] = std::move(value);
}

void rebind_property_slots(const VariableLayout& slots, Record& record, const PropertyChange& change) {
    // Old keys are cleared before new ones are written, so a key in both maps ends with its new
    // value. From {a: 1, b: 2} to {b: 3}, a becomes Null and b goes 2, Null, 3. In the other order
    // b would be lost.
    for (const auto& [key, value] : change.old_properties) {
        if (const std::optional<SlotId> slot = slots.property(key)) record[*slot] = Value();
    }
    for (const auto& [key, value] : change.new_properties) set_property_slot(slots, record, key, value);
}

Status refresh_entity_slot(storage::sqlite::Connection& conn, const VariableLayout& slots, Record& record) {
    // The variable's own value and the whole entity kept beside its slots for a later clause that reads it whole.
    for (const std::optional<SlotId> slot : {slots.own, slots.entity}) {
        if (!slot) continue;
        // No value comes back for a slot that holds no entity or one no longer stored, and the
        // slot then keeps what it had. A failure on the second slot returns with the first already
        // refreshed.
        QM_ASSIGN_OR_RETURN(std::optional<Value> now, refreshed_entity(conn, record[*slot]));
        if (now) record[*slot] = std::move(*now);
    }
    return ok_status();
}

void fill_edge_slots(const VariableLayout& slots, const types::Edge& edge, std::int64_t seq, Record& record) {
    const auto set = [&record](std::optional<SlotId> slot, Value value) {
        if (slot) record[*slot] = std::move(value);
    };
    set(slots.own, Value(edge.label));
    for (const auto& [key, slot] : slots.properties) {
        // A key the relationship lacks is skipped, not cleared, so the slot must not still hold a
        // value from another relationship when this is called.
        if (const Value* value = edge.properties.find(key)) record[slot] = *value;
    }
    set(slots.src, Value(static_cast<std::int64_t>(edge.src.value)));
    set(slots.dst, Value(static_cast<std::int64_t>(edge.dst.value)));
    set(slots.type, Value(edge.label));
    set(slots.seq, Value(seq));
    // Built from the same edge and number as the slots above, so a clause that reads the whole
    // relationship and one that reads its fields see the same state.
    if (slots.entity) record[*slots.entity] = edge_entity(edge, seq);
}

Result<bool> DrainedInput::read_next(Operator& input, std::uint64_t bytes) {
    // The previous part is dropped and its charge given back before anything is read, so two parts
    // are never held together. References into records() do not survive this call.
    records_.clear();
    held_.reset();
    // The limit is tested before each read, so the last record may pass it: with a limit of 100
    // and records of 60, two are read and 120 are held. A limit of 0 reads nothing and still
    // returns true.
    while (held_.held() < bytes) {
        QM_ASSIGN_OR_RETURN(std::optional<Record> record, input.next());
        // The records read before the input ended are still held, so a caller must process them
        // even when the result is false.
        if (!record) return false;
        // Charged before it is kept, so a record the budget refuses is not added to the part.
        QM_TRY(held_.grow_values(*record));
        records_.push_back(std::move(*record));
    }
    return true;
}

}  // namespace quillmere::cypher::executor::writes
