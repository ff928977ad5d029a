// The node a pattern's node variable is bound to before the pattern is matched (by an earlier clause, or by the
// pattern's own earlier part), read from an input record. The engine's own rows hold a node as its id, under the
// variable and again under "v.__id"; a value an expression gave (UNWIND, WITH) holds a node as a node value. Any
// other value is not a node, so a number is never taken for a node id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor {

class BoundNodeSlots {
  public:
    // The slots `layout` gives a variable in `schema` (borrowed; it must outlive this object).
    BoundNodeSlots(const record::RecordSchema& schema, record::VariableLayout layout)
        : schema_(&schema), layout_(std::move(layout)) {}

    // Whether the schema has the variable's own slot, that is, whether its records bind the variable at all.
    bool is_bound() const { return layout_.own.has_value(); }

    // The node `record` (a record of the schema) binds the variable to; nothing where it binds null. A value of
    // any other type is a TypeError naming the variable and the type found. Precondition: is_bound().
    [[nodiscard]] Result<std::optional<types::NodeId>> read(const record::Record& record) const;

  private:
    const record::RecordSchema* schema_;
    record::VariableLayout layout_;
};

// The type of the value `record` (a record of `schema`) binds `variable` to, as the evaluator names it
// ("Integer", "Node", "Relationship", ...): an entity the record holds in flattened slots is named as the entity.
std::string_view bound_type_name(const record::RecordSchema& schema, const record::Record& record,
                                 std::string_view variable);

}  // namespace quillmere::cypher::executor
