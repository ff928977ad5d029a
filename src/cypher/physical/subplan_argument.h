// The argument records of a subquery (EXISTS, a pattern predicate, a pattern comprehension) run as the right side
// of an apply: which columns of the row it is evaluated against they carry, and what they add. Worked out by the
// physical step for the rows of the operator that holds the subquery; the run only fills it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cypher/record/slot_record.h"
#include "cypher/schema_infer/schema_infer.h"

namespace quillmere::cypher::physical {

// What decides a subquery's argument layout besides the rows: its form, the outer variables it reads (in byte
// order) and the properties its plan reads (borrowed).
struct SubplanReads {
    bool is_comprehension = false;
    std::span<const std::string> arguments;
    const schema_infer::PropertyRefs* refs = nullptr;
};

// The variable a column belongs to: the name before its first ".".
inline std::string_view variable_of(std::string_view column) { return column.substr(0, column.find('.')); }

// Whether the argument takes `column` of the row: a comprehension takes no column of the row's own patterns'
// unnamed nodes and relationships ("_anon_…").
bool takes_column(const SubplanReads& reads, std::string_view column);

// The argument layout over rows of `base` inside the comprehensions and quantifiers binding `elements` (outermost
// first): the columns taken, but those of an element's variable, in the row's order; then the elements; then,
// for each whole entity taken ("v.__entity"), the properties the plan reads of it that the row lacks; then, for a
// comprehension, each bare variable taken that the row holds without its keys, laid out as a matched node's
// ("v.__id", "v.__label", "v.__labels", "v.__entity") with the properties the plan reads of it.
record::RecordSchema subplan_argument(const SubplanReads& reads, const record::RecordSchema& base,
                                      std::span<const std::string> elements);

}  // namespace quillmere::cypher::physical
