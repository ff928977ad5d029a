// Stored encoding of values: `Null` as the string "Null", every other variant as a one-entry map from its
// name to its payload. The reader also takes a variant by its position or as a bin, and `Null` bare.
// The top-level operations here are what storage calls; the nested ones serve the entity readers.
#pragma once

#include <cstdint>
#include <span>

#include "storage/encoding/reader.h"
#include "storage/encoding/writer.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::storage::encoding {

// Appends the encoding of `value` to `out`. Fails with "depth limit exceeded" when the value nests more
// arrays and maps than a reader accepts (counted from this value as the outermost item), or when a text or
// a count is too long for its header; on failure `out` is left as it was.
[[nodiscard]] Status encode_value(const types::Value& value, Bytes& out);

// Reads one value from the start of `bytes` with a fresh nesting budget; trailing bytes are ignored.
[[nodiscard]] Result<types::Value> decode_value(std::span<const std::uint8_t> bytes);

// Nested forms: write or read one value at the writer's or reader's position.
[[nodiscard]] Status write_value(Writer& w, const types::Value& value);
[[nodiscard]] Result<types::Value> read_value(Reader& r);

}  // namespace quillmere::storage::encoding
