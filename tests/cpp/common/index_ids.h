// The ids a single-property index holds for one value, read through the index's entry cursor, as the engine's
// index lookup reads them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storage/index/entry_cursor.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::testing {

// The ids of `label`'s nodes whose `property` holds `value` (same variant, same encoding), in key order. Errors:
// the name rule's, and SQLite's for an index that does not exist.
inline Result<std::vector<types::NodeId>> index_ids(storage::sqlite::Connection& conn, std::string_view label,
                                                    std::string_view property, const types::Value& value) {
    const std::string properties[] = {std::string(property)};
    const types::Value values[] = {value};
    QM_ASSIGN_OR_RETURN(storage::index::IndexEntryCursor cursor,
                        storage::index::open_prefix_cursor(conn, label, properties, values));
    std::vector<types::NodeId> ids;
    for (cursor.seek_to_first(); cursor.valid(); cursor.next()) ids.push_back(cursor.id());
    QM_TRY(cursor.status());
    return ids;
}

}  // namespace quillmere::testing
