// A table from node ids to small buckets by open addressing, for the caches that note the nodes a reader meets:
// a power-of-two array kept at most half full, so a lookup mostly reads one place in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quillmere::storage::kv {

// `Bucket` is a small struct whose member `id_plus_one` is the id it holds plus one (0: empty) and whose other
// members are the caller's. The id whose id plus one is 0 cannot be held; callers pass it by. One thread at a
// time.
template <class Bucket>
class IdTable {
  public:
    explicit IdTable(std::size_t first_size) : first_size_(first_size) {}

    // The bucket of `id`: the one holding it, or the empty one where it would go. Valid until the next insert
    // or clear. Precondition: id + 1 != 0.
    Bucket& find(std::uint64_t id) {
        if (buckets_.empty()) buckets_.assign(first_size_, Bucket{});
        return probe(id);
    }

    // Takes a bucket for `id`, which the table must not hold, growing the table first when it would be more
    // than half full; the bucket's other members are as Bucket{} has them. Valid as find's.
    Bucket& insert(std::uint64_t id) {
        if (buckets_.empty()) buckets_.assign(first_size_, Bucket{});
        if ((size_ + 1) * 2 > buckets_.size()) grow();
        Bucket& bucket = probe(id);
        bucket.id_plus_one = id + 1;
        ++size_;
        return bucket;
    }

    std::size_t size() const { return size_; }
    void clear() {
        buckets_.clear();
        size_ = 0;
    }

  private:
    static std::size_t spread(std::uint64_t id) { return static_cast<std::size_t>(id * 0x9E3779B97F4A7C15ULL); }

    Bucket& probe(std::uint64_t id) {
        const std::size_t mask = buckets_.size() - 1;
        for (std::size_t at = spread(id) >> 20 & mask;; at = (at + 1) & mask) {
            Bucket& bucket = buckets_[at];
            if (bucket.id_plus_one == 0 || bucket.id_plus_one == id + 1) return bucket;
        }
    }

    void grow() {
        std::vector<Bucket> old = std::move(buckets_);
        buckets_.assign(old.size() * 2, Bucket{});
        for (const Bucket& bucket : old) {
            if (bucket.id_plus_one != 0) probe(bucket.id_plus_one - 1) = bucket;
        }
    }

    std::size_t first_size_;  // a power of two
    std::vector<Bucket> buckets_;
    std::size_t size_ = 0;
};

}  // namespace quillmere::storage::kv
