// Relationships created together, written the way one batch of them is cheapest: each type's property rows and
// adjacency pairs handed to the transaction in one call each (it sorts them when it writes them), each type's
// counter raised once. The tables end up exactly as creating the relationships one by one with create_edge (in
// the order of their sequence numbers) would leave them. Used by the direct ingest path (db/batch.h) and by
// CREATE after other clauses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite/connection.h"
#include "storage/sqlite/row_memory.h"
#include "types/node_id.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::storage::edge {

// Ok when create_edge would take `type` and the keys of `properties`: each passes the name rule, the type first,
// then the keys in order; else the first refusal.
[[nodiscard]] Status validate_new_edge(std::string_view type, const types::PropertyMap& properties);

// New relationships held until write(). Neither copyable (it holds encoded rows) nor tied to one connection.
class NewEdges {
  public:
    // What it holds counted nowhere.
    NewEdges() = default;
    // What it holds, until write(), charged to the budget of the statement `conn` runs (sqlite::HeldRowBytes):
    // its encoded rows, and the copies the transaction and SQLite take as they are written.
    explicit NewEdges(sqlite::Connection& conn) : held_charge_(conn) {}
    NewEdges(const NewEdges&) = delete;
    NewEdges& operator=(const NewEdges&) = delete;

    // Holds one relationship with sequence number `seq`; `properties` are stored as given (no name check: see
    // validate_new_edge). Fails, holding nothing more, when a value cannot be encoded or its row passes the budget
    // it is charged to (measured before it is encoded).
    [[nodiscard]] Status add(types::NodeId src, types::NodeId dst, std::string_view type, std::uint64_t seq,
                             const types::PropertyMap& properties);

    // Writes every relationship held (per type, one CountedWrite of type_write.h handing the property rows and
    // the (node, neighbour) pairs for `adj_out` and `adj_in` to the transaction, then raising the type's counter)
    // and holds none after. The caller has checked that every end is a stored node. On failure what was written
    // stays in the caller's transaction and nothing is held any more.
    [[nodiscard]] Status write(sqlite::Connection& conn);

    // Room for `count` relationships, for a caller that knows how many it will add.
    void reserve(std::size_t count) { edges_.reserve(count); }

    std::size_t size() const { return edges_.size(); }
    bool empty() const { return edges_.empty(); }

  private:
    struct Held {
        std::uint64_t src;
        std::uint64_t dst;
        std::uint32_t type;  // index into types_
        std::uint64_t seq;
        std::size_t bytes_at;  // the encoded property map in bytes_
        std::size_t bytes_size;
    };

    std::vector<Held> edges_;
    std::vector<std::string> types_;
    std::vector<std::uint8_t> bytes_;
    sqlite::HeldRowBytes held_charge_;
};

// Sequence numbers drawn one at a time with one counter write for many: the first draw takes one number from the
// counter, later draws the numbers after it, and settle() takes those from the counter too, so the counter ends
// where drawing each with id::next_edge_seq would leave it. Nothing else may draw numbers between the first draw
// and settle() (a broken run throws InternalError). Settled, the next draw starts a new run.
class SeqRun {
  public:
    [[nodiscard]] Result<std::uint64_t> draw(sqlite::Connection& conn);
    [[nodiscard]] Status settle(sqlite::Connection& conn);

  private:
    std::uint64_t first_ = 0;
    std::uint64_t drawn_ = 0;
};

// The ids among `ids` that name no stored node, ascending, each once. The distinct ids the transaction has not
// yet found stored are checked by one read of the node keys from the lowest to the highest when they are dense
// in that range, else each is looked up once, in key order; those found are noted as stored
// (kv::note_stored_nodes).
[[nodiscard]] Result<std::vector<std::uint64_t>> missing_nodes(sqlite::Connection& conn,
                                                               std::vector<std::uint64_t> ids);

}  // namespace quillmere::storage::edge
