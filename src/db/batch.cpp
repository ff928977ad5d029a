// The direct ingest path: nodes created with their index and full-text entries as any creation makes them
// (executor::write::IndexedNodeCreator), relationships written together (storage/edge/new_edges.h: adjacency
// changes and property rows held by the transaction, written sorted). Ends the transaction has found stored are
// not read again.
#include "db/batch.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cypher/executor/writes/indexed_node_creator.h"
#include "cypher/executor/writes/storage_writes.h"
#include "id/id.h"
#include "storage/edge/new_edges.h"
#include "storage/names.h"

namespace quillmere::db {
namespace {

using storage::sqlite::Connection;
using types::PropertyMap;

bool has_null(const PropertyMap& given) {
    return std::any_of(given.begin(), given.end(), [](const PropertyMap::Entry& entry) { return entry.second.is_null(); });
}

// What a SET of a whole map stores: the entries whose values are not null.
PropertyMap without_nulls(const PropertyMap& given) {
    std::vector<PropertyMap::Entry> kept;
    kept.reserve(given.size());
    for (const auto& [key, value] : given) {
        if (!value.is_null()) kept.emplace_back(key, value);
    }
    return PropertyMap(std::move(kept));
}

// NodeNotFound for a relationship end that names no stored node; `row` is its index in the batch.
types::GraphError missing_end(types::NodeId id, std::size_t row, std::string_view end) {
    return types::GraphError::node_not_found(
        id, fmt::format("the {} of the relationship at index {} of the batch; nothing of the batch was written", end,
                        row));
}

}  // namespace

Result<std::vector<std::int64_t>> batch_create_nodes(Database& db, std::string_view label,
                                                     std::span<const PropertyMap> rows) {
    QM_TRY(db.require_write_tx("batch_create_nodes"));
    std::vector<std::int64_t> ids;
    if (rows.empty()) return ids;  // as the query, which creates nothing, tests no name
    QM_TRY(storage::validate_name(label));
    // Everything that is the same for every node is looked up once: the label's indexes and full-text indexes.
    // The rows go in key order (the ids ascend), one to a statement like the full-text rows (a statement writing
    // several would have FTS5 store its pending rows as a segment of their own, see fts.h); index entries are held
    // and written many to a statement in key order, since nothing reads them before the batch ends.
    cypher::executor::writes::IndexedNodeCreator creator(db.conn());
    creator.skip_key_checks();
    creator.hold_entries();
    ids.reserve(rows.size());
    const std::string labels[] = {std::string(label)};
    PropertyMap kept;  // a row without its nulls, made only for a row that has some
    for (const PropertyMap& row : rows) {
        const PropertyMap& properties = has_null(row) ? (kept = without_nulls(row)) : row;
        QM_ASSIGN_OR_RETURN(const types::NodeId id, creator.create_id(labels, properties));
        ids.push_back(static_cast<std::int64_t>(id.value));
    }
    QM_TRY(creator.flush());
    return ids;
}

Status batch_create_edges(Database& db, std::string_view edge_type, std::span<const EdgeRow> rows) {
    QM_TRY(db.require_write_tx("batch_create_edges"));
    if (rows.empty()) return ok_status();
    QM_TRY(storage::validate_name(edge_type));
    Connection& conn = db.conn();
    std::vector<std::uint64_t> ends;
    ends.reserve(rows.size() * 2);
    for (const EdgeRow& row : rows) {
        ends.push_back(row.src.value);
        ends.push_back(row.dst.value);
    }
    QM_ASSIGN_OR_RETURN(const std::vector<std::uint64_t> missing, storage::edge::missing_nodes(conn, std::move(ends)));
    const auto is_stored = [&missing](types::NodeId id) {
        return !std::binary_search(missing.begin(), missing.end(), id.value);
    };
    // Every end is looked up before anything is written, so a missing one leaves the transaction as it was.
    for (std::size_t at = 0; at < rows.size() && !missing.empty(); ++at) {
        if (!is_stored(rows[at].src)) return missing_end(rows[at].src, at, "source");
        if (!is_stored(rows[at].dst)) return missing_end(rows[at].dst, at, "destination");
    }
    // Every relationship is created before any gets its properties, so a value that cannot be stored leaves the
    // rows from the failing one on with no properties.
    std::size_t failing = rows.size();
    Status refusal = ok_status();
    for (std::size_t at = 0; at < rows.size() && refusal.ok(); ++at) {
        for (const auto& [key, value] : rows[at].properties) {
            refusal = cypher::executor::writes::validate_property_value(value);
            if (!refusal.ok()) {
                failing = at;
                break;
            }
        }
    }
    QM_ASSIGN_OR_RETURN(const std::uint64_t first_seq, id::reserve_edge_seqs(conn, rows.size()));
    storage::edge::NewEdges created;
    created.reserve(rows.size());
    const PropertyMap none;
    PropertyMap kept;  // a row without its nulls, made only for a row that has some
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const EdgeRow& row = rows[at];
        const PropertyMap& properties = at >= failing                 ? none
                                        : has_null(row.properties) ? (kept = without_nulls(row.properties))
                                                                   : row.properties;
        QM_TRY(created.add(row.src, row.dst, edge_type, first_seq + at, properties));
    }
    QM_TRY(created.write(conn));
    return refusal;
}

}  // namespace quillmere::db
