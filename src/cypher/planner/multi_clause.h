// The general statement form: any sequence of MATCH, CREATE, MERGE, WITH, UNWIND, SET, REMOVE, CALL and DELETE
// clauses, optionally closed by RETURN, planned strictly in written order into one operator tree. Every statement
// form is planned in this form (clause_sequence.h).
#pragma once

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "cypher/planner/projection.h"
#include "cypher/planner/validation.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::planner::multi {

// The forms a clause sequence is written in. Every statement is planned as a clause sequence; the form keeps the
// few texts that the forms have always shown apart; every form starts from a SingleRow.
enum class StatementForm {
    Reading,    // the errors a reading statement has always given
    Writing,
    // One of the fixed shapes the grammar names apart from the general sequence (UNWIND ..., CREATE ..., MERGE ...,
    // MATCH ... SET ... [WITH ... MATCH ...], MATCH ... DELETE ..., ...), with the errors of a reading statement.
    Fixed,
};

// How one statement is planned: its form, and whether it is a subquery's body.
struct PlanOptions {
    helpers::Folding folding;  // SKIP and LIMIT counts are folded with it (helpers::Folding)
    StatementForm form = StatementForm::Writing;
    // The body of an EXISTS { ... } subquery: its first WHERE may use pattern predicates over names only the
    // enclosing query binds.
    bool in_subquery = false;
    // The names the enclosing query has in scope around a subquery (null: none): its clauses may read them beside
    // the names its own patterns bind, as the rows it runs over carry them; the OPTIONAL MATCH groups of its
    // first MATCH join only what that MATCH binds.
    const validation::Scope* outer_scope = nullptr;
};

// The plan of a clause sequence. Each clause takes the plan built so far as its input (or starts one when it is
// the first) and its result replaces it; there is no reordering across clauses: a later MATCH is always a
// CorrelatedJoin (consecutive MATCH clauses whose patterns make one chain are planned as that chain), a WHERE
// a Filter (the first MATCH's through helpers::plan_where, which may seek a list). Beside the plan it keeps,
// for this call only, the names bound so far (replaced at each WITH, kept by `WITH *`), the kind of every MATCH
// variable (a WITH keeps those it hands on, under the names it gives them), whether a WITH name may hold a node
// or relationship, the names CREATE bound and one "__anon_{}" counter for all CREATE clauses.
// The first MATCH's chains start at their cheapest nodes where every name bound before is known (not in a
// subquery without `outer_scope`), as every later clause's do.
// The connection is only read (label counts and index catalogues, by pattern planning). The statement is only
// read; everything the plan holds is copied.
// Errors (no hint, no position), besides those of the checks and planners called, unchanged:
//   SyntaxError / parse: VariableAlreadyBound for a MATCH path name already in scope, "variable `{}` already defined"
//   (Reading, Fixed) or "variable `{}` already bound" (Writing); VariableAlreadyBound "variable `{}` already
//   bound" for a CREATE lone node or relationship name already bound; VariableTypeConflict "variable `{}` already
//   defined as a scalar value" (a MATCH node or relationship name a WITH bound to a plain value; in the Reading and
//   Fixed form a hop range may take such a name); CreatingVarLength "variable-length relationships are not allowed
//   in MERGE"; for a WITH's ORDER BY over a name not in scope, validation::validate_with_order_by_scope_input's error
//   (Reading, Fixed) or UndefinedVariable "ORDER BY references a variable not in scope" (Writing);
//   UndefinedVariable with the bare name for a REMOVE item whose variable is not bound, VariableAlreadyBound "variable
//   `{}` already declared", InvalidArgumentPassingMode "implicit argument passing is not allowed with YIELD" and
//   InvalidAggregation "aggregation functions are not allowed in CALL arguments" (CALL); the first MATCH's WHERE
//   checks (helpers::check_match_where), the types of a later MATCH's WHERE and of the RETURN items (against the first
//   MATCH's kinds), and the RETURN tail's checks (helpers::checked_return_tail);
//   SemanticError / Other: "SET requires preceding MATCH", "REMOVE requires preceding MATCH", "DELETE requires
//   preceding MATCH" for those clauses written first (after their items are checked).
// On error nothing built survives.
[[nodiscard]] Result<ir::OpPtr> plan_multi_clause(storage::sqlite::Connection& conn,
                                                  const ast::MultiClauseStatement& stmt, const PlanOptions& options);

}  // namespace quillmere::cypher::planner::multi
