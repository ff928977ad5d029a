// A rewrite of the syntax tree run before a statement is planned: the WHERE of a WITH that only passes the
// variables of the MATCH before it on is that MATCH's WHERE, so it is moved there, where the MATCH's planner
// (its index choice among the WHERE's equalities) sees it as if it had been written there.
#pragma once

#include <optional>

#include "cypher/ast/ast.h"

namespace quillmere::cypher::planner::normalize {

// A copy of `stmt` in which the WHERE of each WITH that moves is AND-ed after the WHERE of the MATCH right before
// it (its renames, `WITH a AS b`, written back: b becomes a) and taken off the WITH; nothing when no WITH moves,
// and the statement then plans as written. A WITH moves when
//   - it follows a MATCH (the leading one or a later one) that has no OPTIONAL MATCH: the MATCH's WHERE runs
//     before those groups join, the WITH's after;
//   - its items are `*` or variables that MATCH's patterns bind, each with or without an alias; and it has no
//     DISTINCT, ORDER BY, SKIP or LIMIT, so it keeps every row;
//   - its WHERE reads only the names the WITH gives, calls no aggregate and holds no subquery, pattern predicate
//     or pattern comprehension (their patterns may bind a name anew that the MATCH binds), and no name it writes
//     back would be caught by a comprehension or quantifier that binds the same name.
// Never fails; `stmt` is only read.
std::optional<ast::MatchStatement> move_with_where_into_match(const ast::MatchStatement& stmt);
std::optional<ast::MultiClauseStatement> move_with_where_into_match(const ast::MultiClauseStatement& stmt);

}  // namespace quillmere::cypher::planner::normalize
