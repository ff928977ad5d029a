// Rebuilding a node or relationship value from the flattened keys a row holds for its variable.
#include "cypher/record/compound_binding.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>


namespace quillmere::cypher::record {

namespace {

const types::Value* field_of(const record_view::RecordView& row, std::string_view variable, std::string_view key) {
    return row.get_field(variable, key);
}

// Node ids are unsigned in storage but travel through rows as I64; a negative id names no node.
std::optional<types::NodeId> id_of(const types::Value* value) {
    if (value == nullptr) return std::nullopt;
    const std::int64_t* id = value->if_i64();
    if (id == nullptr) return std::nullopt;
    return types::NodeId(static_cast<std::uint64_t>(*id));
}

types::PropertyMap collect_properties(const record_view::RecordView& row, std::string_view variable) {
    types::PropertyMap properties;
    row.for_each_field([&](std::string_view name, const types::Value& value) {
        if (name.size() <= variable.size() || name[variable.size()] != '.' || !name.starts_with(variable)) return;
        std::string_view key = name.substr(variable.size() + 1);
        if (key.size() >= 2 && key.starts_with("__")) return;
        properties.insert_or_assign(std::string(key), value);
    });
    return properties;
}

std::vector<std::string> split_labels(std::string_view joined) {
    std::vector<std::string> labels;
    if (joined.empty()) return labels;
    std::size_t start = 0;
    while (true) {
        std::size_t colon = joined.find(':', start);
        if (colon == std::string_view::npos) {
            labels.emplace_back(joined.substr(start));
            return labels;
        }
        labels.emplace_back(joined.substr(start, colon - start));
        start = colon + 1;
    }
}

enum class Form { Own, Edge, Node };

// Which rule decides the value of `variable`, with its own column (nullptr for none); each rule reads its keys
// only while the ones before them fit, so a plain variable costs two lookups beside its own column.
Form binding_form(const record_view::RecordView& row, std::string_view variable, const types::Value*& own) {
    own = row.get(variable);
    if (own != nullptr && (own->if_list() != nullptr || own->if_path() != nullptr)) return Form::Own;
    if (!row.may_hold_fields(variable)) return Form::Own;
    if (const types::Value* src = field_of(row, variable, "__src"); src != nullptr && src->if_i64() != nullptr) {
        const types::Value* dst = field_of(row, variable, "__dst");
        const types::Value* type = dst != nullptr && dst->if_i64() != nullptr ? field_of(row, variable, "__type")
                                                                               : nullptr;
        if (type != nullptr && type->if_string() != nullptr) return Form::Edge;
    }
    if (const types::Value* id = field_of(row, variable, "__id"); id != nullptr && id->if_i64() != nullptr) {
        const types::Value* label = field_of(row, variable, "__label");
        if (label != nullptr && label->if_string() != nullptr) return Form::Node;
    }
    return Form::Own;
}

}  // namespace

bool binds_entity(const record_view::RecordView& row, std::string_view variable, const types::Value*& own) {
    return binding_form(row, variable, own) != Form::Own;
}

std::optional<types::Value> build_compound_binding(const record_view::RecordView& row, std::string_view variable) {
    const types::Value* own = nullptr;
    switch (binding_form(row, variable, own)) {
        case Form::Own: {
            if (own != nullptr && (own->if_list() != nullptr || own->if_path() != nullptr)) return *own;
            return std::nullopt;
        }
        case Form::Edge: {
            types::Edge edge;
            edge.src = *id_of(field_of(row, variable, "__src"));
            edge.dst = *id_of(field_of(row, variable, "__dst"));
            edge.label = *field_of(row, variable, "__type")->if_string();
            edge.properties = collect_properties(row, variable);
            // The sequence number rides along outside the value, so an update can address this one stored edge.
            if (const types::Value* seq = field_of(row, variable, "__edge_seq"); seq != nullptr) {
                if (const std::int64_t* number = seq->if_i64()) edge.seq = *number;
            }
            return types::Value(std::move(edge));
        }
        case Form::Node: {
            types::Node node;
            node.id = *id_of(field_of(row, variable, "__id"));
            node.labels = split_labels(*field_of(row, variable, "__label")->if_string());
            node.properties = collect_properties(row, variable);
            return types::Value(std::move(node));
        }
    }
    return std::nullopt;
}

}  // namespace quillmere::cypher::record
