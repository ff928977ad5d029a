// The estimated bytes a breaker holds for one kept record, with its sort keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/eval/context.h"
#include "cypher/executor/bound_predicate.h"
#include "cypher/executor/context.h"
#include "cypher/executor/convert.h"
#include "cypher/executor/flat_rows.h"
#include "cypher/executor/operator.h"
#include "cypher/executor/run.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "cypher/record/variable_layout.h"
#include "cypher/schema_infer/schema_infer.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"

namespace quillmere::cypher::executor::breakers {

// The estimated bytes of a held record, with its sort keys.
inline std::uint64_t held_bytes(std::span<const types::Value> record, std::span<const types::Value> keys = {}) {
    const std::uint64_t with_keys = keys.empty() ? 0 : types::values_bytes(keys);
    return types::values_bytes(record) + with_keys;
}

}  // namespace quillmere::cypher::executor::breakers
