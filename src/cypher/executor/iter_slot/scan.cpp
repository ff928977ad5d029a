// The label scan's pulls.
#include "cypher/executor/iter_slot/scan.h"

#include <optional>
#include <utility>

namespace quillmere::cypher::iter_slot {

// Each pull advances the node cursor once; its id and row are read only after next() reports a
// node, and an empty optional marks the end.
SlotStep ScanSlotIter::next_slot() {
    QM_ASSIGN_OR_RETURN(const bool has_node, nodes_.next());
    if (!has_node) return std::optional<record_v2::Record>();
    record_v2::Record record = schema_.fresh_record();
    QM_TRY(slots_.fill_from_bytes(nodes_.id(), nodes_.row(), record));
    return std::optional<record_v2::Record>(std::move(record));
}

}  // namespace quillmere::cypher::iter_slot
