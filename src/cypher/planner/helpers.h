// Helpers of statement and pattern planning that several planners share: the last variable of a chain, and the
// pieces of WHERE planning (conjuncts, the keys an index lookup reads, the list seek and the predicates built
// from inline property maps).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/planner/ir.h"
#include "cypher/planner/validation.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::planner::helpers {

// The variable bound by the last operator of a chain: a Scan's or IndexLookup's `variable`, an Expand's `dst`,
// and for a Filter that of its input (through any number of Filters). Any other operator, and no plan (null),
// give "_unknown". Never fails; the stack used does not grow with the number of Filters.
std::string get_last_alias(const ir::LogicalOp* plan);

// ---- WHERE conjuncts and index choice ----

// Property key to the value an index lookup would need. Ordered, so every walk over it gives the same plan on
// every run.
using PropertyKeys = std::map<std::string, ir::LookupKey, std::less<>>;

// The AND-connected parts of `expr`, copied, in written order: `a AND (b AND c)` and `(a AND b) AND c` both give
// [a, b, c]. OR, XOR and NOT are never split. Iterative: the stack used does not grow with the chain.
std::vector<ast::Expr> decompose_conjuncts(const ast::Expr& expr);

// Whether `expr` can be an expression key (ir::LookupKey::Expression) of a lookup run once for each row whose
// names `outer` lists (the names bound before the lookup's MATCH clause): it reads nothing but literals,
// parameters and variables of `outer`, through operators, function calls, lists, map literals, subscripts,
// slices, key access and CASE; and it gives one value per row, as the filter it replaces would for each node
// (no aggregate, no rand() or randomUUID(), no realtime clock). Anything else (a comprehension, a pattern, a
// subquery, a label test, a variable `outer` lacks) is refused. Never fails; iterative.
bool is_outer_key_expression(const ast::Expr& expr, const validation::Scope& outer);

// `id(v) = e` or `e = id(v)` ("id" in any letter case, v a variable; the left side is tried first): v and e,
// pointing into `conjunct`. Nothing for every other shape.
struct IdEquality {
    const std::string* variable;
    const ast::Expr* value;
};
std::optional<IdEquality> id_equality(const ast::Expr& conjunct);

// The AND of the list, left-deep ([a, b, c] gives ((a AND b) AND c)), or nothing for an empty list. New AND nodes
// carry an all-zero span. The chain stands n levels above the insides of its n parts (n - 1 ANDs and the part
// itself); a taller chain (a WHERE of 100 000 conjuncts written as a shallow, balanced tree) is refused with
// LimitExceeded "expression nesting depth" and the parser's nesting hint.
[[nodiscard]] Result<std::optional<ast::Expr>> rebuild_conjunction(std::vector<ast::Expr> conjuncts);

// `variable.k = value` for each entry in key order, joined left to right with AND; every new node has an all-zero
// span. `properties` must not be empty (InternalError otherwise). A chain of n entries stands n + 1 levels above
// its values (n - 1 ANDs, the comparison, its operands); a chain taller than ast::kMaxExprDepth is refused with
// LimitExceeded "expression nesting depth" and the parser's nesting hint, as the tree builder refuses a written
// expression that deep.
[[nodiscard]] Result<ast::Expr> properties_to_filter(std::string_view variable, const ast::PropertyMap& properties);

// As properties_to_filter over the entries whose key is not in `excluded`; nothing when no entry remains.
[[nodiscard]] Result<std::optional<ast::Expr>> properties_to_filter_except(std::string_view variable,
                                                                          const ast::PropertyMap& properties,
                                                                          std::span<const std::string> excluded);

// `'label' IN variable.__labels`, every span zero: the test that the node bound to `variable` carries `label`.
ast::Expr label_test(std::string_view variable, std::string_view label);

// The Scan that binds `variable` below `input`, reached through the operators that only add to or test the rows
// of their input (Filter, Expand, CrossProduct, ShortestPath, MaterializePath); null when there is none.
// Restricting that Scan restricts the rows above to those the node passes, as a filter on it above them would.
ir::LogicalOp* scan_binding(ir::LogicalOp& input, std::string_view variable);

// The WHERE clause of a MATCH over the plan of its patterns, once normalization has written into the patterns
// what an inline label or property would say: a list membership `v.k IN $list` or `v.k IN [e1, ...]` (each
// element a literal or a parameter), which no inline form says, turns the labelled Scan that binds v
// (scan_binding) into a seek per element where an index of its label is led by k; every other conjunct, in
// written order, goes into one Filter over the plan. A failing catalogue read counts as no index. Fails only when
// the Filter would make the plan too tall (LimitExceeded "query plan depth") or its predicate too deep; the plan
// is dropped then.
[[nodiscard]] Result<ir::OpPtr> plan_where(storage::sqlite::Connection& conn, ir::OpPtr plan, const ast::Expr& where);

// The checks a MATCH's WHERE passes as written: no aggregate (AggregateInWhere), not a bare node or relationship
// (the single-node-predicate error), every name it reads in `scope`, the types of its operands against
// `var_kinds`, and, outside a subquery (where the enclosing query's names may be read), no new name in its pattern
// predicates.
[[nodiscard]] Status check_match_where(const ast::Expr& where, const validation::VarKinds& var_kinds,
                                       const validation::Scope& scope, bool in_subquery);

}  // namespace quillmere::cypher::planner::helpers
