// The writers of relationship rows: the only calls of storage/kv's adjacency and property-row writers and of the
// type counters' writers, each behind a write whose making told the connection's kept facts.
#include "storage/edge/type_write.h"

#include "stats/stats.h"
#include "storage/edge/edge.h"
#include "storage/edge/edge_facts.h"
#include "storage/encoding/entity_codec.h"
#include "storage/encoding/failure.h"
#include "storage/sqlite/row_memory.h"

namespace quillmere::storage::edge {
namespace {

// Borrows the characters without copying them, so the text must outlive the returned span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The row is measured and charged to the statement's budget first (sqlite::HeldRowBytes), then encoded once, in
// room made for it, into the bytes the put binds.
Status put_property_row(sqlite::Connection& conn, const kv::ByteString& key, const types::PropertyMap& properties) {
    const Result<std::size_t> size = encoding::property_map_size(properties);
    if (!size.ok()) return encoding::coder_failure(size.error());
    // Declared before the buffer, so it is destroyed after it. A refused charge returns here,
    // before any room is made for the encoded row.
    sqlite::HeldRowBytes held(conn);
    QM_TRY(held.add(*size));
    encoding::Bytes bytes;
    encoding::make_room(bytes, *size);
    const Status encoded = encoding::encode_property_map(properties, bytes);
    if (!encoded.ok()) return encoding::coder_failure(encoded.error());
    return kv::put(conn, kv::FixedTable::EdgeProps, key, bytes);
}

}  // namespace

// Noting the write in the constructor puts it ahead of every row change, since the members below
// need a constructed object.
CountedWrite::CountedWrite(sqlite::Connection& conn, std::string_view type) : conn_(conn), type_(type) {
    note_edge_write(conn_, type_, EdgeWrite::Counted);
}

Status CountedWrite::add(types::NodeId src, types::NodeId dst, std::uint64_t seq,
                         const types::PropertyMap& properties) {
    // Each edge is listed from both ends: for 3 to 7, the outgoing key of 3 gains 7 and the
    // incoming key of 7 gains 3. A failing step returns at once and the earlier writes are not
    // undone here.
    QM_TRY(kv::add_adjacency_id(conn_, kv::FixedTable::AdjOut, adj_key(src, type_), dst.value));
    QM_TRY(kv::add_adjacency_id(conn_, kv::FixedTable::AdjIn, adj_key(dst, type_), src.value));
    QM_TRY(put_property_row(conn_, edge_props_key(src, dst, type_, seq), properties));
    return stats::increment_edge_type_count(conn_, type_);
}

Status CountedWrite::add_held(std::span<const kv::NewEdgePropsRow> rows, std::span<const kv::AdjacencyPair> outgoing,
                              std::span<const kv::AdjacencyPair> incoming) {
    const std::span<const std::uint8_t> suffix = bytes_of(type_);
    QM_TRY(kv::hold_edge_props_rows(conn_, suffix, rows));
    QM_TRY(kv::add_adjacency_pairs(conn_, kv::FixedTable::AdjOut, suffix, outgoing));
    QM_TRY(kv::add_adjacency_pairs(conn_, kv::FixedTable::AdjIn, suffix, incoming));
    // Counts property rows, not adjacency pairs: three parallel edges passed with one outgoing
    // pair still add three.
    return stats::add_edge_type_count(conn_, type_, rows.size());
}

Result<bool> CountedWrite::remove_row(std::span<const std::uint8_t> key) {
    QM_ASSIGN_OR_RETURN(const bool deleted, kv::remove(conn_, kv::FixedTable::EdgeProps, key));
    // An absent key returns false and leaves the counter alone. The adjacency entries stay either
    // way; unlist removes those.
    if (deleted) QM_TRY(stats::decrement_edge_type_count_by(conn_, type_, 1));
    return deleted;
}

// Unlike remove_row, this ignores whether each key was found and subtracts the full rows.size().
// The rows must therefore exist and be distinct: one listed twice would be subtracted twice.
Status CountedWrite::remove_rows(std::span<const kv::Row> rows) {
    for (const kv::Row& row : rows) QM_TRY(kv::remove(conn_, kv::FixedTable::EdgeProps, row.first));
    if (rows.empty()) return ok_status();
    return stats::decrement_edge_type_count_by(conn_, type_, rows.size());
}

// The entries carry no seq, so they cannot tell parallel edges apart. Call this only when no edge
// of this type is left from src to dst.
Status CountedWrite::unlist(types::NodeId src, types::NodeId dst) {
    QM_TRY(kv::remove_adjacency_id(conn_, kv::FixedTable::AdjOut, adj_key(src, type_), dst.value));
    return kv::remove_adjacency_id(conn_, kv::FixedTable::AdjIn, adj_key(dst, type_), src.value);
}

// Announced as uncounted because put_row touches neither the type counter nor the adjacency lists.
RowRewrite::RowRewrite(sqlite::Connection& conn, std::string_view type) : conn_(conn), type_(type) {
    note_edge_write(conn_, type_, EdgeWrite::Uncounted);
}

// Meant for a key whose edge is already counted and listed; a new key would add a row that the
// counter misses.
Status RowRewrite::put_row(types::NodeId src, types::NodeId dst, std::uint64_t seq,
                           const types::PropertyMap& properties) {
    return put_property_row(conn_, edge_props_key(src, dst, type_, seq), properties);
}

}  // namespace quillmere::storage::edge
