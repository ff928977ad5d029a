// Where a write's input is read whole before the write: an Eager under the write wherever its input, while it is
// pulled, reads what the write may change (input_reads.h); elsewhere the input's rows stream into the write. And
// which writes hand no rows on: the root of a writing statement, whose rows nothing reads.
#pragma once

#include <span>

#include "cypher/planner/ir.h"
#include "cypher/planner/validation.h"
#include "types/result.h"

namespace quillmere::cypher::planner::eager {

// The input of a SET, REMOVE or DELETE: `input` (owned) under an Eager when it reads anything of the store while
// pulled, else unchanged. Fails only when the plan would grow too tall.
[[nodiscard]] Result<ir::OpPtr> update_input(ir::OpPtr input);

// The input of a CREATE after other clauses whose create operators are `ops` and whose input binds the names in
// `bound`: `input` (owned) under an Eager unless it reads nothing of the store while pulled, or reads nodes alone
// while the pattern creates relationships between bound nodes only. Fails only when the plan would grow too tall.
[[nodiscard]] Result<ir::OpPtr> create_input(ir::OpPtr input, std::span<const ir::OpPtr> ops,
                                             const validation::Scope& bound);

// Marks `plan`'s root, when it writes, as handing no rows on: a writing statement returns none of them.
void drop_root_rows(ir::LogicalOp& plan);

}  // namespace quillmere::cypher::planner::eager
