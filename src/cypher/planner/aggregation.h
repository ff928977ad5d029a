// Aggregation planning: which calls are aggregates, the split of RETURN / WITH items into grouping keys and
// aggregates, the expression walkers that find aggregates inside expressions, and the rewrite that lets an
// expression above an Aggregate read the columns the Aggregate produced.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "types/result.h"

namespace quillmere::cypher::planner::helpers {

// The aggregate function a call name stands for, matched ASCII case-insensitively and at its exact length
// ("count", "sum", "avg", "min", "max", "collect", "percentiledisc", "percentilecont", "stdev", "stdevp"), or
// nothing for every other name.
std::optional<ir::AggregateFunction> parse_agg_name(std::string_view name);

// The walkers below share one traversal, on a heap work list (any depth costs the same stack). They descend
// through operators, NOT, IS NULL, IS NOT NULL, calls of non-aggregate functions, lists, map literals, CASE (its
// operand, every condition and result, the default), subscripts, slices and key access on an expression, and
// into the list expression of a comprehension or quantifier; never into a comprehension's filter or mapping, a
// quantifier's predicate, a pattern or a subquery, nor into the arguments of an aggregate call.

// Whether an aggregate call is reached: `collect(n.name)[0]`, `[count(*)]` and `CASE WHEN max(x) > 1 THEN 1 END`
// are aggregating; `[x IN xs | count(x)]` is not.
bool is_aggregate_fn(const ast::Expr& expr);

// Whether any of the projection items aggregates (is_aggregate_fn).
bool any_item_aggregates(std::span<const ast::ReturnItem> items);

// The grouping keys and aggregates of a list of projection items.
struct SplitAggregates {
    std::vector<ast::Expr> keys;                  // copies of the items that aggregate nothing, in item order
    std::vector<ir::AggregateExpr> aggregates;    // in item order, nested ones in walk order
};

// Splits RETURN or WITH items: a top-level aggregate call becomes one aggregate carrying the item's alias;
// an item without any aggregate becomes a key; an item that holds aggregates inside a larger expression
// contributes each of them (without alias), and each of its leaves outside aggregate calls must equal a key
// (syntax-tree equality, spans ignored). Fails with "Can not use an aggregation in an aggregation" (SyntaxError
// / Other / parse) or "non-deterministic function inside aggregate" (TypeError / NonConstantExpression /
// semantic analysis) for a top-level aggregate's arguments, checked in that order over all arguments, and with
// "expression mixes aggregate and non-aggregate sub-expressions" (SyntaxError / AmbiguousAggregationExpression /
// parse) after every item was split.
[[nodiscard]] Result<SplitAggregates> split_aggregates(std::span<const ast::ReturnItem> items);

// The aggregate of one aggregate call `call` (a FunctionCall whose name passes parse_agg_name): its name as
// written, `alias`, the call's original text, a copy of the first argument (a Star with an all-zero span when
// there is none), a copy of the second when present, and the DISTINCT flag.
ir::AggregateExpr aggregate_of_call(const ast::Expr& call, std::optional<std::string> alias);

// Appends, in walk order, one aggregate without alias for each aggregate call reached in `expr`.
void extract_nested_aggregates(const ast::Expr& expr, std::vector<ir::AggregateExpr>& aggregates);

// Appends each aggregate call reached in `expr`, and also those inside a quantifier's predicate. The pointers
// borrow from `expr`.
void collect_aggregate_calls(const ast::Expr& expr, std::vector<const ast::Expr*>& calls);

// Appends each leaf of `expr` outside aggregate calls: every expression the walk reaches but does not enter
// (properties, variables, label tests, comprehension and pattern kinds, subqueries); literals, parameters and
// `*` are not leaves. The pointers borrow from `expr`.
void collect_non_aggregate_leaves(const ast::Expr& expr, std::vector<const ast::Expr*>& leaves);

// Whether a call of rand (any letter case) is reached. Lists, map literals, comprehensions and quantifiers
// are not entered; aggregate calls are (their arguments are searched).
bool contains_nondeterministic_fn(const ast::Expr& expr);

// `expr` rewritten to be evaluated on the rows an Aggregate over `items` produces: every sub-expression equal
// (syntax-tree equality, spans ignored) to a grouping key of the items becomes a Variable naming that key's
// column (its default column name), and every aggregate call equal to one of the items' aggregate calls
// becomes a Variable naming that aggregate's column (agg_col_name: the item's alias for a top-level aggregate
// item). Aliases are not looked at: resolve them first (resolve_sort_aliases). Inside a comprehension's
// filter or mapping and a quantifier's predicate, a key that mentions the variable the body binds is not
// replaced; subqueries are copied unchanged. New Variable nodes carry an all-zero span. Never fails; the walk
// runs on a heap work list.
ast::Expr replace_grouped_subexprs(const ast::Expr& expr, std::span<const ast::ReturnItem> items);

}  // namespace quillmere::cypher::planner::helpers
