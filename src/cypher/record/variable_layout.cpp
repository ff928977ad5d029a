// Working out a variable's slots from a record layout, and the names of its bookkeeping columns.
#include "cypher/record/variable_layout.h"

#include <algorithm>
#include <span>

#include "cypher/record/key_buffer.h"
#include "cypher/record/reserved_keys.h"

namespace quillmere::cypher::record {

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

std::string field_name(std::string_view variable, Field field) {
    const std::string_view key = field_key(field);
    std::string name;
    name.reserve(variable.size() + 1 + key.size());
    name.append(variable).append(".").append(key);
    return name;
}

std::optional<std::string_view> variable_of_field(std::string_view name, Field field) {
    const std::string_view key = field_key(field);
    // The variable may be empty: ".__src" is a field of the variable named "".
    if (name.size() < key.size() + 1 || !name.ends_with(key) || name[name.size() - key.size() - 1] != '.') {
        return std::nullopt;
    }
    return name.substr(0, name.size() - key.size() - 1);
}

std::optional<SlotId> VariableLayout::property(std::string_view key) const {
    const auto at = std::lower_bound(properties.begin(), properties.end(), key,
                                     [](const auto& entry, std::string_view wanted) { return entry.first < wanted; });
    if (at == properties.end() || at->first != key) return std::nullopt;
    return at->second;
}

VariableLayout variable_layout(const RecordSchema& schema, std::string_view variable) {
    VariableLayout layout;
    layout.name = std::string(variable);
    if (schema.empty()) return layout;
    record::KeyBuffer key;
    const auto find = [&](Field field) { return schema.find(key.set(variable, field_key(field))); };
    layout.own = schema.find(variable);
    layout.id = find(Field::Id);
    layout.label = find(Field::Label);
    layout.labels = find(Field::Labels);
    layout.src = find(Field::Src);
    layout.dst = find(Field::Dst);
    layout.type = find(Field::Type);
    layout.seq = find(Field::Seq);
    layout.entity = find(Field::Entity);
    layout.deleted = find(Field::Deleted);
    const std::span<const std::string> names = schema.names();
    for (const SlotId slot : schema.field_slots(variable)) {
        std::string property = names[slot].substr(variable.size() + 1);
        if (record::is_reserved_property(property)) continue;
        layout.properties.emplace_back(std::move(property), slot);
    }
    std::sort(layout.properties.begin(), layout.properties.end());
    return layout;
}

}  // namespace quillmere::cypher::record
