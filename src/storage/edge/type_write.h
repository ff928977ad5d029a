// The one writer of stored relationships. Every change to an adjacency row, a relationship-property row or a type
// counter is made through one of the two writes below, and making one is what tells the connection's kept facts of
// the type (edge_facts.h: note_edge_write) that they are about to change. The raw writers (storage/kv's adjacency
// and property-row calls, stats' type counters) are called from type_write.cpp alone, so that no path that changes
// relationships can leave standing what was learned of them. Only edge storage's own entry points (edge.h,
// new_edges.h) make these writes; the layers above call those.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "storage/kv/adjacency_delta.h"
#include "storage/kv/kv.h"
#include "storage/sqlite/connection.h"
#include "types/node_id.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::storage::edge {

// Creates or deletes relationships of one type, moving the type's counter by the property rows it writes or
// deletes (so a counter that equalled the type's relationships still does: edge_facts.h, EdgeWrite::Counted).
// Borrows the connection and the type's text for as long as it lives; a write is one change of one type, so it is
// neither copied nor moved.
class CountedWrite {
  public:
    CountedWrite(sqlite::Connection& conn, std::string_view type);
    CountedWrite(const CountedWrite&) = delete;
    CountedWrite& operator=(const CountedWrite&) = delete;

    // Lists the pair in both adjacency rows, writes the property row `seq` holding `properties` (as given) and
    // raises the counter by one.
    [[nodiscard]] Status add(types::NodeId src, types::NodeId dst, std::uint64_t seq,
                             const types::PropertyMap& properties);
    // Hands new relationships to the transaction (kv::hold_edge_props_rows, kv::add_adjacency_pairs): their encoded
    // property rows and the pairs of both adjacency tables, then raises the counter by the number of rows.
    [[nodiscard]] Status add_held(std::span<const kv::NewEdgePropsRow> rows,
                                  std::span<const kv::AdjacencyPair> outgoing,
                                  std::span<const kv::AdjacencyPair> incoming);
    // Deletes the property row with this key; the counter falls by one when there was one. True when there was.
    [[nodiscard]] Result<bool> remove_row(std::span<const std::uint8_t> key);
    // Deletes the property rows with these keys, all found stored; the counter falls by their number.
    [[nodiscard]] Status remove_rows(std::span<const kv::Row> rows);
    // Takes the pair out of both adjacency rows (its property rows are left as they are).
    [[nodiscard]] Status unlist(types::NodeId src, types::NodeId dst);

  private:
    sqlite::Connection& conn_;
    std::string_view type_;
};

// Rewrites property rows of relationships of one type that stay: a row may be new (an adjacency entry that had
// none, or a sequence number without a row), which the counter does not count (EdgeWrite::Uncounted). Borrows as
// CountedWrite does.
class RowRewrite {
  public:
    RowRewrite(sqlite::Connection& conn, std::string_view type);
    RowRewrite(const RowRewrite&) = delete;
    RowRewrite& operator=(const RowRewrite&) = delete;

    // Writes the property row of (src, dst, seq) holding `properties` as given, replacing any row there.
    [[nodiscard]] Status put_row(types::NodeId src, types::NodeId dst, std::uint64_t seq,
                                 const types::PropertyMap& properties);

  private:
    sqlite::Connection& conn_;
    std::string_view type_;
};

}  // namespace quillmere::storage::edge
