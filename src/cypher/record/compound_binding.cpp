// Rebuilding a node or relationship value from the flattened keys a row holds for its variable.
#include "cypher/record/compound_binding.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cypher/record/reserved_keys.h"

namespace quillmere::cypher::record {

namespace {

const types::Value* field_of(const record::RecordView& row, std::string_view variable, std::string_view key) {
    return row.get_field(variable, key);
}

// The field "v.key" when it holds an integer, else nullptr.
const types::Value* int_field(const record::RecordView& row, std::string_view variable, std::string_view key) {
    const types::Value* value = field_of(row, variable, key);
    return value != nullptr && value->if_i64() != nullptr ? value : nullptr;
}

// The field "v.key" when it holds a string, else nullptr.
const types::Value* string_field(const record::RecordView& row, std::string_view variable, std::string_view key) {
    const types::Value* value = field_of(row, variable, key);
    return value != nullptr && value->if_string() != nullptr ? value : nullptr;
}

// Node ids are unsigned in storage but travel through rows as I64; a negative id names no node.
std::optional<types::NodeId> id_of(const types::Value* value) {
    if (value == nullptr) return std::nullopt;
    const std::int64_t* id = value->if_i64();
    if (id == nullptr) return std::nullopt;
    return types::NodeId(static_cast<std::uint64_t>(*id));
}

types::PropertyMap collect_properties(const record::RecordView& row, std::string_view variable) {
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

enum class Form { Own, Whole, Edge, Node };

// Which rule decides the value of a variable, with the keys that rule read, so building the value reads none of
// them again.
struct Binding {
    Form form = Form::Own;
    const types::Value* own = nullptr;  // the variable's own column, nullptr for none
    const types::Value* whole = nullptr;  // Whole: "v.__entity"
    const types::Value* src = nullptr;  // Edge: "v.__src", "v.__dst", "v.__type"
    const types::Value* dst = nullptr;
    const types::Value* type = nullptr;
    const types::Value* id = nullptr;  // Node: "v.__id", "v.__label"
    const types::Value* label = nullptr;
};

// Each rule reads its keys only while the ones before them fit, so a plain variable costs two lookups beside its
// own column, and none on a row that holds no "v.k" key at all.
Binding binding_of(const record::RecordView& row, std::string_view variable) {
    Binding binding;
    binding.own = row.get(variable);
    const types::Value* own = binding.own;
    if (own != nullptr && (own->if_list() != nullptr || own->if_path() != nullptr)) return binding;
    if (!row.may_hold_fields(variable)) return binding;
    if (const types::Value* whole = field_of(row, variable, kEntityKey);
        whole != nullptr && (whole->if_node() != nullptr || whole->if_edge() != nullptr)) {
        binding.form = Form::Whole;
        binding.whole = whole;
        return binding;
    }
    if (const types::Value* src = int_field(row, variable, "__src")) {
        const types::Value* dst = int_field(row, variable, "__dst");
        const types::Value* type = dst != nullptr ? string_field(row, variable, "__type") : nullptr;
        if (type != nullptr) {
            binding.form = Form::Edge;
            binding.src = src;
            binding.dst = dst;
            binding.type = type;
            return binding;
        }
    }
    if (const types::Value* id = int_field(row, variable, "__id")) {
        if (const types::Value* label = string_field(row, variable, "__label")) {
            binding.form = Form::Node;
            binding.id = id;
            binding.label = label;
        }
    }
    return binding;
}

// The entity of an Edge or Node binding.
types::Value build_entity(const Binding& binding, const record::RecordView& row, std::string_view variable) {
    if (binding.form == Form::Edge) {
        types::Edge edge;
        edge.src = *id_of(binding.src);
        edge.dst = *id_of(binding.dst);
        edge.label = *binding.type->if_string();
        edge.properties = collect_properties(row, variable);
        // The sequence number rides along outside the value, so an update can address this one stored edge.
        if (const types::Value* seq = field_of(row, variable, "__edge_seq"); seq != nullptr) {
            if (const std::int64_t* number = seq->if_i64()) edge.seq = *number;
        }
        return types::Value(std::move(edge));
    }
    types::Node node;
    node.id = *id_of(binding.id);
    node.labels = split_labels(*binding.label->if_string());
    node.properties = collect_properties(row, variable);
    return types::Value(std::move(node));
}

}  // namespace

const types::Value* variable_value_ref(const record::RecordView& row, std::string_view variable,
                                       types::Value& scratch) {
    const Binding binding = binding_of(row, variable);
    if (binding.form == Form::Own) return binding.own;
    if (binding.form == Form::Whole) return binding.whole;
    scratch = build_entity(binding, row, variable);
    return &scratch;
}

std::optional<types::Value> build_compound_binding(const record::RecordView& row, std::string_view variable) {
    const Binding binding = binding_of(row, variable);
    if (binding.form == Form::Whole) return *binding.whole;
    if (binding.form != Form::Own) return build_entity(binding, row, variable);
    const types::Value* own = binding.own;
    if (own != nullptr && (own->if_list() != nullptr || own->if_path() != nullptr)) return *own;
    return std::nullopt;
}

}  // namespace quillmere::cypher::record
