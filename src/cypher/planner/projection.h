// The tail of a reading statement: aggregation, ORDER BY, the RETURN projection, DISTINCT, SKIP and LIMIT over
// the plan of what came before; the constant SKIP / LIMIT counts folded at planning time; the column names of
// a statement; and the parameter search that keeps a plan with a parameter-dependent count out of the cache.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "cypher/planner/validation.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"
#include "types/value.h"

namespace quillmere::cypher::eval {
class SubqueryEvaluator;
}  // namespace quillmere::cypher::eval

namespace quillmere::cypher::planner::helpers {

// What folding a constant SKIP or LIMIT count while planning reads, passed down from the planner's entry: the
// statement's parameter map (null: none given) and the evaluator of comprehensions, quantifiers and EXISTS in
// the count (null: those fail as not built). Both are borrowed for the planning call only.
struct Folding {
    const types::PropertyMap* params = nullptr;
    eval::SubqueryEvaluator* subqueries = nullptr;
};

// The RETURN tail over `plan` (owned; dropped on error). From the input up: Aggregate when any item
// aggregates (split_aggregates); Sort when `order_by` is not empty, each key with its aliases resolved
// (resolve_sort_aliases) and, over an Aggregate, its grouping keys and aggregate calls read from the
// Aggregate's columns (replace_grouped_subexprs); Project of a copy of the items with `is_return` set;
// Distinct for RETURN DISTINCT; Skip and Limit with counts from eval_skip_limit under `folding` (`skip` / `limit`
// may be null).
// Runs no validation but return_project's: callers run their checks first. Errors: those of split_aggregates,
// return_project and eval_skip_limit, and LimitExceeded "query plan depth" when the tail makes the plan too tall.
// `scope`, when given, holds the variables in scope before the RETURN; a RETURN * then shows only those
// (ir::Project::star_scope). Null: the caller keeps no scope and a RETURN * shows every variable of the row.
[[nodiscard]] Result<ir::OpPtr> apply_return_projection(storage::sqlite::Connection& conn, ir::OpPtr plan,
                                                        const ast::ReturnClause& return_clause,
                                                        std::span<const ast::SortItem> order_by,
                                                        const ast::Expr* skip, const ast::Expr* limit,
                                                        const validation::Scope* scope = nullptr,
                                                        const Folding& folding = {});

// The RETURN of a statement, its items checked first: their variables against `scope` (null: not known, so not
// checked; nor when `checks_names` is false, for a caller that leaves them to the statement-wide name check), no pattern predicate, no aggregate in a list comprehension's mapping, ORDER BY against the items
// (validation::validate_return_order_by_with_aggregates when an item aggregates, else no aggregate in it) and
// after DISTINCT (validation::validate_distinct_order_by); then apply_return_projection with `scope`. Borrowed:
// `skip` and `limit` (null when absent). Errors: those checks' and apply_return_projection's, unchanged.
[[nodiscard]] Result<ir::OpPtr> checked_return_tail(storage::sqlite::Connection& conn, ir::OpPtr plan,
                                                    const ast::ReturnClause& return_clause,
                                                    std::span<const ast::SortItem> order_by, const ast::Expr* skip,
                                                    const ast::Expr* limit, const validation::Scope* scope,
                                                    const Folding& folding, bool checks_names = true);

// The keys of a Sort below a projection of `items`: each ORDER BY expression with the items' aliases resolved
// (an aggregate item's alias stays a column reference) and, when the Sort stands over the Aggregate of those
// items (`over_aggregate`), every sub-expression equal to a grouping key or an aggregate call of the items read
// from that column, since the Aggregate's rows hold nothing else. Never fails.
std::vector<ast::SortItem> sort_items_for(std::span<const ast::SortItem> order_by,
                                         std::span<const ast::ReturnItem> items, bool over_aggregate);

// The Project of a RETURN's `items` over `plan` (owned; dropped on error), its star_scope taken from `scope`
// (null: none) when an item is `*`. Every RETURN is projected here, so this is where its column names are checked.
// Errors: validation::check_duplicate_columns's for two items of one name, or for an item beside `*` named like a
// name of `scope`; "RETURN * is not allowed when there are no variables in scope" (SyntaxError) for a `*` over an
// empty `scope`; LimitExceeded "query plan depth" when the plan grows too tall.
[[nodiscard]] Result<ir::OpPtr> return_project(ir::OpPtr plan, std::span<const ast::ReturnItem> items,
                                               const validation::Scope* scope);

// The names in scope after `with`, given `before`, those in scope ahead of it: each item's alias, else the name
// of a bare variable item; a `*` item keeps every name of `before`.
validation::Scope scope_after_with(const ast::WithClause& with, const validation::Scope& before);

// Distinct when `distinct`, then Skip and Limit over `plan` (owned; dropped on error) with the constant counts of
// `skip` and `limit` (null when absent), folded by eval_skip_limit under `folding`, whose errors come back
// unchanged.
[[nodiscard]] Result<ir::OpPtr> plan_paging(storage::sqlite::Connection& conn, ir::OpPtr plan, bool distinct,
                                            const ast::Expr* skip, const ast::Expr* limit, const Folding& folding);

// The row count of a SKIP or LIMIT expression, evaluated now against an empty row with the parameters and the
// subquery evaluator of `folding`. Integers 0 or more pass; otherwise "SKIP/LIMIT must be a non-negative
// integer" (SyntaxError / NegativeIntegerArgument / parse), "SKIP/LIMIT does not accept a floating point
// value", "SKIP/LIMIT does not accept NULL" or "SKIP/LIMIT must evaluate to an integer" (TypeError /
// InvalidArgumentType / runtime). An expression that reads a variable (outside the comprehensions and
// quantifiers that bind it) has no value here and fails with "SKIP/LIMIT must be a constant expression, but
// it reads the variable `{name}`", naming the first such variable (SyntaxError / NonConstantExpression / parse),
// before it is evaluated. An evaluation
// error (an unknown parameter) is returned unchanged.
[[nodiscard]] Result<std::uint64_t> eval_skip_limit(const ast::Expr& expr, storage::sqlite::Connection& conn,
                                                    const Folding& folding);

// The result column names of a statement, for UNION: each RETURN item's alias, else its default column name.
// Match and Return statements, Create and MultiClause statements with a RETURN, an Unwind whose body returns;
// every other statement, and one without RETURN, gives none. Never fails.
std::vector<std::string> statement_return_columns(const ast::Statement& statement);

}  // namespace quillmere::cypher::planner::helpers

namespace quillmere::cypher::plan_cache {

// Whether a parameter appears anywhere in `expr`: in every sub-expression, inside comprehensions and
// quantifiers, in the inline property maps of patterns, and in EXISTS { } subqueries. A SKIP or LIMIT that
// holds one is folded from the current parameters, so its plan must not be cached. Never fails; the walk runs
// on a heap work list.
bool expr_has_param(const ast::Expr& expr);

// Whether `expr` calls, anywhere (as expr_has_param searches), a constructor that may read the clock
// (eval::reads_clock): a SKIP or LIMIT folded from it holds the instant of one statement, so its plan must not be
// cached either.
bool expr_reads_clock(const ast::Expr& expr);

}  // namespace quillmere::cypher::plan_cache
