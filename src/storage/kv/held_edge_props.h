// The property rows of new relationships a transaction holds to write later, in key order and all at once
// (adjacency_delta.h holds the contract). A row is held as numbers, per relationship type: 16 bytes where the
// source, destination, sequence number and value position each fit in 32 bits, 32 otherwise, beside one buffer
// of values (each after its length; a value equal to the one held just before is not held twice). Statement
// savepoints mark how far each part reached; the held rows are only ever written whole, so what is in the table
// is a prefix of them, and a rollback is a truncation. Used by adjacency_delta.cpp alone.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::storage::kv {

// The property row of one new relationship: its key is (source, destination, type, a zero byte, sequence
// number), the form edge::edge_props_key builds, and `value` its encoded property map (borrowed until held).
struct NewEdgePropsRow {
    std::uint64_t src;
    std::uint64_t dst;
    std::uint64_t seq;
    std::span<const std::uint8_t> value;
};

class HeldEdgeProps {
  public:
    HeldEdgeProps() = default;
    // Holds rows of one connection; copying them would be a mistake.
    HeldEdgeProps(const HeldEdgeProps&) = delete;
    HeldEdgeProps& operator=(const HeldEdgeProps&) = delete;

    // Holds the rows of relationships of type `type` (its bytes, no zero byte in them).
    void hold(std::span<const std::uint8_t> type, std::span<const NewEdgePropsRow> rows);

    // Bytes the rows not yet written take (their numbers and the values held since the last write).
    std::size_t pending_bytes() const;
    bool has_pending() const;
    // True while write() runs: its own statements on the table pass the check before each use of it.
    bool is_writing() const { return is_writing_; }

    // Writes every row not yet written, in key order (of rows with the same key the one held last goes last).
    // On failure they stay held; a row written twice is the same row.
    [[nodiscard]] Status write(sqlite::Connection& conn);

    void open_savepoint();
    void release_savepoint();
    void roll_back_savepoint();
    void clear();

  private:
    // (source << 32 | destination, sequence << 32 | value position): sorting the pairs sorts by key, and by the
    // order held among rows of one key.
    struct Narrow {
        std::uint64_t ends;
        std::uint64_t seq_value;
        auto operator<=>(const Narrow&) const = default;
    };
    struct Wide {
        std::uint64_t src;
        std::uint64_t dst;
        std::uint64_t seq;
        std::uint64_t value_at;
        auto operator<=>(const Wide&) const = default;
    };
    template <class Row>
    struct Rows {
        std::vector<Row> rows;  // in the order held
        std::size_t written = 0;
    };
    struct TypeRows {
        std::string type;
        Rows<Narrow> narrow;
        Rows<Wide> wide;
    };
    struct Mark {
        std::size_t narrow_size;
        std::size_t narrow_written;
        std::size_t wide_size;
        std::size_t wide_written;
    };
    struct Level {
        std::vector<Mark> types;  // of the types known when the savepoint opened
        std::size_t values_size;
        std::size_t values_written;
    };

    TypeRows& rows_of(std::span<const std::uint8_t> type);
    std::uint64_t hold_value(std::span<const std::uint8_t> value);
    // The value held at `at` (where its length starts).
    std::span<const std::uint8_t> value_at(std::size_t at) const;
    [[nodiscard]] Status write_rows(sqlite::Connection& conn);
    void settle();

    std::vector<TypeRows> types_;  // in order of first use; few
    std::vector<std::uint8_t> values_;
    static constexpr std::size_t kNoValue = std::numeric_limits<std::size_t>::max();
    std::size_t last_value_at_ = kNoValue;  // where the value held last starts; kNoValue when none can be shared
    std::size_t values_written_ = 0;  // the values held before the last write
    std::vector<Level> levels_;
    bool is_writing_ = false;
};

}  // namespace quillmere::storage::kv
