// The kept node rows: a table of visited node ids in the connection's slot, checked against the connection's
// stamp on every use.
#include "storage/kv/node_rows.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "storage/kv/be64.h"
#include "storage/sqlite/data_stamp.h"

namespace quillmere::storage::kv {

// What the connection's slot holds: the rows and what they were read under.
struct NodeRowsState {
    // What is kept of the stored data, all of it under one stamp.
    struct Kept {
        NodeRows rows;
        KeptFacts facts;
        KeptAdjacency adjacency;

        bool holds_anything() const {
            return rows.table_.size() > 0 || !facts.facts_.empty() || !adjacency.rows_.empty();
        }
        void clear() {
            rows.clear();
            facts.clear();
            adjacency.clear();
        }
    };

    Kept kept;
    // Any write of the connection may change a node row, a fact or an adjacency row.
    sqlite::DataStamp stamp{{sqlite::Commits::Every, sqlite::OwnWrites::Any}};
    // What was kept before the connection's write transaction, set aside as the transaction began: the data it
    // was read from is back once that transaction is rolled back, unless a commit was taken up meanwhile. Set
    // while `aside` is.
    Kept aside_kept;
    std::optional<unsigned int> aside;  // the data version it was set aside at

    // Sets what is kept aside, leaving nothing kept: it held when the write transaction now open began.
    void set_aside(unsigned int data_version) {
        std::swap(kept, aside_kept);
        aside = data_version;
    }

    // Once the write transaction it was set aside in has ended: what was set aside, where the data it was read
    // from is back, else nothing of it. Precondition: a transaction that holds no write lock is open.
    void take_up_aside(sqlite::Connection& conn, unsigned int data_version) {
        // Every commit moves the data version, this connection's own too (even of a transaction that wrote
        // nothing): where it has not moved, the transaction was rolled back and no other was taken up.
        if (data_version == *aside) {
            std::swap(kept, aside_kept);
            // Brought to now, as if just renewed over what was taken up.
            stamp = sqlite::DataStamp({sqlite::Commits::Every, sqlite::OwnWrites::Any});
            (void)stamp.renew(conn);
        }
        aside.reset();
        aside_kept.clear();
    }
};

NodeRows* NodeRows::current(sqlite::Connection& conn) {
    sqlite::KeeperSlot<NodeRowsState>& slot = conn.keepers().node_rows;
    if (slot.get() == nullptr && !conn.open_data_version()) return nullptr;
    NodeRowsState& state = slot.get_or_make();
    if (state.aside) {
        const std::optional<unsigned int> version = conn.open_data_version();
        if (version && !conn.holds_write_lock()) state.take_up_aside(conn, *version);
    }
    const Result<bool> holds = state.stamp.renew(conn);
    if (!holds.ok() || !holds.value()) state.kept.clear();
    if (!state.stamp.is_set()) return nullptr;
    // Rows are kept after this call returns: as if learned now.
    state.stamp.note_learned(conn);
    return &state.kept.rows;
}

void NodeRows::set_aside_for_write(sqlite::Connection& conn) {
    NodeRowsState* state = conn.keepers().node_rows.get();
    const std::optional<unsigned int> version = conn.open_data_version();
    if (state == nullptr || state->aside || !version || !conn.holds_write_lock()) return;
    const bool was_clean = !state->stamp.is_over_own_writes();
    const Result<bool> holds = state->stamp.renew(conn);
    if (!holds.ok() || !holds.value() || !was_clean) {
        state->kept.clear();
        return;
    }
    if (state->kept.holds_anything()) state->set_aside(*version);
}

KeptFacts* KeptFacts::current(sqlite::Connection& conn) {
    if (NodeRows::current(conn) == nullptr) return nullptr;
    return &conn.keepers().node_rows.get()->kept.facts;
}

KeptAdjacency* KeptAdjacency::current(sqlite::Connection& conn) {
    if (NodeRows::current(conn) == nullptr || conn.holds_write_lock()) return nullptr;
    return &conn.keepers().node_rows.get()->kept.adjacency;
}

const std::string& KeptAdjacency::key_of(std::uint64_t node, std::string_view type, bool incoming) {
    const Be64 id = encode_be64(node);
    key_.assign(id.begin(), id.end());
    key_ += incoming ? 'i' : 'o';
    key_ += type;
    return key_;
}

const std::vector<std::uint64_t>* KeptAdjacency::find(std::uint64_t node, std::string_view type, bool incoming) {
    const auto found = rows_.find(key_of(node, type, incoming));
    return found == rows_.end() ? nullptr : &found->second;
}

void KeptAdjacency::keep(std::uint64_t node, std::string_view type, bool incoming,
                         std::span<const std::uint64_t> ids) {
    // A row's ids, its key and the map's own entry, roughly.
    const std::size_t charge = ids.size() * sizeof(std::uint64_t) + 9 + type.size() + 64;
    if (bytes_ + charge > kMaxBytes) clear();
    rows_.insert_or_assign(key_of(node, type, incoming), std::vector<std::uint64_t>(ids.begin(), ids.end()));
    bytes_ += charge;
}

std::optional<bool> KeptFacts::find(std::string_view key) const {
    for (const auto& [kept, fact] : facts_) {
        if (kept == key) return fact;
    }
    return std::nullopt;
}

void KeptFacts::keep(std::string_view key, bool fact) {
    for (auto& [kept, held] : facts_) {
        if (kept == key) {
            held = fact;
            return;
        }
    }
    if (facts_.size() >= kMaxFacts) facts_.clear();
    facts_.emplace_back(std::string(key), fact);
}

void NodeRows::clear() {
    table_.clear();
    nodes_.clear();
    kept_ = 0;
    bytes_ = 0;
}

NodeVisit NodeRows::visit(std::uint64_t id) {
    // The one id whose id plus one is 0 is never noted, so it is read afresh every time.
    if (id + 1 == 0) return NodeVisit{};
    const Bucket& found = table_.find(id);
    if (found.id_plus_one != 0) {
        if (found.node != kNone) return NodeVisit{&nodes_[found.node], false};
        return NodeVisit{nullptr, true};
    }
    if (table_.size() >= kMaxEntries) clear();
    table_.insert(id);
    return NodeVisit{};
}

void NodeRows::keep(types::Node node, std::size_t row_bytes) {
    const std::uint64_t id = node.id.value;
    if (id + 1 == 0) return;
    // What the decoded node holds, roughly: its own size, an entry per property and label, and its values
    // counted twice over their stored bytes (a decoded value is larger than its encoding).
    const std::size_t charge = sizeof(types::Node) + sizeof(Bucket) +
                               node.properties.size() * sizeof(types::PropertyMap::Entry) +
                               node.labels.size() * sizeof(std::string) + 2 * row_bytes;
    if (bytes_ + charge > kMaxBytes) clear();
    Bucket* found = &table_.find(id);
    if (found->id_plus_one == 0) {
        if (table_.size() >= kMaxEntries) clear();
        found = &table_.insert(id);
    }
    if (found->node != kNone) {
        nodes_[found->node] = std::move(node);
    } else {
        found->node = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(std::move(node));
        ++kept_;
    }
    bytes_ += charge;
}

}  // namespace quillmere::storage::kv
