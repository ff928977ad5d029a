// Eager on slot records.
#include "cypher/executor/iter_slot/eager.h"

#include <optional>
#include <utility>

namespace quillmere::cypher::iter_slot {

// Drains the input into records_ and bytes_, parallel vectors indexed by next_, then moves out one
// record per call.
SlotStep EagerSlotIter::next_slot() {
    if (!is_read_) {
        is_read_ = true;
        while (true) {
            QM_ASSIGN_OR_RETURN(std::optional<record_v2::Record> record, input_->next_slot());
            if (!record) break;
            const std::uint64_t bytes = types::values_bytes(*record);
            QM_TRY(held_.grow(bytes));
            bytes_.push_back(bytes);
            records_.push_back(std::move(*record));
        }
    }
    if (next_ == records_.size()) {
        records_.clear();
        bytes_.clear();
        next_ = 0;
        held_.reset();
        return std::optional<record_v2::Record>();
    }
    // The charge falls as records leave: with 100 and 50 bytes held, handing on the first leaves
    // 50.
    held_.shrink(bytes_[next_]);
    return std::optional<record_v2::Record>(std::move(records_[next_++]));
}

// Clearing is_read_ makes the next pull drain the rewound input again.
void EagerSlotIter::rewind() {
    is_read_ = false;
    records_.clear();
    bytes_.clear();
    next_ = 0;
    held_.reset();
    input_->rewind();
}

}  // namespace quillmere::cypher::iter_slot
