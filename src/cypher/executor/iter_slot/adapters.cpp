// The adapters between slot records and named rows.
#include "cypher/executor/iter_slot/adapters.h"

#include <optional>

#include "cypher/executor/iter_slot/convert.h"

namespace quillmere::cypher::iter_slot {

// Each call pulls one item from the input and converts it to the other row form; an empty optional
// passes through as the end of the stream, and an error goes straight back to the caller.
iter::Step SlotToNamedAdapter::next_record() {
    QM_ASSIGN_OR_RETURN(std::optional<record_v2::Record> record, input_->next_slot());
    if (!record) return std::optional<record::NamedRecord>();
    return std::optional<record::NamedRecord>(materialize_named(input_->schema().names(), *record));
}

SlotStep NamedToSlotAdapter::next_slot() {
    QM_ASSIGN_OR_RETURN(std::optional<record::NamedRecord> row, input_->next_record());
    if (!row) return std::optional<record_v2::Record>();
    return std::optional<record_v2::Record>(named_to_slot(schema_.names(), *row));
}

}  // namespace quillmere::cypher::iter_slot
