// Key sameness as structural equality over values whose negative zeros are read as positive ones. A copy with
// the zeros folded is made only for a value that holds a negative zero, so the common key costs one extra walk.
#include "cypher/executor/grouping_key.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

namespace quillmere::cypher::executor::grouping_key {

namespace {

using types::Value;

bool holds_negative_zero(const Value& value);

bool map_holds_negative_zero(const types::PropertyMap& map) {
    return std::any_of(map.begin(), map.end(), [](const auto& entry) { return holds_negative_zero(entry.second); });
}

bool holds_negative_zero(const Value& value) {
    if (const double* number = value.if_f64()) return *number == 0.0 && std::signbit(*number);
    if (const types::List* list = value.if_list()) return std::any_of(list->begin(), list->end(), holds_negative_zero);
    if (const types::PropertyMap* map = value.if_map()) return map_holds_negative_zero(*map);
    if (const types::Node* node = value.if_node()) return map_holds_negative_zero(node->properties);
    if (const types::Edge* edge = value.if_edge()) return map_holds_negative_zero(edge->properties);
    if (const types::PathValue* path = value.if_path()) {
        return std::any_of(path->nodes.begin(), path->nodes.end(),
                           [](const types::Node& node) { return map_holds_negative_zero(node.properties); }) ||
               std::any_of(path->edges.begin(), path->edges.end(),
                           [](const types::Edge& edge) { return map_holds_negative_zero(edge.properties); });
    }
    return false;
}

void fold_negative_zeros(Value& value);

void fold_map(types::PropertyMap& map) {
    for (auto& entry : map) fold_negative_zeros(entry.second);
}

// Replaces every negative zero in `value` by a positive one; nothing else changes.
void fold_negative_zeros(Value& value) {
    if (const double* number = value.if_f64()) {
        if (*number == 0.0) value = Value(0.0);
    } else if (types::List* list = value.mutable_list()) {
        for (Value& element : *list) fold_negative_zeros(element);
    } else if (types::PropertyMap* map = value.mutable_map()) {
        fold_map(*map);
    } else if (types::Node* node = value.mutable_node()) {
        fold_map(node->properties);
    } else if (types::Edge* edge = value.mutable_edge()) {
        fold_map(edge->properties);
    } else if (types::PathValue* path = value.mutable_path()) {
        for (types::Node& node : path->nodes) fold_map(node.properties);
        for (types::Edge& edge : path->edges) fold_map(edge.properties);
    }
}

Value folded(const Value& value) {
    Value copy = value;
    fold_negative_zeros(copy);
    return copy;
}

}  // namespace

bool equal(const Value& a, const Value& b) {
    if (a == b) return true;
    const bool a_has_zero = holds_negative_zero(a);
    const bool b_has_zero = holds_negative_zero(b);
    if (!a_has_zero && !b_has_zero) return false;
    return (a_has_zero ? folded(a) : a) == (b_has_zero ? folded(b) : b);
}

void hash(const Value& value, types::Hasher& hasher) {
    if (holds_negative_zero(value)) {
        folded(value).hash(hasher);
    } else {
        value.hash(hasher);
    }
}

void hash_entity_by_id(const types::Value& value, types::Hasher& hasher) {
    if (const types::Node* node = value.if_node()) {
        hasher.write_u8(static_cast<std::uint8_t>(types::Value::Kind::Node));
        hasher.write_u64(node->id.value);
    } else if (const types::Edge* edge = value.if_edge()) {
        hasher.write_u8(static_cast<std::uint8_t>(types::Value::Kind::Edge));
        hasher.write_u64(edge->src.value);
        hasher.write_u64(edge->dst.value);
        hasher.write_str(edge->label);
        // Parallel relationships differ only here; without it they would all share one bucket.
        hasher.write_i64(edge->seq.value_or(-1));
    } else {
        hash(value, hasher);
    }
}

void hash_text(std::string_view text, types::Hasher& hasher) {
    // Value::hash: the variant's position, then the text.
    hasher.write_u64(static_cast<std::uint64_t>(types::Value::Kind::String));
    hasher.write_str(text);
}

bool equals_text(const types::Value& held, std::string_view text) {
    // A string holds no float zero, so only another string with the same bytes is the same key.
    const std::string* string = held.if_string();
    return string != nullptr && *string == text;
}

}  // namespace quillmere::cypher::executor::grouping_key
