// The kept node rows: a table of visited node ids in the connection's slot, checked against the connection's
// stamp on every use.
#include "storage/kv/node_rows.h"

#include <memory>
#include <string>
#include <utility>

#include "storage/sqlite/data_stamp.h"

namespace quillmere::storage::kv {

// What the connection's slot holds: the rows and what they were read under.
struct NodeRowsState {
    NodeRows rows;
    KeptFacts facts;
    // Any write of the connection may change a node row or a fact.
    sqlite::DataStamp stamp{{sqlite::Commits::Every, sqlite::OwnWrites::Any}};
};

namespace {

void destroy_state(NodeRowsState* state) { std::unique_ptr<NodeRowsState> doomed(state); }

}  // namespace

NodeRows* NodeRows::current(sqlite::Connection& conn) {
    sqlite::Connection::NodeRowsSlot& slot = conn.node_rows_slot();
    if (slot == nullptr) {
        if (!conn.open_data_version()) return nullptr;
        slot = {std::make_unique<NodeRowsState>().release(), &destroy_state};
    }
    NodeRowsState& state = *slot;
    const Result<bool> holds = state.stamp.renew(conn);
    if (!holds.ok() || !holds.value()) {
        state.rows.clear();
        state.facts.clear();
    }
    if (!state.stamp.is_set()) return nullptr;
    // Rows are kept after this call returns: as if learned now.
    state.stamp.note_learned(conn);
    return &state.rows;
}

KeptFacts* KeptFacts::current(sqlite::Connection& conn) {
    if (NodeRows::current(conn) == nullptr) return nullptr;
    return &conn.node_rows_slot()->facts;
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
