// The label scan's pulls.
#include "cypher/executor/iter_slot/scan.h"

#include <optional>
#include <utility>

namespace quillmere::cypher::iter_slot {

SlotStep ScanSlotIter::next_slot() {
    // The cursor moves on at the pull after the one that gave its node, so a consumer that stops pulling leaves
    // the next page unread.
    if (!is_started_) {
        cursor_.seek_to_first();
        is_started_ = true;
    } else if (cursor_.valid()) {
        cursor_.next();
    }
    if (!cursor_.valid()) {
        if (!cursor_.status().ok()) return cursor_.status().error();
        return std::optional<record_v2::Record>();
    }
    record_v2::Record record = schema_.fresh_record();
    QM_TRY(slots_.fill_from_bytes(cursor_.id(), cursor_.record(), record));
    return std::optional<record_v2::Record>(std::move(record));
}

}  // namespace quillmere::cypher::iter_slot
