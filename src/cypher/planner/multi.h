// WITH planning shared by every statement form with intermediate clauses: one WITH clause over the plan of the
// clauses before it, a later MATCH joined to the plan so far, and the alias substitution that lets a WITH's WHERE
// run before its projection.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "cypher/planner/validation.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::planner::multi {

// Alias text to the expression the WITH item names, one entry per aliased item (a later item with the same alias
// replaces the earlier one).
using AliasMap = std::map<std::string, ast::Expr, std::less<>>;

// Plans one WITH clause over `input`, which it owns: the items' projection (Project, is_return false) and, by the
// clause's form,
//   A. no aggregate, no WHERE: Sort (aliases resolved, so ORDER BY sees the WITH's aliases and the names bound
//      before it) under the Project;
//   B. no aggregate, with WHERE: Filter (aliases substituted, so it runs before the projection), then the Sort of
//      form A, then the Project;
//   C. aggregate: Aggregate, Sort (sort keys that equal a grouping key or an aggregate call read its column),
//      Project, then a Filter of the WHERE on the projected row;
// then Distinct, Skip and Limit (constant counts). `outer_scope`, when given, is the set of names bound before
// the clause, against which a non-aggregating ORDER BY is checked; null when the caller keeps no scope.
// Errors (SyntaxError, parse): NoExpressionAlias "expression in WITH must be aliased (use AS)" for an unaliased
// item that is not a property, a variable or `*`; InvalidAggregation for an aggregate in ORDER BY of a
// non-aggregating WITH; UndefinedVariable "ORDER BY contains an aggregation that is not projected in WITH";
// the errors of the checks, of aggregation splitting and of SKIP/LIMIT folding, unchanged. On error the input
// plan is dropped.
[[nodiscard]] Result<ir::OpPtr> plan_with_scoped(storage::sqlite::Connection& conn, ir::OpPtr input,
                                                 const ast::WithClause& clause,
                                                 const validation::Scope* outer_scope);

// Plans a later MATCH over `input`, which it owns: its patterns in a CorrelatedJoin (left: input; none when the
// clause has no patterns), each OPTIONAL MATCH group in a LeftOuterJoin, the WHERE in a Filter on top. `scope` is
// the set of names bound before the clause; it is only read. Errors: VariableAlreadyBound "variable `{}` already
// defined" (SyntaxError, parse) for a path variable already in scope; pattern planning's errors unchanged.
[[nodiscard]] Result<ir::OpPtr> plan_intermediate_match_with_scope(storage::sqlite::Connection& conn,
                                                                   ir::OpPtr input,
                                                                   const ast::IntermediateMatch& clause,
                                                                   const validation::Scope& scope);

// The expression with the WITH's aliases replaced by the expressions they name, so it can be evaluated below the
// projection: a Variable naming an alias becomes the aliased expression; `alias.k` becomes `v.k` when the alias
// names the bare variable v, else a key access on the aliased expression; names that a comprehension or
// quantifier rebinds are left alone inside its body. Never fails.
ast::Expr substitute_aliases(const ast::Expr& expr, const AliasMap& aliases);

}  // namespace quillmere::cypher::planner::multi
