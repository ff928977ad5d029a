// Flat logs of adjacency changes. Appending is a push onto a vector; a write sorts the pending changes of each
// suffix by (row, id) (in place when no savepoint may need their order again, else a sorted copy), merges the
// suffixes' streams in key order and writes each row once. Changes that take ids out are rare (deletions): a log
// holding any has its pending changes reduced to the last change per (row, id) by a sort that keeps positions.
#include "storage/kv/adjacency_log.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <tuple>
#include <utility>

#include "storage/kv/be64.h"
#include "storage/kv/id_list.h"

namespace quillmere::storage::kv {
namespace {

// The filter of nodes with pending changes: 2^16 bits (8 KiB), a node's bit picked by a multiplicative hash.
constexpr unsigned kTouchedBitsLog2 = 16;
constexpr std::size_t kTouchedWords = (std::size_t{1} << kTouchedBitsLog2) / 64;

std::size_t touched_bit(std::uint64_t node) {
    return static_cast<std::size_t>((node * 0x9E3779B97F4A7C15ULL) >> (64 - kTouchedBitsLog2));
}

bool is_strictly_ascending(const std::vector<std::uint64_t>& ids) {
    return std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end();
}

std::uint64_t node_of(std::uint64_t narrow) { return narrow >> 32; }
std::uint64_t id_of(std::uint64_t narrow) { return narrow & 0xFFFF'FFFFULL; }
std::uint64_t node_of(const AdjacencyPair& wide) { return wide.node; }
std::uint64_t id_of(const AdjacencyPair& wide) { return wide.id; }

// The outcome of the last change of one id in one row.
struct NetChange {
    std::uint64_t node;
    std::uint64_t id;
    bool is_add;
};

// The pending changes of a log, one per (row, id): the last made, sorted by row and id.
template <class Change>
std::vector<NetChange> net_changes(std::span<const Change> pending, std::span<const std::size_t> removals,
                                   std::size_t base) {
    struct Positioned {
        std::uint64_t node;
        std::uint64_t id;
        std::size_t at;
        bool is_add;
    };
    std::vector<Positioned> all;
    all.reserve(pending.size());
    auto removal = std::lower_bound(removals.begin(), removals.end(), base);
    for (std::size_t at = 0; at < pending.size(); ++at) {
        const bool is_removal = removal != removals.end() && *removal == base + at;
        if (is_removal) ++removal;
        all.push_back(Positioned{node_of(pending[at]), id_of(pending[at]), at, !is_removal});
    }
    std::sort(all.begin(), all.end(), [](const Positioned& a, const Positioned& b) {
        return std::tie(a.node, a.id, a.at) < std::tie(b.node, b.id, b.at);
    });
    std::vector<NetChange> net;
    net.reserve(all.size());
    for (std::size_t at = 0; at < all.size(); ++at) {
        const bool is_superseded =
            at + 1 < all.size() && all[at + 1].node == all[at].node && all[at + 1].id == all[at].id;
        if (!is_superseded) net.push_back(NetChange{all[at].node, all[at].id, all[at].is_add});
    }
    return net;
}

// One suffix's changes sorted by row and id, read row by row: either narrow additions (repeats allowed) or net
// changes.
class ChangeStream {
  public:
    ChangeStream(std::size_t rank, std::span<const std::uint64_t> narrow_adds, std::vector<std::uint64_t> owned)
        : rank_(rank), owned_adds_(std::move(owned)), adds_(owned_adds_.empty() ? narrow_adds : owned_adds_) {}
    ChangeStream(std::size_t rank, std::vector<NetChange> net) : rank_(rank), net_(std::move(net)) {}

    bool is_done() const { return adds_.empty() ? at_ == net_.size() : at_ == adds_.size(); }
    std::uint64_t node() const { return adds_.empty() ? net_[at_].node : node_of(adds_[at_]); }
    std::size_t rank() const { return rank_; }

    // Appends the ids of the current row to `adds` and `removes` (ascending, each once) and moves past the row.
    void take_row(std::vector<std::uint64_t>& adds, std::vector<std::uint64_t>& removes) {
        const std::uint64_t row = node();
        if (!adds_.empty()) {
            const std::size_t first = adds.size();
            for (; at_ < adds_.size() && node_of(adds_[at_]) == row; ++at_) {
                const std::uint64_t id = id_of(adds_[at_]);
                if (adds.size() == first || adds.back() != id) adds.push_back(id);
            }
            return;
        }
        for (; at_ < net_.size() && net_[at_].node == row; ++at_) {
            (net_[at_].is_add ? adds : removes).push_back(net_[at_].id);
        }
    }

  private:
    std::size_t rank_;
    std::vector<std::uint64_t> owned_adds_;
    std::span<const std::uint64_t> adds_;
    std::vector<NetChange> net_;
    std::size_t at_ = 0;
};

template <class Change>
void truncate(std::vector<Change>& changes, std::vector<std::size_t>& removals, std::size_t size) {
    if (changes.size() > size) changes.resize(size);
    removals.erase(std::lower_bound(removals.begin(), removals.end(), size), removals.end());
}

std::size_t pending_removals(const std::vector<std::size_t>& removals, std::size_t written) {
    return static_cast<std::size_t>(removals.end() - std::lower_bound(removals.begin(), removals.end(), written));
}

}  // namespace

Status write_adjacency_row(sqlite::Connection& conn, FixedTable table, std::span<const std::uint8_t> key,
                           std::span<const std::uint64_t> adds, std::span<const std::uint64_t> removes) {
    std::vector<std::uint64_t> stored;
    {
        QM_ASSIGN_OR_RETURN(const std::optional<ValueInPlace> row, get_in_place(conn, table, key));
        if (!row) {
            if (adds.empty()) return ok_status();
            return put(conn, table, key, encoding::encode_id_list(adds));
        }
        stored = encoding::decode_id_list(row->bytes);
    }
    std::vector<std::uint64_t> list;
    if (is_strictly_ascending(stored)) {
        list.reserve(stored.size() + adds.size());
        if (removes.empty()) {
            std::set_union(stored.begin(), stored.end(), adds.begin(), adds.end(), std::back_inserter(list));
        } else {
            std::vector<std::uint64_t> kept;
            kept.reserve(stored.size());
            std::set_difference(stored.begin(), stored.end(), removes.begin(), removes.end(), std::back_inserter(kept));
            std::set_union(kept.begin(), kept.end(), adds.begin(), adds.end(), std::back_inserter(list));
        }
    } else {
        list = stored;
        for (const std::uint64_t id : removes) encoding::remove_from_sorted(list, id);
        for (const std::uint64_t id : adds) {
            const auto place = std::lower_bound(list.begin(), list.end(), id);
            if (place == list.end() || *place != id) list.insert(place, id);
        }
    }
    if (adds.empty() && list == stored) return ok_status();
    if (list.empty()) {
        QM_TRY(remove(conn, table, key));
        return ok_status();
    }
    return put(conn, table, key, encoding::encode_id_list(list));
}

AdjacencyLog::SuffixLogs& AdjacencyLog::logs_of(std::span<const std::uint8_t> suffix) {
    const std::string_view text(reinterpret_cast<const char*>(suffix.data()), suffix.size());
    if (const auto found = by_suffix_.find(text); found != by_suffix_.end()) return suffixes_[found->second];
    by_suffix_.emplace(std::string(text), suffixes_.size());
    suffixes_.push_back(SuffixLogs{std::string(text), {}, {}});
    return suffixes_.back();
}

void AdjacencyLog::note_touched(std::uint64_t node) {
    const std::size_t bit = touched_bit(node);
    touched_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

bool AdjacencyLog::may_touch(std::uint64_t node) const {
    if (touched_.empty()) return false;
    const std::size_t bit = touched_bit(node);
    return (touched_[bit / 64] >> (bit % 64) & 1) != 0;
}

void AdjacencyLog::append(std::span<const std::uint8_t> suffix, std::span<const AdjacencyPair> pairs,
                          bool is_removal) {
    if (pairs.empty()) return;
    SuffixLogs& logs = logs_of(suffix);
    if (touched_.empty()) touched_.assign(kTouchedWords, 0);
    const std::size_t wide_before = logs.wide.changes.size();
    for (const AdjacencyPair& pair : pairs) {
        note_touched(pair.node);
        if (((pair.node | pair.id) >> 32) == 0) {
            if (is_removal) logs.narrow.removals.push_back(logs.narrow.changes.size());
            logs.narrow.changes.push_back(pair.node << 32 | pair.id);
        } else {
            if (is_removal) logs.wide.removals.push_back(logs.wide.changes.size());
            logs.wide.changes.push_back(pair);
        }
    }
    const std::size_t wide = logs.wide.changes.size() - wide_before;
    pending_bytes_ += (pairs.size() - wide) * sizeof(Narrow) + wide * sizeof(Wide) +
                      (is_removal ? pairs.size() * sizeof(std::size_t) : 0);
}

Status AdjacencyLog::write(sqlite::Connection& conn, FixedTable table) {
    if (!has_pending()) return ok_status();
    QM_TRY(write_rows(conn, table));
    for (SuffixLogs& logs : suffixes_) {
        logs.narrow.written = logs.narrow.changes.size();
        logs.wide.written = logs.wide.changes.size();
    }
    pending_bytes_ = 0;
    touched_.clear();
    settle();
    return ok_status();
}

Status AdjacencyLog::write_rows(sqlite::Connection& conn, FixedTable table) {
    // The suffixes ranked in byte order: with a node's eight bytes first, (node, rank) orders the keys as
    // SQLite orders BLOBs.
    std::vector<std::size_t> by_bytes(suffixes_.size());
    for (std::size_t at = 0; at < by_bytes.size(); ++at) by_bytes[at] = at;
    std::sort(by_bytes.begin(), by_bytes.end(),
              [this](std::size_t a, std::size_t b) { return suffixes_[a].suffix < suffixes_[b].suffix; });
    std::vector<ChangeStream> streams;
    for (std::size_t rank = 0; rank < by_bytes.size(); ++rank) {
        SuffixLogs& logs = suffixes_[by_bytes[rank]];
        Log<Narrow>& narrow = logs.narrow;
        if (narrow.written < narrow.changes.size()) {
            const auto first = narrow.changes.begin() + static_cast<std::ptrdiff_t>(narrow.written);
            if (pending_removals(narrow.removals, narrow.written) > 0) {
                streams.emplace_back(rank, net_changes<Narrow>(std::span<const Narrow>(first, narrow.changes.end()),
                                                               narrow.removals, narrow.written));
            } else if (levels_.empty()) {
                // No savepoint can ask for these changes again, and additions need no order: sorted in place.
                std::sort(first, narrow.changes.end());
                streams.emplace_back(rank, std::span<const Narrow>(first, narrow.changes.end()),
                                     std::vector<std::uint64_t>{});
            } else {
                std::vector<std::uint64_t> sorted(first, narrow.changes.end());
                std::sort(sorted.begin(), sorted.end());
                streams.emplace_back(rank, std::span<const Narrow>{}, std::move(sorted));
            }
        }
        Log<Wide>& wide = logs.wide;
        if (wide.written < wide.changes.size()) {
            const std::span<const Wide> pending(wide.changes.begin() + static_cast<std::ptrdiff_t>(wide.written),
                                                wide.changes.end());
            streams.emplace_back(rank, net_changes<Wide>(pending, wide.removals, wide.written));
        }
    }
    std::vector<std::uint64_t> adds;
    std::vector<std::uint64_t> removes;
    ByteString key;
    while (true) {
        const ChangeStream* first = nullptr;
        for (const ChangeStream& stream : streams) {
            if (stream.is_done()) continue;
            if (first == nullptr || std::pair(stream.node(), stream.rank()) < std::pair(first->node(), first->rank())) {
                first = &stream;
            }
        }
        if (first == nullptr) return ok_status();
        const std::uint64_t node = first->node();
        const std::size_t rank = first->rank();
        adds.clear();
        removes.clear();
        std::size_t sources = 0;
        for (ChangeStream& stream : streams) {
            if (stream.is_done() || stream.node() != node || stream.rank() != rank) continue;
            stream.take_row(adds, removes);
            ++sources;
        }
        // A row's narrow and wide ids never overlap (an id's width is fixed for the row), but need one order.
        if (sources > 1) {
            std::sort(adds.begin(), adds.end());
            std::sort(removes.begin(), removes.end());
        }
        const std::string& suffix = suffixes_[by_bytes[rank]].suffix;
        const Be64 node_bytes = encode_be64(node);
        key.assign(node_bytes.begin(), node_bytes.end());
        key.insert(key.end(), suffix.begin(), suffix.end());
        QM_TRY(write_adjacency_row(conn, table, key, adds, removes));
    }
}

void AdjacencyLog::settle() {
    for (std::size_t at = 0; at < suffixes_.size(); ++at) {
        SuffixLogs& logs = suffixes_[at];
        const auto settle_one = [this, at](auto& log, Mark SuffixMarks::*which) {
            if (levels_.empty()) {
                // Nothing can ask for the written changes again.
                if (log.written == 0) return;
                log.changes.erase(log.changes.begin(), log.changes.begin() + static_cast<std::ptrdiff_t>(log.written));
                const auto kept = std::lower_bound(log.removals.begin(), log.removals.end(), log.written);
                log.removals.erase(log.removals.begin(), kept);
                for (std::size_t& position : log.removals) position -= log.written;
                log.written = 0;
                return;
            }
            // Written changes made inside the innermost savepoint are never needed again: a rollback drops them
            // and a release leaves them written. Those made before it are kept, since its rollback makes them
            // pending again (SQLite undoes their write).
            const std::vector<SuffixMarks>& innermost = levels_.back();
            const std::size_t kept = at < innermost.size() ? (innermost[at].*which).size : 0;
            if (log.written == log.changes.size() && log.changes.size() > kept) {
                truncate(log.changes, log.removals, kept);
                log.written = kept;
            }
        };
        settle_one(logs.narrow, &SuffixMarks::narrow);
        settle_one(logs.wide, &SuffixMarks::wide);
    }
}

void AdjacencyLog::recount() {
    pending_bytes_ = 0;
    touched_.clear();
    for (const SuffixLogs& logs : suffixes_) {
        const auto count = [this](const auto& log) {
            const std::size_t pending = log.changes.size() - log.written;
            if (pending == 0) return;
            pending_bytes_ += pending * sizeof(log.changes.front()) +
                              pending_removals(log.removals, log.written) * sizeof(std::size_t);
            if (touched_.empty()) touched_.assign(kTouchedWords, 0);
            for (std::size_t at = log.written; at < log.changes.size(); ++at) note_touched(node_of(log.changes[at]));
        };
        count(logs.narrow);
        count(logs.wide);
    }
}

void AdjacencyLog::open_savepoint() {
    std::vector<SuffixMarks> marks;
    marks.reserve(suffixes_.size());
    for (const SuffixLogs& logs : suffixes_) {
        marks.push_back(SuffixMarks{Mark{logs.narrow.changes.size(), logs.narrow.written},
                                    Mark{logs.wide.changes.size(), logs.wide.written}});
    }
    levels_.push_back(std::move(marks));
}

void AdjacencyLog::release_savepoint() {
    if (levels_.empty()) return;
    levels_.pop_back();
    // What is pending stays so (and its count and filter with it); only written changes may go.
    settle();
}

void AdjacencyLog::roll_back_savepoint() {
    if (levels_.empty()) return;
    const std::vector<SuffixMarks> marks = std::move(levels_.back());
    levels_.pop_back();
    for (std::size_t at = 0; at < suffixes_.size(); ++at) {
        SuffixLogs& logs = suffixes_[at];
        const SuffixMarks mark = at < marks.size() ? marks[at] : SuffixMarks{{0, 0}, {0, 0}};
        truncate(logs.narrow.changes, logs.narrow.removals, mark.narrow.size);
        logs.narrow.written = std::min(logs.narrow.written, mark.narrow.written);
        truncate(logs.wide.changes, logs.wide.removals, mark.wide.size);
        logs.wide.written = std::min(logs.wide.written, mark.wide.written);
    }
    settle();
    recount();
}

void AdjacencyLog::clear() {
    // Every transaction's end clears the log: one that never held anything costs nothing.
    if (suffixes_.empty() && by_suffix_.empty() && levels_.empty() && touched_.empty() && pending_bytes_ == 0) return;
    AdjacencyLog empty;
    std::swap(suffixes_, empty.suffixes_);
    std::swap(by_suffix_, empty.by_suffix_);
    std::swap(levels_, empty.levels_);
    std::swap(touched_, empty.touched_);
    pending_bytes_ = 0;
}

}  // namespace quillmere::storage::kv
