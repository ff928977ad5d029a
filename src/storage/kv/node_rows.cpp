// The kept node rows: a table of visited node ids in the connection's slot, checked against the connection's
// counters and the database's data version on every use.
#include "storage/kv/node_rows.h"

#include <memory>
#include <string>
#include <utility>

#include <sqlite3.h>

namespace quillmere::storage::kv {

// What the connection's slot holds: the rows and what they were read under.
struct NodeRowsState {
    NodeRows rows;
    KeptFacts facts;
    bool is_valid = false;  // false: nothing kept may be trusted (new, or forgotten)
    std::int64_t changes = 0;
    std::uint64_t rollbacks = 0;
    unsigned int data_version = 0;
    std::uint64_t forgotten = 0;  // calls of forget_node_rows
};

namespace {

void destroy_state(NodeRowsState* state) { std::unique_ptr<NodeRowsState> doomed(state); }

}  // namespace

NodeRows* NodeRows::current(sqlite::Connection& conn) {
    const std::optional<unsigned int> data_version = conn.open_data_version();
    if (!data_version) return nullptr;
    sqlite3* db = conn.handle();
    sqlite::Connection::NodeRowsSlot& slot = conn.node_rows_slot();
    if (slot == nullptr) slot = {std::make_unique<NodeRowsState>().release(), &destroy_state};
    NodeRowsState& state = *slot;
    // Every INSERT, UPDATE and DELETE the connection has run since it opened, rolled back or not.
    const std::int64_t changes = sqlite3_total_changes64(db);
    const std::uint64_t rollbacks = conn.rollback_count();
    if (!state.is_valid || state.changes != changes || state.rollbacks != rollbacks ||
        state.data_version != *data_version) {
        state.rows.clear();
        state.facts.clear();
        state.is_valid = true;
        state.changes = changes;
        state.rollbacks = rollbacks;
        state.data_version = *data_version;
    }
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

void forget_node_rows(sqlite::Connection& conn) {
    sqlite::Connection::NodeRowsSlot& slot = conn.node_rows_slot();
    // Made when missing, so that the count holds every call.
    if (slot == nullptr) slot = {std::make_unique<NodeRowsState>().release(), &destroy_state};
    slot->is_valid = false;
    ++slot->forgotten;
}

std::uint64_t forgotten_count(sqlite::Connection& conn) {
    return conn.node_rows_slot() != nullptr ? conn.node_rows_slot()->forgotten : 0;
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
