// Running a plan: the query entry's call into the operators, one operator's rows as a table (its
// internal columns included), the write test of a plan, the hop-bound check that runs before any operator, and the
// name of a full-text lookup's score column.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "cypher/executor/context.h"
#include "cypher/planner/ir.h"
#include "cypher/record/result_table.h"
#include "storage/sqlite/connection.h"
#include "types/memory_budget.h"
#include "types/result.h"

namespace quillmere::cypher::executor {

class Operator;

// Runs `plan` inside the caller's transaction: first the hop bounds against ctx.max_traversal_depth (when not 0), then
// the plan's operators under a state of its own (QueryState), its rows a table under the root schema's names in
// slot order. A plan headed by a writing operator yields the empty table (no columns, no rows; its writes have
// happened). More rows to return than ctx.max_result_rows (not 0) fail with ConstraintViolation "result set exceeded
// maximum of {max} rows"; the rows operators pass between them, and those of subqueries, are not counted. While the
// plan runs, ctx.interrupt (when set) is installed on the connection (Connection::watch_interrupts, the previous check
// put back after); a run it stops fails with Interrupted "statement interrupted", whatever error the stop caused. The
// run's memory budget is installed too (ChargedWrites), so what its writes hold counts against ctx.max_query_memory.
[[nodiscard]] Result<record::ResultTable> execute_with_ctx(storage::sqlite::Connection& conn,
                                                           const ir::LogicalOp& plan, const ExecContext& ctx);

// The records of `plan`, any plan or subtree (writes included), run on its operators under `ctx` and `state`
// (its statement_refs when set, else the references the plan makes), each record a row of the table under the
// root schema's names in slot order, its internal columns included: what execute_with_ctx does with a reading
// plan. Stops at the first row past `max_rows` (0: no cap) with the row-cap error.
[[nodiscard]] Result<record::ResultTable> run_tree(storage::sqlite::Connection& conn,
                                                   const ir::LogicalOp& plan, const ExecContext& ctx,
                                                   QueryState& state, std::uint64_t max_rows = 0);

// The records `root` gives from its next pull on, as a table under its schema's names; past `max_rows` (0: no cap)
// the row-cap error "result set exceeded maximum of {max} rows".
[[nodiscard]] Result<record::ResultTable> read_table(Operator& root, std::uint64_t max_rows);

// Installs the host's interrupt check `check` (null: none) on `conn` for its lifetime, the previous one put back
// after. A handle: it neither copies nor moves.
class InterruptWatch {
  public:
    InterruptWatch(storage::sqlite::Connection& conn, const storage::sqlite::InterruptCheck* check)
        : conn_(conn), previous_(conn.watch_interrupts(check)) {}
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
    ~InterruptWatch() { conn_.watch_interrupts(previous_); }

  private:
    storage::sqlite::Connection& conn_;
    const storage::sqlite::InterruptCheck* previous_;
};

// Installs the memory budget `budget` of a run on `conn` for its lifetime (Connection::charge_writes_to: the rows
// storage writes meanwhile are charged to it), the previous one put back after. A handle: it neither copies nor
// moves. The budget must outlive it.
class ChargedWrites {
  public:
    ChargedWrites(storage::sqlite::Connection& conn, types::MemoryBudget& budget)
        : conn_(conn), previous_(conn.charge_writes_to(&budget)) {}
    ChargedWrites(const ChargedWrites&) = delete;
    ChargedWrites& operator=(const ChargedWrites&) = delete;
    ~ChargedWrites() { conn_.charge_writes_to(previous_); }

  private:
    storage::sqlite::Connection& conn_;
    types::MemoryBudget* previous_;
};

// The first Expand or ShortestPath (pre-order) whose upper hop bound exceeds `limit` (not 0), as an
// ArithmeticError/NumberOutOfRange in the phase "semantic analysis".
[[nodiscard]] Status check_depth_recursive(const ir::LogicalOp& plan, std::uint32_t limit);

// The ending of the column a full-text lookup's score goes under ("v" + the ending).
inline constexpr std::string_view kFtsScoreSuffix = ".__fts_score";

}  // namespace quillmere::cypher::executor
