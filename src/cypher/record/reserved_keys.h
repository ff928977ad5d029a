// The names after "v." that rows keep for an entity's own bookkeeping: its id and labels, a relationship's ends,
// type and sequence number, the deletion mark, the full-text score and the whole entity value.
#pragma once

#include <algorithm>
#include <iterator>
#include <string_view>

namespace quillmere::cypher::record {

// "v.__entity": the whole node or relationship value of v, in the rows of an engine whose other "v.k" columns
// hold only the properties the plan reads. Rows that flatten every property never hold it.
inline constexpr std::string_view kEntityKey = "__entity";

// True when a stored property named `key` must not be flattened into a row: "v.key" would pass for the entity's own
// bookkeeping (a node property "__src" would make the node rebuild as a relationship, one named "__deleted" would
// mark it deleted). Such properties are never part of a rebuilt entity anyway; a property access reads them from
// storage.
inline bool is_reserved_property(std::string_view key) {
    static constexpr std::string_view kReserved[] = {"__deleted", "__dst",    "__edge_seq", "__entity", "__fts_score",
                                                     "__id",      "__label",  "__labels",   "__src",    "__type"};
    return key.starts_with("__") && std::find(std::begin(kReserved), std::end(kReserved), key) != std::end(kReserved);
}

}  // namespace quillmere::cypher::record
