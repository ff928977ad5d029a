// A flat hash index over the items of a caller's vector (groups, kept records): open addressing from each item's
// 64-bit hash to its position, probed linearly, at most half full, its size a power of two. Entries are two words in
// one array, so adding an item allocates only when the table doubles and dropping the index frees one block, however
// many items it holds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillmere::cypher::executor {

class HashIndex {
  public:
    // The position of the first indexed item with `hash` for which `is_same(position)` holds, probing in insertion
    // order of colliding items; none when no such item is indexed.
    template <typename IsSame>
    std::optional<std::size_t> find(std::uint64_t hash, IsSame&& is_same) const {
        if (table_.empty()) return std::nullopt;
        const std::size_t mask = table_.size() - 1;
        for (std::size_t at = home(hash, mask); table_[at].position != kNone; at = (at + 1) & mask) {
            if (table_[at].hash == hash && is_same(table_[at].position)) return table_[at].position;
        }
        return std::nullopt;
    }

    // Indexes the item at `position` under `hash` (not yet indexed).
    void insert(std::uint64_t hash, std::size_t position) {
        if (2 * (count_ + 1) > table_.size()) {
            std::vector<Entry> old = std::move(table_);
            table_.assign(std::max<std::size_t>(16, 2 * old.size()), Entry{});
            for (const Entry& entry : old) {
                if (entry.position != kNone) place(entry);
            }
        }
        place(Entry{hash, position});
        ++count_;
    }

  private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Entry {
        std::uint64_t hash = 0;
        std::size_t position = kNone;
    };

    // The first slot probed for `hash`: its bits mixed first, as hashes of nearby values (consecutive integers)
    // may differ mostly in bits the mask drops, which would pile them into long probe runs.
    static std::size_t home(std::uint64_t hash, std::size_t mask) {
        hash ^= hash >> 33;
        hash *= 0xff51afd7ed558ccdULL;
        hash ^= hash >> 33;
        return static_cast<std::size_t>(hash) & mask;
    }

    void place(const Entry& entry) {
        const std::size_t mask = table_.size() - 1;
        std::size_t at = home(entry.hash, mask);
        while (table_[at].position != kNone) at = (at + 1) & mask;
        table_[at] = entry;
    }

    std::vector<Entry> table_;
    std::size_t count_ = 0;
};

}  // namespace quillmere::cypher::executor
