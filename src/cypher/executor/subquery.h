// The executor's side of the expressions that iterate or run a sub-plan: list and pattern comprehensions,
// quantifiers and EXISTS. The evaluator reaches them through eval::SubqueryEvaluator; every evaluation context the
// executor builds comes from make_eval_context, so these expressions work wherever the executor evaluates one.
#pragma once

#include "cypher/eval/context.h"
#include "cypher/executor/context.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::executor::subquery {

// The executor's SubqueryEvaluator outside a statement's run. It holds no state: one instance serves every thread
// and every context.
// - [x IN list WHERE f | m] and all/any/none/single: the element row is the current row without the variable's
//   own flattened keys ("x.…"), then x set to the element. A null list gives [] (comprehension) or null
//   (quantifier); any other non-list fails with SemanticError/Other "list comprehension requires a list input"
//   or "quantifier requires a list input" (phase "semantic analysis"). A quantifier evaluates every element.
// - EXISTS { patterns WHERE w } and pattern predicates: the patterns planned (WHERE as a Filter) and run on the slot
//   engine as the right side of an Apply whose argument is the current row (iter_slot/argument.h): a node
//   variable the row binds seeds the plan's source of it; the WHERE sees the candidate row and the row's columns.
//   True at the first row (a semi-apply).
// - EXISTS { statement }: planned as a subquery and run the same way.
// - [p = pattern WHERE w | m]: the pattern planned (WHERE as a Filter), run the same way over the current row
//   without its generated columns and with node values flattened into the keys a match binds, and m evaluated
//   over each row, which carries the current row's columns.
// The row an EXISTS or a pattern comprehension runs against holds, beside the current row's columns, the
// properties of every whole entity the row keeps under "v.__entity" as "v.k" keys, so a variable the subquery binds
// again shows every property, however few the streamed row names.
// Within a statement's run (make_eval_context) these plan each subplan once, at its first evaluation, keep it and
// its slot tree with the statement's context, and run it under that context (its parameters, pattern cache,
// memory and work budgets); here, outside one, each evaluation is a statement of its own (nested_context).
// Planning and execution errors come back unchanged as the expression's error.
eval::SubqueryEvaluator& evaluator();

// An evaluation context over `conn`, the parameter map, pattern cache (ExecContext::regexes()) and clock of `ctx`
// and the statement's subplans (ctx.subplans, made at the first call). `conn` and `ctx` must outlive it, and `ctx`
// must not move while a context made from it evaluates.
eval::EvalContext make_eval_context(storage::sqlite::Connection& conn, const ExecContext& ctx);

// A fresh context for a run nested in the evaluation `outer` belongs to (an EXISTS, a pattern comprehension): no
// row cap and its own budgets, but the enclosing statement's parameters, pattern cache and clock.
ExecContext nested_context(const eval::EvalContext& outer);

}  // namespace quillmere::cypher::executor::subquery
