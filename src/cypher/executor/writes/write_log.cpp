// The statement's record of changed entities.
#include "cypher/executor/writes/write_log.h"

namespace quillmere::cypher::executor::writes {

namespace {

// What one entry holds, about: the key, the count and the container's own node.
constexpr std::uint64_t kNodeEntryBytes = 48;
// Covers only the fixed part of an entry. note_edge adds the length of the type, so a type of 5
// characters is charged 96 + 5 = 101 bytes.
constexpr std::uint64_t kEdgeEntryBytes = 96;

}  // namespace

Status WriteLog::note_node(types::NodeId id, types::MemoryBudget& memory) {
    const auto found = nodes_.find(id.value);
    if (found != nodes_.end()) {
        // A repeated change moves the count forward and charges nothing, since the entry was paid
        // for when it was first made.
        found->second = ++epoch_;
        return ok_status();
    }
    // The charge comes before the count moves and before the insert, so a refused charge leaves
    // both the map and epoch_ as they were.
    QM_TRY(memory.charge(kNodeEntryBytes));
    nodes_.emplace(id.value, ++epoch_);
    return ok_status();
}

Status WriteLog::note_edge(types::NodeId src, types::NodeId dst, std::string_view type, types::MemoryBudget& memory) {
    // The view borrows `type`; a string is built only when a new entry is stored.
    const auto found = edges_.find(EdgeKeyView{src.value, dst.value, type});
    if (found != edges_.end()) {
        found->second = ++epoch_;
        return ok_status();
    }
    QM_TRY(memory.charge(kEdgeEntryBytes + type.size()));
    edges_.emplace(EdgeKey{src.value, dst.value, std::string(type)}, ++epoch_);
    return ok_status();
}

std::uint64_t WriteLog::node_changed_at(types::NodeId id) const {
    if (nodes_.empty()) return 0;
    const auto found = nodes_.find(id.value);
    // 0 cannot be mistaken for a real count, because the first change noted gets 1.
    return found != nodes_.end() ? found->second : 0;
}

std::uint64_t WriteLog::edge_changed_at(types::NodeId src, types::NodeId dst, std::string_view type) const {
    if (edges_.empty()) return 0;
    const auto found = edges_.find(EdgeKeyView{src.value, dst.value, type});
    return found != edges_.end() ? found->second : 0;
}

}  // namespace quillmere::cypher::executor::writes
