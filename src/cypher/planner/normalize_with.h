// A rewrite of the syntax tree run before a statement is planned: a WITH that only passes variables on is taken
// out, so the clauses around it plan as if written without it.
#pragma once

#include <optional>

#include "cypher/ast/ast.h"

namespace quillmere::cypher::planner::normalize {

// A copy of `stmt`, a statement that only reads (MATCH, WITH and UNWIND clauses and a RETURN), without the WITH
// clauses that only pass variables on, where taking one out changes nothing a user sees; nothing when none goes,
// or when `stmt` writes or calls a procedure. A WITH goes when
//   - its items are `*` alone, or variables in scope each with or without an alias, no name given twice, and an
//     alias names nothing in scope before it; it has no DISTINCT, ORDER BY, SKIP, LIMIT or WHERE;
//   - the clauses after it, up to and with the items and ORDER BY of the next WITH, name none of the variables it
//     drops (such a name would be a new variable there), read none through `*` where it drops or renames one,
//     and hold no EXISTS { } subquery;
//   - each rename written back (q read as the p of `p AS q`) is caught by no comprehension or quantifier that
//     binds p, and an item of RETURN or of a later WITH whose expression it changes keeps its column name
//     through an alias;
//   - the type checks the planner runs on the later patterns, their WHEREs and the RETURN items pass with what is
//     known of the variables without the WITH (they run with less behind it), so no statement fails that did not.
// Meant for a statement planned on its own: the names of an enclosing query are not known here. Never fails;
// `stmt` is only read.
std::optional<ast::MultiClauseStatement> drop_pass_through_withs(const ast::MultiClauseStatement& stmt);

}  // namespace quillmere::cypher::planner::normalize
