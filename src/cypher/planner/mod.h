// The doors into the planner: a whole statement into the plan the executor runs (or EXPLAIN prints), and the
// statement of an EXISTS { ... } subquery into the plan the evaluator runs. Both dispatch to the statement
// planners, then run the passes over the result. Neither keeps state between calls.
#pragma once

#include <cstdint>
#include <span>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "cypher/planner/passes.h"
#include "cypher/planner/projection.h"
#include "cypher/planner/validation.h"
#include "cypher/procedure/procedure.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::eval {
class SubqueryEvaluator;
}  // namespace quillmere::cypher::eval

namespace quillmere::cypher::planner {

// The plan of `stmt`. EXPLAIN is looked through (the explained statement's plan is returned; printing it is the
// caller's business). A CALL goes to statement::plan_call, the one reader of `procedures` and `params` (the
// query's parameter map, null when the caller passed none); every other kind to statement::plan_inner with
// subquery mode off. A successful plan then goes through the passes (passes.h) that `switches` leaves on. The
// connection is only read (label counts, index catalogues). Errors come unchanged from the statement planners;
// after them the entry adds two checks of the whole statement, subqueries included: an unknown function
// (validation::check_unknown_functions, not for a CALL) and a name read where nothing binds it
// (validation::check_statement_names, which reads `procedures` for the outputs of CALL ... YIELD *). No pass runs
// after an error.
// SKIP and LIMIT counts are folded with `params` and `subqueries` (the evaluator of comprehensions, quantifiers
// and EXISTS a count may hold; null: those fail as not built), both borrowed for the call.
[[nodiscard]] Result<ir::OpPtr> plan_with_procedures(storage::sqlite::Connection& conn, const ast::Statement& stmt,
                                                     const procedure::ProcedureRegistry& procedures,
                                                     const types::PropertyMap* params,
                                                     eval::SubqueryEvaluator* subqueries = nullptr,
                                                     const passes::PassSwitches& switches = {});

// The plan of the statement inside EXISTS { ... }: statement::plan_inner with subquery mode on, then the same
// passes, its SKIP and LIMIT counts folded with `folding` (the enclosing statement's parameters and subquery
// evaluator). Takes no procedures (a CALL inside fails as plan_inner says). `outer_scope` (null: none) holds the
// names in scope around the subquery, which it may read (multi::PlanOptions::outer_scope).
[[nodiscard]] Result<ir::OpPtr> plan_subquery(storage::sqlite::Connection& conn, const ast::Statement& stmt,
                                              const helpers::Folding& folding = {},
                                              const validation::Scope* outer_scope = nullptr);

// The plan of the patterns of an EXISTS { patterns } or a pattern comprehension: pattern::plan_patterns, each
// chain from its cheapest node, a name of `bound` (the names around the subquery; null: not known) counting as
// one row.
[[nodiscard]] Result<ir::OpPtr> plan_pattern_subquery(storage::sqlite::Connection& conn,
                                                      std::span<const ast::Pattern> patterns,
                                                      const validation::Scope* bound = nullptr);

// How many times the three entries above have been called in this process, by every thread: a count for tests
// that check how often a statement is planned.
std::uint64_t plans_made();

}  // namespace quillmere::cypher::planner
