// Working out a variable's slots from a record layout, and the names of its bookkeeping columns.
#include "cypher/record/variable_layout.h"

#include <algorithm>
#include <atomic>
#include <span>

#include "cypher/record/reserved_keys.h"

namespace quillmere::cypher::record {

namespace {

// Relaxed updates are enough because the count guards no other data; readers only need the number
// itself.
std::atomic<std::uint64_t> layouts_worked_out_count{0};

}  // namespace

// field_name and variable_of_field both take their key from here, so the column names built and
// the ones recognised cannot drift apart. A value outside the enumerators gives an empty view.
std::string_view field_key(Field field) {
    switch (field) {
        case Field::Id: return "__id";
        case Field::Label: return "__label";
        case Field::Labels: return "__labels";
        case Field::Src: return "__src";
        case Field::Dst: return "__dst";
        case Field::Type: return "__type";
        case Field::Seq: return "__edge_seq";
        case Field::Entity: return record::kEntityKey;
        case Field::Deleted: return "__deleted";
    }
    return {};
}

// The reserve covers variable, dot and key: "v" with Field::Id needs 1 + 1 + 4 = 6 characters for
// "v.__id".
std::string field_name(std::string_view variable, Field field) {
    const std::string_view key = field_key(field);
    std::string name;
    name.reserve(variable.size() + 1 + key.size());
    name.append(variable).append(".").append(key);
    return name;
}

// The length test must come first, or the index of the dot would wrap below zero for a name that
// is the bare key. The dot test rejects "vx__src".
std::optional<std::string_view> variable_of_field(std::string_view name, Field field) {
    const std::string_view key = field_key(field);
    // The variable may be empty: ".__src" is a field of the variable named "".
    if (name.size() < key.size() + 1 || !name.ends_with(key) || name[name.size() - key.size() - 1] != '.') {
        return std::nullopt;
    }
    // For "v.__src" this keeps 7 - 5 - 1 = 1 character, "v". Only the final key is cut off, so
    // "a.b.__src" gives "a.b".
    return name.substr(0, name.size() - key.size() - 1);
}

std::optional<SlotId> VariableLayout::property(std::string_view key) const {
    // The binary search relies on the sort at the end of variable_layout; a layout filled in any
    // other order would miss keys.
    const auto at = std::lower_bound(properties.begin(), properties.end(), key,
                                     [](const auto& entry, std::string_view wanted) { return entry.first < wanted; });
    // lower_bound stops at the first key not below the wanted one: with "age" and "name" stored,
    // "city" lands on "name", so equality must still be checked.
    if (at == properties.end() || at->first != key) return std::nullopt;
    return at->second;
}

VariableLayout variable_layout(const RecordSchema& schema, std::string_view variable) {
    // Counted before the early return, so a call on an empty schema counts as well.
    layouts_worked_out_count.fetch_add(1, std::memory_order_relaxed);
    VariableLayout layout;
    layout.name = std::string(variable);
    if (schema.empty()) return layout;
    layout.own = schema.find(variable);
    // One pass over the variable's fields sorts each into its bookkeeping slot or the properties; a schema holds a
    // name once, so each bookkeeping slot is met at most once.
    constexpr Field kFields[] = {Field::Id,  Field::Label, Field::Labels, Field::Src,    Field::Dst,
                                 Field::Type, Field::Seq,  Field::Entity, Field::Deleted};
    // Returns a reference to the layout's own member, so the loop below can both test and fill the
    // slot through it.
    const auto slot_of = [&layout](Field field) -> std::optional<SlotId>& {
        switch (field) {
            case Field::Id: return layout.id;
            case Field::Label: return layout.label;
            case Field::Labels: return layout.labels;
            case Field::Src: return layout.src;
            case Field::Dst: return layout.dst;
            case Field::Type: return layout.type;
            case Field::Seq: return layout.seq;
            case Field::Entity: return layout.entity;
            case Field::Deleted: return layout.deleted;
        }
        return layout.deleted;
    };
    const std::span<const std::string> names = schema.names();
    for (const SlotId slot : schema.field_slots(variable)) {
        // Drops the variable and its dot: for variable "v", "v.name" becomes "name".
        const std::string_view key = std::string_view(names[slot]).substr(variable.size() + 1);
        const Field* field = std::find_if(std::begin(kFields), std::end(kFields),
                                          [key](Field candidate) { return field_key(candidate) == key; });
        if (field != std::end(kFields)) {
            std::optional<SlotId>& target = slot_of(*field);
            if (!target) target = slot;
            continue;
        }
        // A reserved key that matches none of kFields gets no slot in the layout at all, so
        // property() does not find it either.
        if (record::is_reserved_property(key)) continue;
        layout.properties.emplace_back(std::string(key), slot);
    }
    // Fields were met in slot order, not key order: "name" in slot 4 and "age" in slot 5 must
    // become "age", "name" for property().
    std::sort(layout.properties.begin(), layout.properties.end());
    return layout;
}

std::uint64_t layouts_worked_out() { return layouts_worked_out_count.load(std::memory_order_relaxed); }

// The lock is held through the whole lookup and build, so threads asking for the same variable at
// once work it out once. Entries are never erased and each layout sits behind its own pointer,
// which keeps returned references valid as the map grows.
const VariableLayout& VariableLayouts::of(std::string_view variable) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const auto found = layouts_.find(variable); found != layouts_.end()) {
        return found->second ? *found->second : none_;
    }
    // Inserts a null entry first. When the schema holds nothing of the name, that null stays and
    // answers the next request without searching the schema again.
    std::unique_ptr<VariableLayout>& slot = layouts_[std::string(variable)];
    // A name the schema holds nothing of (neither a slot of its own nor fields "v.k") has the empty layout.
    if (schema_.find(variable) || !schema_.field_slots(variable).empty()) {
        slot = std::make_unique<VariableLayout>(variable_layout(schema_, variable));
        return *slot;
    }
    return none_;
}

}  // namespace quillmere::cypher::record
