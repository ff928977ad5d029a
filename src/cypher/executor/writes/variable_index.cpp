// The variables of a statement's write records, extended as the schemas grow.
#include "cypher/executor/writes/variable_index.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace quillmere::cypher::executor::writes {

namespace {

// The bookkeeping slot of `layout` a field key names, or null for a property.
std::optional<record::SlotId>* bookkeeping_slot(record::VariableLayout& layout, std::string_view key) {
    using record::Field;
    // Keys are matched by text against this list, so a field left out here would pass for a
    // property even with a case in the switch below.
    constexpr Field kFields[] = {Field::Id,  Field::Label, Field::Labels, Field::Src,    Field::Dst,
                                 Field::Type, Field::Seq,  Field::Entity, Field::Deleted};
    for (const Field field : kFields) {
        if (record::field_key(field) != key) continue;
        switch (field) {
            case Field::Id: return &layout.id;
            case Field::Label: return &layout.label;
            case Field::Labels: return &layout.labels;
            case Field::Src: return &layout.src;
            case Field::Dst: return &layout.dst;
            case Field::Type: return &layout.type;
            case Field::Seq: return &layout.seq;
            case Field::Entity: return &layout.entity;
            case Field::Deleted: return &layout.deleted;
        }
    }
    return nullptr;
}

}  // namespace

// Counts the variables that begin within `schema`, growing the index first when `schema` extends
// what is covered. A shorter prefix of the covered schema is answered without changing anything; a
// schema that diverges from it gives nullopt.
std::optional<std::size_t> VariableIndex::variables_of(const record::RecordSchema& schema) {
    if (schema.size() > covered_.size() || !covered_.starts_with(schema)) {
        if (!schema.starts_with(covered_)) return std::nullopt;
        extend_to(schema);
    }
    // The binary search relies on entries_ being ordered by first_slot, which extend_to keeps by
    // appending in slot order. With names n, n.age, m the first slots are 0 and 2, so a schema of
    // the first two names counts 1.
    const auto end = std::partition_point(entries_.begin(), entries_.end(), [&schema](const Entry& entry) {
        return entry.first_slot < schema.size();
    });
    return static_cast<std::size_t>(end - entries_.begin());
}

void VariableIndex::extend_to(const record::RecordSchema& schema) {
    const std::size_t from = covered_.size();
    const std::span<const std::string> names = schema.names();
    for (std::size_t at = from; at < names.size(); ++at) {
        const std::string& name = names[at];
        const auto slot = static_cast<record::SlotId>(at);
        const std::size_t dot = name.find('.');
        const std::string variable = name.substr(0, dot);
        // The index stored for a new variable is the position its entry is about to take in
        // entries_.
        auto [found, is_new] = by_name_.try_emplace(variable, entries_.size());
        if (is_new) {
            Entry entry;
            entry.bookkeeping.name = variable;
            entry.first_slot = slot;
            entries_.push_back(std::move(entry));
        }
        // Taken only after the push_back, which may move the entries.
        Entry& entry = entries_[found->second];
        std::optional<record::SlotId>* target = &entry.bookkeeping.own;
        if (dot != std::string::npos) target = bookkeeping_slot(entry.bookkeeping, std::string_view(name).substr(dot + 1));
        // Properties and repeated names stop here, so the first slot wins and last_slot spans only
        // recorded bookkeeping slots.
        if (target == nullptr || target->has_value()) continue;
        *target = slot;
        entry.last_slot = std::max(entry.last_slot, slot);
    }
    covered_ = schema;
}

}  // namespace quillmere::cypher::executor::writes
