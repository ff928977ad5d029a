// Records of one width held back to back in blocks of values: an operator that holds many records (the sort,
// DISTINCT) keeps them here rather than one allocation each. Blocks are of a fixed size, so holding more never
// moves what is held (one growing array would copy everything it holds, and fault in twice its memory, in one
// step no interrupt poll reaches), and dropping them, also when an interrupted statement unwinds, hands the
// blocks to the query's reclaimer rather than destroying their values one by one on the statement's path.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "cypher/record/slot_record.h"
#include "types/internal_error.h"
#include "types/reclaimer.h"
#include "types/value.h"

namespace quillmere::cypher::executor {

class FlatRows {
  public:
    // `reclaimer` (borrowed; null: none) frees the values once the rows drop, when they are many; it must outlive
    // the rows.
    explicit FlatRows(std::size_t width, types::Reclaimer* reclaimer = nullptr)
        : width_(width), rows_per_block_(std::max<std::size_t>(1, kBlockValues / std::max<std::size_t>(width, 1))),
          reclaimer_(reclaimer) {}
    FlatRows(FlatRows&&) noexcept = default;
    FlatRows& operator=(FlatRows&& other) noexcept {
        if (this == &other) return *this;
        drop_blocks();
        width_ = other.width_;
        rows_per_block_ = other.rows_per_block_;
        count_ = std::exchange(other.count_, 0);
        blocks_ = std::move(other.blocks_);
        reclaimer_ = other.reclaimer_;
        return *this;
    }
    // Rows are held by one operator: a copy would double what it holds.
    FlatRows(const FlatRows&) = delete;
    FlatRows& operator=(const FlatRows&) = delete;
    ~FlatRows() { drop_blocks(); }

    std::size_t size() const { return count_; }

    // Appends `record`, moving its values out. A record of another width is a broken invariant (InternalError).
    void push(record::Record&& record) {
        if (record.size() != width_) throw InternalError("a held record is not as wide as its schema");
        if (count_ % rows_per_block_ == 0 && width_ != 0) {
            // The first block grows as records come, so few records take little; later ones are taken whole.
            std::vector<types::Value>& block = blocks_.emplace_back();
            if (blocks_.size() > 1) block.reserve(rows_per_block_ * width_);
        }
        if (width_ != 0) {
            blocks_.back().insert(blocks_.back().end(), std::make_move_iterator(record.begin()),
                                  std::make_move_iterator(record.end()));
        }
        ++count_;
    }

    // The values of the row at `at`; valid until the rows change.
    std::span<const types::Value> row(std::size_t at) const {
        if (width_ == 0) return {};
        return {blocks_[at / rows_per_block_].data() + (at % rows_per_block_) * width_, width_};
    }

    // The record at `at` as a record of its own, its values moved out (the row is left hollow).
    record::Record take(std::size_t at) {
        if (width_ == 0) return {};
        const auto first = blocks_[at / rows_per_block_].begin() +
                           static_cast<std::ptrdiff_t>((at % rows_per_block_) * width_);
        return record::Record(std::make_move_iterator(first),
                              std::make_move_iterator(first + static_cast<std::ptrdiff_t>(width_)));
    }

    // Keeps the rows at `positions`, in that order.
    void keep(std::span<const std::size_t> positions) {
        FlatRows kept(width_, reclaimer_);
        for (std::size_t at : positions) kept.push(take(at));
        *this = std::move(kept);
    }

  private:
    // The values a block holds: a few megabytes, allocated at once and never moved.
    static constexpr std::size_t kBlockValues = std::size_t{1} << 16;

    void drop_blocks() {
        std::size_t values = 0;
        for (const std::vector<types::Value>& block : blocks_) values += block.capacity();
        types::free_large(reclaimer_, std::move(blocks_), values * sizeof(types::Value));
        blocks_ = {};
        count_ = 0;
    }

    std::size_t width_;
    std::size_t rows_per_block_;
    std::size_t count_ = 0;  // kept apart from the values: a width of zero still counts its records
    std::vector<std::vector<types::Value>> blocks_;
    types::Reclaimer* reclaimer_;
};

}  // namespace quillmere::cypher::executor
