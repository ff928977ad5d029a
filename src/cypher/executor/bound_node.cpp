// Reading a bound node variable from a slot record, and naming what a variable holds when it is not what a
// pattern wants.
#include "cypher/executor/bound_node.h"

#include <cstdint>

#include "cypher/eval/comparison.h"
#include "cypher/executor/messages.h"
#include "cypher/record/compound_binding.h"

namespace quillmere::cypher::executor {

Result<std::optional<types::NodeId>> BoundNodeSlots::read(const record::Record& record) const {
    const types::Value& own = record[*layout_.own];
    if (const std::int64_t* id = own.if_i64()) {
        // The engine's binding of a node repeats the id under "v.__id"; a number an expression gave has none there.
        if (layout_.id && record[*layout_.id].if_i64() != nullptr) {
            return std::optional<types::NodeId>(types::NodeId(static_cast<std::uint64_t>(*id)));
        }
    } else if (const types::Node* node = own.if_node()) {
        return std::optional<types::NodeId>(node->id);
    } else if (own.is_null()) {
        return std::optional<types::NodeId>();
    }
    return executor::messages::pattern_node_not_node(layout_.name, bound_type_name(*schema_, record, layout_.name));
}

std::string_view bound_type_name(const record::RecordSchema& schema, const record::Record& record,
                                 std::string_view variable) {
    types::Value scratch;
    const types::Value* value = record::variable_value_ref(record::SlotView(schema, record), variable, scratch);
    return value != nullptr ? eval::comparison::value_type_name(*value) : eval::comparison::value_type_name(scratch);
}

}  // namespace quillmere::cypher::executor
