// Slot schemas and the name view of a slot record.
#include "cypher/record/slot_record.h"

#include <limits>
#include <utility>

#include "types/internal_error.h"

namespace quillmere::cypher::record_v2 {

SlotId to_slot_id(std::size_t position) {
    if (position > std::numeric_limits<SlotId>::max()) throw InternalError("SlotId overflow");
    return static_cast<SlotId>(position);
}

SlotId RecordSchema::add(std::string_view name) {
    if (const auto found = index_.find(name); found != index_.end()) return found->second;
    return add(std::string(name));
}

SlotId RecordSchema::add(std::string&& name) {
    if (const auto found = index_.find(std::string_view(name)); found != index_.end()) return found->second;
    const SlotId slot = to_slot_id(names_.size());
    index_.emplace(name, slot);
    names_.push_back(std::move(name));
    return slot;
}

std::optional<SlotId> RecordSchema::find(std::string_view name) const {
    if (index_.empty()) return std::nullopt;
    const auto found = index_.find(name);
    if (found == index_.end()) return std::nullopt;
    return found->second;
}

}  // namespace quillmere::cypher::record_v2

namespace quillmere::cypher::record_view {

namespace {

const types::Value& slot_of(const record_v2::Record& record, std::size_t slot) {
    if (slot >= record.size()) throw InternalError("slot record shorter than its schema");
    return record[slot];
}

}  // namespace

const types::Value* SlotView::get(std::string_view name) const {
    const std::optional<record_v2::SlotId> slot = schema_.find(name);
    if (!slot) return nullptr;
    return &slot_of(record_, *slot);
}

void SlotView::for_each_field(FieldVisitor visit) const {
    const std::vector<std::string>& names = schema_.names();
    for (std::size_t position = 0; position < names.size(); ++position) {
        visit(names[position], slot_of(record_, record_v2::to_slot_id(position)));
    }
}

}  // namespace quillmere::cypher::record_view
