// The one check that every name a statement reads is bound where it is read, over every statement form and every
// clause. A name nothing binds would otherwise evaluate to null and the statement would report success.
#pragma once

#include "cypher/ast/ast.h"
#include "cypher/procedure/procedure.h"
#include "types/result.h"

namespace quillmere::cypher::planner::validation {

// Walks the clauses of `stmt` in written order (EXPLAIN looked through, each UNION arm from the same start) with
// the names bound so far, and fails at the first name read where nothing binds it: a variable, the variable of a
// property read or a label test, the variable of a SET or REMOVE item. What binds: MATCH and OPTIONAL MATCH
// patterns (their inline properties read the names of their own clause as well), CREATE patterns (element by
// element), MERGE patterns, UNWIND, the YIELD of a CALL (YIELD * the outputs of the procedure, taken from
// `procedures`, else from the built-ins; a procedure known to neither leaves every name readable until a WITH
// replaces them). A WITH replaces the names by those it projects (an alias, a bare variable, `*` keeping all).
// ORDER BY reads the projected names and, unless the projection aggregates or is DISTINCT, the names before it;
// otherwise the names its non-aggregating items read, and an aggregate call's arguments the names before it.
// The variable of a comprehension or quantifier and the variables of a pattern comprehension, EXISTS pattern or
// pattern predicate are bound in their bodies only; an EXISTS { } subquery starts from the names around it.
// Parameters and `*` are no names.
// Fails with SyntaxError(UndefinedVariable) at parse, the message the name itself, with the hint and position
// helpers::undefined_variable_error_with_props gives (no position for a SET or REMOVE item's variable). `stmt` is
// only read. Expressions are walked on a heap work list; each nested EXISTS { } subquery costs one frame.
[[nodiscard]] Result<void> check_statement_names(const ast::Statement& stmt,
                                                 const procedure::ProcedureRegistry& procedures);

}  // namespace quillmere::cypher::planner::validation
