// The executor's side of the expressions that iterate or run a sub-plan: list and pattern comprehensions,
// quantifiers and EXISTS. The evaluator reaches them through eval::SubqueryEvaluator; every evaluation context the
// executor builds comes from make_eval_context, so these expressions work wherever the executor evaluates one.
#pragma once

#include "cypher/eval/context.h"
#include "cypher/executor/context.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::executor::subquery {

// The executor's SubqueryEvaluator. It holds no state: one instance serves every thread and every context.
// - [x IN list WHERE f | m] and all/any/none/single: the element row is the current row without the variable's
//   own flattened keys ("x.…"), then x set to the element. A null list gives [] (comprehension) or null
//   (quantifier); any other non-list fails with SemanticError/Other "list comprehension requires a list input"
//   or "quantifier requires a list input" (phase "semantic analysis"). A quantifier evaluates every element.
// - EXISTS { patterns WHERE w } and pattern predicates: the patterns planned, then util::execute_first_match
//   with the current row's bare columns as seeds; the WHERE sees the candidate row and the current row's
//   columns it lacks.
// - EXISTS { statement }: planned as a subquery and run correlated with the current row (fresh context).
// - [p = pattern WHERE w | m]: the pattern planned (WHERE as a Filter), run correlated with the current row
//   (fresh context: no row cap), and m evaluated over the current row overlaid with each result row.
// The row an EXISTS or a pattern comprehension runs against holds, beside the current row's columns, the
// properties of every whole entity the row keeps under "v.__entity" as "v.k" keys, so a variable the subquery binds
// again shows every property, however few the streamed row names.
// Planning and execution errors come back unchanged as the expression's error.
eval::SubqueryEvaluator& evaluator();

// An evaluation context over `conn`, the parameter map and pattern cache of `ctx` (ExecContext::regexes()) and
// evaluator(). `conn` and `ctx` must outlive it.
eval::EvalContext make_eval_context(storage::sqlite::Connection& conn, const ExecContext& ctx);

// A fresh context for a run nested in the evaluation `outer` belongs to (an EXISTS, a pattern comprehension): no
// row cap and its own budgets, but the enclosing statement's parameters and pattern cache.
ExecContext nested_context(const eval::EvalContext& outer);

}  // namespace quillmere::cypher::executor::subquery
