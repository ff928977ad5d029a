// KeyedGroups: the groups of a counting operator by their key values, each with a payload of the operator's own
// (a count, a first row's place), in the order they were opened. Key values of every group sit in one vector, the
// payloads and hashes in two more, so a new group allocates nothing of its own; positions are found through an
// open-addressing table of 32-bit positions by the keys' hash, at most half full: four bytes a slot keep the table
// of a count over many groups (one per node) small enough to stay in cache. Everything held is charged to the
// query's memory budget as it is taken.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cypher/executor/grouping_key.h"
#include "types/internal_error.h"
#include "types/memory_budget.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor {

template <class Payload>
class KeyedGroups {
  public:
    // Groups of `key_count` key values each, charged to `held` (borrowed; it must outlive the groups).
    KeyedGroups(types::HeldMemory& held, std::size_t key_count) : held_(held), key_count_(key_count) {}
    // One holder of the charges: a copy would hold what was charged once twice.
    KeyedGroups(const KeyedGroups&) = delete;
    KeyedGroups& operator=(const KeyedGroups&) = delete;

    // Room for `count` groups, charged now for their payloads, key slots and hashes, and a table of slots to match,
    // so that opening one of them charges only what its key values hold beyond their slots.
    Status reserve(std::size_t count) {
        // Groups opened past an earlier reserve were charged as they opened.
        const std::size_t charged = std::max(reserved_, payloads_.size());
        if (count <= charged) return ok_status();
        QM_TRY(held_.grow((count - charged) * kGroupBytes(key_count_)));
        payloads_.reserve(count);
        hashes_.reserve(count);
        keys_.reserve(count * key_count_);
        reserved_ = count;
        return rehash(table_size_for(count));
    }

    // The position of the group whose keys hash to `hash` and for which `is_same(keys)` holds (`keys` the group's
    // key values); none when no group has them. `hash` must be what the caller gives add() for equal keys.
    template <class IsSame>
    std::optional<std::size_t> find(std::uint64_t hash, IsSame&& is_same) const {
        if (table_.empty()) return std::nullopt;
        const std::size_t mask = table_.size() - 1;
        for (std::size_t at = hash & mask; table_[at] != 0; at = (at + 1) & mask) {
            const std::size_t position = table_[at] - 1;
            if (hashes_[position] == hash && is_same(keys_of(position))) return position;
        }
        return std::nullopt;
    }

    // Opens a group with copies of `keys` (key_count values, no group's yet) under `hash`, holding `payload`;
    // returns its position. Fails with the budget's error, or LimitExceeded past the most groups positions reach,
    // leaving the groups as they were.
    Result<std::size_t> add(std::uint64_t hash, std::span<const types::Value> keys, Payload payload) {
        const std::size_t position = payloads_.size();
        if (position >= kMostGroups) return types::GraphError::limit_exceeded("groups counted", position, kMostGroups);
        std::uint64_t bytes = 0;
        for (const types::Value& key : keys) bytes += types::value_bytes(key) - sizeof(types::Value);
        if (position >= reserved_) bytes += kGroupBytes(key_count_);
        QM_TRY(held_.grow(bytes));
        if (2 * (position + 1) > table_.size()) {
            if (Status grown = rehash(table_size_for(position + 1)); !grown.ok()) {
                held_.shrink(bytes);
                return std::move(grown).error();
            }
        }
        payloads_.push_back(std::move(payload));
        hashes_.push_back(hash);
        keys_.insert(keys_.end(), keys.begin(), keys.end());
        place(position);
        return position;
    }

    // The group of `keys` (hashed with grouping_key::hash_entity_by_id, after their count, as group_hash does),
    // opened with `fresh` when new.
    Result<Payload*> find_or_add(std::span<const types::Value> keys, const Payload& fresh) {
        const std::uint64_t hash = group_hash(keys);
        std::optional<std::size_t> position = find(hash, [&](std::span<const types::Value> held) {
            for (std::size_t key_at = 0; key_at < held.size(); ++key_at) {
                if (!grouping_key::equal(held[key_at], keys[key_at])) return false;
            }
            return true;
        });
        if (!position) {
            QM_ASSIGN_OR_RETURN(position, add(hash, keys, fresh));
        }
        return &payloads_[*position];
    }

    // The hash find_or_add files `keys` under: their count, then each key as grouping_key::hash_entity_by_id
    // feeds it.
    static std::uint64_t group_hash(std::span<const types::Value> keys) {
        types::Hasher hasher;
        hasher.write_u64(keys.size());
        for (const types::Value& key : keys) grouping_key::hash_entity_by_id(key, hasher);
        return hasher.finish();
    }

    std::size_t size() const { return payloads_.size(); }
    Payload& payload(std::size_t position) { return payloads_[position]; }
    const Payload& payload(std::size_t position) const { return payloads_[position]; }
    // The key values of the group at `position`; valid until the next group is opened.
    std::span<const types::Value> keys_of(std::size_t position) const {
        return std::span<const types::Value>(keys_).subspan(position * key_count_, key_count_);
    }
    std::span<types::Value> keys_of(std::size_t position) {
        return std::span<types::Value>(keys_).subspan(position * key_count_, key_count_);
    }

  private:
    // The most groups: a table slot holds a position plus one in 32 bits.
    static constexpr std::size_t kMostGroups = std::numeric_limits<std::uint32_t>::max() - 1;

    // What a group takes besides the heap its key values own and the table: its payload, its hash and its key slots.
    static constexpr std::uint64_t kGroupBytes(std::size_t key_count) {
        return sizeof(Payload) + sizeof(std::uint64_t) + key_count * sizeof(types::Value);
    }

    // The table size (a power of two, at least 64) that holds `count` groups at most half full.
    static std::size_t table_size_for(std::size_t count) {
        std::size_t size = 64;
        while (size < 2 * count + 2) size *= 2;
        return size;
    }

    // A table of `size` slots holding every group, the slots it adds charged; none when it is that large already.
    Status rehash(std::size_t size) {
        if (size <= table_.size()) return ok_status();
        QM_TRY(held_.grow((size - table_.size()) * sizeof(std::uint32_t)));
        table_.assign(size, 0);
        for (std::size_t position = 0; position < payloads_.size(); ++position) place(position);
        return ok_status();
    }

    // Files the group at `position` in the first free slot from its hash's.
    void place(std::size_t position) {
        const std::size_t mask = table_.size() - 1;
        std::size_t at = hashes_[position] & mask;
        while (table_[at] != 0) at = (at + 1) & mask;
        table_[at] = static_cast<std::uint32_t>(position + 1);
    }

    types::HeldMemory& held_;
    std::size_t key_count_;
    std::size_t reserved_ = 0;  // groups charged ahead by reserve()
    std::vector<Payload> payloads_;
    std::vector<std::uint64_t> hashes_;  // by group
    std::vector<types::Value> keys_;     // key_count_ per group, in group order
    std::vector<std::uint32_t> table_;   // a group's position plus one; 0: empty
};

}  // namespace quillmere::cypher::executor
