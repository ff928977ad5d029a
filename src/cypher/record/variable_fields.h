// VariableFields: the flattened row keys of one variable ("v.__id", "v.name") looked up through one stack
// buffer, beside the variable's own column.
#pragma once

#include <string_view>

#include "cypher/record/key_buffer.h"
#include "cypher/record/record_view.h"
#include "types/value.h"

namespace quillmere::cypher::record {

class VariableFields {
  public:
    // Borrows both; they must outlive this object. Pointers returned stay valid until the row is next changed.
    VariableFields(const record_view::RecordView& row, std::string_view variable) : row_(row), variable_(variable) {}

    // The value under "variable.key", or nullptr when the row has no such column.
    const types::Value* get(std::string_view key) { return row_.get(buffer_.set(variable_, key)); }
    // The value under the variable's own name, or nullptr.
    const types::Value* own() const { return row_.get(variable_); }

  private:
    const record_view::RecordView& row_;
    std::string_view variable_;
    KeyBuffer buffer_;
};

}  // namespace quillmere::cypher::record
