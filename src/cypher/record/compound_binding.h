// Rebuilding a whole node or relationship value from the flattened row keys of its variable. Reads the row
// only; never reads storage and never fails.
#pragma once

#include <optional>
#include <string_view>

#include "cypher/record/record_view.h"
#include "types/value.h"

namespace quillmere::cypher::record {

// The compound value of `variable` in `row`, first rule that applies:
// 1. the variable's own column holds a List or a Path: a copy of it;
// 1a. "v.__entity" holds a Node or an Edge (rows that carry only the properties a plan reads keep the whole
//    entity there): a copy of it;
// 2. "v.__src" and "v.__dst" hold integers and "v.__type" a string: an Edge with those ends and type, and the
//    integer of "v.__edge_seq" as its (hidden) sequence number when there is one;
// 3. "v.__id" holds an integer and "v.__label" a string: a Node with that id and the labels split at ":"
//    (the empty string gives none);
// 4. otherwise nothing (missing keys and keys of another kind, such as nulls, alike).
// An entity's properties are the row's "v.k" fields whose k does not begin with "__" (a k of zero or one
// character always counts), values copied as they are, null included. "v.__deleted" is not consulted.
std::optional<types::Value> build_compound_binding(const record::RecordView& row, std::string_view variable);

// The value of `variable` as a reader sees it, in one pass over the keys the rules read: the entity of rule 1a in
// place, the entity of rule 2 or 3 built into `scratch` (and `&scratch` returned), else the variable's own column
// in place (nullptr for none).
const types::Value* variable_value_ref(const record::RecordView& row, std::string_view variable,
                                       types::Value& scratch);

}  // namespace quillmere::cypher::record
