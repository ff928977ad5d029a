// Reads stored items whose lists, maps and records nest as deep as the nesting budget allows. The open
// containers are kept on a work list on the heap, not on the C++ stack, so the stack a read needs does
// not grow with the depth of the item: a value nested a thousand levels reads on a thread with a small
// stack. What is read, and every failure with its text, is as the value, record and map coders describe.
#pragma once

#include "storage/encoding/reader.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::storage::encoding {

// Each reads one item at the reader's position, within the budget the reader has left, and leaves the
// reader after it. On failure the reader's position is unspecified.
[[nodiscard]] Result<types::Value> read_nested_value(Reader& r);
[[nodiscard]] Result<types::PropertyMap> read_nested_properties(Reader& r);
[[nodiscard]] Result<types::NodeRecord> read_nested_node_record(Reader& r);

}  // namespace quillmere::storage::encoding
