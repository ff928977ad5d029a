// The executor's side of the expressions that iterate or run a sub-plan: list and pattern comprehensions,
// quantifiers and EXISTS. The evaluator reaches them through eval::SubqueryEvaluator; every evaluation context the
// executor builds comes from executor::make_eval_context, so these expressions work wherever the executor evaluates
// one.
#pragma once

#include <cstdint>
#include <memory>

#include "cypher/eval/context.h"
#include "cypher/executor/context.h"
#include "cypher/planner/ir.h"
#include "storage/sqlite/connection.h"

namespace quillmere::cypher::executor {

// The executor's SubqueryEvaluator outside a statement's run. It holds no state: one instance serves every thread
// and every context.
// - [x IN list WHERE f | m] and all/any/none/single: the element row is the current row without the variable's
//   own flattened keys ("x.…"), then x set to the element. A null list gives [] (comprehension) or null
//   (quantifier); any other non-list fails with SemanticError/Other "list comprehension requires a list input"
//   or "quantifier requires a list input" (phase "semantic analysis"). A quantifier evaluates every element.
// - EXISTS { patterns WHERE w }, pattern predicates, EXISTS { statement } and [p = pattern WHERE w | m]: run as the
//   right side of an apply (sources/argument.h), a semi-apply (true at the first row) or a roll-up apply (m's value per
//   row, in a list; for the size of the comprehension the rows counted, each made and dropped), over the argument
//   layout the physical step fixed (physical::subplan_argument). Each evaluation fills the argument record by slot from
//   the current row: the columns of that name, the variables of the comprehensions and quantifiers around, the
//   properties read of each whole entity the row keeps under "v.__entity", and a comprehension's bare node value laid
//   out as a matched node's keys; an argument column the row has nothing for is null.
// A subquery whose rows are the relationships of one hop from the node its argument binds, the far end tested for
// labels alone (an existence test, or a comprehension of a literal), answers from that node's degree over the hop once
// its evaluations have read as much as one pass over the hop's relationships costs: the pass reads every node's degree
// (counting relationships whose far end carries the labels) and each later row looks its node up, a node the pass did
// not list having none; the size of such a comprehension is then that degree. A row that binds no node, or comes after
// the statement wrote, is read as before.
// Within a statement's run (statement_subplans) each subquery has the physical plan the statement's planning made
// for it (physical::SubplanPlan); its operator tree is built at its first evaluation and rewound for each later
// one, under the statement's context and state (its parameters, pattern cache, memory and work budgets). A subquery
// without such a plan (outside a statement's run, or under a state made without the physical plan) is planned at
// its first evaluation, over the layout of the row it meets then, and kept for the later ones; outside a
// statement's run each evaluation is a statement of its own (nested_context). Planning and execution errors come
// back unchanged as the expression's error, at the evaluation.
eval::SubqueryEvaluator& evaluator();

// The evaluator of the subqueries of one run of the physical plan `plan` (null: no plan's subqueries known, each
// planned at its first evaluation) under `ctx` and `state`, which make_eval_context hands to every context of the
// run once it is the state's subplans. All three are borrowed and must outlive it.
std::unique_ptr<eval::SubqueryEvaluator> statement_subplans(const ExecContext& ctx, QueryState& state,
                                                            const physical::Plan* plan);

// The passes over every node's degrees that subqueries answered from them have made, over the process (a count of
// work).
std::uint64_t subquery_degree_passes();
// The rows subqueries answered from such a pass, over the process (a count of work).
std::uint64_t subquery_degree_answers();

// What a run nested in the evaluation `outer` belongs to (an EXISTS, a pattern comprehension) is given: no row cap
// and its own budgets, but the enclosing statement's parameters and clock. Its state then borrows the enclosing
// statement's pattern cache (outer.regexes()).
ExecContext nested_context(const eval::EvalContext& outer);

}  // namespace quillmere::cypher::executor
