// CREATE after other clauses: the pattern's elements once per input record, the input taken a part at a time (the
// plan holds it in an Eager where it reads what the pattern writes). Its records are handed on once every record has
// run, or, where its rows are dropped, none are kept.
#pragma once

#include "cypher/executor/context.h"
#include "cypher/executor/operator.h"
#include "cypher/planner/ir.h"
#include "cypher/record/slot_record.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::executor::writes {

// The operator of `op` over its built `input`, its records in `schema`; as build_create's (create.h).
[[nodiscard]] OperatorPtr build_match_create(storage::sqlite::Connection& conn, const ir::MatchCreate& op,
                                             OperatorPtr input, record::RecordSchema schema,
                                             const executor::ExecContext& ctx, executor::QueryState& state);

}  // namespace quillmere::cypher::executor::writes
