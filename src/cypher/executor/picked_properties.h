// A few named properties of a stored node record, read in one tight walk over the record as the store writes it:
// every other entry passed over by its encoded length, a string's text left in place. Readers that count over
// many records use it before the general walk (walk_node_record), which covers every other form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "types/value.h"

namespace quillmere::cypher::executor {

// A wanted property as read: a string's text, a view into the record (valid while the record's bytes are), or
// else its value (null when the record has no such property).
struct PickedProperty {
    std::optional<std::string_view> text;
    types::Value value;
};

// Whether the label field of the stored node record `record`, in the store's own form (an array of the labels
// and the property map), names `label`: the field read as the general walk reads it (a string or an array of
// strings, each valid UTF-8). None where the record or its label field is in another form or damaged; the
// general walk then gives the answer or the error.
std::optional<bool> has_label_in_place(std::span<const std::uint8_t> record, std::string_view label);

// Reads the properties named `names` of the stored node record `record` into `picked` (one per name; a name
// given twice is read into each place; a property stored twice keeps its later value), decoding nothing else.
// Returns false when the record is damaged or in a form other than the store's own (a record or key written
// another way the reader also takes): the general walk then gives the record's values or its error, which this
// never reports itself; `picked` is then left in no particular state. Each name must be valid UTF-8.
bool pick_properties(std::span<const std::uint8_t> record, std::span<const std::string_view> names,
                     std::span<PickedProperty> picked);

}  // namespace quillmere::cypher::executor
