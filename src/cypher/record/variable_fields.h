// VariableFields: the flattened row keys of one variable ("v.__id", "v.name") beside the variable's own column.
// Whether the row can hold any such key is asked once, so rows without them answer every lookup at once.
#pragma once

#include <string_view>

#include "cypher/record/record_view.h"
#include "types/value.h"

namespace quillmere::cypher::record {

class VariableFields {
  public:
    // Borrows both; they must outlive this object. Pointers returned stay valid until the row is next changed.
    VariableFields(const record::RecordView& row, std::string_view variable)
        : row_(row), variable_(variable), may_hold_(row.may_hold_fields(variable)) {}

    // The value under "variable.key", or nullptr when the row has no such column.
    const types::Value* get(std::string_view key) const {
        return may_hold_ ? row_.get_field(variable_, key) : nullptr;
    }
    // The value under the variable's own name, or nullptr.
    const types::Value* own() const { return row_.get(variable_); }
    // False when the row holds no "variable.key" column at all: every get() is then nullptr.
    bool may_hold() const { return may_hold_; }

  private:
    const record::RecordView& row_;
    std::string_view variable_;
    bool may_hold_;
};

}  // namespace quillmere::cypher::record
