// A rewrite of one MATCH clause run before its patterns are planned: the WHERE conjuncts that say no more than an
// inline label or property would are written into the node patterns, so that the start of each chain, its index
// seek and the full-text rewrite see them whichever way the question was spelled.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/validation.h"

namespace quillmere::cypher::planner::normalize {

// The patterns of a MATCH with conjuncts of its WHERE written in, and what is left of the WHERE.
struct InlinedWhere {
    std::vector<ast::Pattern> patterns;
    std::optional<ast::Expr> where;  // the conjuncts that stay, in written order; none when every one moved
    // The node variables that a conjunct id(v) = e, e of literals and parameters alone, finds. The conjunct stays
    // in the WHERE, and the plan's rewrite (rewrite_id_filter_to_lookup) makes it the lookup of v's scan, so a
    // chain may start at v as at a node bound before.
    validation::Scope found_by_id;
};

// Each top-level AND conjunct of `where` that is, for a node variable v that `patterns` bind (and that is not in
// `bound_before`, the names bound before the clause):
//   - `v:L` (or `v:L:M`): its labels join v's first node pattern (a label already there is not repeated);
//   - `v.k = e`, `e = v.k` or `v.k IN [e]`, where e reads only literals, parameters and names of `bound_before`
//     that the patterns do not bind (helpers::is_outer_key_expression): {k: e} joins v's first node pattern,
//     whose inline properties are tested by the very comparison `v.k = e`; a conjunct whose v already has an
//     inline k stays, unless that k holds the same expression, when it says nothing more and goes;
// moves; every other conjunct stays. Nothing when no conjunct moves and none finds a node by its id, and the
// clause is planned as written.
// The endpoints of shortest paths count as node patterns: a conjunct on an endpoint alone holds for every path
// between the two ends, so testing it before the search changes no row. Never fails; only reads its inputs.
std::optional<InlinedWhere> move_where_into_patterns(std::span<const ast::Pattern> patterns, const ast::Expr& where,
                                                     const validation::Scope& bound_before);

}  // namespace quillmere::cypher::planner::normalize
