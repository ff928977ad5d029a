// Slot schemas and the name view of a slot record.
#include "cypher/record/slot_record.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "types/internal_error.h"

namespace quillmere::cypher::record {

SlotId to_slot_id(std::size_t position) {
    if (position > std::numeric_limits<SlotId>::max()) throw InternalError("SlotId overflow");
    return static_cast<SlotId>(position);
}

SlotId RecordSchema::add(std::string_view name) {
    if (const std::optional<SlotId> found = find(name)) return *found;
    return add(std::string(name));
}

SlotId RecordSchema::add(std::string&& name) {
    if (const std::optional<SlotId> found = find(name)) return *found;
    const SlotId slot = to_slot_id(size_);
    if (store_ == nullptr || !store_->try_append(size_, std::move(name))) {
        // Another layout appended past this one, or the store is full: this layout's names go to a store of its
        // own, twice as roomy, so that appending stays amortized constant.
        store_ = NameStore::copy_of(store_.get(), size_, 2 * size_ + 8);
        if (!store_->try_append(size_, std::move(name))) throw InternalError("a new name store refused a name");
    }
    ++size_;
    return slot;
}

std::optional<SlotId> RecordSchema::owner(SlotId slot) const {
    if (slot >= size_) throw InternalError("owner asked of a slot past the schema");
    const std::uint32_t noted = store_->owner_noted(slot);
    if (noted == NameStore::kNoOwner) return std::nullopt;
    if (noted != NameStore::kOwnerLater) return noted;
    // "v" came after "v.k", or never: asked by name (rare: a plain column named like a field).
    const std::string_view name = names()[slot];
    return find(name.substr(0, name.find('.')));
}

std::vector<SlotId> RecordSchema::field_slots(std::string_view variable) const {
    std::vector<SlotId> slots;
    if (size_ == 0) return slots;
    // The store chains names by their text before the first dot. A variable named with a dot (`a.b`, as every
    // flattened column "v.k" is named when a layout is worked out for each name) has its fields ("a.b.k") in the
    // chain of `a`, among a's other fields: the chain is walked and filtered rather than every name of the schema,
    // which would make laying out a record quadratic in its width.
    const std::size_t dot = variable.find('.');
    const std::span<const std::string> all = names();
    // Newest first; fields another holder appended past this schema are passed over.
    for (std::uint32_t at = store_->newest_field(variable.substr(0, dot)); at != NameStore::kNoOwner;
         at = store_->previous_field(at)) {
        if (at >= size_) continue;
        if (dot != std::string_view::npos) {
            const std::string_view name = all[at];
            if (name.size() <= variable.size() || !name.starts_with(variable) || name[variable.size()] != '.') continue;
        }
        slots.push_back(at);
    }
    std::reverse(slots.begin(), slots.end());
    return slots;
}

std::vector<SlotId> RecordSchema::entity_slots() const {
    std::vector<SlotId> slots;
    if (size_ == 0) return slots;
    for (std::uint32_t at = store_->entity_at_or_below(to_slot_id(size_ - 1)); at != NameStore::kNoOwner;) {
        slots.push_back(at);
        at = at == 0 ? NameStore::kNoOwner : store_->entity_at_or_below(at - 1);
    }
    std::reverse(slots.begin(), slots.end());
    return slots;
}

bool RecordSchema::starts_with(const RecordSchema& prefix) const {
    if (prefix.size_ > size_) return false;
    if (prefix.size_ == 0 || store_ == prefix.store_) return true;
    const std::span<const std::string> mine = names();
    const std::span<const std::string> theirs = prefix.names();
    return std::equal(theirs.begin(), theirs.end(), mine.begin());
}

}  // namespace quillmere::cypher::record

namespace quillmere::cypher::record {

namespace {

const types::Value& slot_of(const record::Record& record, std::size_t slot) {
    if (slot >= record.size()) throw InternalError("slot record shorter than its schema");
    return record[slot];
}

}  // namespace

const types::Value* SlotView::get(std::string_view name) const {
    const std::optional<record::SlotId> slot = schema_.find(name);
    if (!slot) return nullptr;
    return &slot_of(record_, *slot);
}

void SlotView::for_each_field(FieldVisitor visit) const {
    const std::span<const std::string> names = schema_.names();
    for (std::size_t position = 0; position < names.size(); ++position) {
        visit(names[position], slot_of(record_, record::to_slot_id(position)));
    }
}

}  // namespace quillmere::cypher::record
