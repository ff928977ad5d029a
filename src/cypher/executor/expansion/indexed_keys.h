// The values of one property for many nodes of a label read from a property index of it in one pass over the
// index, in place of a read of each node's row: for counts grouped by that property.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::expansion {

// The property of each wanted node as the index gave it, by the node's position: integers (the common key) held
// flat, any other value apart.
struct IndexedKeys {
    enum class Held : std::uint8_t {
        NoNode,   // the node is no stored node of the label
        Null,     // a stored node of the label without an entry: its row holds no value of the property
        Integer,  // `numbers` holds its value
        Other,    // `numbers` holds where `others` holds its value
    };
    std::vector<Held> held;
    std::vector<std::int64_t> numbers;
    std::vector<types::Value> others;
};

// For `ids` (ascending, each once): each node's value of `property` where some label of `labels` has an index of
// `property` alone, read in one pass over that index, with the label's members read from the label index (or as
// the connection keeps them: storage::node::kept_label_members_listed). None
// (read the rows instead) where no such index exists or where the index may not give what the rows hold: an
// entry that does not decode as exactly one value followed by a node id, or a node named by two entries. The
// index is kept with the node rows by every write of the engine, in the same transaction, so inside a write
// transaction it agrees with the rows as they are. Reads in the caller's transaction; the keys and the label
// set are charged to `held` (LimitExceeded when they do not fit). Errors: storage reads, an interrupt.
[[nodiscard]] Result<std::optional<IndexedKeys>> read_indexed_keys(storage::sqlite::Connection& conn,
                                                                   std::span<const std::string_view> labels,
                                                                   std::string_view property,
                                                                   std::span<const std::uint64_t> ids,
                                                                   types::HeldMemory& held);

}  // namespace quillmere::cypher::executor::expansion
