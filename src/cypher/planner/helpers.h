// Helpers of statement and pattern planning that several planners share: the last variable of a chain, and the
// pieces of WHERE planning (conjuncts, property equalities an index can answer, the scan-to-lookup rewrite and the
// predicates built from inline property maps).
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

// Property key to the value an index lookup would need: the usable equalities of one variable. Ordered, so every
// walk over it gives the same plan on every run.
using PropertyKeys = std::map<std::string, ir::LookupKey, std::less<>>;
// Variable name to its usable equalities.
using EqualityMap = std::map<std::string, PropertyKeys, std::less<>>;

// The AND-connected parts of `expr`, copied, in written order: `a AND (b AND c)` and `(a AND b) AND c` both give
// [a, b, c]. OR, XOR and NOT are never split. Iterative: the stack used does not grow with the chain.
std::vector<ast::Expr> decompose_conjuncts(const ast::Expr& expr);

// `v.k = constant` (either side) where the constant is a literal (null included) or a parameter.
struct EqualityBinding {
    std::string variable;
    std::string property;
    ir::LookupKey key;
};

// The binding of an equality an index could answer, or nothing for every other shape (a property compared with
// another property or with arithmetic, `<>`, a key access on an expression).
std::optional<EqualityBinding> extract_eq_property_predicate(const ast::Expr& expr);

// Whether `expr` can be an expression key (ir::LookupKey::Expression) of a lookup run once for each row whose
// names `outer` lists (the names bound before the lookup's MATCH clause): it reads nothing but literals,
// parameters and variables of `outer`, through operators, function calls, lists, map literals, subscripts,
// slices, key access and CASE; and it gives one value per row, as the filter it replaces would for each node
// (no aggregate, no rand() or randomUUID(), no realtime clock). Anything else (a comprehension, a pattern, a
// subquery, a label test, a variable `outer` lacks) is refused. Never fails; iterative.
bool is_outer_key_expression(const ast::Expr& expr, const validation::Scope& outer);

// Whether two equalities on one property ask for the same value, so that both can be answered by one lookup:
// expression keys by their trees; parameters by name; literals only of the same literal kind, booleans and integers by value, floats by numeric
// equality (NaN equals nothing, 0.0 equals -0.0), strings byte by byte, null equals null. An integer never agrees
// with a float, so `n.x = 1 AND n.x = 1.0` is a conflict.
bool lookup_keys_agree(const ir::LookupKey& a, const ir::LookupKey& b);

// Replaces, in place, the first labelled Scan of `variable` that `plan` reaches (through Filter, Expand and
// CrossProduct only, left before right) and for which an index of its label fits `keys`, with an IndexLookup of
// the index's leading properties that `keys` cover (no residual). Returns those property keys in index order, or
// nothing (plan unchanged) when no such scan or index exists. A failing catalogue read counts as no index. Never
// fails; iterative. The plan's heights stay valid (a leaf replaces a leaf).
std::optional<std::vector<std::string>> try_replace_scan_multi(storage::sqlite::Connection& conn, ir::LogicalOp& plan,
                                                               std::string_view variable, const PropertyKeys& keys);

// `v.k IN $list`, or `v.k IN [e1, ...]` (at least one element, each a literal or a parameter): the binding
// whose key gives the list (a parameter, or the list expression), or nothing for every other shape.
std::optional<EqualityBinding> extract_in_list_predicate(const ast::Expr& expr);

// As try_replace_scan_multi for the list of `list` (extract_in_list_predicate): the Scan becomes an IndexLookup
// that seeks each element (ir::IndexLookup::seeks_each_element) on an index whose first property is the list's.
// Whether a Scan was replaced. Never fails.
bool try_replace_scan_with_list_seek(storage::sqlite::Connection& conn, ir::LogicalOp& plan,
                                     const EqualityBinding& list);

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

// The WHERE clause of a MATCH over the plan of its patterns: the property equalities on a labelled Scan that an
// index answers turn the Scan into an IndexLookup (variables in byte order, conflicting equalities never), then a
// list membership on a Scan still left (extract_in_list_predicate) turns it into a seek per element, and every
// other conjunct, in written order, goes into one Filter over the plan. Fails only when the Filter would
// make the plan too tall (LimitExceeded "query plan depth") or its predicate too deep; the plan is dropped then.
[[nodiscard]] Result<ir::OpPtr> plan_where(storage::sqlite::Connection& conn, ir::OpPtr plan, const ast::Expr& where);

}  // namespace quillmere::cypher::planner::helpers
