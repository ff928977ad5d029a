// A cursor over the entries of one property index that begin with a key prefix, read in bounded pages: the node
// ids of an index lookup pulled one at a time, so a consumer that stops pulling stops the reading.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite/connection.h"
#include "storage/sqlite/data_stamp.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::storage::index {

// The entries of index table `table` whose keys begin with `prefix`, in ascending key order (for a prefix of
// every indexed value, ascending node id), each given as the node id of its last 8 bytes; an entry shorter than
// 8 bytes is passed over, as the lookups do. Reads a page of keys at a time (`key > last read`, a bounded
// count); holds no statement between calls. With `Rows::WithNodeRows` each page is read joined with the node
// rows its entries name, so an entry comes with its node's stored row (or the news that the node has none)
// without a read of its own.
//
// Writes between pulls: when the connection has written or rolled back since the page was read, the rest of the
// page is dropped and read again from the last key given, so an entry removed before it is reached is not given
// and one added after the position is. A node row given with an entry is what storage held when its page was
// read: is_current() says whether that is still so.
//
// Borrows the connection, which must outlive it; reads in the caller's transaction. One thread at a time. A
// missing table fails the first seek with SQLite's error. One cursor serves many prefixes of its table in turn
// (seek), keeping its statement texts and buffers. A seek of the prefix its last seek read whole in one page
// gives that page again without reading, while the data is as it was then: inside a transaction, with no write
// or rollback on the connection and no commit seen since (so a lookup reopened for every row with the same key
// reads once).
class IndexEntryCursor {
  public:
    static constexpr std::size_t kFirstPageRows = 4;
    static constexpr std::size_t kMaxPageRows = 1024;

    enum class Rows : std::uint8_t { KeysOnly, WithNodeRows };

    IndexEntryCursor(sqlite::Connection& conn, const std::string& table, std::vector<std::uint8_t> prefix,
                     Rows rows = Rows::KeysOnly);

    // Starts over at the first entry.
    void seek_to_first();
    // Takes `prefix` (copied) as the cursor's prefix and starts over at its first entry.
    void seek(std::span<const std::uint8_t> prefix);
    // True while the cursor is on an entry; false at the end or after a failed read (see status()).
    bool valid() const { return is_valid_; }
    // Moves to the next entry. Precondition: valid().
    void next();
    // The first read error since the last seek, or ok.
    const Status& status() const { return status_; }
    // The node id of the entry at the cursor; precondition: valid().
    types::NodeId id() const { return ids_[at_]; }
    // The stored row of the node the entry at the cursor names, as its page read it; none when the node had no
    // row. Preconditions: valid(), a cursor WithNodeRows. The view lasts until the cursor moves or seeks.
    std::optional<std::span<const std::uint8_t>> node_row() const;
    // True when the connection has neither written nor rolled back since the page at the cursor was read.
    bool is_current() const;

    // Index entries read from storage since construction: what a stopped cursor saves.
    std::uint64_t rows_read() const { return rows_read_; }

  private:
    void fail(Status status);
    Status read_page();
    // Reads pages until an entry is current or the range ends.
    void settle();
    // Sets bound_ from prefix_, and the statement texts when the prefix's having a bound changed.
    void set_bound();

    sqlite::Connection* conn_;
    std::string table_;
    Rows rows_;
    std::string first_sql_;  // from the prefix itself
    std::string next_sql_;   // from past the last key read
    bool is_sql_bounded_ = false;
    std::vector<std::uint8_t> prefix_;
    std::vector<std::uint8_t> bound_;  // the first key past the prefix's range; empty: the range has no end
    std::vector<std::uint8_t> after_;  // the last key read
    bool has_read_ = false;            // after_ holds a key
    // The page's entries: their keys (kept for a read after a write), ids and, WithNodeRows, node rows.
    std::vector<std::uint8_t> key_bytes_;
    std::vector<std::size_t> key_ends_;
    std::vector<types::NodeId> ids_;
    std::vector<std::uint8_t> row_bytes_;
    std::vector<std::size_t> row_ends_;
    std::vector<bool> has_row_;
    std::size_t at_ = 0;
    std::size_t page_rows_ = kFirstPageRows;
    bool is_done_ = false;
    // The page holds every entry of prefix_'s range, read by its first page under seen_ in the transaction
    // whose data version is seen_version_: what seek() gives again for the same prefix.
    bool is_range_held_ = false;
    std::optional<unsigned int> seen_version_;
    bool is_valid_ = false;
    Status status_;
    sqlite::WriteMark seen_;
    std::uint64_t rows_read_ = 0;
};

// Whether index table `table` holds an entry whose first value is of a given kind: asked by a lookup before it
// probes for a form of another kind than its key's (the float form of an integer key), which most indexes never
// hold. An answer is remembered until the connection writes or rolls back, and kept on the connection for later
// statements while the data stays as it was (storage::kv::KeptFacts). Borrows the connection, which must outlive
// it. A missing table fails with SQLite's error.
class FirstValueKinds {
  public:
    FirstValueKinds(sqlite::Connection& conn, const std::string& table);

    [[nodiscard]] Result<bool> holds(types::Value::Kind kind);
    // The answer holds() gives while it needs no read of the table (remembered here or on the connection); none
    // where it would read.
    std::optional<bool> remembered(types::Value::Kind kind);

  private:
    static constexpr std::size_t kKinds = static_cast<std::size_t>(types::Value::Kind::Duration) + 1;
    enum class Answer : std::uint8_t { Unknown, Held, Absent };

    sqlite::Connection* conn_;
    std::string sql_;
    // The answer's key on the connection for `kind` (fact_key_ rewritten).
    const std::string& fact_key(types::Value::Kind kind);
    std::string fact_key_;  // the table's name, a 0 byte and the kind's letter: the answer's key on the connection
    std::array<Answer, kKinds> answers_{};
    std::vector<std::uint8_t> prefix_;
    std::vector<std::uint8_t> bound_;
    sqlite::WriteMark seen_;
};

// The cursor over the entries composite_index_prefix_lookup gives, in its order: those of the index on `label`
// and `properties` whose leading values equal `values`. Refused as that refuses ("prefix length exceeds index
// width"; the name rule) before anything is read; nothing is read until the first seek.
[[nodiscard]] Result<IndexEntryCursor> open_prefix_cursor(sqlite::Connection& conn, std::string_view label,
                                                          std::span<const std::string> properties,
                                                          std::span<const types::Value> values);

}  // namespace quillmere::storage::index
