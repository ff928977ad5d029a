// What a connection keeps of the stored data from one statement to the next: decoded node rows, for readers that
// reach the same nodes again and again (the neighbours of a one-hop read), and the few yes-or-no facts reads learn
// (KeptFacts), which share the rows' life. Whatever is kept was read on this connection and is dropped as soon as
// the data it came from may have changed: a write on the connection, a rollback or an undone statement savepoint
// that may undo what it was read over, or a commit seen by a later transaction. What was kept when a write
// transaction began is set aside instead, and kept again once that transaction is rolled back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/kv/id_table.h"
#include "storage/sqlite/connection.h"
#include "types/value.h"

namespace quillmere::storage::kv {

// What a reader learns of one node from the connection's node rows (see NodeRows::visit).
struct NodeVisit {
    const types::Node* kept = nullptr;  // the node as its row decodes, when kept; valid until the next call
    bool is_repeat = false;             // the node was visited before and is not kept
};

// The connection's kept nodes. Holds at most kMaxEntries visited nodes and about kMaxBytes of kept nodes (as
// estimated from their stored rows and their shape); it starts over when either is passed. A node's first visit is only noted: keeping costs a whole decoding,
// which pays only for nodes met again. One thread at a time, like the connection.
class NodeRows {
  public:
    static constexpr std::size_t kMaxEntries = std::size_t{1} << 16;
    static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;

    // The rows kept for `conn`, emptied first when what they were read from may have changed since, as a
    // sqlite::DataStamp watching every commit and every write of the connection tells: the connection has
    // written, a commit was taken up, or a rollback or an undone statement savepoint came after rows were kept
    // over uncommitted writes. Null when no transaction is open on the main database: each read then sees the
    // data as it is at that read, so nothing read before may stand for it. Cheap enough for every node read.
    static NodeRows* current(sqlite::Connection& conn);

    // Called once a write transaction has begun on `conn`, before it writes: what is kept holds for the data as
    // the transaction found it, so it is set aside, and taken up again by the first current() after the
    // transaction was rolled back, where no commit was taken up meanwhile. What no longer holds is dropped here.
    static void set_aside_for_write(sqlite::Connection& conn);

    // Notes a visit of node `id`: the kept node, or whether it was visited before.
    NodeVisit visit(std::uint64_t id);
    // Keeps `node`, whose stored row is `row_bytes` long, for later visits (noting it, if it was not).
    void keep(types::Node node, std::size_t row_bytes);

    std::size_t kept_count() const { return kept_; }

  private:
    friend struct NodeRowsState;
    NodeRows() = default;
    void clear();

    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    struct Bucket {
        std::uint64_t id_plus_one = 0;  // 0: empty
        std::uint32_t node = kNone;     // index in nodes_, or kNone while only noted
    };

    IdTable<Bucket> table_{1024};
    std::vector<types::Node> nodes_;
    std::size_t kept_ = 0;
    std::size_t bytes_ = 0;
};

// Yes-or-no facts a read learned of the stored data (whether an index table holds a value of some kind, say),
// kept per connection beside the node rows and dropped with them under the same rules (NodeRows::current).
// Holds at most kMaxFacts (it starts over when that is passed). One thread at a time, like the connection.
class KeptFacts {
  public:
    static constexpr std::size_t kMaxFacts = 256;

    // The facts kept for `conn`, checked as NodeRows::current checks its rows; null where that is null.
    static KeptFacts* current(sqlite::Connection& conn);

    // The fact kept under `key`, or none.
    std::optional<bool> find(std::string_view key) const;
    void keep(std::string_view key, bool fact);

  private:
    friend struct NodeRowsState;
    friend class NodeRows;
    KeptFacts() = default;
    void clear() { facts_.clear(); }

    std::vector<std::pair<std::string, bool>> facts_;
};

// Adjacency rows reads listed (a node's neighbours of one type, one way), kept per connection beside the node
// rows and dropped with them under the same rules (NodeRows::current), for reads outside write transactions: a
// write transaction holds adjacency changes the rows do not show yet. Holds about kMaxBytes of ids (it starts
// over when that is passed). One thread at a time, like the connection.
class KeptAdjacency {
  public:
    static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;

    // The rows kept for `conn`, checked as NodeRows::current checks its rows; null where that is null and while
    // the connection holds the write lock.
    static KeptAdjacency* current(sqlite::Connection& conn);

    // The ids kept for `node`'s row of `type` (its `adj_in` row when `incoming`), or null; valid until the next
    // keep() or current().
    const std::vector<std::uint64_t>* find(std::uint64_t node, std::string_view type, bool incoming);
    void keep(std::uint64_t node, std::string_view type, bool incoming, std::span<const std::uint64_t> ids);

  private:
    friend struct NodeRowsState;
    friend class NodeRows;
    KeptAdjacency() = default;
    void clear() {
        rows_.clear();
        bytes_ = 0;
    }
    // The key of a row: the node's 8 bytes, the way, then the type.
    const std::string& key_of(std::uint64_t node, std::string_view type, bool incoming);

    std::unordered_map<std::string, std::vector<std::uint64_t>> rows_;
    std::size_t bytes_ = 0;
    std::string key_;  // the last key made, reused
};

}  // namespace quillmere::storage::kv
