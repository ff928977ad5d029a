// The slots an expansion writes for its destination nodes, written from the connection's kept node rows
// (storage::kv::NodeRows) when a node was read before, in this statement or an earlier one, while the data has
// not changed.
#pragma once

#include <cstdint>
#include <span>

#include "cypher/executor/iter_slot/convert.h"
#include "cypher/record/slot_record.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::iter_slot {

// Writes nodes into records as NodeSlots::fill_from_bytes does from their stored rows. A node's first visit on
// the connection is only noted and its row decoded in part; on its second the whole row is decoded and kept on
// the connection, and later visits (by any operator, in any statement) write from it until the data changes
// (see NodeRows::current). Outside a transaction every visit reads the row. Borrows `conn` and `slots`, which
// must outlive it. One thread at a time.
class NodeSlotCache {
  public:
    NodeSlotCache(storage::sqlite::Connection& conn, const NodeSlots& slots) : conn_(&conn), slots_(&slots) {}
    NodeSlotCache(const NodeSlotCache&) = delete;
    NodeSlotCache& operator=(const NodeSlotCache&) = delete;

    // Writes node `id` into `record` (as wide as the slots' schema). Errors: NodeNotFound when the node has no
    // row (`record` is then left as it was); the decoder's Serialization error (`record` may be partly written).
    [[nodiscard]] Status fill(types::NodeId id, record_v2::Record& record);

  private:
    storage::sqlite::Connection* conn_;
    const NodeSlots* slots_;
};

// The whole node a stored node row decodes to: its labels and every property, a key stored twice holding its
// later value. Fails with the decoder's Serialization error.
[[nodiscard]] Result<types::Node> decode_whole_node(types::NodeId id, std::span<const std::uint8_t> bytes);

}  // namespace quillmere::cypher::iter_slot
