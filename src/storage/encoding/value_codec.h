// Stored encoding of values: `Null` as the string "Null", every other variant as a one-entry map from its
// name to its payload. The reader also takes a variant by its position or as a bin, and `Null` bare.
// The top-level operations here are what storage calls; the nested ones serve index keys read one after
// another. Lists, maps and records are walked by the nested reader and writer; the variant tag and the
// payloads that nest nothing are coded here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The integer `bytes` hold where they are exactly what encode_value writes for one (the variant map {"I64": n},
// n in the shortest of its integer forms, unsigned unless negative), so that equal integers written so are equal
// bytes; none for any other bytes, which decode_value reads (an integer in another form among them). For readers
// of many keys.
[[nodiscard]] std::optional<std::int64_t> decode_written_integer(std::span<const std::uint8_t> bytes);

// One integer item and the bytes it takes.
struct IntegerItem {
    std::int64_t value = 0;
    std::size_t size = 0;
};

// The integer item at the start of `bytes` that a 64-bit signed integer holds, as Reader::int_value takes it: a
// fixint, or an int or uint of 8 to 64 bits in any of its widths. None for anything else (a uint past the signed
// range included), which a Reader then reads.
[[nodiscard]] std::optional<IntegerItem> decode_integer_item(std::span<const std::uint8_t> bytes);

// Reads one value at the reader's position, within the budget the reader has left. Nesting of any depth the
// budget allows takes a bounded amount of stack.
[[nodiscard]] Result<types::Value> read_value(Reader& r);

// What a value's first item says: its variant, and whether a payload follows (a bare identifier has none,
// and only Null may be bare). The variant map does not count toward the nesting budget.
struct VariantTag {
    types::Value::Kind kind = types::Value::Kind::Null;
    bool has_payload = false;
};
[[nodiscard]] Result<VariantTag> read_variant_tag(Reader& r);

// Whether a variant's payload may hold further values: a list, map, node, edge or path. The nested reader
// and writer walk those payloads; every other variant is flat.
[[nodiscard]] inline bool is_nesting(types::Value::Kind kind) {
    using Kind = types::Value::Kind;
    return kind == Kind::List || kind == Kind::Map || kind == Kind::Node || kind == Kind::Edge || kind == Kind::Path;
}

// The payload of a variant that nests no value: Null (when tagged with a payload), the scalars and the
// temporal records. Any other kind is an internal fault.
[[nodiscard]] Result<types::Value> read_flat_payload(Reader& r, types::Value::Kind kind);
[[nodiscard]] Status write_flat_payload(Writer& w, const types::Value& value);

}  // namespace quillmere::storage::encoding
