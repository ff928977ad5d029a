// KeyedGroups: the groups of a counting operator by their key values, each with a payload of the operator's own
// (a count, a first row's place), in the order they were opened. Key values of every group sit in one vector and
// the payloads in another, so a new group allocates nothing of its own; positions are found by the keys' hash
// through a HashIndex. Everything held is charged to the query's memory budget as it is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cypher/executor/grouping_key.h"
#include "cypher/executor/hash_index.h"
#include "types/memory_budget.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor {

template <class Payload>
class KeyedGroups {
  public:
    // Groups of `key_count` key values each, charged to `held` (borrowed; it must outlive the groups).
    KeyedGroups(types::HeldMemory& held, std::size_t key_count)
        : held_(held), key_count_(key_count), index_(held.reclaimer()) {}
    // One holder of the charges: a copy would hold what was charged once twice.
    KeyedGroups(const KeyedGroups&) = delete;
    KeyedGroups& operator=(const KeyedGroups&) = delete;

    // Room for `count` groups, charged now for their payloads, key slots and index entries, so that opening one of
    // them charges only what its key values hold beyond their slots.
    Status reserve(std::size_t count) {
        if (count <= reserved_) return ok_status();
        QM_TRY(held_.grow((count - reserved_) * kGroupBytes(key_count_)));
        payloads_.reserve(count);
        keys_.reserve(count * key_count_);
        reserved_ = count;
        return ok_status();
    }

    // The position of the group whose keys hash to `hash` and for which `is_same(keys)` holds (`keys` the group's
    // key values); none when no group has them. `hash` must be what the caller gives add() for equal keys.
    template <class IsSame>
    std::optional<std::size_t> find(std::uint64_t hash, IsSame&& is_same) const {
        return index_.find(hash, [&](std::size_t position) { return is_same(keys_of(position)); });
    }

    // Opens a group with copies of `keys` (key_count values, no group's yet) under `hash`, holding `payload`;
    // returns its position. Fails with the budget's error, leaving the groups as they were.
    Result<std::size_t> add(std::uint64_t hash, std::span<const types::Value> keys, Payload payload) {
        std::uint64_t bytes = 0;
        for (const types::Value& key : keys) bytes += types::value_bytes(key) - sizeof(types::Value);
        if (payloads_.size() >= reserved_) bytes += kGroupBytes(key_count_);
        QM_TRY(held_.grow(bytes));
        const std::size_t position = payloads_.size();
        payloads_.push_back(std::move(payload));
        keys_.insert(keys_.end(), keys.begin(), keys.end());
        index_.insert(hash, position);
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
    // What a group takes besides the heap its key values own: its payload, its key slots and its index entries
    // (the index is at most half full: two entries of two words each).
    static constexpr std::uint64_t kGroupBytes(std::size_t key_count) {
        return sizeof(Payload) + key_count * sizeof(types::Value) + 4 * sizeof(std::uint64_t);
    }

    types::HeldMemory& held_;
    std::size_t key_count_;
    std::size_t reserved_ = 0;  // groups charged ahead by reserve()
    std::vector<Payload> payloads_;
    std::vector<types::Value> keys_;  // key_count_ per group, in group order
    HashIndex index_;
};

}  // namespace quillmere::cypher::executor
