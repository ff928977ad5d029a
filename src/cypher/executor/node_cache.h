// The slots an expansion writes for its destination nodes, kept per operator by node id, so that a node reached
// by many paths is read from storage and decoded once per query rather than once per path; and, for a node the
// operator meets for the first time, the connection's kept decoding of it (storage::kv::NodeRows), so that a node
// read in an earlier statement is not read again while the data has not changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cypher/executor/convert.h"
#include "cypher/record/slot_record.h"
#include "storage/kv/id_table.h"
#include "storage/kv/node_rows.h"
#include "storage/node/node.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/data_stamp.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor {

// Writes nodes into records as NodeSlots::fill_from_bytes does from their stored rows; where the slots name no
// property (the labels alone), from the label column, the record not read.
// In the operator: a node's first visit is only noted; on its second its writes are kept for every later one.
// Holds at most kMaxEntries nodes and about kMaxBytes of stored rows (it starts over when either is passed).
// What it keeps is dropped as soon as the connection has written or rolled back since it was read, so it never
// writes what storage no longer holds; it lives no longer than the statement, whose snapshot other connections'
// commits do not change.
// On the connection, for a node the operator has not kept: a node's first visit there is noted, its second
// decodes the whole row and keeps it, and later visits (by any operator, in any statement) write from it while
// NodeRows::current vouches for it. Outside a transaction the connection keeps nothing.
// Borrows `conn` and `slots`, which must outlive it. One thread at a time.
class NodeSlotCache {
  public:
    static constexpr std::size_t kMaxEntries = std::size_t{1} << 16;
    static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;

    NodeSlotCache(storage::sqlite::Connection& conn, const NodeSlots& slots)
        : conn_(&conn), slots_(&slots), label_columns_(conn) {}
    NodeSlotCache(const NodeSlotCache&) = delete;
    NodeSlotCache& operator=(const NodeSlotCache&) = delete;

    // Writes node `id` into `record` (as wide as the slots' schema). Errors: NodeNotFound when the node has no
    // row (`record` is then left as it was); the decoder's Serialization error (`record` may be partly written).
    [[nodiscard]] Status fill(types::NodeId id, record::Record& record);

    // Starts over, besides, whenever `*runs` moves (borrowed, it must outlive the cache; null: never): the count of
    // runs of a kept operator tree (QueryState::runs), so that what the cache holds lasts one statement, as the
    // cache of a tree built for the statement does.
    void start_over_with(const std::uint64_t* runs) { runs_ = runs; }

  private:
    // One node met: its id plus one (0: an empty bucket) and, once it is met again, its run of writes_.
    struct Bucket {
        std::uint64_t id_plus_one = 0;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        bool is_kept = false;
    };

    // Empties the cache when the connection has written or rolled back since it was filled.
    void drop_if_stale();
    void clear();
    // Writes node `id` into `record` on the operator's first visit, through the connection's kept nodes
    // (fill_through_kept). Also every visit of the one id the table
    // cannot hold (its id plus one would be 0).
    Status fill_first(types::NodeId id, record::Record& record);
    // Reads node `id` into decoded_ as the writes of its slots: from its label column where the slots name no
    // property, else from its record. The bytes read, or NodeNotFound.
    Result<std::size_t> read_writes(types::NodeId id);

    storage::sqlite::Connection* conn_;
    const NodeSlots* slots_;
    storage::node::LabelColumnReader label_columns_;  // where the slots name no property
    // The nodes met (a one-hop read meets a few dozen) and every kept node's writes in one array: a hit reads
    // two places in memory.
    storage::kv::IdTable<Bucket> table_{64};
    std::vector<std::pair<record::SlotId, types::Value>> writes_;
    std::vector<std::pair<record::SlotId, types::Value>> decoded_;  // one row's writes, reused
    std::size_t bytes_ = 0;
    storage::sqlite::WriteMark seen_;
    const std::uint64_t* runs_ = nullptr;
    std::uint64_t seen_runs_ = 0;
    // The connection's kept nodes as NodeRows::current last gave them, since the mark and run last seen.
    storage::kv::NodeRows* rows_ = nullptr;
    bool has_asked_rows_ = false;
};

// Writes node `id` into `record` through `slots` as the connection's kept nodes allow, noting the visit on `rows`
// (the connection's kept nodes as NodeRows::current gave them; null: none kept): from the kept node where there is
// one; else from storage: the label column where the slots name no property (read through `labels`), else its
// record, whose whole decoding is kept on `rows` where the node was visited before. False
// when the node has no row (`record` is then left as it was). Errors: the decoder's Serialization error (`record`
// may be partly written), storage reads.
[[nodiscard]] Result<bool> fill_through_kept(storage::sqlite::Connection& conn, storage::kv::NodeRows* rows,
                                             storage::node::LabelColumnReader& labels, const NodeSlots& slots,
                                             types::NodeId id, record::Record& record);

// The same for a node whose stored record `row` a range read holds (none: it has no row, and the result is
// false), the slots naming a property.
[[nodiscard]] Result<bool> fill_row_through_kept(storage::kv::NodeRows* rows, const NodeSlots& slots, types::NodeId id,
                                                 std::optional<std::span<const std::uint8_t>> row,
                                                 record::Record& record);

// The whole node a stored node row decodes to: its labels and every property, a key stored twice holding its
// later value. Fails with the decoder's Serialization error.
[[nodiscard]] Result<types::Node> decode_whole_node(types::NodeId id, std::span<const std::uint8_t> bytes);

}  // namespace quillmere::cypher::executor
