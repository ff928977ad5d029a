// What row writes hold while SQLite stores them, charged to the memory budget of the statement their connection
// runs (Connection::charge_writes_to). A stored row is built once, as the encoded bytes SQLite binds in place;
// SQLite then copies the bound value into the record it inserts, one row at a time, so rows held to be written
// together cost their own bytes and, once, the record of the largest of them.
#pragma once

#include <cstdint>
#include <utility>

#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"

namespace quillmere::storage::sqlite {

// The row writes one writer holds, charged to the budget installed on its connection when the holder was made
// (none: counted nowhere) and given back when it is cleared or drops. It must not outlive that budget: a writer
// made for a statement lives within it. Moving hands the charge on; a copy would give it back twice.
class HeldRowBytes {
  public:
    explicit HeldRowBytes(Connection& conn) : held_(conn.write_budget()) {}
    // A holder that counts nowhere.
    HeldRowBytes() = default;
    // The charge moves; the holder moved from holds nothing and still charges the same budget.
    HeldRowBytes(HeldRowBytes&& other) noexcept
        : held_(std::move(other.held_)), largest_(std::exchange(other.largest_, 0)) {}
    HeldRowBytes& operator=(HeldRowBytes&& other) noexcept {
        if (this != &other) {
            held_ = std::move(other.held_);
            largest_ = std::exchange(other.largest_, 0);
        }
        return *this;
    }

    // Charges a row of `row_bytes` encoded bytes, and SQLite's record of it where it is the largest row held. Call
    // it before the row is built: past the budget it fails with the budget's LimitExceeded "query memory",
    // charging nothing more.
    [[nodiscard]] Status add(std::uint64_t row_bytes) {
        const std::uint64_t larger_record = row_bytes > largest_ ? row_bytes - largest_ : 0;
        QM_TRY(held_.grow(row_bytes + larger_record));
        largest_ += larger_record;
        return ok_status();
    }
    // Gives back every row charged, once they are written (or dropped).
    void clear() {
        held_.reset();
        largest_ = 0;
    }

  private:
    types::HeldMemory held_;
    std::uint64_t largest_ = 0;  // the largest row charged since the last clear
};

}  // namespace quillmere::storage::sqlite
