// What the property-index and full-text modules read back from sqlite_master, remembered per connection for
// as long as the schema is unchanged. Every node write consults the index catalogues, so they are read and
// parsed once per schema state rather than once per write. The memo is emptied when SQLite's schema cookie
// ("PRAGMA schema_version") differs from the value it was filled at, and after a rollback on the connection, to
// a statement savepoint included (Connection::statements_undone), when that value was read while the connection
// held uncommitted writes of its own: a rolled-back schema change brings back an old cookie value that a later
// change can reuse. A memo filled at a committed schema outlives the rollback of writes that changed no schema.
// It sits below both modules, so each reaches it without reaching the other.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/catalogue/index_info.h"
#include "storage/sqlite/connection.h"
#include "types/error.h"
#include "types/result.h"

namespace quillmere::storage::catalogue {

// One property index of a label together with the table its entries live in, or the error that resolving
// the table gave (a table the system would not create, such as one naming a property twice). Listing shows
// such an index; its upkeep fails with the error.
struct LabelIndex {
    IndexInfo info;
    std::string table;
    std::optional<types::GraphError> unresolved;
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct SchemaMemo {
    // Labels whose index lists are remembered at most; past it the per-label lists start afresh.
    static constexpr std::size_t kMaxRememberedLabels = 1024;

    // Names of the tables the all-indexes query returns, in its order.
    std::optional<std::vector<std::string>> index_tables;
    // The property indexes of each label asked for, with their resolved tables.
    std::unordered_map<std::string, std::vector<LabelIndex>, TextHash, std::equal_to<>> label_indexes;
    // The full-text catalogue, in the order of the schema table.
    std::optional<std::vector<FtsIndexInfo>> fulltext;
};

// The memo of `conn`, emptied first when the schema changed since it was filled. The pointer stays valid for
// the life of the connection (the connection keeps the memo); what it holds may be emptied by the next call
// for the same connection, so callers do not keep references into it across calls.
[[nodiscard]] Result<SchemaMemo*> schema_memo(sqlite::Connection& conn);

}  // namespace quillmere::storage::catalogue
