// A cursor over the relationships of one node, read from its adjacency rows one row at a time, for expansions
// that pull one relationship at a time: a consumer that stops pulling stops the reading. Relationships come as
// (neighbour, stored ends, type, sequence number); a sequence number is read from the keys of the property
// rows, never a property value: those of the edges leaving the node by one range per type, those arriving from
// a neighbour by one range per neighbour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/edge/edge.h"
#include "storage/sqlite/data_stamp.h"

namespace quillmere::storage::edge {

// How the relationships between the node and one neighbour are listed. Every form lists the neighbours of a
// type as get_neighbors does: `Outgoing` the destinations, `Incoming` the sources, `Undirected` the destinations
// followed by the sources not already listed.
enum class EdgeListing : std::uint8_t {
    // One entry per neighbour, sequence number 0, its ends the first way it is listed; no property row is read.
    Neighbours,
    // Each way on its own: the stored edges leaving the node (when the neighbour is listed as a destination),
    // then those arriving from it (when listed as a source, and not a self-loop already taken); a way listed
    // without any stored edge gives one edge with sequence number 0.
    EachWay,
    // The stored edges leaving the node, then those arriving from the neighbour (a self-loop once); when there is
    // none either way, one edge with sequence number 0, leaving the node when the neighbour is a destination.
    Joined,
};

// One relationship at the cursor (its type is the cursor's current type).
struct AdjacentEdge {
    NodeId neighbour;
    NodeId src;
    NodeId dst;
    std::uint64_t seq = 0;
};

// Borrows the connection, which must outlive it, and reads in the caller's transaction; holds no statement
// between calls, so writes may come between two pulls (a row is read whole when the cursor reaches it). Its
// buffers are reused from one node to the next. One thread at a time.
class AdjacencyCursor {
  public:
    AdjacencyCursor(Connection& conn, EdgeListing listing) : conn_(&conn), listing_(listing) {}

    // From now on keeps what typed seeks read (each (node, type)'s adjacency rows and leaving sequence numbers,
    // about kMaxKeptBytes in all, starting over when that is passed), so a node sought again is listed from
    // memory: for an expansion whose input reaches the same nodes many times. What is kept is dropped at its
    // next use once the connection has written or rolled back since it was read. The adjacency rows are also
    // kept on the connection for later statements (storage::kv::KeptAdjacency), outside write transactions.
    void keep_rows();
    static constexpr std::size_t kMaxKeptBytes = std::size_t{32} << 20;

    // Starts over at `node`. With `types` (borrowed until the next seek), their rows in the order given (a type
    // given twice is listed twice); each type's rows are read when the cursor reaches it. With none, every type
    // present at the node, as get_all_edge_labels orders them, all of its rows read now by prefix ranges.
    void seek(NodeId node, std::span<const std::string> types, RelDirection direction);

    // True while the cursor is on a relationship; false at the end or after a failed read (see status()).
    bool valid() const { return is_valid_; }
    // Moves to the next relationship. Precondition: valid().
    void next();
    // The first read error since the last seek, or ok.
    const Status& status() const { return status_; }

    // The relationship and its type; precondition: valid(). The type's view stays valid until the next seek.
    const AdjacentEdge& edge() const { return pending_[pending_at_]; }
    std::string_view type() const { return blocks_[block_at_].type; }
    // The position of the current type among the types given to seek (among the types found, with none given).
    std::size_t type_index() const { return block_at_; }

    // The adjacency rows and property-key ranges read since construction: what a stopped cursor saves.
    std::uint64_t reads() const { return reads_; }

  private:
    struct Block {
        std::string type;
        std::vector<std::uint64_t> out;  // the node's adj_out ids of the type (unread until reached, when typed)
        std::vector<std::uint64_t> in;   // its adj_in ids
    };

    // What typed seeks read of one (node, type), kept by keep_rows().
    struct Kept {
        std::vector<std::uint64_t> out;
        std::vector<std::uint64_t> in;
        bool has_out = false;
        bool has_in = false;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> leaving;
        bool has_leaving = false;
    };

    // The kept rows of (node_, type), made empty on first use; null when nothing is kept.
    Kept* kept(const std::string& type);
    void drop_kept_if_stale();
    // Loads what comes next until a relationship is current or nothing is left.
    void settle();
    Status load_block(Block& block);
    // Reads `type`'s adjacency row of the node in `direction` into `ids`: from what the connection kept where a
    // keeping cursor finds it there, else from storage.
    Status read_row(const std::string& type, RelDirection direction, std::vector<std::uint64_t>& ids);
    // read_row through `memo` (null: none): the row it holds, else the row read and then kept in it.
    Status load_row(const std::string& type, RelDirection direction, Kept* memo, std::vector<std::uint64_t>& ids);
    Status load_neighbour(std::uint64_t neighbour);
    Status append_leaving(NodeId neighbour, bool implicit_when_none);
    Status append_arriving(NodeId neighbour, bool implicit_when_none);
    void fail(Status status);

    Connection* conn_;
    EdgeListing listing_;
    NodeId node_;
    RelDirection direction_ = RelDirection::Outgoing;
    bool is_typed_ = false;
    std::vector<Block> blocks_;
    std::size_t block_count_ = 0;  // blocks_ may hold more, kept for their buffers
    std::size_t block_at_ = 0;
    bool is_block_loaded_ = false;
    std::vector<std::uint64_t> neighbours_;  // of the current block, in listing order
    std::size_t neighbour_at_ = 0;
    std::vector<AdjacentEdge> pending_;  // the current neighbour's relationships
    std::size_t pending_at_ = 0;
    std::vector<std::uint64_t> seqs_;
    // The current block's edges leaving the node, (destination, sequence number) ascending, read by one range
    // when the first of them is wanted.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> leaving_;
    bool is_leaving_loaded_ = false;
    bool is_valid_ = false;
    Status status_;
    std::uint64_t reads_ = 0;
    bool is_keeping_ = false;
    std::unordered_map<std::string, Kept> kept_;  // by the node's 8 key bytes and the type
    std::size_t kept_bytes_ = 0;
    sqlite::WriteMark kept_mark_;
    std::string kept_key_;
};

}  // namespace quillmere::storage::edge
