// A cursor over the nodes of one label, read in bounded pages, for readers that pull one node at a time: a
// consumer that stops pulling stops the reading, and what the cursor holds does not grow with the label.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite/connection.h"
#include "storage/sqlite/data_stamp.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::storage::node {

// Gives the rows find_node_rows_by_label gives, selected by the same label rule (the label as one whole element
// of the label column, byte for byte; every node for the empty label) and in the same ascending key order.
//
// How it reads: at the first seek it notes the largest key stored and lists the distinct label columns holding
// the label (one index probe per distinct column); each such column's rows are a key-ordered range of the label
// index, read a page at a time (`key > last given`, a bounded count), and the ranges are merged by key. A file
// with more distinct columns than kMaxColumnProbes, or more than kMaxColumns holding the label, is read by one
// key-ordered range over every node instead, each row's label column tested here. No statement is held between
// calls. A label that the label counters show on at least one in kWideLabelShare of the labelled nodes is read by
// that range over every node too: a label-index range costs a search of the node table per row, more than reading
// past the rows of other labels does. Either way gives the same rows; the choice is made at the first seek.
//
// Writes between pulls: the cursor notices that the connection has written or rolled back since it last read
// (sqlite::WriteMark) and then drops what it read ahead and reads on from the last key it gave, listing the
// columns afresh: every row given after a write is as stored at the time of the pull; a node deleted before it
// is reached is not given; a node that gains or loses the label before it is reached is given or not
// accordingly. Keys above the largest stored at the first seek are never given, so the nodes a statement creates
// while it scans are not met by that scan.
//
// Borrows the connection, which must outlive it; reads in the caller's transaction. One thread at a time.
class NodeLabelCursor {
  public:
    static constexpr std::size_t kMaxColumnProbes = 256;
    static constexpr std::size_t kMaxColumns = 16;
    static constexpr std::size_t kFirstPageRows = 4;
    static constexpr std::size_t kFirstKeyPageRows = 64;  // for a cursor that reads no records
    static constexpr std::size_t kMaxPageRows = 1024;
    // A page stops growing at this many bytes of keys and records (it holds at least one row).
    static constexpr std::size_t kMaxPageBytes = std::size_t{1} << 20;
    static constexpr std::uint64_t kWideLabelShare = 4;

    // With `reads_records` false the cursor gives ids and label columns alone: no stored record is read, so a
    // node's properties, however large, cost nothing (a labelled cursor then reads label-index ranges only, which
    // hold the keys and columns, whatever share of the nodes carries the label).
    NodeLabelCursor(sqlite::Connection& conn, std::string_view label, bool reads_records = true)
        : conn_(&conn), label_(label), reads_records_(reads_records) {}
    // A cursor holds views into its own buffers, so it cannot be copied; moving keeps them.
    NodeLabelCursor(NodeLabelCursor&&) noexcept = default;
    NodeLabelCursor(const NodeLabelCursor&) = delete;
    NodeLabelCursor& operator=(const NodeLabelCursor&) = delete;

    // Starts over at the label's first node.
    void seek_to_first();

    // True while the cursor is on a node; false at the end or after a failed read (see status()).
    bool valid() const { return is_valid_; }
    // Moves to the next node. Precondition: valid().
    void next();
    // The first read error since the last seek, or ok. A stored key shorter than 8 bytes fails the cursor when
    // it is reached ("corrupt node key bytes").
    const Status& status() const { return status_; }

    // The node at the cursor and its stored record; precondition: valid(), and for the record a cursor that reads
    // records. The bytes stay valid until the next call of next() or seek_to_first().
    types::NodeId id() const { return id_; }
    std::span<const std::uint8_t> record() const;
    // The label column of the node at the cursor (its labels joined by ':', as stored), valid as the record is.
    // Precondition: valid(), and a cursor that reads no records.
    std::string_view label_column() const;
    // The node at the cursor, its record decoded as get_node decodes it (the reader's Serialization error when it
    // cannot be). Precondition: valid(), and a cursor that reads records.
    [[nodiscard]] Result<types::Node> node() const;

    // Rows of the node table read since construction (label-column probes included; the label counters read at
    // the first seek are not): what a stopped cursor saves.
    std::uint64_t rows_read() const { return rows_read_; }

  private:
    struct Entry {
        std::size_t key_at;
        std::size_t key_size;
        std::size_t value_at;
        std::size_t value_size;
    };
    // The rows of one label column (or of every node, tested), read a page at a time.
    struct Arm {
        std::string column;
        std::vector<std::uint8_t> bytes;
        std::vector<Entry> entries;
        std::size_t at = 0;
        std::size_t page_rows = kFirstPageRows;
        bool is_done = false;
        std::vector<std::uint8_t> after;  // the last key read into this arm
    };

    void fail(Status status);
    // Lists the arms and reads their first pages from after last_key_.
    Status open_arms();
    Status list_columns(std::vector<std::string>& columns, bool& is_too_many);
    // Reads the arm's next page when its current one is used up and more may follow.
    Status refill(Arm& arm);
    Status read_page(Arm& arm);
    // Moves to the arm with the smallest next key, or ends.
    void settle();

    sqlite::Connection* conn_;
    std::string label_;
    bool reads_records_ = true;
    std::vector<Arm> arms_;
    bool is_scanning_all_ = false;  // one arm over every node, label columns tested
    bool is_choice_made_ = false;   // prefers_all_ is set (at the first seek)
    bool prefers_all_ = false;      // the label is wide enough to read every node for it
    std::vector<std::uint8_t> upper_key_;
    bool has_upper_key_ = false;
    std::vector<std::uint8_t> last_key_;  // the key of the node given last; empty before the first
    std::size_t current_ = 0;
    types::NodeId id_;
    bool is_valid_ = false;
    Status status_;
    sqlite::WriteMark seen_;
    std::uint64_t rows_read_ = 0;
};

}  // namespace quillmere::storage::node
