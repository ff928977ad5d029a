// Planning of the clauses that change stored data: DELETE, SET, REMOVE and MERGE. The clause planner
// (multi_clause.h) builds their operators over the plan so far with these.
#pragma once

#include <span>

#include "cypher/ast/ast.h"
#include "cypher/planner/ir.h"
#include "cypher/planner/projection.h"
#include "cypher/planner/validation.h"
#include "storage/sqlite/connection.h"
#include "types/result.h"

namespace quillmere::cypher::planner::write {

// Wraps `input` (owned) in the SET items in written order, the first innermost so that it runs first: a run of
// property assignments becomes one SetProperty holding them (so each row takes them in order, one row after the
// other, every item seeing what the row before wrote), a label item SetLabel, `v = map` SetProperties (merge
// false) and `v += map` SetProperties (merge true). No items: `input` unchanged.
// Fails only when the plan would grow too tall.
[[nodiscard]] Result<ir::OpPtr> wrap_set_items(ir::OpPtr input, std::span<const ast::SetItem> items);

// Remove over `input` (owned) with copies of all items, in order.
[[nodiscard]] Result<ir::OpPtr> remove_over(ir::OpPtr input, std::span<const ast::RemoveItem> items);

// Delete over `input` (owned) with copies of the expressions and the DETACH flag.
[[nodiscard]] Result<ir::OpPtr> delete_over(ir::OpPtr input, std::span<const ast::Expr> exprs, bool detach);

// Every REMOVE item's variable must be in `scope`; the first that is not fails with its bare name
// (SyntaxError, UndefinedVariable, parse; no position, no hint). Without this a REMOVE of an unbound name would
// remove nothing and report success.
[[nodiscard]] Result<void> validate_remove_items(std::span<const ast::RemoveItem> items,
                                                 const validation::Scope& scope);

// The shape a MERGE pattern may have: one node, or node, relationship, node (any direction) with a single hop.
// Errors: "MERGE pattern must start with a node", "MERGE relationship pattern must be (node)-[rel]->(node)",
// "MERGE only supports single node or (node)-[rel]->(node) patterns" (SemanticError, Other, semantic analysis);
// a hop range on the relationship: "variable-length relationships are not allowed in MERGE" (SyntaxError,
// CreatingVarLength, parse).
[[nodiscard]] Result<void> check_merge_shape(const ast::Pattern& pattern);

// Refuses a MERGE pattern any of whose relationships has a hop range ("variable-length relationships are not
// allowed in MERGE"); the shape is not examined.
[[nodiscard]] Result<void> check_merge_fixed_length(const ast::Pattern& pattern);

// Merge over `input` (owned), with copies of the pattern (elements, path variable, shortest-path mode) and of both
// item lists; `merges_first_match` as ir::Merge has it. Nothing is checked here.
[[nodiscard]] Result<ir::OpPtr> merge_over(ir::OpPtr input, const ast::Pattern& pattern,
                                           std::span<const ast::SetItem> on_create,
                                           std::span<const ast::SetItem> on_match, bool merges_first_match);

}  // namespace quillmere::cypher::planner::write
