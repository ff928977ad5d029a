// Dropping a value that may hold the last reference to millions of others: destroying them and unmapping their
// buffer takes tens of milliseconds, so a statement that drops such a list hands it to its reclaimer instead and
// goes on (or reaches its caller, when it was asked to stop).
#pragma once

#include <utility>

#include "types/reclaimer.h"
#include "types/value.h"

namespace quillmere::types {

// When `value` is a list that no other value shares and whose buffer takes at least Reclaimer::kHandOverBytes, hands
// it to `reclaimer` (null: none) and leaves `value` Null; leaves any other value as it is, for its holder to drop
// as usual. Costs a kind test for anything but a list. A moved-from value (an emptied box, as a record handed
// back may hold) is left as it is. Never throws.
inline void hand_over_if_long(Reclaimer* reclaimer, Value& value) noexcept {
    // The count first: an emptied box has no owner and no payload to look at.
    if (reclaimer == nullptr || value.kind() != Value::Kind::List || value.payload_owners() != 1) return;
    if (value.if_list()->capacity() * sizeof(Value) < Reclaimer::kHandOverBytes) return;
    // The list itself goes, not the value holding it: the reclaimer frees a vector a piece at a time.
    List list = std::move(*value.mutable_list());
    value = Value();
    reclaimer->free_later(std::move(list));
}

}  // namespace quillmere::types
