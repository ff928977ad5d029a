// Writes stored items whose lists, maps and records nest as deep as the nesting budget allows. The open
// containers are kept on a work list on the heap, not on the C++ stack, so the stack a write needs does
// not grow with the depth of the item. The bytes are those the value, record and map coders describe.
#pragma once

#include "storage/encoding/writer.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::storage::encoding {

// Each writes one item at the writer's position, within the budget the writer has left. Fails with
// "depth limit exceeded" at the first container past the budget, or when a text or count is too long for
// its header; on failure part of the item may have been written (append_encoding cuts it back).
[[nodiscard]] Status write_nested_value(Writer& w, const types::Value& value);
[[nodiscard]] Status write_nested_properties(Writer& w, const types::PropertyMap& properties);
[[nodiscard]] Status write_nested_node_record(Writer& w, const types::NodeRecord& record);
[[nodiscard]] Status write_nested_node_record(Writer& w, const std::vector<std::string>& labels,
                                              const types::PropertyMap& properties);

}  // namespace quillmere::storage::encoding
