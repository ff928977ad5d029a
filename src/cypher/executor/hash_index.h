// A flat hash index over the items of a caller's vector (groups, kept records): open addressing from each item's
// 64-bit hash to its position, probed linearly, at most half full, its size a power of two. Entries are two words in
// one array, so adding an item allocates only when the table doubles and dropping the index frees a block or two,
// however many items it holds; a large one is freed by the query's reclaimer, off the statement's path.
// The table doubles without a pause: the larger table is allocated zeroed by the system, faulted in as entries land,
// and the entries of the smaller one move over a few at each insertion, while lookups read both.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "types/reclaimer.h"

namespace quillmere::cypher::executor {

class HashIndex {
  public:
    // `reclaimer` (borrowed; null: none) frees a large table once the index drops; it must outlive the index.
    explicit HashIndex(types::Reclaimer* reclaimer = nullptr) : reclaimer_(reclaimer) {}
    HashIndex(HashIndex&&) noexcept = default;
    HashIndex& operator=(HashIndex&&) = delete;
    // One holder per index: a copy would double what it holds.
    HashIndex(const HashIndex&) = delete;
    HashIndex& operator=(const HashIndex&) = delete;
    ~HashIndex() {
        drop(std::move(table_));
        drop(std::move(old_));
    }

    // The position of the first indexed item with `hash` for which `is_same(position)` holds, probing in insertion
    // order of colliding items; none when no such item is indexed.
    template <typename IsSame>
    std::optional<std::size_t> find(std::uint64_t hash, IsSame&& is_same) const {
        // Every item indexed before the table last doubled is still in the old table while it is kept (entries are
        // copied over, never taken out), and those come first in insertion order.
        if (std::optional<std::size_t> found = old_.find(hash, is_same)) return found;
        return table_.find(hash, is_same);
    }

    // Indexes the item at `position` under `hash` (not yet indexed).
    void insert(std::uint64_t hash, std::size_t position) {
        if (2 * (count_ + 1) > table_.size()) grow();
        table_.place(Entry{hash, position + 1});
        ++count_;
        move_some();
    }

  private:
    struct Entry {
        std::uint64_t hash = 0;
        std::size_t item = 0;  // the item's position plus one; 0: empty, so a zeroed table is an empty one
    };

    // One table of a size that is a power of two (or none), zeroed when allocated.
    class Table {
      public:
        Table() = default;
        explicit Table(std::size_t size) : entries_(static_cast<Entry*>(std::calloc(size, sizeof(Entry)))), size_(size) {
            if (entries_ == nullptr) throw std::bad_alloc();
        }
        // A table moved from is none.
        Table(Table&& other) noexcept : entries_(std::move(other.entries_)), size_(std::exchange(other.size_, 0)) {}
        Table& operator=(Table&& other) noexcept {
            entries_ = std::move(other.entries_);
            size_ = std::exchange(other.size_, 0);
            return *this;
        }

        std::size_t size() const { return size_; }
        const Entry& at(std::size_t slot) const { return entries_[slot]; }

        template <typename IsSame>
        std::optional<std::size_t> find(std::uint64_t hash, IsSame& is_same) const {
            if (size_ == 0) return std::nullopt;
            const std::size_t mask = size_ - 1;
            for (std::size_t at = home(hash, mask); entries_[at].item != 0; at = (at + 1) & mask) {
                if (entries_[at].hash == hash && is_same(entries_[at].item - 1)) return entries_[at].item - 1;
            }
            return std::nullopt;
        }

        // Needs a free slot.
        void place(const Entry& entry) {
            const std::size_t mask = size_ - 1;
            std::size_t at = home(entry.hash, mask);
            while (entries_[at].item != 0) at = (at + 1) & mask;
            entries_[at] = entry;
        }

      private:
        struct Free {
            void operator()(Entry* entries) const { std::free(entries); }
        };

        // The first slot probed for `hash`: its bits mixed first, as hashes of nearby values (consecutive integers)
        // may differ mostly in bits the mask drops, which would pile them into long probe runs.
        static std::size_t home(std::uint64_t hash, std::size_t mask) {
            hash ^= hash >> 33;
            hash *= 0xff51afd7ed558ccdULL;
            hash ^= hash >> 33;
            return static_cast<std::size_t>(hash) & mask;
        }

        // calloc, not a vector: the system's zeroed pages need no writing, so a table of millions of entries costs
        // nothing until entries land in it.
        std::unique_ptr<Entry[], Free> entries_;
        std::size_t size_ = 0;
    };

    // The old table's slots moved per insertion. The larger table holds twice as many slots, and it is half full
    // again, when it doubles next, after as many insertions as half the old table's slots: two per insertion would
    // do, four leave room.
    static constexpr std::size_t kMovedEach = 4;

    void grow() {
        while (old_.size() != 0) move_some();  // the last doubling's moves are done by now; this only makes sure
        old_ = std::move(table_);
        moved_ = 0;
        table_ = Table(std::max<std::size_t>(16, 2 * old_.size()));
    }

    void move_some() {
        if (old_.size() == 0) return;
        for (std::size_t step = 0; step < kMovedEach && moved_ < old_.size(); ++step, ++moved_) {
            if (old_.at(moved_).item != 0) table_.place(old_.at(moved_));
        }
        if (moved_ == old_.size()) drop(std::move(old_));
    }

    void drop(Table&& table) { types::free_large(reclaimer_, std::move(table), table.size() * sizeof(Entry)); }

    Table table_;
    Table old_;  // while the table doubles, the smaller one; its first moved_ slots are moved over
    std::size_t moved_ = 0;
    std::size_t count_ = 0;
    types::Reclaimer* reclaimer_;
};

}  // namespace quillmere::cypher::executor
