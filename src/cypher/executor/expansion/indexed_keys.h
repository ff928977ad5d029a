// The values of one property for many nodes of a label read from a property index of it in one pass over the
// index, in place of a read of each node's row: for counts grouped by that property.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::expansion {

// A wanted node's value of the property as the index gives it.
struct IndexedKey {
    enum class Kind : std::uint8_t {
        NoNode,   // the node is no stored node of the label
        Null,     // a stored node of the label without an entry: its row holds no value of the property
        Integer,  // `integer` holds its value
        Other,    // `other` holds its value, which the visit may take
    };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    types::Value other;
};

// Called with a wanted node's position among the ids and its key; an error ends the pass with it.
using IndexedKeyVisit = std::function<Status(std::size_t position, IndexedKey& key)>;

// For `ids` (ascending, each once): visits each node's value of `property` where some label of `labels` has an
// index of `property` alone, read in one pass over that index, with the label's members as the connection keeps
// them (storage::node::kept_label_members_listed). The nodes with an entry come first, in the index's key order;
// the engine writes each integer in one form, so the entries of one integer stand side by side there and a visit
// may group equal integers by comparing each with the one before. The nodes without an entry follow, ascending.
// Returns false (read the rows instead, dropping whatever was visited) where no such index exists or where the
// index may not give what the rows hold: an entry that does not decode as exactly one value followed by a node
// id, an integer in another form than the engine writes, an entry of a node that is no stored member of the
// label, or a node named by two entries. The index is kept with the node rows by every write of the engine, in the
// same transaction, so inside a write transaction it agrees with the rows as they are. Reads in the caller's
// transaction; the positions, the label set and the other values are charged to `held` (LimitExceeded when they
// do not fit). Errors: storage reads, an interrupt, the visit's.
[[nodiscard]] Result<bool> visit_indexed_keys(storage::sqlite::Connection& conn,
                                              std::span<const std::string_view> labels, std::string_view property,
                                              std::span<const std::uint64_t> ids, types::HeldMemory& held,
                                              const IndexedKeyVisit& visit);

}  // namespace quillmere::cypher::executor::expansion
