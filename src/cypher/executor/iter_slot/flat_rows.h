// Records of one width held back to back in one array of values: an operator that holds many records (the sort,
// DISTINCT) keeps them here rather than one allocation each, so holding them costs a few large allocations and
// dropping them, also when an interrupted statement unwinds, frees those few blocks.
#pragma once

#include <cstddef>
#include <iterator>
#include <span>
#include <vector>

#include "cypher/record/slot_record.h"
#include "types/internal_error.h"
#include "types/value.h"

namespace quillmere::cypher::iter_slot {

class FlatRows {
  public:
    explicit FlatRows(std::size_t width) : width_(width) {}

    std::size_t size() const { return count_; }

    // Appends `record`, moving its values out. A record of another width is a broken invariant (InternalError).
    void push(record_v2::Record&& record) {
        if (record.size() != width_) throw InternalError("a held record is not as wide as its schema");
        values_.insert(values_.end(), std::make_move_iterator(record.begin()), std::make_move_iterator(record.end()));
        ++count_;
    }

    // Every value, row after row.
    std::span<const types::Value> values() const { return values_; }

    std::span<const types::Value> row(std::size_t at) const { return {values_.data() + at * width_, width_}; }

    // The record at `at` as a record of its own, its values moved out (the row is left hollow).
    record_v2::Record take(std::size_t at) {
        const auto first = values_.begin() + static_cast<std::ptrdiff_t>(at * width_);
        return record_v2::Record(std::make_move_iterator(first),
                                 std::make_move_iterator(first + static_cast<std::ptrdiff_t>(width_)));
    }

    // Keeps the rows at `positions`, in that order.
    void keep(std::span<const std::size_t> positions) {
        std::vector<types::Value> kept;
        kept.reserve(positions.size() * width_);
        for (std::size_t at : positions) {
            const auto first = values_.begin() + static_cast<std::ptrdiff_t>(at * width_);
            kept.insert(kept.end(), std::make_move_iterator(first),
                        std::make_move_iterator(first + static_cast<std::ptrdiff_t>(width_)));
        }
        values_ = std::move(kept);
        count_ = positions.size();
    }

  private:
    std::size_t width_;
    std::size_t count_ = 0;  // kept apart from the values: a width of zero still counts its records
    std::vector<types::Value> values_;
};

}  // namespace quillmere::cypher::iter_slot
