// The node-slot cache: one hash lookup per node reached, one storage read per node first reached.
#include "cypher/executor/iter_slot/node_cache.h"

#include <limits>
#include <optional>

#include <sqlite3.h>

#include "storage/kv/be64.h"
#include "storage/kv/kv.h"

namespace quillmere::cypher::iter_slot {

namespace {

constexpr std::size_t kFirstBuckets = 1024;

std::size_t spread(std::uint64_t id) { return static_cast<std::size_t>(id * 0x9E3779B97F4A7C15ULL); }

}  // namespace

void NodeSlotCache::clear() {
    buckets_.clear();
    entries_ = 0;
    writes_.clear();
    bytes_ = 0;
}

void NodeSlotCache::drop_if_stale() {
    // Every INSERT, UPDATE and DELETE the connection has run since it opened.
    const std::int64_t changes = sqlite3_total_changes64(conn_->handle());
    const std::uint64_t rollbacks = conn_->rollback_count();
    if (changes == seen_changes_ && rollbacks == seen_rollbacks_) return;
    clear();
    seen_changes_ = changes;
    seen_rollbacks_ = rollbacks;
}

NodeSlotCache::Bucket& NodeSlotCache::bucket_of(std::uint64_t id) {
    const std::size_t mask = buckets_.size() - 1;
    for (std::size_t at = spread(id) >> 20 & mask;; at = (at + 1) & mask) {
        Bucket& bucket = buckets_[at];
        if (bucket.id_plus_one == 0 || bucket.id_plus_one == id + 1) return bucket;
    }
}

void NodeSlotCache::grow() {
    std::vector<Bucket> old = std::move(buckets_);
    buckets_.assign(old.empty() ? kFirstBuckets : old.size() * 2, Bucket{});
    for (const Bucket& bucket : old) {
        if (bucket.id_plus_one != 0) bucket_of(bucket.id_plus_one - 1) = bucket;
    }
}

Status NodeSlotCache::fill_uncached(types::NodeId id, record_v2::Record& record) {
    const storage::kv::Be64 key = storage::kv::encode_be64(id.value);
    QM_ASSIGN_OR_RETURN(const std::optional<storage::kv::ValueInPlace> row,
                        storage::kv::get_in_place(*conn_, storage::kv::FixedTable::Nodes, key));
    if (!row) return types::GraphError::node_not_found(id);
    QM_TRY(slots_->fill_from_bytes(id, row->bytes, record));
    return ok_status();
}

Status NodeSlotCache::fill(types::NodeId id, record_v2::Record& record) {
    drop_if_stale();
    if (buckets_.empty()) grow();
    if (id.value == std::numeric_limits<std::uint64_t>::max()) return fill_uncached(id, record);
    Bucket* found = &bucket_of(id.value);
    if (found->id_plus_one == 0) {
        // A first visit is only noted: most nodes of a one-hop read are reached once, and keeping them would
        // cost more than it saves.
        QM_TRY(fill_uncached(id, record));
        if (entries_ >= kMaxEntries) clear();
        if ((entries_ + 1) * 2 > buckets_.size()) grow();
        bucket_of(id.value).id_plus_one = id.value + 1;
        ++entries_;
        return ok_status();
    }
    if (!found->is_kept) {
        const storage::kv::Be64 key = storage::kv::encode_be64(id.value);
        QM_ASSIGN_OR_RETURN(const std::optional<storage::kv::ValueInPlace> row,
                            storage::kv::get_in_place(*conn_, storage::kv::FixedTable::Nodes, key));
        if (!row) return types::GraphError::node_not_found(id);
        QM_TRY(slots_->decode_writes(id, row->bytes, decoded_));
        if (bytes_ + row->bytes.size() > kMaxBytes) {
            clear();
            grow();
            found = &bucket_of(id.value);
            found->id_plus_one = id.value + 1;
            ++entries_;
        }
        found->is_kept = true;
        found->first = static_cast<std::uint32_t>(writes_.size());
        found->count = static_cast<std::uint32_t>(decoded_.size());
        for (auto& write : decoded_) writes_.push_back(std::move(write));
        bytes_ += row->bytes.size();
    }
    const auto* write = writes_.data() + found->first;
    for (const auto* end = write + found->count; write != end; ++write) record[write->first] = write->second;
    return ok_status();
}

}  // namespace quillmere::cypher::iter_slot
