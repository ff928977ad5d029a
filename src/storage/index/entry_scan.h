// Every entry of one property index read in one pass, as (node id, encoded values): for readers that want the
// indexed values of many nodes at once rather than the nodes of one value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "storage/kv/be64.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/row_feed.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::storage::index {

// The statement that feeds the keys of index table `table` (a name the catalogue listed) in ascending order.
[[nodiscard]] Result<sqlite::CachedStatement> index_entries_feed(sqlite::Connection& conn, const std::string& table);

// Visits the entries of index table `table` in ascending key order, from inside SQLite's loop over them
// (sqlite/row_feed.h): `visit(types::NodeId id, std::span<const std::uint8_t> values)` gets each entry's node id
// and its key without the id (the stored encoding of the indexed values; the view lasts for the call) and returns
// false to stop; it reads and writes nothing through the connection but other reads. An entry whose key is too
// short to end in a node id stops the pass with `is_malformed` set, as nothing after it can be trusted to name
// its node; so does a table whose keys could not be read in their order. Reads in the caller's transaction; the
// connection's interrupt check is polled along the way. A missing table fails with SQLite's error.
template <class Visit>
[[nodiscard]] Status visit_index_entries(sqlite::Connection& conn, const std::string& table, bool& is_malformed,
                                         Visit&& visit) {
    static constexpr std::string_view kColumns[] = {"key"};
    is_malformed = false;
    QM_ASSIGN_OR_RETURN(sqlite::CachedStatement stmt, index_entries_feed(conn, table));
    std::uint64_t visited = 0;
    QM_ASSIGN_OR_RETURN(
        const bool is_in_order, sqlite::feed_rows(*stmt, kColumns, [&](const sqlite::FedRow& row) -> Result<bool> {
            if ((++visited & 4095) == 0) QM_TRY(conn.poll_interrupt());
            QM_ASSIGN_OR_RETURN(const sqlite::Bytes key, row.blob(0));
            // An entry holds at least one encoded value (one byte or more) before the id.
            if (key.size() <= sizeof(std::uint64_t)) {
                is_malformed = true;
                return true;
            }
            const std::size_t values_end = key.size() - sizeof(std::uint64_t);
            const std::uint64_t id = *kv::decode_be64_exact(key.subspan(values_end));  // exactly 8 bytes
            return !visit(types::NodeId(id), key.first(values_end));
        }));
    // A table whose keys no index keeps in order was sorted after its rows were visited.
    if (!is_in_order) is_malformed = true;
    return ok_status();
}

}  // namespace quillmere::storage::index
