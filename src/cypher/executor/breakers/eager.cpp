// Eager on slot records.
#include "cypher/executor/breakers/eager.h"
#include "cypher/executor/operator.h"

#include <optional>
#include <utility>

namespace quillmere::cypher::executor::breakers {

// Buffers the whole input on the first pull, then moves one record out per pull, releasing its
// charge as it goes.
RowStep Eager::next() {
    if (!is_read_) {
        // Set before the loop, so a pull after a failed one does not read the input again.
        is_read_ = true;
        while (true) {
            QM_ASSIGN_OR_RETURN(std::optional<record::Record> record, input_->next());
            if (!record) break;
            QM_TRY(held_.grow_values(*record));
            records_.push_back(std::move(*record));
        }
        current_as_of_ = input_->rows_current_as_of();
    }
    // After the clear both sides are 0, so further pulls end here too.
    if (next_ == records_.size()) {
        records_.clear();
        next_ = 0;
        held_.reset();
        return std::optional<record::Record>();
    }
    // Must precede the move, which takes the values being measured.
    held_.shrink_values(records_[next_]);
    return std::optional<record::Record>(std::move(records_[next_++]));
}

void Eager::rewind() {
    is_read_ = false;
    current_as_of_.reset();
    records_.clear();
    next_ = 0;
    held_.reset();
    input_->rewind();
}

}  // namespace quillmere::cypher::executor::breakers
