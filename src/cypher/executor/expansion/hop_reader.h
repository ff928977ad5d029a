// The relationships of one single hop from a node, read the way the physical plan let the hop read them
// (physical/hop_read.h) where the connection's facts of the type (storage/edge/edge_facts.h) make that read give
// what the adjacency cursor gives, and through the cursor otherwise: the adjacency entries alone, one range over the
// source's property-row keys, or the cursor. Whichever read serves, the relationships come in the cursor's order
// (neighbours ascending, each neighbour's sequence numbers ascending).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cypher/physical/hop_read.h"
#include "storage/edge/adjacency_cursor.h"
#include "storage/edge/edge_facts.h"
#include "storage/sqlite/data_stamp.h"
#include "types/value.h"

namespace quillmere::cypher::executor::expansion {

class HopReader {
  public:
    // The read one seek used.
    enum class Used : std::uint8_t { Cursor, Adjacency, KeyRange };

    // Reads through `conn` (borrowed, must outlive the reader) in the caller's transaction; `read` is the plan's
    // choice and `listing` the cursor's form (EachWay for a hop that names its relationship). One thread at a
    // time; holds no statement between calls.
    HopReader(storage::sqlite::Connection& conn, physical::HopRead read, storage::edge::EdgeListing listing);
    HopReader(const HopReader&) = delete;  // borrows the connection and owns cursors mid-read
    HopReader& operator=(const HopReader&) = delete;

    // As AdjacencyCursor::keep_rows, for the cursor, the adjacency entries and a key-range read that carries no
    // properties (what one source's range listed, up to about AdjacencyCursor::kMaxKeptBytes in all).
    void keep_rows();
    // From now on a key-range read hands over each relationship's stored properties (properties()).
    void carry_properties() { carries_properties_ = true; }

    // Starts over at `node` over `types` (borrowed until the next seek) in `direction`. With `tells_apart` the
    // caller compares relationships by their sequence numbers (its row binds the relationship, or others of the
    // pattern it must not cross again), which the adjacency entries alone do not give. A seek takes the facts
    // the connection knows of the type; where it knows none (nothing learned them, or a write or rollback since
    // ended them), the cursor serves, and once this reader has listed a quarter as many relationships as the type
    // holds it learns them (one pass over the graph, kept by the connection), once.
    void seek(types::NodeId node, std::span<const std::string> types, storage::edge::RelDirection direction,
              bool tells_apart);

    // True while on a relationship; false at the end or after a failed read (status()).
    bool valid() const;
    // Moves on; precondition: valid().
    void next();
    // The first read error since the last seek, or ok.
    const Status& status() const;
    // The relationship and its type; precondition: valid(). The type's view stays valid until the next seek.
    const storage::edge::AdjacentEdge& edge() const;
    std::string_view type() const;
    // The stored properties of the current relationship when the read carried them (a key-range read after
    // carry_properties()); null when the caller must read them.
    const types::PropertyMap* properties() const;

    Used used() const { return used_; }

  private:
    // The facts the connection holds of `type` now, learned when this reader has read enough; null when unknown.
    Result<const storage::edge::TypeFacts*> facts_of(std::string_view type);
    Result<Used> choose(std::span<const std::string> types, storage::edge::RelDirection direction, bool tells_apart);
    Status read_range(types::NodeId node, const std::string& type);

    storage::sqlite::Connection* conn_;
    physical::HopRead read_;
    bool carries_properties_ = false;
    storage::edge::AdjacencyCursor cursor_;
    storage::edge::AdjacencyCursor entries_;  // EdgeListing::Neighbours: one relationship per adjacency entry
    Used used_ = Used::Cursor;
    storage::edge::AdjacencyCursor* active_ = &cursor_;  // the cursor the last seek used; null for a key-range read

    // The key-range read of the last seek.
    std::vector<storage::edge::AdjacentEdge> listed_;
    std::vector<types::PropertyMap> listed_properties_;  // beside listed_, when carried
    std::size_t listed_at_ = 0;
    std::string listed_type_;
    Status status_;
    // What key-range reads listed by source, with keep_rows(), and the connection's writes and rollbacks then.
    bool is_keeping_ = false;
    std::unordered_map<std::uint64_t, std::vector<storage::edge::AdjacentEdge>> kept_;
    std::string kept_type_;
    std::size_t kept_bytes_ = 0;
    storage::sqlite::WriteMark kept_mark_;

    // The facts of the last type asked for, and the connection's writes and rollbacks when they were taken: every
    // write that may make a type hold parallel relationships or property rows an adjacency row does not list
    // writes a property row, so the facts are asked again only after a change.
    std::optional<storage::edge::TypeFacts> facts_;
    std::string facts_type_;
    storage::sqlite::WriteMark facts_mark_;
    bool has_asked_ = false;
    // Learning: the relationships this reader has listed, the count at which it next looks at the type's size,
    // and whether it has learned.
    static constexpr std::uint64_t kLearnShare = 4;
    std::uint64_t listed_count_ = 0;
    std::uint64_t learn_check_at_ = 4096;
    bool has_learned_ = false;
};

}  // namespace quillmere::cypher::executor::expansion
