// The slot of a path operator's variable in its schema, which the planner always gives it.
#pragma once

#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "cypher/eval/context.h"
#include "cypher/executor/bound_predicate.h"
#include "cypher/executor/operator.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "storage/sqlite/connection.h"
#include "types/internal_error.h"
#include "types/memory_budget.h"

namespace quillmere::cypher::executor::expansion {

inline record::SlotId slot_of(const record::RecordSchema& schema, const std::string& name) {
    const std::optional<record::SlotId> slot = schema.find(name);
    if (!slot) throw InternalError("path schema lacks the path variable");
    return *slot;
}

}  // namespace quillmere::cypher::executor::expansion
