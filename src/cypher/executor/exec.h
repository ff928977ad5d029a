// Running a plan: the query entry's call into the slot engine (iter_slot/), one operator's rows as named rows
// (its internal columns included), the write test of a plan, the hop-bound check that runs before any operator,
// and UNION's row equality.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "cypher/executor/context.h"
#include "cypher/planner/ir.h"
#include "cypher/record/named_record.h"
#include "cypher/record/result_table.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::executor {

// One operator's records as named rows, each column under its schema name (see run_subtree and exec).
using Rows = std::vector<record::NamedRecord>;

// Runs `plan` inside the caller's transaction: first the hop bounds against ctx.max_traversal_depth (when not 0),
// then the plan on slot iterators, its rows a table under the root schema's names in slot order. A plan headed by
// a writing operator yields the empty table (no columns, no rows; its writes have happened). More rows to return
// than ctx.max_result_rows (not 0) fail with ConstraintViolation "result set exceeded maximum of {max} rows"; the
// rows operators pass between them, and those of subqueries, are not counted. While the plan runs, ctx.interrupt
// (when set) is installed on the connection (Connection::watch_interrupts, the previous check put back after); a
// run it stops fails with Interrupted "statement interrupted", whatever error the stop caused.
[[nodiscard]] Result<record::ResultTable> execute_with_ctx(storage::sqlite::Connection& conn,
                                                           const ir::LogicalOp& plan, const ExecContext& ctx);

// `plan` run on slot iterators, each record a row of the table under the root schema's names: what
// execute_with_ctx does with a reading plan. Stops at the first row past `max_rows` (0: no cap) with the row-cap
// error.
[[nodiscard]] Result<record::ResultTable> run_on_slot_iterators(storage::sqlite::Connection& conn,
                                                                const ir::LogicalOp& plan, const ExecContext& ctx,
                                                                std::uint64_t max_rows = 0);

// The rows of `op`, any plan (writes included), run on slot iterators (iter_slot::build_subtree) and drained
// whole before returning, each record a named row of `op`'s schema, its internal columns included.
// Schemas keep the properties ctx.statement_refs names (when null, those `op` reads). No row cap; errors of the
// subtree come back unchanged.
[[nodiscard]] Result<Rows> run_subtree(storage::sqlite::Connection& conn, const ir::LogicalOp& op,
                                       const ExecContext& ctx);

// The rows of one operator as named rows: a write or index statement other than MERGE runs as its own slot
// operators (iter_slot/write_update.h, iter_slot/write_create.h; its records as named rows of the operator's
// schema, as run_on_slot_iterators gives them), any other kind through run_subtree.
[[nodiscard]] Result<Rows> exec(storage::sqlite::Connection& conn, const ir::LogicalOp& op, const ExecContext& ctx);

// True when no operator of the tree writes.
bool is_read_only(const ir::LogicalOp& plan);

// The first Expand or ShortestPath (pre-order) whose upper hop bound exceeds `limit` (not 0), as an
// ArithmeticError/NumberOutOfRange in the phase "semantic analysis".
[[nodiscard]] Status check_depth_recursive(const ir::LogicalOp& plan, std::uint32_t limit);

// The ending of the column a full-text lookup's score goes under ("v" + the ending).
inline constexpr std::string_view kFtsScoreSuffix = ".__fts_score";
// True for a score column, which UNION's sameness leaves out.
bool is_fts_score(std::string_view name);

// UNION's sameness: columns ending ".__fts_score" ignored, the rest equal by name under grouping_key::equal
// (0.0 and -0.0 are one value), column order ignored.
bool union_rows_equal(const record::NamedRecord& a, const record::NamedRecord& b);

}  // namespace quillmere::cypher::executor
