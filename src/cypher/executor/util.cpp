// The helpers the read operators share: node bindings and lookup keys.
#include "cypher/executor/util.h"

#include <algorithm>
#include <string>
#include <utility>

#include "cypher/eval/built_size.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/messages.h"
#include "cypher/record/key_buffer.h"
#include "cypher/record/reserved_keys.h"
#include "cypher/record/variable_layout.h"

namespace quillmere::cypher::executor {

namespace {

// Ids are unsigned in storage and travel through rows as I64; storage never hands out one above INT64_MAX.
types::Value id_value(types::NodeId id) { return types::Value(static_cast<std::int64_t>(id.value)); }

}  // namespace

// Hands a node to bind as flattened entries: the bare variable carries the id, then come the
// stored properties, then the label, labels and id fields. Each value is built or copied for the
// call, so bind may keep it, but the node itself is left untouched.
void for_each_node_binding(const types::Node& node, std::string_view variable,
                           const std::function<void(std::string_view name, types::Value value)>& bind) {
    // One buffer is refilled for each name, so bind must treat a name as good only for that call
    // and copy it to keep it.
    record::KeyBuffer key;
    bind(variable, id_value(node.id));
    for (const auto& [property, value] : node.properties) {
        // A stored property with a reserved name is dropped, so it cannot clash with the fields
        // bound below.
        if (!record::is_reserved_property(property)) bind(key.set(variable, property), value);
    }
    // Labels A and B give the text "A:B" and a list of two; a node without labels still binds an
    // empty text and an empty list.
    std::string joined;
    types::List labels;
    labels.reserve(node.labels.size());
    for (std::size_t position = 0; position < node.labels.size(); ++position) {
        if (position != 0) joined += ':';
        joined += node.labels[position];
        labels.emplace_back(node.labels[position]);
    }
    using record::Field;
    bind(key.set(variable, record::field_key(Field::Label)), types::Value(std::move(joined)));
    bind(key.set(variable, record::field_key(Field::Labels)), types::Value(std::move(labels)));
    bind(key.set(variable, record::field_key(Field::Id)), id_value(node.id));
}

Result<types::Value> resolve_lookup_key(const ir::LookupKey& key, const record::RecordView& row,
                                        eval::EvalContext& ectx) {
    if (const auto* expression = std::get_if<ir::LookupKey::Expression>(&key.value)) {
        return eval::eval_expr(expression->expr, row, ectx);
    }
    if (const auto* param = std::get_if<ir::LookupKey::Param>(&key.value)) {
        const types::PropertyMap* params = ectx.params();
        // A given but empty map counts as none: the key's parameter cannot be in it either way.
        if (params != nullptr && !params->empty()) {
            // A parameter that is present is returned as it stands; an absent map, an empty one
            // and an unknown name all end in the same error.
            if (const types::Value* value = params->find(param->name)) return *value;
        }
        return messages::missing_lookup_parameter(param->name);
    }
    const ast::LiteralValue& literal = std::get<ir::LookupKey::Literal>(key.value).value;
    if (const auto* flag = literal.get_if<ast::LiteralValue::Bool>()) return types::Value(flag->value);
    if (const auto* integer = literal.get_if<ast::LiteralValue::I64>()) return types::Value(integer->value);
    if (const auto* real = literal.get_if<ast::LiteralValue::F64>()) return types::Value(real->value);
    if (const auto* text = literal.get_if<ast::LiteralValue::String>()) return types::Value(text->value);
    // A literal of no kind tested above yields a default-constructed value, not an error.
    return types::Value();
}

// Moves the elements into a buffer of twice the capacity, polling for interrupts on the way, which
// a single reallocating push could not do. On an interrupt the elements already moved are gone
// from the list, so the caller must not read it after an error.
Status grow_list_in_steps(types::List& list, const eval::EvalContext& ectx, types::Reclaimer* reclaimer) {
    types::List grown;
    // The floor of 1 gives a list without capacity room for 2.
    grown.reserve(2 * std::max<std::size_t>(list.capacity(), 1));  // as a push would grow it
    for (std::size_t at = 0; at < list.size(); ++at) {
        // The first poll comes at index kPollEvery - 1, so a shorter list is moved without one.
        if (at % eval::kPollEvery == eval::kPollEvery - 1) {
            if (Status polled = ectx.poll_interrupt(); !polled.ok()) {
                types::free_large(reclaimer, std::move(grown), grown.capacity() * sizeof(types::Value));
                return polled.error();
            }
        }
        grown.push_back(std::move(list[at]));
    }
    types::free_large(reclaimer, std::move(list), list.capacity() * sizeof(types::Value));
    list = std::move(grown);
    return ok_status();
}

}  // namespace quillmere::cypher::executor
