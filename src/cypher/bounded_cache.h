// A bounded cache of values by key: first in, first out, guarded by one mutex. A miss runs the maker outside
// the lock, so a slow parse or plan never blocks other lookups; the maker's failure is returned and not cached.
// A hit returns a copy, so no caller ever holds a reference into the cache. The parse cache (statements by
// query text) and the plan cache (plans by query text and index generation) are instances of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "types/result.h"

namespace quillmere::cypher {

// Hashes std::string and std::string_view alike, so text lookups need not build a string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// The plan-cache key: the query text and the index generation it was planned under. Lookups use the view,
// so a hit builds no string.
struct TextGenerationView {
    std::string_view text;
    std::uint64_t generation = 0;
};

struct TextGenerationKey {
    std::string text;
    std::uint64_t generation = 0;

    TextGenerationKey() = default;
    explicit TextGenerationKey(const TextGenerationView& view) : text(view.text), generation(view.generation) {}
};

struct TextGenerationHash {
    using is_transparent = void;
    std::size_t operator()(const TextGenerationView& key) const noexcept {
        const std::size_t text_hash = std::hash<std::string_view>{}(key.text);
        return text_hash ^ (std::hash<std::uint64_t>{}(key.generation) + 0x9e3779b97f4a7c15ULL + (text_hash << 6) +
                            (text_hash >> 2));
    }
    std::size_t operator()(const TextGenerationKey& key) const noexcept {
        return (*this)(TextGenerationView{key.text, key.generation});
    }
};

struct TextGenerationEqual {
    using is_transparent = void;
    static TextGenerationView view(const TextGenerationView& key) { return key; }
    static TextGenerationView view(const TextGenerationKey& key) { return {key.text, key.generation}; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        const TextGenerationView left = view(a);
        const TextGenerationView right = view(b);
        return left.generation == right.generation && left.text == right.text;
    }
};

template <class Key, class Value, class Hash = std::hash<Key>, class Equal = std::equal_to<>>
class BoundedCache {
  public:
    static constexpr std::size_t kDefaultCapacity = 128;

    explicit BoundedCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    // One lock guards one map: a copy could not share it.
    BoundedCache(const BoundedCache&) = delete;
    BoundedCache& operator=(const BoundedCache&) = delete;

    // A copy of the value cached under `key`, or none (also when the cache is no longer usable).
    template <class K>
    std::optional<Value> get(const K& key) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!usable_) return std::nullopt;
        return abandon_on_throw([&]() -> std::optional<Value> {
            // The entry of the last hit is compared first: a statement run again and again is found without
            // hashing its text.
            if (last_hit_ != nullptr && Equal{}(key, last_hit_->first)) return last_hit_->second;
            const auto found = entries_.find(key);
            if (found == entries_.end()) return std::nullopt;
            last_hit_ = &*found;
            return found->second;
        });
    }

    // A copy of the value cached under `key`; on a miss `make()` (returning Result<Value>) runs outside the
    // lock, and its value is inserted (the oldest entry leaves when the cache is full) and returned. When
    // another thread inserted the key meanwhile, its entry stays and this call returns its own value. Once the
    // cache is unusable every call runs `make()` and stores nothing.
    template <class K, class Make>
    Result<Value> get_or_make(const K& key, Make&& make) {
        if (std::optional<Value> hit = get(key)) return std::move(*hit);
        Result<Value> made = std::forward<Make>(make)();
        if (!made.ok()) return made;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!usable_) return made;
        abandon_on_throw([&] {
            if (entries_.find(key) != entries_.end()) return;
            if (entries_.size() >= capacity_) {
                last_hit_ = nullptr;  // it may be the entry that leaves
                entries_.erase(order_.front());
                order_.pop_front();
            }
            Key owned(key);
            entries_.emplace(owned, made.value());
            order_.push_back(std::move(owned));
        });
        return made;
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.size();
    }
    std::size_t capacity() const { return capacity_; }
    // False once something thrown under the lock (a failing allocation, hash or copy) may have left the map
    // and the order half changed. From then on no lookup is made and nothing is stored; the lock still works.
    bool usable() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return usable_;
    }

  private:
    // Runs `work` with the lock held; should it throw, the cache is marked unusable and the exception goes on
    // to the caller (the lock guard still releases the lock).
    template <class Work>
    decltype(auto) abandon_on_throw(Work&& work) const {
        try {
            return std::forward<Work>(work)();
        } catch (...) {
            usable_ = false;
            throw;
        }
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    mutable bool usable_ = true;  // guarded by mutex_
    using Map = std::unordered_map<Key, Value, Hash, Equal>;
    Map entries_;
    std::deque<Key> order_;  // insertion order, oldest first
    // The entry the last hit found (null: none), guarded by mutex_. A map's entries stay where they are until
    // erased, and every erasure clears it first.
    mutable const typename Map::value_type* last_hit_ = nullptr;
};

}  // namespace quillmere::cypher
