// The direct ingest path: nodes written once each with their index and full-text entries, relationships written
// together (storage/edge/new_edges.h: adjacency changes and property rows held by the transaction, written sorted).
// Ends the transaction has found stored are not read again.
#include "db/batch.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cypher/executor/write.h"
#include "id/id.h"
#include "stats/stats.h"
#include "storage/edge/new_edges.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/failure.h"
#include "storage/fts/fts.h"
#include "storage/index/index.h"
#include "storage/kv/be64.h"
#include "storage/kv/kv.h"
#include "storage/names.h"
#include "storage/node/node.h"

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

// An encoder's failure in the form every storage write reports it.
Status coded(Status encoded) {
    if (!encoded.ok()) return storage::encoding::coder_failure(encoded.error());
    return ok_status();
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
    Connection& conn = db.conn();
    QM_ASSIGN_OR_RETURN(const std::uint64_t first, id::reserve_node_ids(conn, rows.size()));
    ids.reserve(rows.size());
    // Everything that is the same for every node is looked up once: the statement of the node rows, the label's
    // indexes and full-text indexes. A new node has no entries to take out of them: upkeep only adds. The rows go
    // in key order (the ids ascend); index entries are held and written many to a statement in key order, since
    // nothing reads them before the batch ends. Full-text rows go one to a statement (see fts.h).
    QM_ASSIGN_OR_RETURN(storage::node::NodeRowWriter node_rows, storage::node::NodeRowWriter::open(conn));
    QM_ASSIGN_OR_RETURN(storage::index::NewNodeIndexer indexer, storage::index::NewNodeIndexer::open(conn, label));
    QM_ASSIGN_OR_RETURN(storage::fts::NewNodeFtsWriter full_text, storage::fts::NewNodeFtsWriter::open(conn, label));
    indexer.hold_entries();
    const std::vector<std::string> labels{std::string(label)};
    storage::encoding::Bytes bytes;
    PropertyMap kept;  // a row without its nulls, made only for a row that has some
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const types::NodeId id(first + at);
        const PropertyMap& properties = has_null(rows[at]) ? (kept = without_nulls(rows[at])) : rows[at];
        bytes.clear();
        QM_TRY(coded(storage::encoding::encode_node_record(labels, properties, bytes)));
        QM_TRY(node_rows.put(storage::kv::encode_be64(id.value), label, bytes));
        QM_TRY(indexer.add(id, properties));
        QM_TRY(full_text.add(id, properties));
        ids.push_back(static_cast<std::int64_t>(id.value));
    }
    QM_TRY(indexer.write_held_entries());
    QM_TRY(stats::add_label_count(conn, label, rows.size()));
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
            refusal = cypher::executor::write::validate_property_value(value);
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
