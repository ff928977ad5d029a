// The executor's entries for EXISTS and pattern comprehensions: the first-match test of an EXISTS pattern and the
// correlated runs of a subquery or a comprehension's pattern, each under a fresh context of its own
// (subquery::nested_context: the enclosing statement's parameters and pattern cache, budgets of its own).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cypher/executor/context.h"
#include "cypher/executor/exec.h"
#include "cypher/planner/ir.h"
#include "cypher/record/named_record.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::executor::util {

// Values a match must agree with: a row agrees when every seed whose name it holds has an equal value there
// (types::Value equality; a node variable is held as its id). Seeds the row does not hold are ignored.
using SeedBindings = std::vector<std::pair<std::string, types::Value>>;

// True when `plan` has a row that agrees with `seeds`. Chains of Filter and Expand over a Scan or IndexLookup are
// searched depth first (a heap work list, one level per operator) and stop at the first agreeing row; a Scan or
// IndexLookup whose variable a seed binds to an integer id reads just that node when it qualifies (label; index
// keys under `=` and the residual), nothing otherwise. Rows that disagree with a seed are dropped before any
// Filter above them is evaluated. A Filter's predicate sees the row followed by the entries of `visible` it lacks
// (the current row of the EXISTS, flattened keys included). An Expand whose relationship variable `visible` binds
// follows that relationship (or list of them) only. Any other plan runs whole (execute) and is then tested row
// by row. Expansion is the interpreter's (bound destinations compared, walks over every listed type at once);
// the whole search is one query under `ctx`, a fresh context of its own: all its walks, from every candidate row,
// charge one work count against its budget; no row cap. Its evaluations read ctx's parameters and pattern cache.
// Errors of storage, of the plan and of evaluation are returned unchanged, never read as false.
[[nodiscard]] Result<bool> execute_first_match(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                               const SeedBindings& seeds, const record::NamedRecord& visible,
                                               const ExecContext& ctx = ExecContext());

// True when `plan`, run correlated with `outer` under `ctx` (a fresh context of its own), yields a row. The whole
// plan runs, as one query: its walks share that context's work count.
[[nodiscard]] Result<bool> exec_correlated_exists(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                                  const record::NamedRecord& outer, const ExecContext& ctx);

// The rows of `plan` run correlated with `outer` under `ctx`, a fresh context of its own (no row cap, the default
// budget, one work count for all the plan's walks).
[[nodiscard]] Result<Rows> exec_correlated_subquery(storage::sqlite::Connection& conn, const ir::LogicalOp& plan,
                                                    const record::NamedRecord& outer, const ExecContext& ctx);

}  // namespace quillmere::cypher::executor::util
